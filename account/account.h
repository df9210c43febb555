#pragma once
// The account as windows see it: one object that is every interface of
// this folder. The main window installs its own while it lives; before
// and after, Account() is an offline account that knows no contact.
#include "account/accountsession.h"
#include "account/contactdirectory.h"

class TAccount : public IAccountSession, public IContactDirectory
{
public:
    virtual ~TAccount() = default;
};

// Signed out, with an empty roster.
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

    // ---- IContactDirectory
    QString DisplayName(const QString& jid, bool) override { return jid; }
    int ContactKind(const QString&) const override { return 0; }
    bool IsRoom(const QString&) const override { return false; }
    bool IsRoomOccupant(const QString&) const override { return false; }
    int JidImageIndex(const QString&) const override { return -1; }
    QImage AvatarBitmap(const QString&) override { return {}; }
    QList<TPickerGroup> PickerGroups() override { return {}; }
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
