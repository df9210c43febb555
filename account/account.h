#pragma once
// The account as windows see it: one object that is every interface of
// this folder, and the windows it opens. The main window installs its own
// while it lives; before and after, Account() is an offline account with
// no session and no contacts, never null.
#include "account/accountprefs.h"
#include "account/accountsession.h"
#include "account/contactdirectory.h"
#include "account/messagedesk.h"
#include "account/windowopeners.h"
#include "core/zimessage.h"

class TAccount : public IAccountSession, public IContactDirectory, public IMessageDesk, public IAccountPrefs
{
public:
    virtual ~TAccount() = default;
    virtual TWindowOpeners& Openers() = 0;
};

// Signed out, with an empty roster: questions get empty answers, what is
// handed in is dropped.
class TOfflineAccount : public TAccount
{
public:
    // ---- IAccountSession
    TZIRS* Session() override { return nullptr; }
    IZISession* ProtocolSession() override { return nullptr; }
    TZIRoster* Roster() override { return nullptr; }
    TZIPresences* Presences() override { return nullptr; }
    TZIAvatars* Avatars() override { return nullptr; }
    TZIObjects* Agents() override { return nullptr; }
    QString OwnJid() override { return {}; }
    QString OwnBareJid() override { return {}; }
    bool Online() override { return false; }
    bool Connecting() override { return false; }
    int OwnStatus() override { return 5; }  // StatusOffline
    void SendMessage(TZIMessage&) override {}
    void SendMessageEvent(const QString&, const QString&, const QString&) override {}
    void ResendPresence() override {}
    bool Present() override { return false; }
    void Disconnect() override {}
    void NoteOwnVCardRequest(const QString&) override {}
    bool SendSmsThroughGate(const QString&, const QString&, bool, bool) override { return false; }

    // ---- IContactDirectory
    QString DisplayName(const QString& jid, bool) override { return jid; }
    int ContactKind(const QString&) const override { return 0; }
    bool IsRoom(const QString&) const override { return false; }
    bool IsRoomOccupant(const QString&) const override { return false; }
    int JidImageIndex(const QString&) const override { return -1; }
    QImage AvatarBitmap(const QString&) override { return {}; }
    QList<TPickerGroup> PickerGroups() override { return {}; }
    QString ResolveJid(const QString& jid) const override { return jid; }
    QList<TListedContact> ListedContacts() override { return {}; }
    QList<TPickerGroup> ContactsByGroup() override { return {}; }
    void RebuildContactList() override {}
    int DiscoImageIndex(const TZIObject*) const override { return -1; }
    int ServiceImageIndex(const QString&) const override { return -1; }
    void RememberAvatarHash(const QString&, const QString&) override {}
    void ForgetVCardNicks() override {}
    void BeginUpdate() override {}
    void EndUpdate() override {}

    // ---- IMessageDesk
    void PlayEventSound(const QString&) override {}
    void ShowNotice(const QString&, const QString&) override {}
    TZIMessages* UnreadQueue(const QString&) override { return nullptr; }
    void QueueUnread(std::unique_ptr<TZIMessage>) override {}
    void OpenMessageQueue(TZIMessages*) override {}
    void SaveToHistory(const TZIMessage&, bool) override {}
    int WaitingIndex(const QString&) override { return -1; }
    void RemoveWaitingRequest(const QString&) override {}
    QStringList& UnreadHeadlines() override { return m_unreadHeadlines; }
    bool& HeadlinesBlink() override { return m_headlinesBlink; }
    QDateTime& FirstHeadlineTime() override { return m_firstHeadlineTime; }
    QString UnreadQueueKey(const TZIMessages*) override { return {}; }
    TZIMessages* UnreadQueueUnder(const QString&) override { return nullptr; }
    QString WaitingRequest(const QString&) override { return {}; }
    void DropUnread(const QString&) override {}

    // ---- IAccountPrefs
    QStringList& CustomPresences() override { return m_customPresences; }
    QStringList& VisibleList() override { return m_visibleList; }
    QStringList& NotesList() override { return m_notesList; }
    QStringList& AutoJoinRooms() override { return m_autoJoinRooms; }
    QStringList& ContactDictionaries() override { return m_contactDictionaries; }
    bool HasSmileys() override { return false; }
    void LoadSmileySet(const QString&) override {}
    void SavePreferences() override {}
    void PreferencesApplied() override {}
    void RegisterHotKeys() override {}
    void DropOnTop() override {}

    TWindowOpeners& Openers() override { return m_openers; }

private:
    QStringList m_unreadHeadlines;
    bool m_headlinesBlink = false;
    QDateTime m_firstHeadlineTime;
    QStringList m_customPresences;
    QStringList m_visibleList;
    QStringList m_notesList;
    QStringList m_autoJoinRooms;
    QStringList m_contactDictionaries;
    TWindowOpeners m_openers;
};

namespace account_detail {
inline TAccount* Installed = nullptr;
}

// The current account; never null.
inline TAccount& Account()
{
    static TOfflineAccount offline;
    return account_detail::Installed ? *account_detail::Installed : offline;
}

// Makes account the current one; null brings back the offline account.
inline void InstallAccount(TAccount* account)
{
    account_detail::Installed = account;
}
