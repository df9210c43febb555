// The program itself on the test's X server with its window manager, at the
// normal scale and at one and a half times, signed out: where its windows
// come back after an end by Exit or by a signal, and what a second start
// does to a minimised main window, as the window manager reports them.
#include "desktop/xdisplay.h"
#include "mainwindow/mainworld.h"
#include "platform/registry.h"
#include "support/programhome.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

namespace {

using zirk::test::TXWindow;

constexpr int kWaitMs = 20000;

QString Xdo(const QStringList& args) { return zirk::test::RunXTool(QStringLiteral("xdotool"), args); }

QString Describe(const QRect& r)
{
    return QStringLiteral("%1 x %2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

// Waits ms at most for done(), looking again every 100 ms.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(100);
    }
    return true;
}

// The window manager's state of a window (WM_STATE): "Normal", "Iconic",
// or empty when it has none (withdrawn).
QString WmState(const QString& id)
{
    const QString text = zirk::test::RunXTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("WM_STATE")});
    return QRegularExpression(QStringLiteral("window state: (\\w+)")).match(text).captured(1);
}

class ProgramPlaceOnDesktop : public MainWorld, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
        m_made = true;
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("secret"));
        // A signed-out client: no log-in, nothing but its own windows.
        SetOption("server/autologin", QStringLiteral("0"));
    }
    void TearDown() override
    {
        for (QProcess* p : {&m_program, &m_second}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(10000);
            }
        }
        if (m_made)
            MainWorld::TearDown();
    }

    QProcessEnvironment Desktop() const
    {
        QProcessEnvironment desktop;
        desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        desktop.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        desktop.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(GetParam()));
        return desktop;
    }

    void Launch(QProcess& program)
    {
        ASSERT_TRUE(zirk::test::StartProgramOnAccount(program, m_root, Desktop(), QProcess::SeparateChannels));
    }

    // Ends the program by a signal (SIGHUP, SIGTERM: the way Exit ends it).
    void End(int signal)
    {
        ::kill(pid_t(m_program.processId()), signal);
        ASSERT_TRUE(m_program.waitForFinished(kWaitMs));
        EXPECT_EQ(m_program.exitStatus(), QProcess::NormalExit);
    }

    TXWindow WaitForWindow(const QString& part)
    {
        return zirk::test::WaitForProgramWindow(m_program.processId(), part, kWaitMs);
    }

    // The user drags the window until its frame's upper left corner is at
    // corner; its place then. (The window manager takes the position asked
    // for as the frame's or the window's, by the window's gravity.)
    TXWindow Drag(TXWindow w, const QPoint& corner, const QString& title)
    {
        QPoint asked = w.Client.topLeft();
        for (int round = 0; round < 4 && w.Frame.topLeft() != corner; ++round) {
            asked += corner - w.Frame.topLeft();
            Xdo({QStringLiteral("windowmove"), w.Id, QString::number(asked.x()), QString::number(asked.y())});
            w = WaitForWindow(title);
        }
        return w;
    }

    // Closed by the user through the window manager.
    void CloseByWindowManager(const TXWindow& w)
    {
        Xdo({QStringLiteral("windowactivate"), w.Id});
        WaitFor([&] { return Xdo({QStringLiteral("getactivewindow")}).trimmed() == w.Id; }, 5000);
        Xdo({QStringLiteral("key"), QStringLiteral("alt+F4")});
    }

    // An xmpp: link followed by the user: the hand-off program passes it to
    // the running client.
    void FollowLink(const QString& uri)
    {
        QProcess link;
        link.setProcessEnvironment(m_program.processEnvironment());
        link.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/hopwick"));
        link.setArguments({uri});
        link.start();
        link.waitForFinished(kWaitMs);
    }

    void WritePlace(const char* form, const QPoint& place)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(FormsKey) + u'\\' + ZIRKOptions->Account + u'\\' +
                                    QString::fromLatin1(form),
                                true));
        reg.WriteInteger(QStringLiteral("Left"), place.x());
        reg.WriteInteger(QStringLiteral("Top"), place.y());
    }

    static QString MainTitle() { return QStringLiteral("romeo@example.org"); }

    QProcess m_program;
    QProcess m_second;

private:
    bool m_made = false;
};

// The same place, give or take the rounding of one and a half times (the
// program keeps whole pixels of its own scale: one of them is one and a
// half of the screen's).
::testing::AssertionResult SamePlace(const QRect& got, const QRect& want)
{
    const QPoint d = got.topLeft() - want.topLeft();
    if (!got.isEmpty() && qAbs(d.x()) <= 2 && qAbs(d.y()) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame " << Describe(got).toStdString() << ", expected at "
                                         << want.x() << "," << want.y();
}

}  // namespace

