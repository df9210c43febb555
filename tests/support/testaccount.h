#pragma once
// A small account for window tests: a session that records what is sent
// while online (offline, messages go to the offline queue file), an offline
// session object beside it, a roster filled by pushes, the account's lists,
// the unread queues and the waiting requests, a history writer and the
// hand-over of incoming messages; it invites to rooms as the main window
// does. Installed while it lives; no main window behind it.
#include "account/account.h"
#include "conversations/historysaver.h"
#include "conversations/rmsgutils.h"
#include "conversations/roomrouting.h"
#include "conversations/unreadarrival.h"
#include "core/historywriter.h"
#include "core/jid.h"
#include "core/jidentry.h"
#include "core/jidfiles.h"
#include "core/modelsupport.h"
#include "core/outbox.h"
#include "core/ziobject.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/avatarpictures.h"
#include "services/messagehandover.h"

#include <map>
#include <memory>

class TTestAccount : public TOfflineAccount
{
public:
    TTestAccount()
    {
        InstallAccount(this);
        Openers().InviteToRoom = [this](const QString& roomJid, const QString& jid) { ::InviteToRoom(*this, roomJid, jid); };
    }
    ~TTestAccount() override { InstallAccount(nullptr); }
    TTestAccount(const TTestAccount&) = delete;
    TTestAccount& operator=(const TTestAccount&) = delete;

    // ---- IAccountSession
    TZIRS* Session() override { return &Link; }
    IZISession* ProtocolSession() override { return Protocol; }
    TZIRoster* Roster() override { return &Contacts; }
    TZIPresences* Presences() override { return &ContactPresences; }
    TZIAvatars* Avatars() override { return AvatarStore; }
    TZIObjects* Agents() override { return &Services; }
    QString OwnJid() override { return Out.Own; }
    QString OwnBareJid() override { return BareJid(Out.Own); }
    bool Online() override { return IsOnline; }
    bool Connecting() override { return IsConnecting; }
    int OwnStatus() override { return Status; }
    bool Present() override { return true; }
    // Through the outbox: sent while online, else into the offline queue
    // file of the account folder (none while the own JID is empty).
    void SendMessage(TZIMessage& message) override
    {
        const QString own = OwnBareJid();
        TOutbox(&Contacts, IsOnline ? Protocol : nullptr, own.isEmpty() ? QString() : ::AccountFolder(own))
            .SendMessage(message);
    }

    // ---- IContactDirectory: an occupant by nick, else the roster's name,
    // else the JID.
    QString DisplayName(const QString& jid, bool withResource) override
    {
        if (IsRoomOccupant(jid))
            return withResource ? jid : JidResource(jid);
        const TZIRosterItem* item = Contacts.Find(BareJid(jid));
        return item && !item->Name.isEmpty() ? item->Name : jid;
    }
    // Rooms and their occupants are those of the open room windows.
    bool IsRoom(const QString& jid) const override
    {
        return !jid.isEmpty() && JidResource(jid).isEmpty() && FindRoomWindow(jid);
    }
    bool IsRoomOccupant(const QString& jid) const override
    {
        return !JidResource(jid).isEmpty() && FindRoomWindow(jid);
    }
    // The stored picture of the hash remembered for the contact.
    QImage AvatarBitmap(const QString& jid) override
    {
        const QString key = BareJid(jid).toLower() + u'=';
        for (const QString& entry : AvatarHashes) {
            if (AvatarStore && entry.startsWith(key))
                return GetAvatarBitmap(*AvatarStore, jid, entry.mid(key.size()), false);
        }
        return {};
    }
    // "bare jid=hash" as the contact list keeps them; an empty hash none.
    void RememberAvatarHash(const QString& jid, const QString& hash) override
    {
        const QString key = BareJid(jid).toLower();
        AvatarHashes.removeIf([&](const QString& entry) { return entry.section(u'=', 0, 0) == key; });
        if (!hash.isEmpty())
            AvatarHashes.append(key + u'=' + hash);
    }

    // ---- IMessageDesk
    void PlayEventSound(const QString& event) override { Played.append(event); }
    void OpenMessageQueue(TZIMessages* queue) override { ::OpenMessageQueue(queue, false); }
    void SaveToHistory(const TZIMessage& message, bool incoming) override
    {
        THistorySaver(History, *this).SaveToHistory(message, incoming);
    }
    TZIMessages* UnreadQueue(const QString& jid) override
    {
        const auto it = Queues.find(BareJid(jid).toLower());
        return it != Queues.end() ? it->second.get() : nullptr;
    }
    void QueueUnread(std::unique_ptr<TZIMessage> message) override
    {
        if (!message)
            return;
        TUnreadArrival arrival(*this, message->MsgType, Status, false);
        if (!arrival.Kept())
            return;
        auto& queue = Queues[BareJid(message->From).toLower()];
        if (!queue)
            queue = std::make_unique<TZIMessages>();
        queue->Add(std::move(message));
        arrival.Announce(queue.get());
    }
    QString UnreadQueueKey(const TZIMessages* queue) override
    {
        for (const auto& [key, q] : Queues) {
            if (q.get() == queue)
                return key;
        }
        return {};
    }
    TZIMessages* UnreadQueueUnder(const QString& key) override
    {
        const auto it = Queues.find(key);
        return it != Queues.end() ? it->second.get() : nullptr;
    }
    void DropUnread(const QString& jid) override
    {
        std::erase_if(Queues, [&](const auto& entry) { return SameBareJid(entry.first, jid); });
    }
    int WaitingIndex(const QString& jid) override
    {
        for (qsizetype i = 0; i < Waiting.size(); ++i) {
            if (SameBareJid(JidEntryJid(Waiting.at(i)), jid))
                return int(i);
        }
        return -1;
    }
    void RemoveWaitingRequest(const QString& jid) override
    {
        const int index = WaitingIndex(jid);
        if (index >= 0)
            Waiting.removeAt(index);
    }
    QString WaitingRequest(const QString& jid) override { return Waiting.value(WaitingIndex(jid)); }

    TFakeSession Out;
    // Never connected; its roster is the account's, sending through Out.
    TZIRS Link;
    // The session windows send through by default; Out unless a test says.
    IZISession* Protocol = &Out;
    TZIRoster& Contacts = *(Link.Roster = std::make_unique<TZIRoster>(&Out));
    TZIPresences ContactPresences{&Out};
    TZIObjects Services;
    // Set by a test that needs the avatar store.
    TZIAvatars* AvatarStore = nullptr;
    QStringList AvatarHashes;
    std::map<QString, std::unique_ptr<TZIMessages>> Queues;
    // "jid=text" lines of the subscription requests that wait.
    QStringList Waiting;
    THistoryWriter History;
    // Incoming messages as the session hands them over.
    TMessageHandOver HandOver{*this};
    // The events whose sounds were played.
    QStringList Played;
    int Status = 5;  // StatusOffline
    bool IsOnline = false;
    bool IsConnecting = false;
};
