// The built Confabra library driven through a recording host: what it
// registers, the offer it sends, and how it answers offers; the call
// program is a recording script, set as the plug-in's command or
// registered as the desktop's callto: handler.
#include "gui/modaldriver.h"
#include "platform/desktop.h"
#include "platform/registry.h"
#include "plugins/zirki/zirki.h"
#include "support/callstub.h"
#include "support/loopprobe.h"
#include "support/pluginentry.h"
#include "support/recordinghost.h"

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <algorithm>

#include <dlfcn.h>

using zirk::test::TAnswerMessageBox;
using zirk::test::TCallStub;
using zirk::test::Text;
using zirk::test::Wide;
using zirk::test::WaitUntil;

namespace {

// A host that records what the plug-in asks of it. Its contact list: the
// group "Verona" with juliet and the nurse, and "not_in_roster" with tybalt.
class TConfabraHost final : public zirk::test::TRecordingHost
{
public:
    TConfabraHost()
    {
        LocalAddress = QStringLiteral("192.0.2.1");
        // Tybalt is in the host's list, yet the tests expect him to be treated as a stranger:
        // standing in "not_in_roster" does not make a contact.
        Groups = {{QStringLiteral("Verona"), {QStringLiteral("juliet@example.org"), QStringLiteral("nurse@example.org")}},
                  {QStringLiteral("not_in_roster"), {QStringLiteral("tybalt@example.org/street")}}};
    }

    // The handler is kept as a plain pointer for the tests to call directly. The 7 returned here
    // is the registration's number, and the tests pass it back as the first argument of Callback.
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) override
    {
        Path = Text(xpath);
        Callback = handler;
        return 7;
    }
    ZWideString DisplayName(const ZWideString& jid, bool) override
    {
        return Text(jid) == u"juliet@example.org" ? ZWideString(u"Juliet") : jid;
    }
    // The ids given out in turn, then "j1" for ever.
    ZWideString NewRequestId() override { return Ids.isEmpty() ? ZWideString(u"j1") : Wide(Ids.takeFirst()); }
    std::int32_t AddImage(const ZVariant& image) override
    {
        // The bytes are copied, so the picture can be examined after the call. With any other
        // variant type Picture stays empty, and decoding it in the picture test fails.
        if (image.Type == ZVariant::ByteArray)
            Picture = QByteArray(reinterpret_cast<const char*>(image.Bytes), image.Count);
        return 170;
    }

    // Used up from the front, one for each request, by tests that must tell several calls apart.
    QStringList Ids;
    QString Path;
    IZIRKCallbackPlugin* Callback = nullptr;
    QByteArray Picture;
};

