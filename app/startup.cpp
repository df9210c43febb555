#include "app/startup.h"

#include "conversations/printform.h"
#include "core/language.h"
#include "core/protocollog.h"
#include "core/vcard.h"
#include "core/xpcallbacks.h"
#include "core/zirkoptions.h"
#include "gui/afterfirstwindow.h"
#include "gui/guiutils.h"
#include "gui/iconpacks.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "mainwindow/mainform.h"
#include "mainwindow/riser.h"
#include "platform/desktop.h"
#include "platform/endsignals.h"
#include "platform/handoff.h"
#include "platform/instancelock.h"
#include "services/browser.h"
#include "services/dataform.h"
#include "services/loginform.h"

#include <QApplication>
#include <QFileInfo>
#include <QScreen>

#include <cstdio>
#include <functional>
#include <utility>

namespace {

zirk::platform::HandOffListener* HandOff = nullptr;
zirk::platform::EndSignals* EndWatch = nullptr;
bool EndAsked = false;
bool LoopRunning = false;

// A record outside the text protocol (whose receivers ignore it): a second
// start asks the running client to come to the front.
constexpr std::uint32_t HandOffShow = 2;

// SIGTERM, SIGINT and SIGHUP end the program the way Exit does; one while
// it already ends, or before the event loop runs, ends the loops at once
// (the clean-up after them still runs: history, settings, plug-ins).
void EndRequested()
{
    // Before the loop (a question of the start is open, say) that question
    // ends and the loop never starts.
    if (!LoopRunning) {
        EndAsked = true;
        QCoreApplication::exit(0);
        return;
    }
    if (ZIRKMainForm && !ZIRKMainForm->Connection().Exiting) {
        ZIRKMainForm->MainExitItemClick();
        return;
    }
    EndAsked = true;
    QCoreApplication::exit(0);
}

// The second start: the running client is asked to come to the front, and
// the user is told either way.
void TellAlreadyRunning()
{
    const int answered = zirk::platform::BroadcastHandOff({{HandOffShow, 0}});
    if (answered > 0) {
        std::fputs("zirk: ZIRK is already running; its window was brought to the front.\n", stderr);
        return;
    }
    std::fputs("zirk: ZIRK is already running.\n", stderr);
    ThemedMessageBox(QStringLiteral("ZIRK is already running."), TMsgDlgType::mtInformation, mbOK);
}

// The main window and the notification pop-up, which lives until the end.
void MakeMainWindow()
{
    LoadIconPacks();
    new TZIRKMainForm();
    CreateRiserForm();
    // Log-in options opened first that the window's log-in did not take
    // (they were answered before it was made, and it found the account it
    // needs) go once its first turn is through.
    if (LoginOptionsOpenedFirst())
        QMetaObject::invokeMethod(qApp, [] { DropLoginOptionsOpenedFirst(); }, Qt::QueuedConnection);
}

// What comes for the main window before it is made waits for it.
void ForMainWindow(std::function<void()> work)
{
    if (ZIRKMainForm) {
        work();
        return;
    }
    if (StartWorkPending())
        AfterFirstWindow(qApp, [work = std::move(work)] {
            if (ZIRKMainForm)
                work();
        });
}

void ShowFatal(const QString& text)
{
    ThemedMessageBox(text, TMsgDlgType::mtError, mbOK);
}

}  // namespace

bool DisplayDepthUsable(int depth, QString& message)
{
    if (depth >= 8)
        return true;
    message = QStringLiteral("ZIRK can't run in ") + QString::number(depth) + QStringLiteral(" bpp mode.");
    return false;
}

void RegisterXmppProtocol(const QString& programFolder)
{
    const QString hopwick = programFolder + QStringLiteral("/hopwick");
    const QFileInfo info(hopwick);
    if (info.isFile() && info.isExecutable())
        zirk::platform::RegisterUrlHandler(QStringLiteral("xmpp"), hopwick, QString::fromLatin1(XmppHandlerEntry));
    else
        zirk::platform::RemoveUrlHandler(QStringLiteral("xmpp"), QString::fromLatin1(XmppHandlerEntry));
}

