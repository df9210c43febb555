// The program itself on a real X server with a window manager (Xvfb at
// 1280x800 and openbox), signed in on ejabberd, at the normal scale and at
// one and a half times: the windows that what a second client sends opens
// (a chat by a message, Headlines by a headline), room windows opened by a
// link, fresh, again where the user left them at the bottom of the screen
// and a second one beside the first, lie wholly in the screen's work area,
// frames included, as the window manager reports them.
#include "app/signinworld.h"
#include "desktop/xdisplay.h"
#include "integration/xmppclient.h"
#include "support/programhome.h"

#include <QProcess>

using zirk::test::TXmppClient;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

using zirk::test::ProgramWindows;
using zirk::test::TXWindow;

QString Xdo(const QStringList& args) { return zirk::test::RunXTool(QStringLiteral("xdotool"), args); }

QString Describe(const QRect& r)
{
    return QStringLiteral("%1 x %2 at %3,%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
}

class ProgramOnDesktop : public SigninWorld, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
        SigninWorld::SetUp();
    }
    void TearDown() override
    {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.terminate();
            if (!m_program.waitForFinished(20000)) {
                m_program.kill();
                m_program.waitForFinished(10000);
            }
        }
        SigninWorld::TearDown();
    }

    void Launch()
    {
        QProcessEnvironment desktop;
        desktop.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        desktop.insert(QStringLiteral("DISPLAY"), qEnvironmentVariable("DISPLAY"));
        desktop.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(GetParam()));
        ASSERT_TRUE(zirk::test::StartProgramOnAccount(m_program, m_root, desktop, QProcess::ForwardedChannels));
    }

    bool Shown(const QString& id)
    {
        for (const TXWindow& w : ProgramWindows(m_program.processId()))
            if (w.Id == id)
                return true;
        return false;
    }

    TXWindow WaitForWindow(const QString& part)
    {
        return zirk::test::WaitForProgramWindow(m_program.processId(), part, kWaitMs);
    }

    QProcess m_program;
};

}  // namespace

