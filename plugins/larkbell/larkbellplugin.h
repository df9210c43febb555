#pragma once
// The mail-notifier plug-in: a notifier node "EMail notifier"; every
// Period minutes, counted in the host's 500 ms ticks, a mailbox check runs
// on a worker thread and the new mail goes into the notifier's unread
// queue as one notification. The notification is handed to the GUI thread
// before the host is called. Clicking the node or the plug-in's setup opens
// the accounts window.
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/zirki/zirkobject.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace larkbell {

class TMailCheck;

class TLarkbell final : public ZObject<IZIRKPlugin, IZIRKNotifierClickPlugin, IZIRKTimerPlugin, IZIRKSetupPlugin>
{
public:
    TLarkbell();
    ~TLarkbell();
    TLarkbell(const TLarkbell&) = delete;
    TLarkbell& operator=(const TLarkbell&) = delete;

    // IZIRKPlugin
    ZWideString GetName() override;
    ZWideString GetVersion() override;
    ZWideString GetAuthor() override;
    bool Init(IZIRK* host) override;
    // The interval of the account now in use.
    void AccountChanged() override;
    void StatusChanged() override {}

    void Tick() override;
    void Setup() override;
    void NotifierClick(std::int32_t index) override;

    bool Checking() const { return FPreparing || (FThread.joinable() && !FDone); }

    // Passwords: the desktop keyring, else a private file in MailFolder.
    TMailSecrets Secrets();
    QString MailFolder();
    // The host's own JID; empty before the first log-in.
    QString OwnJid();

    std::int32_t TickCount = 0;
    std::int32_t Period = 5;
    std::int32_t NotifierIndex = -1;

private:
    void StartCheck();
    void JoinCheck();
    void ShowAccounts();

    IZIRK* FHost = nullptr;
    std::thread FThread;
    std::shared_ptr<TMailCheck> FCheck;
    std::atomic<bool> FDone{true};
    bool FPreparing = false;
    // Lives on the GUI thread: the finished check is posted to it.
    std::unique_ptr<QObject> FGui;
    std::shared_ptr<zirk::platform::SecretStore> FKeyring;
};

}  // namespace larkbell