TEST_P(ProgramPlaceOnDesktop, TheMainWindowComesBackWhereTheUserLeftIt)
{
    Launch(m_program);
    TXWindow w = WaitForWindow(MainTitle());
    ASSERT_FALSE(w.Frame.isEmpty()) << "the main window";
    w = Drag(w, QPoint(600, 100), MainTitle());
    const QRect left = w.Frame;
    ASSERT_TRUE(SamePlace(left, QRect(600, 100, 1, 1)));

    // Ended by a signal (the window still shown), then by Exit with the
    // window minimised: there is no notification area here, so closing it
    // minimises it.
    End(SIGHUP);
    Launch(m_program);
    w = WaitForWindow(MainTitle());
    EXPECT_TRUE(SamePlace(w.Frame, left)) << "after SIGHUP";

    CloseByWindowManager(w);
    EXPECT_TRUE(WaitFor([&] { return WmState(w.Id) == QLatin1String("Iconic"); }, 5000)) << WmState(w.Id).toStdString();
    End(SIGTERM);
    Launch(m_program);
    w = WaitForWindow(MainTitle());
    EXPECT_TRUE(SamePlace(w.Frame, left)) << "after an end while minimised";
    End(SIGTERM);
    Launch(m_program);
    w = WaitForWindow(MainTitle());
    EXPECT_TRUE(SamePlace(w.Frame, left)) << "and once more";
    End(SIGHUP);

    // A place kept from a larger screen: the window comes wholly onto this one.
    WritePlace("TZIRKMainForm", QPoint(1700, 1100));
    Launch(m_program);
    w = WaitForWindow(MainTitle());
    const QRect area = zirk::test::XWorkArea();
    EXPECT_TRUE(!w.Frame.isEmpty() && area.contains(w.Frame))
        << "frame " << Describe(w.Frame).toStdString() << " within " << Describe(area).toStdString();
}

TEST_P(ProgramPlaceOnDesktop, AWindowOpenAtTheEndKeepsItsOwnPlace)
{
    Launch(m_program);
    ASSERT_FALSE(WaitForWindow(MainTitle()).Frame.isEmpty()) << "the main window";
    const QString title = QStringLiteral("Message for juliet");
    const QString link = QStringLiteral("xmpp:juliet@example.org");
    FollowLink(link);
    TXWindow w = WaitForWindow(title);
    ASSERT_FALSE(w.Frame.isEmpty()) << "the composer";
    w = Drag(w, QPoint(300, 250), title);
    const QRect left = w.Frame;
    ASSERT_TRUE(SamePlace(left, QRect(300, 250, 1, 1)));
    // The program ends with the composer open.
    End(SIGHUP);

    Launch(m_program);
    ASSERT_FALSE(WaitForWindow(MainTitle()).Frame.isEmpty());
    FollowLink(link);
    EXPECT_TRUE(SamePlace(WaitForWindow(title).Frame, left));
    // Nothing was kept under the name of the windows' common base.
    zirk::platform::Registry reg;
    EXPECT_FALSE(reg.KeyExists(QString::fromLatin1(FormsKey) + u'\\' + ZIRKOptions->Account + QStringLiteral("\\TXForm")));
}

TEST_P(ProgramPlaceOnDesktop, ASecondStartBringsTheMinimisedWindowBack)
{
    Launch(m_program);
    const TXWindow w = WaitForWindow(MainTitle());
    ASSERT_FALSE(w.Frame.isEmpty()) << "the main window";
    CloseByWindowManager(w);
    ASSERT_TRUE(WaitFor([&] { return WmState(w.Id) == QLatin1String("Iconic"); }, 5000)) << "minimised";

    Launch(m_second);
    ASSERT_TRUE(m_second.waitForFinished(kWaitMs));
    EXPECT_EQ(m_second.readAllStandardError(),
              QByteArray("zirk: ZIRK is already running; its window was brought to the front.\n"));
    EXPECT_TRUE(WaitFor([&] { return WmState(w.Id) == QLatin1String("Normal"); }, 10000))
        << "window state " << WmState(w.Id).toStdString();
    EXPECT_TRUE(WaitFor([&] { return Xdo({QStringLiteral("getactivewindow")}).trimmed() == w.Id; }, 10000))
        << "the active window";
}

INSTANTIATE_TEST_SUITE_P(Scales, ProgramPlaceOnDesktop, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "1" ? std::string("Normal") : std::string("OneAndAHalf");
                         });
