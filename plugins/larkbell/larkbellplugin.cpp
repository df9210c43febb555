/*
 * Runs mailbox checks at an interval counted in host ticks and posts the result as a host
 * notification. Tick counts and calls StartCheck, which collects accounts and passwords before a
 * worker thread runs the TMailCheck. The worker queues its text to FGui, so the host is called
 * from that object's thread. A finished thread stays joinable until JoinCheck takes it, which must
 * happen before FThread is assigned again.
 */
#include "plugins/larkbell/larkbellplugin.h"

#include "plugins/larkbell/mailcheck.h"
#include "plugins/larkbell/mailserversform.h"
#include "plugins/zirki/zirkqt.h"

#include <QDir>

namespace larkbell {

namespace {

constexpr auto PluginName = "EMail notifier";
constexpr int NotifierImage = 130;
constexpr int TicksPerMinute = 120;

}  // namespace

TLarkbell::TLarkbell() = default;

TLarkbell::~TLarkbell()
{
    // Abort comes first: a join alone would wait for the check to end by itself.
    if (FCheck)
        FCheck->Abort();
    JoinCheck();
}

ZWideString TLarkbell::GetName() { return ToWide(QLatin1String(PluginName)); }
ZWideString TLarkbell::GetVersion() { return ZWideString(u"0.0.0.2"); }
ZWideString TLarkbell::GetAuthor() { return ZWideString(u"Quorvel Software"); }

bool TLarkbell::Init(IZIRK* host)
{
    return Guarded(true, [&] {
        FHost = host;
        FGui = std::make_unique<QObject>();
        if (!FHost)
            return true;
        NotifierIndex = FHost->AddNotifier(ToWide(QLatin1String(PluginName)), NotifierImage, this);
        Period = ReadPeriod(OwnJid());
        // Starts 20 ticks short of the interval, so the first check comes about ten seconds after
        // Init: with Period 5 the count goes from 580 to 600.
        TickCount = Period * TicksPerMinute - 20;
        return true;
    });
}

QString TLarkbell::OwnJid() { return FHost ? FromWide(FHost->GetOwnJid()) : QString(); }

void TLarkbell::AccountChanged()
{
    Guarded(0, [&] {
        Period = ReadPeriod(OwnJid());
        return 0;
    });
}

QString TLarkbell::MailFolder()
{
    return FHost ? FromWide(FHost->GetPluginsFolder()) + QStringLiteral("/EMail") : QString();
}

TMailSecrets TLarkbell::Secrets()
{
    if (!FKeyring)
        FKeyring = zirk::platform::CreateKeychainStore(QStringLiteral("ZIRK EMail notifier"), 5000);
    return TMailSecrets(FKeyring, MailFolder() + QStringLiteral("/passwords"));
}

void TLarkbell::Tick()
{
    Guarded(0, [&] {
        // Ticks still count during a check, so one that outlasts the interval is followed by the
        // next at the first tick after it ends.
        if (Checking() || TickCount < Period * TicksPerMinute) {
            ++TickCount;
            return 0;
        }
        TickCount = 1;
        StartCheck();
        return 0;
    });
}

void TLarkbell::JoinCheck()
{
    if (FThread.joinable())
        FThread.join();
}

void TLarkbell::StartCheck()
{
    // Reading the keyring may run an event loop, and ticks with it.
    if (!FHost || FPreparing)
        return;
    FPreparing = true;
    // Clears the flag on return, when FThread is already joinable, so Checking passes from
    // FPreparing to FDone without a gap.
    struct TDone
    {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FPreparing};
    JoinCheck();
    TMailSecrets secrets = Secrets();
    auto check = std::make_shared<TMailCheck>();
    const QString jid = OwnJid();
    // The interval is kept with the accounts: the next check follows it.
    Period = ReadPeriod(jid);
    check->Accounts = ReadAccounts(jid, secrets);
    check->Folder = MailFolder();
    FCheck = check;
    // Must precede the thread: set afterwards, it could overwrite the worker's true and leave
    // Checking true for good.
    FDone = false;
    // FGui outlives the thread: the destructor joins it first.
    QObject* gui = FGui.get();
    FThread = std::thread([this, check, gui] {
        check->Run();
        const QString text = check->NotificationText();
        FDone = true;
        if (text.isEmpty())
            return;
        // The host is called on its own thread only.
        QMetaObject::invokeMethod(
            gui,
            [this, text] {
                if (FHost)
                    FHost->PostNotification(NotifierIndex, ToWide(text), false);
            },
            Qt::QueuedConnection);
    });
}

void TLarkbell::ShowAccounts()
{
    if (!FHost)
        return;
    TMailSecrets secrets = Secrets();
    const QString jid = OwnJid();
    {
        TMailServersForm form(jid, secrets);
        form.exec();
    }
    // TickCount is kept, so a shorter interval can be due at once: at 400 ticks, going from 5
    // minutes to 3 (360 ticks) starts a check on the next tick.
    Period = ReadPeriod(jid);
}

void TLarkbell::Setup()
{
    Guarded(0, [&] {
        ShowAccounts();
        return 0;
    });
}

void TLarkbell::NotifierClick(std::int32_t)
{
    Guarded(0, [&] {
        ShowAccounts();
        return 0;
    });
}

}  // namespace larkbell
