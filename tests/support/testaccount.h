#pragma once
// A small account for window tests: a session that records what is sent,
// a roster filled by pushes, the unread queues and the waiting requests.
// Installed while it lives; no main window behind it.
#include "account/account.h"
#include "core/jid.h"
#include "core/jidentry.h"
#include "core/modelsupport.h"
#include "core/zimessage.h"
#include "core/ziroster.h"

#include <map>
#include <memory>

class TTestAccount : public TOfflineAccount
{
public:
    TTestAccount() { InstallAccount(this); }
    ~TTestAccount() override { InstallAccount(nullptr); }
    TTestAccount(const TTestAccount&) = delete;
    TTestAccount& operator=(const TTestAccount&) = delete;

    // ---- IAccountSession
    IZISession* ProtocolSession() override { return &Out; }
    TZIRoster* Roster() override { return &Contacts; }
    QString OwnJid() override { return Out.Own; }
    QString OwnBareJid() override { return BareJid(Out.Own); }
    bool Online() override { return IsOnline; }

    // ---- IContactDirectory: the roster's name, else the JID.
    QString DisplayName(const QString& jid, bool) override
    {
        const TZIRosterItem* item = Contacts.Find(BareJid(jid));
        return item && !item->Name.isEmpty() ? item->Name : jid;
    }

    // ---- IMessageDesk
    TZIMessages* UnreadQueue(const QString& jid) override
    {
        const auto it = Queues.find(BareJid(jid).toLower());
        return it != Queues.end() ? it->second.get() : nullptr;
    }
    void QueueUnread(std::unique_ptr<TZIMessage> message) override
    {
        auto& queue = Queues[BareJid(message->From).toLower()];
        if (!queue)
            queue = std::make_unique<TZIMessages>();
        queue->Add(std::move(message));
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
    void DropUnread(const QString& jid) override { Queues.erase(BareJid(jid).toLower()); }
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
    TZIRoster Contacts{&Out};
    std::map<QString, std::unique_ptr<TZIMessages>> Queues;
    // "jid=text" lines of the subscription requests that wait.
    QStringList Waiting;
    bool IsOnline = false;
};