class ConfabraTest : public ::testing::Test
{
protected:
    // The environment and the registry folder are redirected before the library is loaded and Init
    // runs, so that the plug-in cannot see the user's own settings. If an assertion fails here the
    // test body is skipped, but TearDown still runs, which is why it checks m_module.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"})
            m_saved.append(qgetenv(name));
        // The desktop's registrations live in the temporary folder only.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.path() + QStringLiteral("/data")));
        // Both system lists point to a folder that is not created. Otherwise a callto: handler
        // installed on the machine would be found, and the test without a call program would
        // depend on where it runs.
        qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.path() + QStringLiteral("/nosys")));
        qputenv("XDG_DATA_DIRS", QFile::encodeName(m_dir.path() + QStringLiteral("/nosys")));
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
        // RTLD_NOW resolves the functions at once, so a missing one fails here with a message and
        // not in the middle of a test. RTLD_LOCAL keeps the library's symbols from serving other
        // libraries loaded later.
        m_module = dlopen(CONFABRA_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(m_module) << dlerror();
        Plugin = zirk::test::NewPlugin(m_module);
        ASSERT_TRUE(Plugin);
        Plugin->Init(&Host);
        ASSERT_TRUE(Host.Menu && Host.Callback);
    }
    void TearDown() override
    {
        // The plug-in's code, its destructor included, lives in the library, so the reference has
        // to go before dlclose.
        Plugin.Reset();
        if (m_module)
            dlclose(m_module);
        zirk::platform::SetRegistryFolder(QString());
        const char* names[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_DIRS"};
        // Values are matched to names by position, so this list must keep the order used in SetUp.
        // qgetenv gives an empty array for an unset variable and for an empty one alike; the
        // desktop rules treat both the same, so unsetting is enough.
        for (int i = 0; i < 4; ++i) {
            if (m_saved.value(i).isEmpty())
                qunsetenv(names[i]);
            else
                qputenv(names[i], m_saved.value(i));
        }
    }

    // The write goes to the temporary registry folder chosen in SetUp. A failed assertion leaves
    // only this helper, not the test that called it. An empty command makes the plug-in turn to
    // the desktop's handler.
    void SetCommand(const QString& command)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Confabra"), true));
        reg.WriteString(QStringLiteral("Command"), command);
    }
    // Returns whether the plug-in took the stanza. The values are put in without escaping, so
    // callers pass text that is already valid XML. The three-argument arg() replaces in one pass,
    // so a percent sign inside a value is never taken for a placeholder.
    bool Offer(const QString& from, const QString& url, const QString& id = QString())
    {
        const QString idAttribute = id.isEmpty() ? QString() : QStringLiteral(" id=\"%1\"").arg(id);
        return Host.Callback->Callback(
            7, Wide(QStringLiteral("<iq type=\"set\"%3 from=\"%1\" to=\"romeo@example.org/Test\">"
                                   "<query xmlns=\"jabber:iq:oob\"><url>%2</url><desc>NetMeeting call</desc>"
                                   "</query></iq>")
                        .arg(from, url, idAttribute)));
    }

    QTemporaryDir m_dir;
    QList<QByteArray> m_saved;
    void* m_module = nullptr;
    // The plug-in is given this host's address in Init. Members are destroyed in reverse order, so
    // the host, declared first, outlives the reference below.
    TConfabraHost Host;
    ZRef<IZIRKPlugin> Plugin;
};

TEST_F(ConfabraTest, InitAddsItsPictureMenuItemAndOfferPath)
{
    EXPECT_EQ(Text(Plugin->GetName()), "NetMeeting plugin");
    EXPECT_EQ(Text(Plugin->GetVersion()), "0.0.0.1");
    EXPECT_EQ(Host.MenuFlags, 0x61);
    EXPECT_EQ(Host.MenuCaption, "NetMeeting call");
    EXPECT_EQ(Host.MenuImage, 170) << "the index the host gave the picture";
    EXPECT_EQ(Host.Path, "/iq[@type=\"set\"]/query[@xmlns=\"jabber:iq:oob\"]");
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(Host.Picture, "BMP"));
    EXPECT_EQ(picture.size(), QSize(16, 16));
    EXPECT_EQ(picture.pixelColor(0, 0), QColor(255, 0, 255)) << "fuchsia background";
    // A picture filled with the background alone would pass the check above; this pixel shows that
    // something is drawn on it.
    EXPECT_NE(picture.pixelColor(2, 1), QColor(255, 0, 255));
}

TEST_F(ConfabraTest, ACallStartsTheCallProgramAndSendsTheOffer)
{
    TCallStub stub(m_dir.path());
    struct Case
    {
        const char* name;
        bool command;  // else the desktop's handler
        QString address;
        QString url;
    };
    // The order matters: no handler is registered during the first row, so its run can only come
    // from the command. The second row clears the command before it relies on the desktop. Its
    // address is bare, and the brackets appear only in the URL.
    const Case cases[] = {
        {"command", true, QStringLiteral("192.0.2.1"), QStringLiteral("callto:192.0.2.1+type=ip")},
        {"desktop handler", false, QStringLiteral("2001:db8::5"), QStringLiteral("callto:[2001:db8::5]+type=ip")},
    };
    // The stub's list of runs grows over both rows, so the count to wait for is cumulative.
    int runs = 0;
    for (const Case& c : cases) {
        SetCommand(c.command ? stub.Program + QStringLiteral(" %u") : QString());
        if (!c.command) {
            ASSERT_TRUE(zirk::platform::RegisterUrlHandler(QStringLiteral("callto"), stub.Program,
                                                            QStringLiteral("callstub.desktop")));
        }
        Host.Sent.clear();
        Host.LocalAddress = c.address;
        Host.Menu->MenuItemClick(nullptr, ZWideString(u"juliet@example.org/balcony"), 0);
        ASSERT_TRUE(stub.WaitForRuns(++runs)) << c.name;
        // A caller has no URL to open, so the %u of the command must vanish and not arrive as text
        // or as an empty argument.
        EXPECT_EQ(stub.Runs().last(), QStringList()) << c.name << ": the call program alone";
        ASSERT_EQ(Host.Sent.size(), 1) << c.name;
        EXPECT_EQ(Host.Sent[0], QStringLiteral("<iq type=\"set\" id=\"j1\" to=\"juliet@example.org/balcony\">"
                                               "<query xmlns=\"jabber:iq:oob\"><url>")
                                    + c.url + QStringLiteral("</url><desc>NetMeeting call</desc></query></iq>"))
            << c.name;
    }
}

