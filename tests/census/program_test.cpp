// The program itself on a real X server with a window manager (Xvfb at
// 1280x800 and openbox), signed in on ejabberd, at the normal scale and at
// one and a half times: the windows that what a second client sends opens
// (a chat by a message, Headlines by a headline), room windows opened by a
// link, fresh, again where the user left them at the bottom of the screen
// and a second one beside the first, lie wholly in the screen's work area,
// frames included, as the window manager reports them. A chat window that
// a message the server kept opens at the start shows the contact's stored
// picture in colour once her presence names it, as the screen shows it.
#include "app/signinworld.h"
#include "core/avatarfixture.h"
#include "core/zirkoptions.h"
#include "desktop/xdisplay.h"
#include "integration/xmppclient.h"
#include "support/programhome.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>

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

    // The program's shown windows, for a failure's message.
    QString ShownWindows()
    {
        QStringList shown;
        for (const TXWindow& w : ProgramWindows(m_program.processId()))
            shown << QStringLiteral("\"%1\" (%2)").arg(w.Title, w.Frame.isEmpty() ? QStringLiteral("no frame")
                                                                                     : Describe(w.Frame));
        return shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", "));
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
            problems << what + QStringLiteral(": no framed window; shown: ") + ShownWindows();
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
        ASSERT_FALSE(dialog.Id.isEmpty()) << "the join dialog of " << room.toStdString() << "; the link program "
                                          << (link.state() == QProcess::NotRunning ? "ended" : "still runs")
                                          << "; shown: " << ShownWindows().toStdString();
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

namespace {

// Mutual subscription between two signed-in clients.
void Befriend(TXmppClient& a, TXmppClient& b)
{
    a.s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(b.Bare()));
    ASSERT_TRUE(b.WaitSubscription(QStringLiteral("subscription"), a.Bare()));
    b.s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(a.Bare()));
    b.s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(a.Bare()));
    ASSERT_TRUE(a.WaitSubscription(QStringLiteral("subscription"), b.Bare()));
    a.s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(b.Bare()));
    ASSERT_TRUE(a.FetchRoster());
}

// Strongly blue pixels in a rectangle of the screen.
int BluePixels(const QRect& r)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || r.isEmpty())
        return 0;
    const QImage image = screen->grabWindow(0).copy(r).toImage();
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            n += c.blue() > 150 && c.red() < 80 && c.green() < 80;
        }
    return n;
}

}  // namespace

TEST_P(ProgramOnDesktop, AChatWindowOpenedAtTheStartShowsTheStoredPictureHerPresenceNames)
{
    const QByteArray password = "pw-face";
    const QByteArray user = UniqueName("face"), other = UniqueName("facepeer");
    RegisterOnServer(user, password);
    {
        TXmppClient me(ejabberd, user, password, "setup");
        ASSERT_TRUE(me.LogIn());
        ASSERT_TRUE(me.FetchRoster());
        // A card of the user's own: the program offers no card to fill in.
        me.s.SendText(QStringLiteral("<iq type='set' id='card'><vCard xmlns='vcard-temp'><NICKNAME>Me</NICKNAME>"
                                     "</vCard></iq>"));
        ASSERT_TRUE(me.Wait(QStringLiteral("iq:card:result")));
        me.Available();
        TXmppClient her(ejabberd, other, password, "peer");
        ASSERT_TRUE(her.LogIn(true));
        ASSERT_TRUE(her.FetchRoster());
        her.Available();
        Befriend(me, her);
        if (HasFatalFailure())
            return;
    }
    StartAccount();
    UseServerAccount(user, password);
    SetOption("server/autologin", QStringLiteral("1"));
    // Her picture is in the store, and she was last seen with it.
    const QByteArray face = PngBytes(64, 64, qRgb(20, 20, 200));
    const QString hash = AvatarFileHash(face);
    ASSERT_TRUE(QDir().mkpath(HomeDir + QStringLiteral("/Avatars")));
    QFile file(HomeDir + QStringLiteral("/Avatars/") + hash + QStringLiteral(".png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(face);
    file.close();
    const QString bare = QString::fromUtf8(other + '@' + ejabberd.Domain());
    SaveWideStringsToFile(HomeDir + QStringLiteral("/Avatars/offline"), {bare.toLower() + u'=' + hash});

    // She writes while the user is away, and is there with her picture,
    // its hash written in capitals as some clients do.
    TXmppClient her(ejabberd, other, password, "peer");
    ASSERT_TRUE(her.LogIn());
    her.s.SendText(
        QStringLiteral("<presence><x xmlns='jabber:x:avatar'><hash>%1</hash></x></presence>").arg(hash.toUpper()));
    her.s.SendText(QStringLiteral("<message to='%1' type='chat'><body>Written while you were away</body></message>")
                       .arg(QString::fromUtf8(user + '@' + ejabberd.Domain())));
    ASSERT_TRUE(her.FetchRoster()) << "the server has taken both";

    Launch();
    TXWindow chat = WaitForWindow(QStringLiteral("Chat with"));
    ASSERT_FALSE(chat.Id.isEmpty()) << "the message the server kept opens a chat window";
    EXPECT_TRUE(WaitUntil(
        [&] {
            chat = WaitForWindow(QStringLiteral("Chat with"));
            // The 64-pixel picture, at least its inner part.
            return BluePixels(chat.Client) > 40 * 40;
        },
        kWaitMs))
        << "her picture in colour";
}

INSTANTIATE_TEST_SUITE_P(Scales, ProgramOnDesktop, ::testing::Values("1", "1.5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param) == "1" ? std::string("Normal") : std::string("OneAndAHalf");
                         });