bool StartZirk(const TStartupEnvironment& env, int& exitCode)
{
    exitCode = 0;
    // 1. Start-up code of the units.
    ResetRequestCounter();
    HostUnitStartup();
    // 2. Settings and the home folder.
    QString error;
    if (!StartupOptions(env, error)) {
        ShowFatal(error);
        exitCode = 1;
        return false;
    }
    // 3. Protocol log.
    StartProtocolLog();
    ProtocolLogOn = ZIRKOptions->HasSwitch(QStringLiteral("--debug"));
    // 4. Language; windows follow every later change.
    SetLanguageAppliedHandler([] { BroadcastApplyLanguage(); });
    InitLanguage();
    // 5. The hand-off channel of the interprocess message.
    HandOff = new zirk::platform::HandOffListener();
    HandOff->OnText = [](const QString& text) {
        ForMainWindow([text] { ZIRKMainForm->HandOffReceived(text); });
    };
    HandOff->OnRecord = [](const zirk::platform::HandOffRecord& record) {
        if (record.WParam != HandOffShow)
            return;
        ForMainWindow([] {
            if (!ZIRKMainForm->Connection().Exiting)
                ZIRKMainForm->PostMessage(WM_SHOWMAINWINDOW);
        });
    };
    EndWatch = new zirk::platform::EndSignals();
    EndWatch->OnSignal = [](int) { EndRequested(); };
    // 6.
    CreateBrowseList();
    InstallSingleMessagePrinter();
    // 7. The registries of the room windows come with the room windows.
    // 8.
    LoadVCardTypeNames();
    // 9.
    CreatePendingFormList();
    // 10. The icon packs come with the main window, their first user.
    // 11. The link handler, plug-ins and the idle monitor are nothing the
    // first window shows: they come in the event-loop turns after it.
    HoldStartWork();
    const QString programDir = env.ProgramDir;
    AfterFirstWindow(qApp, [programDir] { RegisterXmppProtocol(programDir); });
    // 12.
    HostUnitStartup();
    // 13. Display check.
    const QScreen* screen = QGuiApplication::primaryScreen();
    QString message;
    if (screen && !DisplayDepthUsable(screen->depth(), message)) {
        RunStartWorkNow();
        ShowFatal(message);
        exitCode = 1;
        return false;
    }
    // 14. Single instance.
    if (ZIRKOptions->Options->ReadBool("multipleinstances", true) && AnotherInstanceRunning()) {
        RunStartWorkNow();
        TellAlreadyRunning();
        return false;
    }
    if (!HandOff->Listen())
        std::fputs("zirk: links and a second start cannot reach this client: its hand-off folder is not usable.\n",
                   stderr);
    // 16. Splash, unless the main window would release it unseen.
    if (!ZIRKOptions->Options->ReadBool("misc/silentstartup", false) && StartKeepsSplash()) {
        auto* splash = new TStartupForm();
        splash->show();
        splash->repaint();
    }
    // 17. Shared pictures, the main window; the window itself decides when
    // it is shown.
    QApplication::setQuitOnLastWindowClosed(false);
    new TResModule(qApp);
    ResModule->DataModuleCreate();
    if (StartupForm)
        StartupForm->CloseButton->SetImages(ResModule->Images);
    if (StartOpensLoginOptions()) {
        // The main window's first log-in would open the log-in options
        // before anything else is seen: they are opened now, and the hidden
        // main window is made in the turns after they are on screen; its
        // log-in takes them as they are by then.
        OpenLoginOptionsFirst();
        AfterFirstWindow(qApp, [] { MakeMainWindow(); });
    } else {
        MakeMainWindow();
    }
    // A start that shows no window releases the held work in the first turn.
    ReleaseStartWorkWithoutWindow();
    return true;
}

int RunZirkLoop()
{
    if (EndAsked || (ZIRKMainForm && ZIRKMainForm->property(ClosedForGoodProperty).toBool()))
        return 0;
    LoopRunning = true;
    const int rc = QApplication::exec();
    LoopRunning = false;
    return rc;
}

void FinishZirk()
{
    ResetStartWork();
    delete ZIRKMainForm;
    for (TXForm* form : TXForm::Forms())
        delete form;
    delete HandOff;
    HandOff = nullptr;
    TIPThread::WaitForAll();
    FreePendingFormList();
    FreeBrowseList();
    delete ResModule;
    FinishLanguage();
    FinishOptions();
    // Signals during the clean-up above changed nothing; now they end the
    // process again.
    delete EndWatch;
    EndWatch = nullptr;
}