TEST_P(ProgramOnDesktop, WindowsThatArriveFitTheScreen)
{
    const QByteArray password = "pw-desk";
    const QByteArray user = UniqueName("desk"), other = UniqueName("deskpeer");
    RegisterOnServer(user, password);
    TXmppClient peer(ejabberd, other, password, "peer");
    ASSERT_TRUE(peer.LogIn(true));
    const QString jid = QString::fromUtf8(user + '@' + ejabberd.Domain()) + QStringLiteral("/Test");

    StartAccount();
    UseServerAccount(user, password);
    SetOption("server/autologin", QStringLiteral("1"));
    Launch();
    ASSERT_TRUE(peer.WaitForProgram(jid, m_program, kWaitMs)) << "the program signed in";
    const QRect area = zirk::test::XWorkArea();
    ASSERT_FALSE(area.isEmpty());

    QStringList problems;
    const auto check = [&](const QString& what, const TXWindow& w) {
        if (w.Frame.isEmpty())
            problems << what + QStringLiteral(": no framed window");
        else if (!area.contains(w.Frame))
            problems << QStringLiteral("%1: frame %2 is not within %3").arg(what, Describe(w.Frame), Describe(area));
    };
    const auto chatLine = [&](const QString& body) {
        peer.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>%2</body></message>").arg(jid, body));
    };
    const auto headline = [&](int i) {
        peer.s.SendText(QStringLiteral("<message to='%1' type='headline'><subject>Headline %2</subject>"
                                       "<body>News of the day, number %2.</body></message>")
                            .arg(jid)
                            .arg(i));
    };
    // A room link the user follows: the hand-off program passes it on, and
    // the user says OK in the join dialog it opens.
    const auto joinLink = [&](const QString& room) {
        QProcess link;
        link.setProcessEnvironment(m_program.processEnvironment());
        link.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/hopwick"));
        link.setArguments({QStringLiteral("xmpp:%1@%2?join").arg(room, QString::fromUtf8(ejabberd.Value("MUC_DOMAIN")))});
        link.start();
        link.waitForFinished(kWaitMs);
        const TXWindow dialog = WaitForWindow(QStringLiteral("Enter/create room"));
        ASSERT_FALSE(dialog.Id.isEmpty()) << "the join dialog of " << room.toStdString();
        Xdo({QStringLiteral("windowactivate"), dialog.Id});
        WaitUntil([&] { return Xdo({QStringLiteral("getactivewindow")}).trimmed() == dialog.Id; }, 5000);
        Xdo({QStringLiteral("key"), QStringLiteral("Return")});
    };
    // Closed by the user through the window manager.
    const auto close = [&](const TXWindow& w) {
        Xdo({QStringLiteral("windowactivate"), w.Id});
        WaitUntil([&] { return Xdo({QStringLiteral("getactivewindow")}).trimmed() == w.Id; }, 5000);
        Xdo({QStringLiteral("key"), QStringLiteral("alt+F4")});
        EXPECT_TRUE(WaitUntil([&] { return !Shown(w.Id); }, 5000)) << w.Title.toStdString();
    };

    // A new account's empty card: the program offers to fill it in; the
    // user declines.
    const TXWindow offer = WaitForWindow(QStringLiteral("Confirm"));
    ASSERT_FALSE(offer.Frame.isEmpty()) << "the offer to fill in the card";
    close(offer);

    struct TArrival
    {
        QString Name;
        QString Title;
        std::function<void()> Open;
        std::function<void()> More;
    };
    const TArrival arrivals[] = {
        {QStringLiteral("chat opened by a message"), QString::fromUtf8(other),
         [&] { chatLine(QStringLiteral("Are you there?")); },
         [&] { chatLine(QStringLiteral("A second line that comes once the window is there.")); }},
        {QStringLiteral("headlines opened by a headline"), QStringLiteral("Headlines"), [&] { headline(1); },
         [&] {
             for (int i = 2; i < 30; ++i)
                 headline(i);
         }},
        {QStringLiteral("room window"), QStringLiteral("lobby room"), [&] { joinLink(QStringLiteral("lobby")); }, [] {}},
    };
    for (const TArrival& arrival : arrivals) {
        for (const bool keptLow : {false, true}) {
            const QString what = arrival.Name + (keptLow ? QStringLiteral(", kept low") : QString());
            arrival.Open();
            TXWindow w = WaitForWindow(arrival.Title);
            check(what, w);
            if (w.Frame.isEmpty())
                break;
            arrival.More();
            w = WaitForWindow(arrival.Title);
            check(what + QStringLiteral(", more arrived"), w);
            if (!keptLow) {
                // The user drags it to the bottom of the screen. (The window
                // manager takes the position asked for as the frame's or the
                // window's, by the window's gravity.)
                QPoint asked = w.Client.topLeft();
                for (int round = 0; round < 4 && w.Frame.bottom() != area.bottom(); ++round) {
                    asked.ry() += area.bottom() - w.Frame.bottom();
                    Xdo({QStringLiteral("windowmove"), w.Id, QString::number(asked.x()), QString::number(asked.y())});
                    w = WaitForWindow(arrival.Title);
                }
                EXPECT_EQ(w.Frame.bottom(), area.bottom()) << what.toStdString() << " dragged down";
            }
            close(w);
        }
    }
    // A second room while the first, left at the bottom, is open.
    joinLink(QStringLiteral("lobby"));
    check(QStringLiteral("room window opened again"), WaitForWindow(QStringLiteral("lobby room")));
    joinLink(QStringLiteral("garden"));
    check(QStringLiteral("second room window"), WaitForWindow(QStringLiteral("garden room")));
    EXPECT_TRUE(problems.isEmpty()) << problems.join(u'\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Scales, ProgramOnDesktop, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "1" ? std::string("Normal") : std::string("OneAndAHalf");
                         });