TEST_F(ConfabraTest, WithoutACallProgramItWarnsAndStillOffers)
{
    TAnswerMessageBox ok(QMessageBox::Ok);
    Host.Menu->MenuItemClick(nullptr, ZWideString(u"juliet@example.org/balcony"), 0);
    // Checked as soon as the click returns and before the box is waited for: the offer does not
    // depend on the warning being closed.
    EXPECT_EQ(Host.Sent.size(), 1);
    EXPECT_TRUE(WaitUntil([&] { return ok.Seen(); }, 5000));
    EXPECT_TRUE(ok.Text().startsWith(QStringLiteral("Could not start a call program")));
}

// The callee's refusal of an offer is taken from the host and told in the
// call's own box; answers to other requests and from others are left to
// the host.
TEST_F(ConfabraTest, ARefusedOfferIsToldInTheCallsBox)
{
    const auto refusal = [](const QString& from, const QString& id, const QString& error) {
        return Wide(QStringLiteral("<iq type='error' from='%1' id='%2'><query xmlns='jabber:iq:oob'/>%3</iq>")
                        .arg(from, id, error));
    };
    const QString unavailable = QStringLiteral("<error code='503' type='cancel'><service-unavailable "
                                               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>");
    const QString juliet = QStringLiteral("juliet@example.org/balcony");
    TAnswerMessageBox ok(QMessageBox::Ok, 10000);
    Host.Menu->MenuItemClick(nullptr, Wide(juliet), 0);
    ASSERT_TRUE(Host.Callback);
    // Sender and id must both match. The two wrong answers come first to show that a failed match
    // does not use up the remembered call, which the right one then takes.
    EXPECT_FALSE(Host.Callback->Callback(7, refusal(QStringLiteral("tybalt@example.org/street"), "j1", unavailable)))
        << "not the callee";
    EXPECT_FALSE(Host.Callback->Callback(7, refusal(juliet, "j9", unavailable))) << "not an offer";
    EXPECT_TRUE(Host.Callback->Callback(7, refusal(juliet, "j1", unavailable)));
    EXPECT_FALSE(Host.Callback->Callback(7, refusal(juliet, "j1", unavailable))) << "taken once";
    ASSERT_TRUE(WaitUntil([&] { return ok.Seen(); }, 5000));
    // The warning about the missing program is still open when the refusal arrives, so the refusal
    // is added to it after a blank line and no second box opens. Without a text in the error, the
    // condition is put into words and the code follows in brackets.
    EXPECT_EQ(ok.Text(), QStringLiteral("Could not start a call program. Make sure one is set up for callto: links."
                                        "\n\njuliet@example.org/balcony did not take the call: "
                                        "Service unavailable (503)"));

    // With a call program the refusal is the only notice; the error's own
    // text says why.
    TCallStub stub(m_dir.path());
    SetCommand(stub.Program + QStringLiteral(" %u"));
    TAnswerMessageBox told(QMessageBox::Ok, 10000);
    // This call gets the id j1 again. That works because the first call was forgotten once its
    // refusal had been taken.
    Host.Menu->MenuItemClick(nullptr, Wide(juliet), 0);
    ASSERT_TRUE(stub.WaitForRuns(1));
    // The sender is the domain alone, which counts as speaking for the callee. This error has a
    // text and no code, so the notice ends in plain "Busy".
    EXPECT_TRUE(Host.Callback->Callback(
        7, refusal(QStringLiteral("example.org"), "j1",
                   QStringLiteral("<error type='cancel'><not-acceptable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                  "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>Busy</text></error>"))))
        << "the callee's server answers for it";
    ASSERT_TRUE(WaitUntil([&] { return told.Seen(); }, 5000));
    EXPECT_EQ(told.Text(), QStringLiteral("juliet@example.org/balcony did not take the call: Busy"));
}

// The refusals looked for are those of the last 16 calls: the 16th call
// back is still told, the 17th is let go.
TEST_F(ConfabraTest, TheRefusalsOfTheLastSixteenCallsAreTold)
{
    TCallStub stub(m_dir.path());
    SetCommand(stub.Program + QStringLiteral(" %u"));
    const QString juliet = QStringLiteral("juliet@example.org/balcony");
    struct Case
    {
        int calls;
        int refused; // which call's refusal arrives, counted from the first
        bool told;
    };
    // After 16 calls r1-1 is the oldest one remembered. A 17th pushes out the first, so r2-1 is
    // left to the host, while r3-2 is the oldest of the last 16 and is still told.
    const Case cases[] = {{16, 1, true}, {17, 1, false}, {17, 2, true}};
    int runs = 0;
    int row = 0;
    for (const Case& c : cases) {
        ++row;
        SCOPED_TRACE(QStringLiteral("%1 calls, the refusal of call %2").arg(c.calls).arg(c.refused).toStdString());
        // The row number is part of each id, so calls left over from an earlier row cannot be
        // mistaken for this row's. The clicks below use up exactly the ids queued here.
        for (int n = 1; n <= c.calls; ++n)
            Host.Ids << QStringLiteral("r%1-%2").arg(row).arg(n);
        for (int n = 1; n <= c.calls; ++n)
            Host.Menu->MenuItemClick(nullptr, Wide(juliet), 0);
        // The stub counts over all the rows: 16, then 33, then 50 runs.
        runs += c.calls;
        ASSERT_TRUE(stub.WaitForRuns(runs));
        const QString refusal = QStringLiteral("<iq type='error' from='%1' id='r%2-%3'><query xmlns='jabber:iq:oob'/>"
                                               "<error code='503' type='cancel'><service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                               "</error></iq>")
                                    .arg(juliet)
                                    .arg(row)
                                    .arg(c.refused);
        EXPECT_EQ(Host.Callback->Callback(7, Wide(refusal)), c.told);
    }
    // The refusals that were told have boxes which nobody answers. The short pump lets them
    // appear, and they are closed before TearDown unloads the library. topLevelWidgets() returns
    // its own list, so closing during the loop does not disturb it.
    zirk::test::PumpEvents(50);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->close();
    }
}

TEST_F(ConfabraTest, OffersAreAnsweredAfterTheCallbackOnlyForContacts)
{
    TCallStub stub(m_dir.path());
    SetCommand(stub.Program + QStringLiteral(" %u"));
    // consumed is what the callback returns at once; asked, started and reply are what follows
    // later from the event loop. The answer has no effect in rows where no question is asked.
    struct Case
    {
        const char* name;
        QString from;
        QString url;
        bool consumed;
        bool asked;
        QMessageBox::StandardButton answer;
        QStringList started;  // empty: nothing started
        const char* reply;    // the iq type the caller's offer is answered with; empty: none
    };
    // Offers that are not calls are left to the host without a reply. A stranger or a refused URL
    // is taken and answered with an error, without troubling the user. In the last row the contact
    // is found despite the capitals in the address, and the URL loses its outer blanks but keeps
    // its spelling, CallTo.
    const Case cases[] = {
        {"not a call", QStringLiteral("juliet@example.org/balcony"), QStringLiteral("http://192.0.2.9/f"), false, false,
         QMessageBox::Yes, {}, ""},
        {"no url", QStringLiteral("juliet@example.org/balcony"), QString(), false, false, QMessageBox::Yes, {}, ""},
        {"stranger", QStringLiteral("tybalt@example.org/street"), QStringLiteral("callto:192.0.2.9"), true, false,
         QMessageBox::Yes, {}, "error"},
        {"unsafe url", QStringLiteral("juliet@example.org/balcony"), QStringLiteral("callto:$(id)"), true, false,
         QMessageBox::Yes, {}, "error"},
        {"declined", QStringLiteral("juliet@example.org/balcony"), QStringLiteral("callto:192.0.2.9+type=ip"), true,
         true, QMessageBox::No, {}, "error"},
        {"answered", QStringLiteral("Juliet@Example.org/balcony"), QStringLiteral("  CallTo:192.0.2.9+type=ip "),
         true, true, QMessageBox::Yes, {"CallTo:192.0.2.9+type=ip"}, "result"},
    };
    int runs = 0;
    for (const Case& c : cases) {
        Host.Sent.clear();
        // Rows that expect no box always wait the full time, so theirs is short; the others get a
        // long limit that is normally not reached.
        TAnswerMessageBox box(c.answer, c.asked ? 10000 : 200);
        EXPECT_EQ(Offer(c.from, c.url, QStringLiteral("o1")), c.consumed) << c.name;
        EXPECT_FALSE(box.Seen()) << c.name << ": not inside the callback";
        WaitUntil([&] { return box.Seen(); }, c.asked ? 10000 : 200);
        EXPECT_EQ(box.Seen(), c.asked) << c.name;
        if (c.asked) {
            // The name and the full address must both be shown. In the declined row the address is
            // all lower case, so the capitalised name can only have come from the host.
            EXPECT_TRUE(box.Text().contains(QStringLiteral("Juliet"))) << c.name;
            EXPECT_TRUE(box.Text().contains(c.from)) << c.name;
        }
        if (!c.started.isEmpty()) {
            ASSERT_TRUE(stub.WaitForRuns(++runs)) << c.name;
            EXPECT_EQ(stub.Runs().last(), c.started) << c.name;
        }
        // The caller's request ends: a set is answered once, by its id.
        if (!*c.reply) {
            EXPECT_TRUE(Host.Sent.isEmpty()) << c.name;
            continue;
        }
        ASSERT_TRUE(WaitUntil([&] { return !Host.Sent.isEmpty(); }, 2000)) << c.name;
        ASSERT_EQ(Host.Sent.size(), 1) << c.name;
        // The reply is parsed and not compared as text, so the order of attributes and any child
        // elements do not matter here. The address must come back exactly as the caller wrote it,
        // capitals included.
        QXmlStreamReader answer(Host.Sent[0]);
        ASSERT_TRUE(answer.readNextStartElement()) << c.name;
        EXPECT_EQ(answer.name(), u"iq");
        EXPECT_EQ(answer.attributes().value(QStringLiteral("type")), QLatin1String(c.reply)) << c.name;
        EXPECT_EQ(answer.attributes().value(QStringLiteral("to")), c.from) << c.name;
        EXPECT_EQ(answer.attributes().value(QStringLiteral("id")), u"o1") << c.name;
    }
    // Catches a program started late by a row that should have started none.
    EXPECT_EQ(stub.Runs().size(), runs);
}

// Offers arrive in turns of the event loop, as the session dispatches a
// burst: the window keeps answering, one question stays open (no box opens
// inside another's loop), the caller's later offers fold into it and the
// others are refused with an error the caller understands.
TEST_F(ConfabraTest, ABurstOfOffersKeepsOneQuestionAndTheWindowAnswering)
{
    TCallStub stub(m_dir.path());
    SetCommand(stub.Program + QStringLiteral(" %u"));
    // 2000 offers at 50 a turn take 40 turns of the timer, which leaves the window room to work in
    // between.
    constexpr int offers = 2000;
    constexpr int perTurn = 50;
    const QString url = QStringLiteral("callto:192.0.2.9+type=ip");
    int sent = 0;
    int mostBoxes = 0;
    {
        // The first box of the process loads styles and fonts: not counted.
        QMessageBox warm;
        warm.show();
        QCoreApplication::processEvents();
    }
    zirk::test::TLoopProbe probe;
    // Looks at the open boxes during the run and keeps the highest number, since a second box
    // might be gone again by the end.
    probe.OnTurn = [&] {
        QList<QMessageBox*> boxes;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                boxes << b;
        }
        mostBoxes = std::max(mostBoxes, int(boxes.size()));
        // Boxes inside boxes' loops: closed, so that the test ends.
        if (boxes.size() > 1) {
            for (QMessageBox* b : boxes)
                b->reject();
        }
    };
    QTimer feed;
    // A zero interval fires whenever the loop has dealt with its waiting events, so the feed
    // alternates with the window's own work and does not block it.
    feed.setInterval(0);
    QObject::connect(&feed, &QTimer::timeout, [&] {
        for (int i = 0; i < perTurn && sent < offers; ++i, ++sent) {
            // Every tenth from the nurse, the rest from Juliet.
            const bool nurse = sent % 10 == 9;
            // The nurse gets the numbers ending in 9, 200 in all. The very last offer, c1999, is
            // hers, so Juliet's latest is c1998, the one looked for below.
            EXPECT_TRUE(Offer(nurse ? QStringLiteral("nurse@example.org/kitchen")
                                    : QStringLiteral("juliet@example.org/balcony"),
                              url, QStringLiteral("c%1").arg(sent)));
        }
        if (sent == offers)
            feed.stop();
    });
    feed.start();
    ASSERT_TRUE(WaitUntil([&] { return sent == offers; }, 30000));
    WaitUntil([&] { return zirk::test::VisibleWindow<QMessageBox>() != nullptr; }, 5000);
    zirk::test::PumpEvents(50);
    probe.Stop();
    EXPECT_EQ(mostBoxes, 1) << "boxes open at once";
    // The limit is on processor time, so that a busy machine does not fail the test; the time by
    // the clock is only reported.
    EXPECT_LT(probe.LongestCpuMs(), 100) << "longest turn by the clock: " << probe.LongestMs() << " ms";

    // Every nurse offer was refused by id; of Juliet's, the question keeps
    // the latest few to answer and the older ones are refused.
    int nurseRefused = 0, julietRefused = 0;
    for (const QString& sentXml : Host.Sent) {
        EXPECT_TRUE(sentXml.startsWith(QStringLiteral("<iq type=\"error\" to=\""))) << sentXml.toStdString();
        EXPECT_TRUE(sentXml.contains(QStringLiteral("<not-acceptable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>")));
        nurseRefused += sentXml.contains(QStringLiteral("to=\"nurse@example.org/kitchen\""));
        julietRefused += sentXml.contains(QStringLiteral("to=\"juliet@example.org/balcony\""));
    }
    EXPECT_EQ(nurseRefused, offers / 10);
    const int juliet = offers - offers / 10;
    // Of Juliet's 1800 offers some must be refused and some kept. How many are kept is not fixed
    // here; the difference is carried on and compared with the replies after the answer.
    EXPECT_GT(julietRefused, 0);
    EXPECT_LT(julietRefused, juliet);
    const int julietKept = juliet - julietRefused;
    EXPECT_FALSE(std::any_of(Host.Sent.begin(), Host.Sent.end(), [](const QString& x) {
        return x.contains(QStringLiteral("id=\"c1998\""));
    })) << "the latest offer waits for the answer";
    // The refusals are removed so that what follows holds only the replies to the kept offers.
    Host.Sent.clear();

    // Answered once, the call starts once and the next offer asks again.
    QMessageBox* box = zirk::test::VisibleWindow<QMessageBox>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->text().contains(QStringLiteral("Juliet")));
    box->button(QMessageBox::Yes)->click();
    ASSERT_TRUE(stub.WaitForRuns(1));
    // One run with one argument: however many offers were folded into the question, a single Yes
    // starts a single call.
    EXPECT_EQ(stub.Runs(), QList<QStringList>({{url}}));
    // The kept offers are taken, the latest among them.
    EXPECT_EQ(Host.Sent.size(), julietKept);
    for (const QString& sentXml : Host.Sent)
        EXPECT_TRUE(sentXml.startsWith(QStringLiteral("<iq type=\"result\" to=\"juliet@example.org/balcony\" id=\"c")))
            << sentXml.toStdString();
    EXPECT_TRUE(Host.Sent.contains(QStringLiteral("<iq type=\"result\" to=\"juliet@example.org/balcony\" id=\"c1998\"/>")));
    // While Juliet's question was open the nurse was refused unasked. That her new offer brings up
    // a box shows that the answer has cleared the open question.
    zirk::test::TAnswerMessageBox no(QMessageBox::No, 5000);
    EXPECT_TRUE(Offer(QStringLiteral("nurse@example.org/kitchen"), url, QStringLiteral("n1")));
    EXPECT_TRUE(WaitUntil([&] { return no.Seen(); }, 5000));
    EXPECT_TRUE(no.Text().contains(QStringLiteral("nurse@example.org"))) << no.Text().toStdString();
}

}  // namespace
