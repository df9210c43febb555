#pragma once
// A program world with the main window: the settings of one account, the
// shared pictures, desktop folders in the temporary folder, and the main
// window made on demand.
#include "core/zirkoptions.h"
#include "gui/guiworld.h"
#include "gui/modaldriver.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "gui/waitform.h"
#include "mainwindow/mainform.h"
#include "services/browser.h"
#include "services/dataform.h"
#include "services/loginform.h"
#include "support/xdgfolders.h"

#include <QDir>

class MainWorld : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        m_xdg = std::make_unique<TXdgFolders>(m_root);
        TZIRKMainForm::SetSplashLingerMs(0);
        // Plug-ins built beside the program are not loaded into tests.
        TZIRKMainForm::SetPluginsFolderOverride(m_root + QStringLiteral("/noplugins"));
        CreateBrowseList();
        CreatePendingFormList();
        Unexpected = std::make_unique<zirk::test::TUnexpectedWindows>();
        Unexpected->Countdown = [this] { return Main && Main->Components().IdleTimer->isActive(); };
        Unexpected->StopCountdown = [this] { Main->Components().IdleTimer->stop(); };
    }

    void TearDown() override
    {
        if (Unexpected->Countdown() && !Unexpected->CountdownExpected)
            ADD_FAILURE() << "a reconnect countdown nobody expected is running";
        Unexpected.reset();
        delete Main;
        Main = nullptr;
        FreeWaitForms();
        ReleaseStartupForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete ResModule;
        TIPThread::WaitForAll();
        FreePendingFormList();
        FreeBrowseList();
        TZIRKMainForm::SetSplashLingerMs(1000);
        TZIRKMainForm::SetPluginsFolderOverride(QString());
        m_xdg.reset();
        GuiWorld::TearDown();
    }

    // Settings of an account that does not log in by itself.
    void StartAccount(const QStringList& args = {QStringLiteral("acc")})
    {
        Start(args);
        SetOption("server/autologin", QStringLiteral("0"));
    }

    void SetScrambled(const QByteArray& path, const QString& value)
    {
        ZIRKOptions->Options->WriteValue(path, SettingScrambleKey(path), value);
    }

    // A silent main window of romeo@localhost that connects to a scripted
    // server on a loopback port; nothing idles it away.
    void MakeMainOnLoopback(quint16 port)
    {
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("localhost"), QStringLiteral("pw"));
        SetOption("server/byip", QStringLiteral("1"));
        SetOption("server/ip", QStringLiteral("127.0.0.1"));
        SetOption("server/port", QString::number(port));
        SetOption("server/local", QStringLiteral("1"));
        SetOption("misc/silentstartup", QStringLiteral("1"));
        SetOption("showmainwin", QStringLiteral("0"));
        MakeMain();
        Main->Hooks().CursorPosition = [](QPoint&) { return false; };
        Main->Hooks().IdleMonitorOn = [] { return false; };
    }

    void SetAccountOf(const QString& user, const QString& server, const QString& password)
    {
        SetScrambled("user/name", user);
        SetOption("server/host", server);
        SetScrambled("user/password", password);
        SetOption("user/resource", QStringLiteral("Test"));
    }

    // Makes the main window (and the shared pictures).
    TZIRKMainForm* MakeMain()
    {
        if (!ResModule)
            new TResModule(qApp);
        Main = new TZIRKMainForm();
        return Main;
    }

    TZIRKMainForm* Main = nullptr;
    // Fails the test on a modal window or a reconnect countdown that no
    // watch of the test waits for.
    std::unique_ptr<zirk::test::TUnexpectedWindows> Unexpected;
    std::unique_ptr<TXdgFolders> m_xdg;
};
