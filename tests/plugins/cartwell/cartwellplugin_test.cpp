// Two file-transfer plug-ins on recording hosts linked to each other:
// romeo sends, juliet receives. Files go over in-band blocks and over HTTP
// (a real one-shot server on loopback) and arrive byte for byte; offers
// from strangers, blocks from other JIDs, oversized data and names that
// climb out of the download folder are refused.
#include "cartwellhost.h"

#include "platform/registry.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferprotocol.h"
#include "plugins/cartwell/xferreceiveform.h"
#include "plugins/cartwell/xferservform.h"
#include "plugins/cartwell/xfersettings.h"
#include "plugins/cartwell/xfersetupform.h"
#include "support/pluginentry.h"
#include "support/stallingserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <dlfcn.h>

using cartwelltest::TLinkedHost;
using cartwelltest::Text;
using cartwelltest::Wide;

namespace {

constexpr auto RomeoJid = "romeo@example.org/Orchard";
constexpr auto JulietJid = "juliet@example.org/Balcony";

// The values run from 0 to 255, so NUL and high bytes turn up and any text conversion on the way
// would spoil the comparison. Size 0 gives an empty array, the loop being skipped. The array may
// start uninitialised because the loop writes each byte. The generator is not seeded here, so the
// bytes differ from run to run.
QByteArray RandomBytes(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

// The window's middle, frame included, comes to the middle of its screen's
// free area (a window manager's frame comes a moment after the window).
bool Centred(const QWidget* window)
{
    const QRect area = window->screen()->availableGeometry();
    // qWaitFor runs the event loop and asks the lambda again until it is true or five seconds are
    // over, so the frame geometry is read afresh after the window manager has acted. A single
    // reading right after opening could still lack the frame.
    return QTest::qWaitFor(
        [&] {
            // QRect::center() works in whole pixels and a window of odd size cannot sit exactly in
            // an even area, so two pixels either way are allowed on both axes.
            const QPoint off = window->frameGeometry().center() - area.center();
            return window->isVisible() && qAbs(off.x()) <= 2 && qAbs(off.y()) <= 2;
        },
        5000);
}

// Used in failure messages: a frame 400 wide and 300 high at (100, 80) reads "100,80 400x300".
QString Place(const QWidget* window)
{
    const QRect r = window->frameGeometry();
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The fixture owns both ends of a conversation. Stanzas move only when a test calls DeliverTo,
// Receive or Pump, so a test can stop between an offer and its answer, or drop what one side has
// queued by clearing Sent. The windows belong to the plug-ins and go away by themselves; a test
// that looks at one after it may have closed holds it in a QPointer.
class CartwellTest : public ::testing::Test
{
protected:
    // The order counts. The registry folder must point into the temporary folder before Save, or
    // the settings would land elsewhere, and rosters and hooks are in place before Init makes the
    // plug-ins live. A test that wants other settings loads these, changes a field and saves
    // again.
    void SetUp() override
    {
        // Without the temporary folder every path below would be wrong, so nothing else is set up.
        ASSERT_TRUE(m_dir.isValid());
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
        Downloads = m_dir.path() + QStringLiteral("/downloads");
        QDir().mkpath(Downloads);
        TCartwellSettings settings;
        settings.DefaultDir = Downloads;
        settings.Host = QString();
        ASSERT_TRUE(settings.Save());
        // Each side knows the other by its bare JID and nobody else. Tests that need strangers use
        // a JID left out here, and those that need more contacts append to the list.
        Romeo.Roster() = {QStringLiteral("juliet@example.org")};
        Juliet.Roster() = {QStringLiteral("romeo@example.org")};
        for (auto* side : {&Sender, &Receiver}) {
            // This reference is not given back anywhere in the fixture: the plug-ins are members,
            // so their lifetime ends with the fixture's and not with a last Release.
            side->AddRef();
            // With no pause between blocks the whole transfer advances as fast as Pump turns the
            // event loop.
            side->BlockIntervalMs = 0;
            // Both sides write to the same two lists instead of opening message boxes. A check for
            // an exact list therefore also proves that the other side stayed silent, and a test
            // with several cases has to clear the lists between them.
            side->ShowError = [this](const QString& text) { Errors << text; };
            side->ShowDone = [this](const QString& text) { Done << text; };
            // The disk has room, however full the machine's own disk is.
            side->DiskSpace = [](const QString&) {
                // The first number is the free space and the second the disk's size: 1 TiB free of
                // 2 TiB.
                return TCartwellPlugin::TDiskSpace{qint64(1) << 40, qint64(2) << 40};
            };
            // The answer is given inside the call, before AskOverwrite returns, and
            // OverwriteAnswer is read at that moment, so a test can say No first and Yes on the
            // next try.
            side->AskOverwrite = [this](QWidget*, const QString& path, std::function<void(bool)> answer) {
                Asked << path;
                answer(OverwriteAnswer);
            };
        }
        Sender.Init(&Romeo);
        Receiver.Init(&Juliet);
    }
    // Runs before the members are destroyed, so the registry no longer points into the temporary
    // folder by the time that folder is removed.
    void TearDown() override { zirk::platform::SetRegistryFolder(QString()); }

    // Runs both sides until nothing more is sent or `done` holds.
    void Pump(const std::function<bool()>& done = [] { return false; }, int timeoutMs = 20000)
    {
        // The loop ends in one of three ways: the time is over, `done` holds, or more than 50
        // rounds in a row moved no stanza while Busy() is false. Running out of time is no failure
        // by itself, so callers check the outcome again after the call.
        QElapsedTimer clock;
        clock.start();
        int idle = 0;
        while (clock.elapsed() < timeoutMs && !done()) {
            QCoreApplication::processEvents();
            // processEvents called outside a running event loop does not carry out deleteLater.
            // Without this line a closed window would stay in memory, QPointers to it would not
            // turn null, and conditions such as "!watch" would not come true.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // Both directions are emptied in each round. DeliverTo takes a copy of what is queued
            // first, so an answer provoked by a delivery waits for the next call of that side's
            // DeliverTo, possibly in the next round.
            const int moved = Romeo.DeliverTo(Juliet) + Juliet.DeliverTo(Romeo);
            // One stanza sets the count back to zero: only an unbroken run of quiet rounds counts
            // as the end.
            idle = moved ? 0 : idle + 1;
            if (idle > 50 && !Busy())
                break;
        }
    }
    // Names the work that goes on without a stanza for the moment: blocks waiting for their timer,
    // a link on offer over HTTP, a download under way. Without it Pump would give up after some 50
    // quiet rounds while bytes still travel over a socket. Only romeo's send windows and juliet's
    // receive windows are looked at, the direction the tests use.
    bool Busy()
    {
        for (TXFerServForm* w : Sender.SendWindows())
            if (w->BlockTimer->isActive() || !w->OfferUrl.isEmpty())
                return true;
        for (TXFerCliForm* w : Receiver.ReceiveWindows())
            if (w->Downloading())
                return true;
        return false;
    }
    // The name is relative to the temporary folder and may hold a folder that already exists, as
    // in "downloads/keep.txt"; an existing file is emptied first. The QFile closes on return, so
    // the data is on disk when the caller gets the path. The check is an EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    QString WriteFile(const QString& name, const QByteArray& data)
    {
        const QString path = m_dir.path() + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return path;
    }
    // Goes through the window as a user would: path, way of sending, then Send. The offer then
    // waits in Romeo.Sent until something delivers it. The pointer returned is good only while the
    // window lives, which ends with the transfer, so later checks go through SendWindows() or a
    // QPointer.
    TXFerServForm* StartSend(const QString& path, bool http)
    {
        TXFerServForm* form = Sender.OpenSendWindow(QStringLiteral("juliet@example.org"));
        form->FilenameEdit->setText(path);
        (http ? form->PeerButton : form->BytestreamButton)->setChecked(true);
        EXPECT_TRUE(form->SendFile());
        return form;
    }
    // Delivers the offer and lets juliet's window open.
    TXFerCliForm* OfferArrives()
    {
        // Delivers in one direction only, so whatever juliet answers stays in Juliet.Sent for the
        // test to see. The window opens from the event loop and not inside the delivery, hence the
        // pass after it. The result is null when no window opened, so callers assert it before
        // use.
        Romeo.DeliverTo(Juliet);
        QCoreApplication::processEvents();
        return Receiver.ReceiveWindows().value(0);
    }
    // The marker keeps a missing file apart from an empty one; both would otherwise read as an
    // empty array, and the case of size 0 would pass without a file.
    QByteArray Received(const QString& name)
    {
        QFile f(Downloads + u'/' + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The size is text so that tests can offer "-1", "12abc" or a number past 64 bits. The id is
    // fixed at "o1", which the refusal tests look for in the answer. There is no "from": Receive
    // strips "to" and writes both attributes itself.
    QString InBandOffer(const QString& name, const QString& size, const QString& sid)
    {
        return QStringLiteral("<iq type=\"set\" to=\"juliet@example.org\" id=\"o1\"><query xmlns=\"zirk:iq:ibb\">"
                              "<file name=\"%1\" size=\"%2\" sid=\"%3\">desc</file></query></iq>")
            .arg(XmlEscape(name), size, sid);
    }

    // Members are destroyed from the last to the first: the plug-ins go before the hosts they were
    // given in Init, and the folder goes after everything that may still hold a file in it. Keep
    // this order when adding members.
    QTemporaryDir m_dir;
    QString Downloads;
    TLinkedHost Romeo{QLatin1String(RomeoJid)};
    TLinkedHost Juliet{QLatin1String(JulietJid)};
    TCartwellPlugin Sender;
    TCartwellPlugin Receiver;
    QStringList Errors;
    // What each finished transfer told the user.
    QStringList Done;
    // The paths of the targets about which a question was put, in order. An empty list shows that
    // nobody was asked.
    QStringList Asked;
    bool OverwriteAnswer = true;
};

// The sizes are the edge cases of cutting into blocks: nothing at all, an odd number of bytes, and
// a longer file. They share one fixture, so Done and Romeo.All are cleared at the end of each
// turn; otherwise the exact counts would include the turn before.
TEST_F(CartwellTest, AFileGoesInBandByteForByte)
{
    for (const qint64 size : {qint64(0), qint64(4097), qint64(100000)}) {
        SCOPED_TRACE(size);
        const QByteArray data = RandomBytes(size);
        const QString name = QStringLiteral("ibb%1.bin").arg(size);
        TXFerServForm* send = StartSend(WriteFile(name, data), false);
        // The stream's id is 32 lower-case hex digits, that is 128 bits.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(send->Sid).hasMatch());
        TXFerCliForm* receive = OfferArrives();
        ASSERT_TRUE(receive);
        EXPECT_EQ(receive->FilenameEdit->text(), Downloads + u'/' + name);
        EXPECT_EQ(receive->URLEdit->text(), QStringLiteral("xmpp://") + QLatin1String(RomeoJid));
        EXPECT_EQ(receive->UrlLabel->text(), QStringLiteral("URL"));
        EXPECT_TRUE(Centred(send)) << "the send window opens in the middle of the screen, not at "
                                   << Place(send).toStdString();
        EXPECT_TRUE(Centred(receive)) << "the receive window opens in the middle of the screen, not at "
                                      << Place(receive).toStdString();
        ASSERT_TRUE(receive->ReceiveFile());
        // The window deletes itself at the end, after which `receive` dangles. The QPointer turns
        // null at that moment and is what the closing condition and the checks look at.
        QPointer<TXFerCliForm> watch(receive);
        Pump([&] { return Sender.SendWindows().isEmpty() && !watch; });
        EXPECT_TRUE(Sender.SendWindows().isEmpty());
        EXPECT_FALSE(watch) << "both windows close at the end";
        // ... and say that the file went over.
        ASSERT_EQ(Done.size(), 2) << Done.join(u'|').toStdString();
        EXPECT_TRUE(Done.filter(QStringLiteral("Sent \"%1\"").arg(name)).size() == 1) << Done.join(u'|').toStdString();
        EXPECT_TRUE(Done.filter(QStringLiteral("Received \"%1\"").arg(name)).size() == 1) << Done.join(u'|').toStdString();
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        Done.clear();
        EXPECT_EQ(Received(name), data);
        EXPECT_FALSE(QFile::exists(Downloads + u'/' + name + QStringLiteral(".part")));
        // Romeo.All holds what was delivered, not what was queued, so this counts the blocks that
        // really reached juliet.
        const int blocks = int(Romeo.All.filter(QStringLiteral("<block sid=")).size());
        // The division rounds up: a file one byte longer than a whole number of blocks needs one
        // block more. For size 0 the formula would give 0, yet the sender still puts one block, an
        // empty one, hence the separate case.
        EXPECT_EQ(blocks, size == 0 ? 1 : int((size + BlockSize - 1) / BlockSize));
        Romeo.All.clear();
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u',').toStdString();
    }
}

// One link is followed through its whole life: its shape, the paths that must give nothing, the
// download by juliet's window, and a second request after it. The 404 requests come before the
// download on purpose, as the download succeeding afterwards shows that they did not use up the
// single serving.
TEST_F(CartwellTest, AFileGoesOverHttpOnceToTheTokenPathOnly)
{
    // 3 << 20 is 3145728 bytes, long enough that the download comes in many pieces.
    const QByteArray data = RandomBytes(3 << 20);
    // The name has characters that need care twice: a blank, "&", "<" and ">" are percent-encoded
    // in the link, and the same characters would break the stanza if they were put there
    // unescaped.
    const QString url = StartSend(WriteFile(QStringLiteral("big & <odd>.bin"), data), true)->OfferUrl;
    // The captured group is the port, needed below to build other paths on the same server. The
    // blank becomes %20, "&" becomes %26, "<" and ">" become %3C and %3E.
    const QRegularExpression urlShape(
        QStringLiteral("^http://127\\.0\\.0\\.1:(\\d+)/[0-9a-f]{32}/big%20%26%20%3Codd%3E\\.bin$"));
    const auto match = urlShape.match(url);
    ASSERT_TRUE(match.hasMatch()) << url.toStdString();
    EXPECT_GE(match.captured(1).toInt(), 5600);
    EXPECT_TRUE(Romeo.Sent.value(0).contains(QStringLiteral("<url>") + XmlEscape(url) + u'<'));

    // Without the token, or at the bare name, the server hands out nothing.
    const QString base = QStringLiteral("http://127.0.0.1:") + match.captured(1);
    // The root, the right name without a token, and a token of the right shape but the wrong
    // value: the last shows that the token itself is compared and not just its form.
    for (const QString& path : {QStringLiteral("/"), QStringLiteral("/big%20%26%20%3Codd%3E.bin"),
                                QStringLiteral("/0123456789abcdef0123456789abcdef/big%20%26%20%3Codd%3E.bin")}) {
        // curl runs as a process of its own and waitForFinished does not turn this thread's event
        // loop, so the server has to answer without help from it.
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                            QStringLiteral("-w"), QStringLiteral("%{http_code}"), base + path});
        ASSERT_TRUE(curl.waitForFinished(10000));
        EXPECT_EQ(curl.readAllStandardOutput(), "404") << path.toStdString();
    }

    TXFerCliForm* receive = OfferArrives();
    ASSERT_TRUE(receive);
    EXPECT_TRUE(receive->InternalButton->isChecked());
    // The name comes out of the link decoded, so the target bears the blank, "&" and the angle
    // brackets again.
    EXPECT_EQ(receive->FilenameEdit->text(), Downloads + QStringLiteral("/big & <odd>.bin"));
    // The size is known: the bar shows how far the download is. Every step
    // of the bar is seen, however fast the download ends.
    int widest = 0;
    // The bar is also the context of the connection, so the connection ends with the bar when the
    // window deletes itself. `widest` is a local that outlives both.
    QProgressBar* bar = receive->ProgressBar;
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&widest, bar] { widest = qMax(widest, bar->maximum()); });
    ASSERT_TRUE(receive->ReceiveFile());
    QPointer<TXFerCliForm> watch(receive);
    // The maximum is sampled here too, through the QPointer, because the window may be gone
    // between two rounds.
    Pump([&] {
        if (watch)
            widest = qMax(widest, watch->ProgressBar->maximum());
        return Sender.SendWindows().isEmpty() && !watch;
    });
    // Qt shows a bar of unknown length with a maximum of 0; a maximum of 3145728, the length in
    // bytes, means that the download knew its size.
    EXPECT_EQ(widest, int(data.size())) << "the bar was determinate";
    EXPECT_FALSE(watch);
    EXPECT_TRUE(Sender.SendWindows().isEmpty()) << "the sender closes once the file went out";
    EXPECT_EQ(Done.filter(QStringLiteral("Received \"big & <odd>.bin\"")).size(), 1) << Done.join(u'|').toStdString();
    EXPECT_EQ(Done.filter(QStringLiteral("Sent \"big & <odd>.bin\"")).size(), 1) << Done.join(u'|').toStdString();
    EXPECT_EQ(Received(QStringLiteral("big & <odd>.bin")), data);
    EXPECT_TRUE(Romeo.All.filter(QStringLiteral("Refusing")).isEmpty());
    EXPECT_TRUE(Juliet.All.filter(QStringLiteral("Refusing")).isEmpty());

    // Served once: the same URL gives nothing more.
    QProcess again;
    again.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                         QStringLiteral("-w"), QStringLiteral("%{http_code}"), url});
    ASSERT_TRUE(again.waitForFinished(10000));
    // Any answer but success will do: 404 while the server is still there, or curl's "000" when
    // nothing listens any more. Which of the two comes depends on how far the server has shut
    // down.
    EXPECT_NE(again.readAllStandardOutput(), "200");
}

TEST_F(CartwellTest, ClosingAnHttpReceiveWindowRefusesAndClosesTheSender)
{
    StartSend(WriteFile(QStringLiteral("no.bin"), "x"), true);
    TXFerCliForm* receive = OfferArrives();
    ASSERT_TRUE(receive);
    // Closing before Receive was pressed counts as turning the offer down. The answer, an error
    // 406, waits in Juliet.Sent until Pump carries it to romeo, whose window then closes.
    receive->close();
    Pump([&] { return Sender.SendWindows().isEmpty(); });
    EXPECT_EQ(Juliet.All.filter(QStringLiteral("<error code=\"406\">")).size(), 1);
    EXPECT_TRUE(Sender.SendWindows().isEmpty());
    EXPECT_TRUE(Errors.isEmpty()) << "a refusal closes the sender without a message";
    EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/no.bin")));
}

// Each offer goes straight to juliet's plug-in, past romeo's, since a proper sender would not put
// such names. The expected text is the whole path in the field, so a name that climbs out or keeps
// its leading dot fails at once.
TEST_F(CartwellTest, OfferedNamesLandInsideTheDownloadFolderNeverHidden)
{
    struct Case
    {
        QString stanza;
        QString expected;
    };
    // Traced through: "../escape" keeps only its last part, a backslash separates folders just as
    // a slash does, so "..\..\.bashrc" gives ".bashrc" and then loses the dot, and "..%2Fescape"
    // is decoded before the folders are cut off. In the other order the "%2F" would turn into a
    // slash inside the final name.
    const Case cases[] = {
        {InBandOffer(QStringLiteral("../escape"), QStringLiteral("3"), QStringLiteral("s1")), QStringLiteral("escape")},
        {InBandOffer(QStringLiteral("..\\..\\.bashrc"), QStringLiteral("3"), QStringLiteral("s2")),
         QStringLiteral("bashrc")},
        {QStringLiteral("<iq type=\"set\" id=\"h1\"><query xmlns=\"jabber:iq:oob\"><url>http://192.0.2.1:1/t/..%2Fescape"
                        "</url><desc/></query></iq>"),
         QStringLiteral("escape")},
        // C1 controls go like the others, by either road.
        {InBandOffer(QStringLiteral("a\u0085b\u009B\u0080c\u009F.txt"), QStringLiteral("3"), QStringLiteral("s4")),
         QStringLiteral("abc.txt")},
        {QStringLiteral("<iq type=\"set\" id=\"h2\"><query xmlns=\"jabber:iq:oob\"><url>http://192.0.2.1:1/t/"
                        "new%C2%85line%C2%9B.txt</url><desc/></query></iq>"),
         QStringLiteral("newline.txt")},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), c.stanza));
        QCoreApplication::processEvents();
        TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
        ASSERT_TRUE(receive) << c.stanza.toStdString();
        EXPECT_EQ(receive->FilenameEdit->text(), Downloads + u'/' + c.expected);
        // Deleted outright so that value(0) in the next turn is the window of the next offer and
        // not this one.
        delete receive;
    }
    // And a file sent that way arrives there, nowhere else.
    ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("../escape"), QStringLiteral("3"),
                                                                      QStringLiteral("s3"))));
    QCoreApplication::processEvents();
    TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
    ASSERT_TRUE(receive && receive->ReceiveFile());
    // "abc" is just the three bytes offered, so this single block completes the transfer and the
    // file has its final name when the call returns.
    Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), QStringLiteral("s3"), 0, "abc"));
    EXPECT_EQ(Received(QStringLiteral("escape")), "abc");
    EXPECT_FALSE(QFile::exists(m_dir.path() + QStringLiteral("/escape")));
}

TEST_F(CartwellTest, OffersFromStrangersAndBadSizesAreTurnedDownSayingWhy)
{
    struct Case
    {
        const char* from;
        QString stanza;
        bool consumed;
        const char* answer;  // the error condition sent back, or none
    };
    // `consumed` is what the callback returns: true when the plug-in took the stanza, even to
    // refuse it, false when it is left to the host, as for the "callto:" link. The last in-band
    // size has 23 digits and does not fit into 64 bits; it must be answered as too large, like
    // MaxInBandSize + 1, and not as malformed like "12abc".
    const Case cases[] = {
        {"tybalt@example.org/street", InBandOffer(QStringLiteral("a"), QStringLiteral("3"), QStringLiteral("s1")), true,
         "not-authorized"},
        {"tybalt@example.org/street",
         QStringLiteral("<iq type=\"set\" id=\"o1\"><query xmlns=\"jabber:iq:oob\"><url>http://198.51.100.7/x</url>"
                        "</query></iq>"),
         true, "not-authorized"},
        {RomeoJid, InBandOffer(QStringLiteral("a"), QStringLiteral("-1"), QStringLiteral("s1")), true, "bad-request"},
        {RomeoJid, InBandOffer(QStringLiteral("a"), QStringLiteral("12abc"), QStringLiteral("s1")), true, "bad-request"},
        {RomeoJid, InBandOffer(QStringLiteral("a"), QString(), QStringLiteral("s1")), true, "bad-request"},
        {RomeoJid, InBandOffer(QStringLiteral("a"), QStringLiteral("3"), QString()), true, "bad-request"},
        {RomeoJid, InBandOffer(QStringLiteral("a"), QString::number(MaxInBandSize + 1), QStringLiteral("s1")), true,
         "not-acceptable"},
        {RomeoJid, InBandOffer(QStringLiteral("a"), QStringLiteral("99999999999999999999999"), QStringLiteral("s1")), true,
         "not-acceptable"},
        {RomeoJid,
         QStringLiteral("<iq type=\"set\" id=\"o1\"><query xmlns=\"jabber:iq:oob\"><url>callto:192.0.2.1</url></query></iq>"),
         false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stanza.toStdString());
        Juliet.Sent.clear();
        // The return value and the answer are checked separately: a stanza that is turned down
        // still has to be consumed, or the host would handle it a second time.
        EXPECT_EQ(Juliet.Receive(QLatin1String(c.from), c.stanza), c.consumed);
        QCoreApplication::processEvents();
        EXPECT_TRUE(Receiver.ReceiveWindows().isEmpty());
        if (!c.answer) {
            EXPECT_TRUE(Juliet.Sent.isEmpty());
            continue;
        }
        ASSERT_EQ(Juliet.Sent.size(), 1);
        const QString& sent = Juliet.Sent.first();
        // The answer goes to the full JID that made the offer and repeats its id "o1", the two
        // things by which the offering side can match it.
        EXPECT_TRUE(sent.startsWith(QStringLiteral("<iq type=\"error\" to=\"%1\" id=\"o1\">").arg(QLatin1String(c.from))))
            << sent.toStdString();
        EXPECT_TRUE(sent.contains(u'<' + QLatin1String(c.answer) + QStringLiteral(" xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>")))
            << sent.toStdString();
    }
}

// Offers from contacts open a few receive windows per contact, per domain
// and in all; the next ones wait and open as windows close, and those past
// the waiting list are turned down. The user is told once.
TEST_F(CartwellTest, ManyOffersOpenAFewWindowsAndTheRestWaitInOrder)
{
    struct Case
    {
        const char* what;
        QStringList senders;  // one offer each, in order
        int windows;
    };
    const auto from = [](const char* bare, int n) {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("%1/r%2").arg(QLatin1String(bare)).arg(i);
        return list;
    };
    // Each case runs into one limit. Five offers from one contact meet the limit per contact; nine
    // from three contacts of one domain meet the one per domain; twelve spread over four domains
    // meet the total. In the last two no contact makes more than three offers, so the limit per
    // contact does not come first.
    const Case cases[] = {
        {"resources of one contact count as one", from("romeo@example.org", 5), TCartwellPlugin::MaxReceivePerJid},
        {"one domain", from("romeo@example.org", 3) + from("mercutio@example.org", 3) + from("benvolio@example.org", 3),
         TCartwellPlugin::MaxReceivePerDomain},
        {"in all",
         from("friar@verona.it", 3) + from("paris@padua.it", 3) + from("nurse@mantua.it", 3) + from("romeo@example.org", 3),
         TCartwellPlugin::MaxReceiveWindows},
    };
    Juliet.Roster() << QStringLiteral("mercutio@example.org") << QStringLiteral("benvolio@example.org")
                    << QStringLiteral("friar@verona.it") << QStringLiteral("paris@padua.it")
                    << QStringLiteral("nurse@mantua.it");
    QStringList notes;
    Receiver.ShowNote = [&](const QString& text) { notes << text; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Juliet.Sent.clear();
        notes.clear();
        // All offers arrive before the event loop runs, as a burst would.
        for (int n = 0; n < c.senders.size(); ++n)
            ASSERT_TRUE(Juliet.Receive(c.senders[n], InBandOffer(QStringLiteral("f%1").arg(n), QStringLiteral("3"),
                                                                 QStringLiteral("s%1").arg(n))));
        QCoreApplication::processEvents();
        // Windows and waiting offers have to add up to the number of offers: none is lost, and
        // none is refused yet. The single note covers the whole burst.
        EXPECT_EQ(Receiver.ReceiveWindows().size(), c.windows);
        EXPECT_EQ(Receiver.WaitingOffers(), c.senders.size() - c.windows);
        EXPECT_EQ(notes.size(), 1);
        EXPECT_TRUE(Juliet.Sent.isEmpty()) << "nobody is turned down yet";
        // A window that goes makes room for the first that waits.
        Receiver.ReceiveWindows().first()->close();
        Pump([&] { return Receiver.WaitingOffers() < c.senders.size() - c.windows; }, 5000);
        EXPECT_EQ(Receiver.ReceiveWindows().size(), c.windows);
        // Offers 0 to c.windows - 1 were opened at once, so the first that had to wait has the
        // index c.windows. New windows are appended to the list, which makes it the last one.
        EXPECT_EQ(Receiver.ReceiveWindows().last()->FromJid, c.senders.value(c.windows));
        // Offline: every window and every waiting offer goes.
        Juliet.Status = 5;
        // The plug-in learns of the change by this call and asks the host for the status itself,
        // so Status must be set before it.
        Receiver.StatusChanged();
        // Put back to online for the next case; the fixture is shared by all of them.
        Juliet.Status = 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_EQ(Receiver.WaitingOffers(), 0);
    }
}

// Three offers at once: each receive window opens below and right of the
// one before, wholly on the screen, none hiding another.
TEST_F(CartwellTest, ReceiveWindowsOfOffersAtOnceDoNotOpenOnTopOfEachOther)
{
    for (int n = 0; n < 3; ++n)
        ASSERT_TRUE(Juliet.Receive(QStringLiteral("romeo@example.org/r"),
                                   InBandOffer(QStringLiteral("f%1").arg(n), QStringLiteral("3"),
                                               QStringLiteral("s%1").arg(n))));
    QCoreApplication::processEvents();
    const QList<TXFerCliForm*> windows = Receiver.ReceiveWindows();
    ASSERT_EQ(windows.size(), 3);
    const QRect area = windows[0]->screen()->availableGeometry();
    for (int i = 0; i < windows.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(windows[i]->isVisible());
        EXPECT_TRUE(area.contains(windows[i]->frameGeometry()));
        if (i == 0)
            continue;
        // Measured between the corners of the frames, title bars included: a step of at least 24
        // pixels on both axes leaves part of each window's top and left edge in view.
        const QPoint step = windows[i]->frameGeometry().topLeft() - windows[i - 1]->frameGeometry().topLeft();
        EXPECT_GE(step.x(), 24);
        EXPECT_GE(step.y(), 24);
    }
    // The first one goes: the next opens beside the last one on show.
    windows[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // windows[0] is deleted by now, so from here on only windows[1] and windows[2] of the old list
    // may be used.
    ASSERT_TRUE(Juliet.Receive(QStringLiteral("romeo@example.org/r"),
                               InBandOffer(QStringLiteral("f3"), QStringLiteral("3"), QStringLiteral("s3"))));
    QCoreApplication::processEvents();
    ASSERT_EQ(Receiver.ReceiveWindows().size(), 3);
    TXFerCliForm* fourth = Receiver.ReceiveWindows().last();
    // The step from the last window to the new one equals the step between the two before it. The
    // row goes on from the last window on show and does not fall back to the place that became
    // free.
    EXPECT_EQ(fourth->frameGeometry().topLeft() - windows[2]->frameGeometry().topLeft(),
              windows[2]->frameGeometry().topLeft() - windows[1]->frameGeometry().topLeft());
    // The user puts the last one in the bottom right corner: the next, with
    // no room below and right of it, opens wholly on the screen.
    windows[1]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QSize outer = fourth->frameGeometry().size();
    // QRect::right() is the last pixel inside, hence the + 1. In an area from 0 to 999 a frame 400
    // wide goes to 1000 - 400 - 10 = 590 and ends at 989, which leaves 10 pixels. That is less
    // than the step of 24, so the next window cannot simply follow.
    fourth->move(area.right() + 1 - outer.width() - 10, area.bottom() + 1 - outer.height() - 10);
    QCoreApplication::processEvents();
    ASSERT_TRUE(area.contains(fourth->frameGeometry()));
    ASSERT_TRUE(Juliet.Receive(QStringLiteral("romeo@example.org/r"),
                               InBandOffer(QStringLiteral("f4"), QStringLiteral("3"), QStringLiteral("s4"))));
    QCoreApplication::processEvents();
    ASSERT_EQ(Receiver.ReceiveWindows().size(), 3);
    TXFerCliForm* fifth = Receiver.ReceiveWindows().last();
    EXPECT_TRUE(area.contains(fifth->frameGeometry())) << Place(fifth).toStdString();
}

// The file name field of either window, as it opens, shows a path of the
// usual length whole, not only its tail.
TEST_F(CartwellTest, TheFileNameFieldsShowAPathWhole)
{
    const QString path = QStringLiteral("/home/romeo/Pictures/the sea at dawn.jpg");
    // Functions instead of ready windows: each window is opened only when its turn comes, and one
    // that fails to open is reported as null under its own title.
    const std::pair<const char*, std::function<QLineEdit*()>> windows[] = {
        {"File to:", [&] { return Sender.OpenSendWindow(QStringLiteral("juliet@example.org"))->FilenameEdit; }},
        {"File from:",
         [&]() -> QLineEdit* {
             if (!Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("f"), QStringLiteral("3"),
                                                                        QStringLiteral("s1"))))
                 return nullptr;
             QCoreApplication::processEvents();
             TXFerCliForm* w = Receiver.ReceiveWindows().value(0);
             return w ? w->FilenameEdit : nullptr;
         }},
    };
    for (const auto& [title, opening] : windows) {
        SCOPED_TRACE(title);
        QLineEdit* edit = opening();
        ASSERT_TRUE(edit && edit->window()->isVisible());
        EXPECT_TRUE(edit->window()->windowTitle().startsWith(QLatin1String(title)));
        edit->setText(path);
        // The room for the text is asked of the style, the way the field itself lays it out, since
        // the field's width also includes frame and margins, which differ between styles.
        QStyleOptionFrame frame;
        frame.initFrom(edit);
        // initFrom does not fill in the line width, and without it the style would not take off
        // the frame and the room would come out too large.
        frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
        const QMargins margins = edit->textMargins();
        // Qt keeps two pixels clear on either side of the text.
        const int room = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit).width()
                         - margins.left() - margins.right() - 4;
        // Compared with the width of the path in the field's own font, so the check holds for any
        // font and scale.
        EXPECT_GE(room, edit->fontMetrics().horizontalAdvance(path)) << "the field is " << edit->width() << " px";
    }
}

TEST_F(CartwellTest, OffersPastTheWaitingListAreTurnedDown)
{
    QStringList notes;
    Receiver.ShowNote = [&](const QString& text) { notes << text; };
    // Resources of one contact count as one, so the first MaxReceivePerJid offers get windows, the
    // next MaxWaitingOffers wait and just two are left over.
    const int offers = TCartwellPlugin::MaxReceivePerJid + TCartwellPlugin::MaxWaitingOffers + 2;
    // Odd numbers are in-band offers and even ones HTTP offers. The two left over are neighbours
    // in the count, so one of each kind is turned down and both ways of refusing are covered.
    for (int i = 0; i < offers; ++i)
        ASSERT_TRUE(Juliet.Receive(QStringLiteral("romeo@example.org/r%1").arg(i),
                                   i % 2 ? InBandOffer(QStringLiteral("f"), QStringLiteral("3"), QStringLiteral("s%1").arg(i))
                                         : QStringLiteral("<iq type=\"set\" id=\"o1\"><query xmlns=\"jabber:iq:oob\">"
                                                          "<url>http://192.0.2.1:1/t/f</url></query></iq>")));
    QCoreApplication::processEvents();
    EXPECT_EQ(Receiver.ReceiveWindows().size(), TCartwellPlugin::MaxReceivePerJid);
    EXPECT_EQ(Receiver.WaitingOffers(), TCartwellPlugin::MaxWaitingOffers);
    EXPECT_EQ(notes.size(), 1);
    ASSERT_EQ(Juliet.Sent.size(), 2);
    for (const QString& sent : Juliet.Sent) {
        EXPECT_TRUE(sent.startsWith(u"<iq type=\"error\"")) << sent.toStdString();
        EXPECT_TRUE(sent.contains(u"<resource-constraint ")) << sent.toStdString();
    }
}

// Names past the file system's limit are cut, keeping their extension; the
// file then arrives under that name.
TEST_F(CartwellTest, ALongOfferedNameIsCutToTheLimitKeepingItsExtension)
{
    struct Case
    {
        QString offered;
        QString extension;
    };
    // Characters outside the BMP: four bytes of UTF-8, two UTF-16 units.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const QString parcel = QString::fromUcs4(U"\U0001F4E6");
    // The limit is 255 bytes of UTF-8, five of them kept for ".part", so 250 remain: of 300 "a"
    // and ".txt" at most 246 "a" stay. An accented letter takes two bytes, a Chinese character
    // three and an emoji four, so a count of characters would not do. Only what follows the last
    // dot is kept, ".gz" of ".tar.gz", and an ending of 200 "c" is too long to count as an
    // extension, so that name is cut like one without.
    const Case cases[] = {
        {QString(300, u'a') + QStringLiteral(".txt"), QStringLiteral(".txt")},
        {QString(200, QChar(0x00E9)) + QStringLiteral(".tar.gz"), QStringLiteral(".gz")},
        {QString(90, QChar(0x6587)) + QStringLiteral(".pdf"), QStringLiteral(".pdf")},
        {QString(100, u'b') + u'.' + QString(200, u'c'), QString()},
        {smile.repeated(100) + QStringLiteral(".txt"), QStringLiteral(".txt")},
        {(u'a' + smile + QChar(0x00E9)).repeated(60) + QStringLiteral(".png"), QStringLiteral(".png")},
        {u'b' + smile.repeated(90) + u'.' + parcel + parcel, u'.' + parcel + parcel},
        {u'c' + smile.repeated(120), QString()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offered.left(20).toStdString());
        // Each case has a stream id of its own, so a block cannot be taken for one of an earlier
        // case.
        const QString sid = QStringLiteral("l%1").arg(n++);
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(c.offered, QStringLiteral("3"), sid)));
        QCoreApplication::processEvents();
        TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
        ASSERT_TRUE(receive);
        const QString name = QFileInfo(receive->FilenameEdit->text()).fileName();
        EXPECT_LE(name.toUtf8().size() + 5, 255) << "room for \".part\"";
        // The lower bound shows that the name was cut close to the limit and not to some short
        // stub.
        EXPECT_GT(name.toUtf8().size(), 200);
        // What stands before the extension must be the untouched beginning of the offered name, so
        // nothing was replaced or left out in the middle.
        EXPECT_TRUE(c.offered.startsWith(name.left(name.size() - c.extension.size())));
        EXPECT_TRUE(name.endsWith(c.extension));
        EXPECT_FALSE(name.back().isHighSurrogate());
        EXPECT_TRUE(name.isValidUtf16()) << "no character is cut in two";
        // A lone surrogate would become a replacement character in UTF-8 and the name would not
        // survive the way there and back.
        EXPECT_EQ(QString::fromUtf8(name.toUtf8()), name);
        // The shortened name is used for real: the part file and then the final file must both be
        // accepted by the file system.
        ASSERT_TRUE(receive->ReceiveFile());
        Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b"), sid, 0, "abc"));
        EXPECT_EQ(Received(name), "abc");
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// With automatic receiving on, an offer whose file cannot be made is
// answered all the same: the in-band sender gets a cancel, the HTTP one a
// refusal.
TEST_F(CartwellTest, AnOfferWhoseAutomaticStartFailsIsAnswered)
{
    // Loaded first so that the download folder stored in SetUp is kept.
    TCartwellSettings settings = TCartwellSettings::Load(QString());
    settings.AutoStart = true;
    ASSERT_TRUE(settings.Save());
    // Folders wherever the file's ".part" could go: it cannot be made.
    ASSERT_TRUE(QDir().mkpath(Downloads + QStringLiteral("/f.bin.part/inside")));
    // Together with the plain ".part" these are all the names a part file may get, from ".1.part"
    // to ".99.part". Folders stand in the way whatever the user's rights are.
    for (int n = 1; n <= 99; ++n)
        ASSERT_TRUE(QDir().mkpath(Downloads + QStringLiteral("/f.bin.%1.part").arg(n)));
    const QString offers[] = {
        InBandOffer(QStringLiteral("f.bin"), QStringLiteral("3"), QStringLiteral("a1")),
        QStringLiteral("<iq type=\"set\" id=\"o1\"><query xmlns=\"jabber:iq:oob\"><url>http://192.0.2.1:1/t/f.bin</url>"
                       "</query></iq>"),
    };
    for (const QString& offer : offers) {
        SCOPED_TRACE(offer.toStdString());
        Juliet.Sent.clear();
        Errors.clear();
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), offer));
        // The automatic start happens in this pass, and its failure is answered there; the line
        // after it removes the window that failed.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Can't create file")});
        EXPECT_TRUE(Receiver.ReceiveWindows().isEmpty());
        ASSERT_EQ(Juliet.Sent.size(), 1);
        // The in-band answer names the stream, so the sender can tell which transfer ended; the
        // HTTP offer has no stream and gets the refusal text.
        EXPECT_TRUE(Juliet.Sent.first().contains(offer.contains(u"oob") ? QStringLiteral("Refusing File Transfer")
                                                                       : QStringLiteral("<cancel sid=\"a1\"")))
            << Juliet.Sent.first().toStdString();
    }
}

TEST_F(CartwellTest, TheSenderSeesWhyItsOfferWasTurnedDown)
{
    // Juliet does not know romeo: both kinds of offer come back with the reason.
    Juliet.Roster().clear();
    for (const bool http : {false, true}) {
        SCOPED_TRACE(http);
        Errors.clear();
        StartSend(WriteFile(QStringLiteral("o.txt"), "abc"), http);
        Pump([&] { return Sender.SendWindows().isEmpty(); });
        EXPECT_TRUE(Sender.SendWindows().isEmpty());
        // The list holds the sender's message alone: juliet's side turns the offer down without
        // telling her user.
        EXPECT_EQ(Errors, QStringList{QStringLiteral("[401] Files are taken from contacts only")});
    }
}

// A peer that knows no file transfer answers the offer with a bare error
// (its own, not a copy of the offer): the answer is found by its id and
// ends the send window, saying why in the error's own words.
TEST_F(CartwellTest, AnOfferAnsweredWithABareErrorEndsTheSendWindow)
{
    struct Case
    {
        bool http;
        const char* error;
        const char* message;  // null: ends silently
    };
    // The text is made from what the error holds: with a code it starts with the number in
    // brackets, as in "[503] Service Unavailable", without one the words stand alone, and text
    // inside the error is used as it is. A 406 is shown for an in-band offer but not for an HTTP
    // one, where it is the ordinary refusal of a receiver and only closes the window.
    const Case cases[] = {
        {false, "<error type=\"cancel\"><feature-not-implemented xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>",
         "Not Implemented"},
        {false, "<error code=\"503\" type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/>"
                "</error>",
         "[503] Service Unavailable"},
        {false, "<error code=\"406\">Refusing File Transfer</error>", "[406] Refusing File Transfer"},
        {true, "<error type=\"cancel\"><service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error>",
         "Service Unavailable"},
        {true, "<error code=\"406\">Refusing File Transfer</error>", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Errors.clear();
        QPointer<TXFerServForm> form = StartSend(WriteFile(QStringLiteral("b.txt"), QByteArray(10240, 'b')), c.http);
        // Drops the offer, so that the check at the end sees just what is sent after the answer.
        Romeo.Sent.clear();
        // The answer holds no query, so neither namespace path fits it. The host finds the
        // callback through the path that names the offer's id, which is why the id is read from
        // the window.
        const QString answer = QStringLiteral("<iq type=\"error\" id=\"%1\">%2</iq>")
                                   .arg(form->RequestId, QString::fromUtf8(c.error));
        // Someone else's answer with that id changes nothing.
        Romeo.Receive(QStringLiteral("mallory@example.org/x"), answer);
        ASSERT_TRUE(form && form->isVisible());
        EXPECT_TRUE(Romeo.Receive(QLatin1String(JulietJid), answer));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(form);
        EXPECT_EQ(Errors, c.message ? QStringList{QString::fromUtf8(c.message)} : QStringList());
        // An offer the peer has turned down needs no cancel; sending one would only bring back
        // another error.
        EXPECT_TRUE(Romeo.Sent.isEmpty()) << Romeo.Sent.join(u'\n').toStdString();
    }
}

// Four bytes are offered. "ab" brings the part file to two bytes; "cdef" would make it six, so the
// block is refused as a whole and the transfer ends instead of being cut down to four.
TEST_F(CartwellTest, BlocksAreTakenOnlyFromTheSenderAndOnlyUpToTheOfferedSize)
{
    ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("f.bin"), QStringLiteral("4"),
                                                                      QStringLiteral("s9"))));
    QCoreApplication::processEvents();
    TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
    ASSERT_TRUE(receive && receive->ReceiveFile());
    QPointer<TXFerCliForm> watch(receive);
    const QString part = Downloads + QStringLiteral("/f.bin.part");
    // The first of these is the right contact on another resource: the full JID of the offer is
    // compared, not just the contact.
    for (const char* other : {"romeo@example.org/Other", "tybalt@example.org/street"})
        Juliet.Receive(QLatin1String(other), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), QStringLiteral("s9"), 0, "zz"));
    EXPECT_EQ(QFileInfo(part).size(), 0) << "blocks from other JIDs are dropped";
    Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), QStringLiteral("s9"), 0, "ab"));
    EXPECT_EQ(QFileInfo(part).size(), 2);
    Juliet.Sent.clear();
    Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), QStringLiteral("s9"), 1, "cdef"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(watch) << "data beyond the offered size ends the transfer";
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/f.bin")));
    ASSERT_EQ(Juliet.Sent.size(), 1);
    // The sender is told by a cancel with the stream's id, or it would go on sending blocks to a
    // window that is gone.
    EXPECT_TRUE(Juliet.Sent.first().contains(QStringLiteral("<cancel sid=\"s9\">")));
}

TEST_F(CartwellTest, ACancelledTransferLeavesNoFileOfTheTargetName)
{
    const QByteArray data = RandomBytes(1 << 20);
    // A megabyte takes many blocks, so the close below falls into the middle of the transfer.
    StartSend(WriteFile(QStringLiteral("half.bin"), data), false);
    TXFerCliForm* receive = OfferArrives();
    ASSERT_TRUE(receive && receive->ReceiveFile());
    Juliet.DeliverTo(Romeo);  // the accept
    // Waits for the first bytes on disk: closing any earlier would only test an offer that was
    // never begun.
    Pump([&] { return QFileInfo(Downloads + QStringLiteral("/half.bin.part")).size() > 0; });
    receive->close();
    Pump([&] { return Sender.SendWindows().isEmpty(); });
    EXPECT_TRUE(Sender.SendWindows().isEmpty());
    // This is the sender's message; juliet, who closed the window herself, is told nothing.
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Cancelled by user")});
    EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/half.bin")));
    EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/half.bin.part")));
}

// A file of the user's that bears the name of a part file is neither
// emptied nor removed, whether the transfer ends whole or is cancelled; the
// data goes to a part file of a free name, and only that one is removed.
TEST_F(CartwellTest, TheUsersOwnPartFileIsNeverTouched)
{
    struct Case
    {
        bool whole;
        int taken; // "victim.txt.part" and ".1.part" up to ".<taken>.part" are the user's
    };
    // The last free number is taken too.
    const Case cases[] = {{true, 1}, {false, 1}, {true, 98}, {false, 98}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1, up to .%2.part taken").arg(c.whole ? "received whole" : "cancelled").arg(c.taken).toStdString());
        // The files of the case before are cleared away, as the count of files at the end is
        // exact.
        QDir(Downloads).removeRecursively();
        QDir().mkpath(Downloads);
        WriteFile(QStringLiteral("downloads/victim.txt.part"), "mine");
        for (int n = 1; n <= c.taken; ++n)
            WriteFile(QStringLiteral("downloads/victim.txt.%1.part").arg(n), "mine too " + QByteArray::number(n));
        const QString sid = QStringLiteral("v%1%2").arg(c.whole).arg(c.taken);
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("victim.txt"), QStringLiteral("6"), sid)));
        QCoreApplication::processEvents();
        TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
        ASSERT_TRUE(receive);
        QPointer<TXFerCliForm> watch(receive);
        // A part file in the way is no reason to ask: the question is about the target, and
        // "victim.txt" does not exist yet.
        EXPECT_TRUE(Asked.isEmpty());
        ASSERT_TRUE(receive->ReceiveFile()) << Errors.join(u'|').toStdString();
        Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b0"), sid, 0, "new"));
        const QString ours = Downloads + QStringLiteral("/victim.txt.%1.part").arg(c.taken + 1);
        EXPECT_EQ(QFileInfo(ours).size(), 3) << "the data goes to a name that was free";
        if (c.whole)
            Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), sid, 1, "abc"));
        else
            receive->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(watch);
        EXPECT_EQ(Received(QStringLiteral("victim.txt.part")), "mine");
        for (int n = 1; n <= c.taken; ++n)
            EXPECT_EQ(Received(QStringLiteral("victim.txt.%1.part").arg(n)), "mine too " + QByteArray::number(n));
        EXPECT_FALSE(QFile::exists(ours));
        EXPECT_EQ(Received(QStringLiteral("victim.txt")), c.whole ? QByteArray("newabc") : QByteArray("<missing>"));
        // The user's files are the plain ".part" and the numbered ones, taken + 1 in all; a
        // transfer that ends whole adds "victim.txt". With 1 taken that makes three files or two,
        // with 98 a hundred or ninety-nine.
        EXPECT_EQ(QDir(Downloads).entryList(QDir::Files).size(), c.taken + (c.whole ? 2 : 1));
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        Errors.clear();
    }
}

// Two offers of one name, both taken before either ends: the second to end
// finds the first's file in its place and does not remove it.
TEST_F(CartwellTest, AFileThatCameMeanwhileIsNotReplacedUnasked)
{
    for (const char* sid : {"t1", "t2"}) {
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("twice.txt"), QStringLiteral("3"),
                                                                          QLatin1String(sid))));
        QCoreApplication::processEvents();
        // The newest window is the last in the list. The first offer takes "twice.txt.part" as its
        // part file, so the second one gets "twice.txt.1.part".
        ASSERT_TRUE(Receiver.ReceiveWindows().value(Receiver.ReceiveWindows().size() - 1)->ReceiveFile());
    }
    ASSERT_EQ(Receiver.ReceiveWindows().size(), 2);
    for (const char* sid : {"t1", "t2"})
        Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b0"), QLatin1String(sid), 0,
                                                            QByteArray(sid).append('!')));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Neither start found the target, so neither had a reason to ask. The clash appears only at
    // the end of the second transfer, which is why the target has to be looked at again before the
    // part file is renamed.
    EXPECT_TRUE(Asked.isEmpty());
    EXPECT_EQ(Received(QStringLiteral("twice.txt")), "t1!");
    EXPECT_EQ(Received(QStringLiteral("twice.txt.1.part")), "t2!") << "the second file is kept under its own name";
    EXPECT_EQ(Errors, QStringList{QStringLiteral("\"twice.txt\" exists; the file received is kept as \"twice.txt.1.part\"")});
}

TEST_F(CartwellTest, AnExistingFileIsReplacedOnlyAfterAsking)
{
    WriteFile(QStringLiteral("downloads/keep.txt"), "old");
    TCartwellSettings settings = TCartwellSettings::Load(QString());
    // Both switches are on, and still the file is not replaced on its own: the automatic start
    // holds back and the window waits for the user, who is then asked.
    settings.AutoStart = true;
    settings.Overwrite = true;
    ASSERT_TRUE(settings.Save());
    ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("keep.txt"), QStringLiteral("3"),
                                                                      QStringLiteral("s5"))));
    QCoreApplication::processEvents();
    TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
    ASSERT_TRUE(receive);
    EXPECT_TRUE(Juliet.Sent.isEmpty()) << "auto-start waits for the user when the target exists";
    OverwriteAnswer = false;
    // A No leaves the window open and the offer unanswered, so the same window can be asked to
    // receive again below.
    EXPECT_FALSE(receive->ReceiveFile());
    EXPECT_EQ(Asked, QStringList{Downloads + QStringLiteral("/keep.txt")});
    EXPECT_TRUE(Juliet.Sent.isEmpty());
    OverwriteAnswer = true;
    ASSERT_TRUE(receive->ReceiveFile());
    EXPECT_EQ(Received(QStringLiteral("keep.txt")), "old") << "replaced only once the new file is whole";
    Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), QStringLiteral("s5"), 0, "new"));
    EXPECT_EQ(Received(QStringLiteral("keep.txt")), "new");
}

TEST_F(CartwellTest, MenuDropAndGoingOfflineDriveTheSendWindows)
{
    const QString a = WriteFile(QStringLiteral("a.txt"), "aaa");
    const QString b = WriteFile(QStringLiteral("b.txt"), "bbb");
    const ZWideString juliet(u"juliet@example.org");
    // A path with no file is turned down before any window opens.
    EXPECT_FALSE(Sender.DropFiles(juliet, Wide(m_dir.path() + QStringLiteral("/none.txt"))));
    EXPECT_TRUE(Sender.SendWindows().isEmpty());
    EXPECT_TRUE(Sender.DropFiles(juliet, Wide(a + u'|' + b)));
    // The dropped paths are separated by "|". One window sends one file, so only the first of the
    // two is offered.
    ASSERT_EQ(Romeo.Sent.size(), 1);
    EXPECT_TRUE(Romeo.Sent.first().contains(QStringLiteral("name=\"a.txt\" size=\"3\"")));
    EXPECT_FALSE(Sender.DropFiles(juliet, Wide(b))) << "the open window is shown instead";
    // There is one send window per contact: a click for juliet brings up the one she has, and only
    // the click for nurse adds a second.
    Sender.MenuItemClick(nullptr, juliet, 0);
    EXPECT_EQ(Sender.SendWindows().size(), 1);
    Sender.MenuItemClick(nullptr, ZWideString(u"nurse@example.org"), 0);
    EXPECT_EQ(Sender.SendWindows().size(), 2);

    Romeo.Sent.clear();
    // A status other than offline has to leave the windows alone, so this comes before the real
    // thing.
    Romeo.Status = 2;
    Sender.StatusChanged();
    EXPECT_EQ(Sender.SendWindows().size(), 2);
    Romeo.Status = 5;
    Sender.StatusChanged();
    EXPECT_TRUE(Sender.SendWindows().isEmpty());
    // The offered file is withdrawn; the idle window goes without a word.
    ASSERT_EQ(Romeo.Sent.size(), 1);
    EXPECT_TRUE(Romeo.Sent.first().contains(QStringLiteral(">Went offline</cancel>")));
}

TEST_F(CartwellTest, GoingOfflineCutsATransferOnEitherSideAndSaysSo)
{
    const QByteArray data = RandomBytes(300000);
    // The same cut is made from either end, so both the one who leaves and the one who stays are
    // checked in both roles.
    for (const bool senderLeaves : {true, false}) {
        SCOPED_TRACE(senderLeaves ? "the sender goes offline" : "the receiver goes offline");
        Errors.clear();
        Romeo.All.clear();
        StartSend(WriteFile(QStringLiteral("big.bin"), data), false);
        TXFerCliForm* receive = OfferArrives();
        ASSERT_TRUE(receive && receive->ReceiveFile());
        QPointer<TXFerCliForm> watch(receive);
        const QString part = Downloads + QStringLiteral("/big.bin.part");
        // Stops once 4096 bytes are on disk, far short of 300000, so both sides are in the middle
        // of the transfer.
        Pump([&] { return QFileInfo(part).size() >= 4096; });
        ASSERT_GE(QFileInfo(part).size(), 4096);

        TLinkedHost& leaving = senderLeaves ? Romeo : Juliet;
        leaving.Status = 5;
        (senderLeaves ? static_cast<TCartwellPlugin&>(Sender) : Receiver).StatusChanged();
        // Set back at once: the windows have already been dealt with inside StatusChanged, and the
        // next turn starts online.
        leaving.Status = 0;
        EXPECT_EQ(Errors, QStringList{senderLeaves ? QStringLiteral("Sending \"big.bin\" was cut off: offline")
                                                   : QStringLiteral("Receiving \"big.bin\" was cut off: offline")});
        ASSERT_FALSE(leaving.Sent.isEmpty());
        EXPECT_TRUE(leaving.Sent.last().contains(QStringLiteral("<cancel sid=")) && leaving.Sent.last().contains(u"Went offline"))
            << leaving.Sent.last().toStdString();
        // Up to here the list held the message of the side that left; what follows is the message
        // of the side that stayed.
        Errors.clear();
        Pump([&] { return !watch && Sender.SendWindows().isEmpty(); });
        EXPECT_FALSE(watch);
        EXPECT_TRUE(Sender.SendWindows().isEmpty()) << "the other side learns of it at once";
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Cancelled by the other side: Went offline")});
        // Counts the blocks delivered. The quotient is the number of full blocks in the file, so a
        // transfer that had run on to its end would not stay below it.
        EXPECT_LT(Romeo.All.filter(QStringLiteral("<block sid=")).size(), 300000 / BlockSize) << "no more blocks went";
        EXPECT_FALSE(QFile::exists(part));
        EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/big.bin")));
    }
}

// The sender of a file vanishes in the middle (its process killed: it
// sends nothing more) and the server says it went offline. The receive
// window ends the transfer, removes what arrived and says so; closing it
// then sends nothing. Presence that is not the sender's going leaves the
// transfer running to the end.
TEST_F(CartwellTest, ATransferWhoseSenderWentOfflineEndsAndSaysSo)
{
    struct Case
    {
        const char* what;
        bool http;
        const char* from;  // who juliet's server says went offline; none: romeo is seen online
        bool ends;
    };
    const Case cases[] = {
        {"in-band, the sender goes", false, RomeoJid, true},
        {"in-band, the whole contact goes", false, "Romeo@Example.org", true},
        {"in-band, another resource of the sender goes", false, "romeo@example.org/Other", false},
        {"in-band, the sender stays online", false, nullptr, false},
        {"HTTP, the sender goes", true, RomeoJid, true},
        {"HTTP, another resource of the sender goes", true, "romeo@example.org/orchard", false},
    };
    const QByteArray data = RandomBytes(40000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Errors.clear();
        Done.clear();
        Juliet.Sent.clear();
        QDir(Downloads).removeRecursively();
        QDir().mkpath(Downloads);
        // Declared outside the branch so that the connection stays open to the end of the turn; if
        // the server went earlier, the download would end for another reason.
        std::unique_ptr<zirk::test::TStallingServer> server;
        QString name = QStringLiteral("big.bin");
        TXFerCliForm* receive = nullptr;
        if (c.http) {
            // A download that has begun and waits for more.
            server = std::make_unique<zirk::test::TStallingServer>();
            name = QStringLiteral("slow.bin");
            ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid),
                                       QStringLiteral("<iq type=\"set\" id=\"h1\"><query xmlns=\"jabber:iq:oob\"><url>%1"
                                                      "</url></query></iq>").arg(QString::fromLatin1(server->Url()))));
            QCoreApplication::processEvents();
            receive = Receiver.ReceiveWindows().value(0);
        } else {
            StartSend(WriteFile(name, data), false);
            receive = OfferArrives();
        }
        ASSERT_TRUE(receive && receive->ReceiveFile());
        QPointer<TXFerCliForm> watch(receive);
        const QString part = Downloads + u'/' + name + QStringLiteral(".part");
        // The two ways are measured differently: an HTTP download by its bar, an in-band one by
        // the size of its part file. The lambda uses the window itself, so it may only be called
        // while that is alive.
        const auto begun = [&] { return c.http ? receive->ProgressBar->value() >= 10 : QFileInfo(part).size() >= 4096; };
        Pump(begun, 10000);
        ASSERT_TRUE(begun());
        ASSERT_TRUE(QFile::exists(part));
        if (c.ends && !c.http) {
            // Killed: no cancel, no more blocks.
            delete Sender.SendWindows().value(0);
            // Throws away the blocks that were queued before the window was deleted, as a killed
            // process would not have sent them.
            Romeo.Sent.clear();
        }
        Juliet.Sent.clear();
        const QString presence = c.from ? QStringLiteral("<presence type=\"unavailable\"/>") : QStringLiteral("<presence/>");
        // False means that the presence was only watched: the host's own contact list still needs
        // it.
        EXPECT_FALSE(Juliet.Receive(QLatin1String(c.from ? c.from : RomeoJid), presence))
            << "the host still handles the presence";
        QCoreApplication::processEvents();
        ASSERT_TRUE(watch);
        if (!c.ends) {
            EXPECT_TRUE(receive->Receiving());
            EXPECT_FALSE(receive->StatusLabel->isVisible());
            if (c.http) {
                // The stalling server does not finish its answer, so this download cannot run to
                // its end and is closed by hand.
                receive->close();
            } else {
                Pump([&] { return !watch && Sender.SendWindows().isEmpty(); });
                EXPECT_EQ(Received(name), data) << "the file arrives whole";
            }
            EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
            continue;
        }
        EXPECT_FALSE(receive->Receiving());
        EXPECT_FALSE(QFile::exists(part)) << "what arrived is removed";
        EXPECT_TRUE(receive->isVisible()) << "the window stays and says why";
        EXPECT_TRUE(receive->StatusLabel->isVisible());
        EXPECT_EQ(receive->StatusLabel->text(),
                  QStringLiteral("The sender went offline: the transfer has ended and the part received was removed."));
        // The label has just become visible, and the layout gives it its height only in the event
        // loop.
        QCoreApplication::processEvents();
        // heightForWidth is the height the wrapped text needs at the present width; less would cut
        // off its last line.
        EXPECT_GE(receive->StatusLabel->height(), receive->StatusLabel->heightForWidth(receive->StatusLabel->width()))
            << "the words show whole";
        EXPECT_FALSE(receive->ReceiveButton->isEnabled());
        EXPECT_EQ(receive->CancelButton->text(), QStringLiteral("Close"));
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
        // Late blocks change nothing; closing sends nothing to nobody.
        Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("late"),
                                                            QStringLiteral("x"), 9, "abc"));
        receive->CancelButton->click();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(watch);
        EXPECT_TRUE(Juliet.Sent.isEmpty()) << Juliet.Sent.join(u'\n').toStdString();
        EXPECT_TRUE(QDir(Downloads).entryList(QDir::Files).isEmpty());
        EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    }
}

// An offer not yet taken whose sender goes can no longer be taken: the
// window says so, and neither Receive nor closing sends anything.
TEST_F(CartwellTest, AnOfferWhoseSenderWentOfflineCanNoLongerBeTaken)
{
    ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("late.bin"), QStringLiteral("9"),
                                                                      QStringLiteral("w1"))));
    QCoreApplication::processEvents();
    TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
    ASSERT_TRUE(receive);
    QPointer<TXFerCliForm> watch(receive);
    // With the cursor in the target field the user can change the path at once.
    EXPECT_EQ(receive->focusWidget(), receive->FilenameEdit) << "the target, not the read-only address";
    Juliet.Sent.clear();
    // The offer was not accepted, so there is no part file and no transfer to end, and the words
    // differ from those for a running transfer.
    EXPECT_FALSE(Juliet.Receive(QLatin1String(RomeoJid), QStringLiteral("<presence type=\"unavailable\"/>")));
    EXPECT_TRUE(receive->StatusLabel->isVisible());
    EXPECT_EQ(receive->StatusLabel->text(), QStringLiteral("The sender went offline: the file can no longer be received."));
    QCoreApplication::processEvents();
    EXPECT_GE(receive->StatusLabel->height(), receive->StatusLabel->heightForWidth(receive->StatusLabel->width()))
        << "the words show whole";
    EXPECT_FALSE(receive->ReceiveButton->isEnabled());
    // The call is made directly as well, because a disabled button alone would not stop other
    // callers.
    EXPECT_FALSE(receive->ReceiveFile());
    receive->CancelButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);
    EXPECT_TRUE(Juliet.Sent.isEmpty()) << Juliet.Sent.join(u'\n').toStdString();
    EXPECT_TRUE(QDir(Downloads).entryList(QDir::Files).isEmpty());
}

// A sender whose going nobody reports (no presence reaches juliet): each
// block sets the stall timer going again; when it runs out the transfer
// ends, the sender is told in case it is still there, and the window says
// so. The answer to that cancel, the sender being gone, is taken quietly.
TEST_F(CartwellTest, AnInBandTransferThatStallsEndsAndSaysSo)
{
    const QByteArray data = RandomBytes(40000);
    StartSend(WriteFile(QStringLiteral("quiet.bin"), data), false);
    TXFerCliForm* receive = OfferArrives();
    ASSERT_TRUE(receive && receive->ReceiveFile());
    QPointer<TXFerCliForm> watch(receive);
    const QString part = Downloads + QStringLiteral("/quiet.bin.part");
    Pump([&] { return QFileInfo(part).size() >= 4096; }, 10000);
    ASSERT_GE(QFileInfo(part).size(), 4096);
    EXPECT_TRUE(receive->StallTimer->isActive());
    // The timer runs for StallTimeoutMs, left at its default here; the message below gives it as
    // 60 seconds.
    EXPECT_EQ(receive->StallTimer->interval(), Receiver.StallTimeoutMs);
    // The sender still sends: the next block sets the timer going again.
    receive->StallTimer->stop();
    // The timer was stopped by hand, so if it runs again after the file has grown, only the
    // arrival of a block can have started it.
    const qint64 before = QFileInfo(part).size();
    Pump([&] { return QFileInfo(part).size() > before; }, 10000);
    ASSERT_GT(QFileInfo(part).size(), before);
    EXPECT_TRUE(receive->StallTimer->isActive());
    EXPECT_FALSE(receive->Ended());

    // Now it goes without a word.
    delete Sender.SendWindows().value(0);
    // Blocks still queued are dropped, for a delivery of them would start the timer again.
    Romeo.Sent.clear();
    Juliet.Sent.clear();
    // Sends the timer's signal directly, so the test need not wait a full minute.
    ASSERT_TRUE(QMetaObject::invokeMethod(receive->StallTimer, "timeout"));
    ASSERT_TRUE(watch);
    EXPECT_TRUE(receive->Ended());
    EXPECT_FALSE(QFile::exists(part));
    EXPECT_TRUE(receive->StatusLabel->isVisible());
    EXPECT_EQ(receive->StatusLabel->text(),
              QStringLiteral("Nothing arrived for 60 seconds: the transfer has ended and the part received was removed."));
    ASSERT_EQ(Juliet.Sent.size(), 1);
    EXPECT_TRUE(Juliet.Sent.first().contains(u">Nothing arrived for 60 seconds</cancel>")) << Juliet.Sent.first().toStdString();
    // The blank before "id" keeps the pattern from matching inside "sid". The id of the cancel is
    // what a server puts on the error it sends back.
    const QString id = QRegularExpression(QStringLiteral(" id=\"([^\"]+)\"")).match(Juliet.Sent.first()).captured(1);
    // True means that the plug-in took the error, so the host does not show it to the user.
    EXPECT_TRUE(Juliet.Receive(QLatin1String(RomeoJid),
                               QStringLiteral("<iq type=\"error\" id=\"%1\"><error code=\"503\" type=\"cancel\">"
                                              "<service-unavailable xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>")
                                   .arg(id)));
    Juliet.Sent.clear();
    receive->CancelButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);
    EXPECT_TRUE(Juliet.Sent.isEmpty()) << Juliet.Sent.join(u'\n').toStdString();
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
    EXPECT_TRUE(QDir(Downloads).entryList(QDir::Files).isEmpty());
}

// The answer to a cancel of ours, an error when the peer is gone, is taken
// without a word, once; an error of another id is left to the host.
TEST_F(CartwellTest, TheErrorAnswerToOurOwnCancelIsTakenQuietly)
{
    ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("c.bin"), QStringLiteral("9"),
                                                                      QStringLiteral("c1"))));
    QCoreApplication::processEvents();
    TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
    ASSERT_TRUE(receive && receive->ReceiveFile());
    Juliet.Sent.clear();
    receive->CancelButton->click();
    ASSERT_EQ(Juliet.Sent.size(), 1);
    const QString cancel = Juliet.Sent.first();
    ASSERT_TRUE(cancel.contains(u"<cancel sid=\"c1\">User cancelled")) << cancel.toStdString();
    const QString id = QRegularExpression(QStringLiteral(" id=\"([^\"]+)\"")).match(cancel).captured(1);
    ASSERT_FALSE(id.isEmpty());
    // Each cancel leaves a callback waiting for an error with its id. It goes away in one of three
    // ways: when the answer comes, when too many have gathered, or when the host goes offline.
    EXPECT_EQ(Receiver.CancelWatchers(), 1);
    // As a server bounces it: the error alone, without the query.
    const auto bounce = [](const QString& answerId) {
        return QStringLiteral("<iq type=\"error\" id=\"%1\"><error code=\"503\" type=\"cancel\"><service-unavailable "
                              "xmlns=\"urn:ietf:params:xml:ns:xmpp-stanzas\"/></error></iq>").arg(answerId);
    };
    // No path names this id, so the host finds no callback and the stanza stays with it.
    EXPECT_FALSE(Juliet.Receive(QLatin1String(RomeoJid), bounce(QStringLiteral("other"))));
    EXPECT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), bounce(id))) << "taken, so the host opens no error reader";
    // The first answer removed the callback, so the same id finds nothing the second time.
    EXPECT_FALSE(Juliet.Receive(QLatin1String(RomeoJid), bounce(id))) << "once";
    EXPECT_EQ(Receiver.CancelWatchers(), 0);
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();

    // Cancels that nobody answers leave a bounded number of watchers, and
    // going offline drops them.
    for (int i = 0; i < TCartwellPlugin::MaxCancelWatchers + 5; ++i)
        Receiver.SendCancel(QLatin1String(RomeoJid), QStringLiteral("s%1").arg(i), QStringLiteral("User cancelled"));
    // Five cancels more than the limit were sent, and the number of watchers stops at the limit.
    EXPECT_EQ(Receiver.CancelWatchers(), TCartwellPlugin::MaxCancelWatchers);
    const int paths = int(Juliet.Callbacks.size());
    Juliet.Status = 5;
    Receiver.StatusChanged();
    Juliet.Status = 0;
    EXPECT_EQ(Receiver.CancelWatchers(), 0);
    // Going offline removes the watchers and nothing else: the standing paths registered by Init
    // are still there, so offers keep arriving after the next login.
    EXPECT_EQ(int(Juliet.Callbacks.size()), paths - TCartwellPlugin::MaxCancelWatchers);
}

TEST(CartwellLibrary, RegistersItsMenuItemPathsAndDropHandler)
{
    // RTLD_NOW makes a missing symbol fail here and not at the first call. RTLD_LOCAL keeps the
    // module's symbols to itself, since this program contains the same plug-in classes.
    void* module = dlopen(CARTWELL_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();
    // Declared outside the inner block, so the host is still there when the plug-in takes back its
    // paths and when they are counted afterwards.
    TLinkedHost host{QLatin1String(RomeoJid)};
    {
        // The inner block lets go of the last reference before dlclose; a release after it would
        // run code that is no longer loaded.
        ZRef<IZIRKPlugin> plugin = zirk::test::NewPlugin(module);
        ASSERT_TRUE(plugin);
        EXPECT_EQ(Text(plugin->GetName()), "Cartwell plugin");
        EXPECT_EQ(Text(plugin->GetVersion()), "0.0.0.5");
        plugin->Init(&host);
        EXPECT_EQ(host.MenuFlags, 0xE1);
        EXPECT_EQ(host.MenuImage, 71);
        EXPECT_EQ(host.MenuCaption, "Send file");
        EXPECT_EQ(host.DropFlags, 5);
        // QMap gives its values in the order of the keys, and the keys are the rising registration
        // numbers, so this also fixes the order in which the paths are registered.
        EXPECT_EQ(host.Callbacks.values(),
                  (QList<QString>{QStringLiteral("/iq[@type=\"set\"]/query[@xmlns=\"jabber:iq:oob\"]"),
                                  QStringLiteral("/iq/query[@xmlns=\"zirk:iq:ibb\"]"),
                                  QStringLiteral("/presence[@type=\"unavailable\"]")}));
        EXPECT_TRUE(ZQuery<IZIRKSetupPlugin>(plugin.Get()));
    }
    EXPECT_TRUE(host.Callbacks.isEmpty()) << "every path is removed when the plug-in goes";
    dlclose(module);
}

} // namespace

namespace {

// The boxes that end a transfer ("Not Implemented" when the peer knows no
// file transfer) are wide enough for a window manager to show their whole
// title, however short their text.
TEST(CartwellBoxes, AShortBoxShowsItsWholeTitle)
{
    // Made without Init: the hooks of the constructor, which the fixture replaces, are the ones
    // under test here, and they need no host.
    TCartwellPlugin plugin;
    plugin.AddRef();
    const auto shownBox = [] {
        QCoreApplication::processEvents();
        // The box is not returned by the hook, so it is sought among the top-level windows. Both
        // returns must have the same type for the lambda to compile, hence the cast of nullptr.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                return box;
        return static_cast<QMessageBox*>(nullptr);
    };
    const std::pair<const char*, std::function<void(const QString&)>> kinds[] = {
        {"error", plugin.ShowError}, {"done", plugin.ShowDone}, {"note", plugin.ShowNote}};
    for (const auto& [kind, show] : kinds) {
        SCOPED_TRACE(kind);
        show(QStringLiteral("Not Implemented"));
        QMessageBox* box = shownBox();
        ASSERT_TRUE(box);
        QFont bold = box->font();
        bold.setBold(true);
        const QFontMetrics metrics(bold);
        // The title in bold, the icon and three buttons as wide as the bar.
        const int needed = metrics.horizontalAdvance(box->windowTitle()) + 4 * (metrics.height() + 8) + 16;
        // An example: with a font 16 pixels high the icon, the buttons and the margin take 4 * (16
        // + 8) + 16 = 112 pixels on top of the title's width.
        EXPECT_GE(box->width(), needed) << box->windowTitle().toStdString();
        // The box has to be gone before the next kind is shown, or the search would find this one
        // again.
        box->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A download asks before each write: the write that would take the disk's
// reserve, with what the file system adds to it, is refused, whether the
// free space was read long before or others took some meanwhile; a length
// that cannot fit is refused before anything is written.
TEST(CartwellDiskRoom, TheWriteThatWouldTakeTheReserveIsRefused)
{
    // Binary units, each 1024 times the one before.
    constexpr qint64 KiB = 1024, MiB = KiB << 10, GiB = MiB << 10;
    // The odd few bytes in `above` keep the free space from being a multiple of the chunk, so the
    // refusal does not fall on a round number. The two cases of 300 MiB differ in Slack alone:
    // with it the download just fits, without it the very first write is refused.
    const struct
    {
        const char* what;
        qint64 total;    // the disk's size
        qint64 above;    // free above the reserve at the start; none: not known
        qint64 chunk;    // each write
        qint64 length;   // the download's; -1: not known
        qint64 others;   // taken by others once the first MiB is written
        qint64 written;  // all that is written; -1: up to the reserve
    } cases[] = {
        {"no length, 1.5 GiB free on a small disk", 20 * GiB, GiB / 2 + 100 * KiB + 3, 16 * KiB, -1, 0, -1},
        {"no length, 5 % of a large disk", 60 * GiB, 10 * MiB + 1, 16 * KiB, -1, 0, -1},
        {"no length, writes larger than a MiB", 2048 * GiB, 50 * MiB + 5, 3 * MiB + 7, -1, 0, -1},
        {"no length, others take room meanwhile", 20 * GiB, 20 * MiB + 3, 16 * KiB, -1, 12 * MiB, -1},
        {"a length that fits", 20 * GiB, 300 * MiB + TDiskRoom::Slack, 16 * KiB, 300 * MiB, 0, 300 * MiB},
        {"a length past the room", 20 * GiB, 300 * MiB, 16 * KiB, 300 * MiB, 0, 0},
        {"a disk within its reserve", 20 * GiB, -1, 16 * KiB, -1, 0, 0},
        {"free space not known", -1, 0, 16 * KiB, 5 * MiB, 0, 5 * MiB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 reserve = TCartwellPlugin::DiskReserve(c.total);
        // The reserve depends on the disk's size, so the free space is built from it. -1 stands
        // for a disk whose free space cannot be read; such a download is let through.
        qint64 free = c.total < 0 ? -1 : reserve + c.above;
        // `free` is captured by reference, so each time the room asks it gets the present value,
        // with the writes and what others took already off.
        TDiskRoom room([&](const QString& folder) {
            EXPECT_EQ(folder, QStringLiteral("/downloads"));
            return TCartwellPlugin::TDiskSpace{free, c.total};
        }, QStringLiteral("/downloads"));
        qint64 written = 0;
        bool refused = false;
        // The bound on i only stops the loop if no write is refused at all. A known length ends it
        // when all is written, an unknown one only by a refusal.
        for (int i = 0; i < 1 << 20 && (c.length < 0 || written < c.length); ++i) {
            // The last write is cut to what is left of a known length, so the total comes out
            // exact.
            const qint64 size = c.length < 0 ? c.chunk : qMin(c.chunk, c.length - written);
            const qint64 coming = c.length < 0 ? -1 : c.length - written;
            if (!room.MayWrite(size, coming)) {
                refused = true;
                // Refused only where the write, or all still to come, would
                // have taken the reserve.
                EXPECT_LT(free - qMax(size, coming), reserve + TDiskRoom::Slack) << "refused at " << written;
                break;
            }
            // True for one write only, the one that crosses the first MiB: with chunks of 16 KiB
            // that is the 64th, from 1008 to 1024 KiB. Others take their share just then, after
            // the room has been asked at least once, so a free space remembered from the start
            // would be too high.
            const bool firstMiB = written < MiB && written + size >= MiB;
            written += size;
            if (free >= 0)
                free -= size + (firstMiB ? c.others : 0);
            // The rule under test: after any write that was allowed, the reserve is still whole.
            // The check at a refusal is its counterpart and shows that writes are not refused too
            // early.
            ASSERT_TRUE(free < 0 || free >= reserve) << "the reserve taken at " << written;
        }
        if (c.written >= 0) {
            EXPECT_EQ(written, c.written);
            // A refusal is expected when not all of a known length was written, or when the length
            // is not known, as such a loop ends in no other way. So 300 of 300 MiB means none, and
            // 0 of 300 MiB means one.
            EXPECT_EQ(refused, c.written < c.length || c.length < 0);
        } else {
            EXPECT_TRUE(refused);
        }
    }
}

TEST(CartwellSetup, ShowsAndStoresTheFourSettings)
{
    QTemporaryDir dir;
    zirk::platform::SetRegistryFolder(dir.path());
    {
        // The form lives in a block of its own, so the values checked below come from the registry
        // and not from the window.
        TSetupForm form(QStringLiteral("192.0.2.5"));
        EXPECT_EQ(form.IPEdit->text(), "192.0.2.5") << "the local address when no host is stored";
        // Overwriting only has a meaning together with the automatic start, so its box follows the
        // other one.
        EXPECT_FALSE(form.OverwriteBox->isEnabled());
        form.AutoStartBox->setChecked(true);
        EXPECT_TRUE(form.OverwriteBox->isEnabled());
        form.OverwriteBox->setChecked(true);
        form.DownloadDir->setText(dir.path() + QStringLiteral("/in/"));
        form.OkButtonClick();
    }
    // The folder is made only after OK: storing a path does not need it to exist, while
    // DownloadFolder() is asked about it below.
    QDir().mkpath(dir.path() + QStringLiteral("/in"));
    // A different address is passed on purpose: it is used only when no host is stored, so the
    // result shows which of the two wins.
    const TCartwellSettings stored = TCartwellSettings::Load(QStringLiteral("198.51.100.1"));
    EXPECT_EQ(stored.Host, "192.0.2.5") << "stored as shown, kept when the address changes";
    EXPECT_TRUE(stored.AutoStart);
    EXPECT_TRUE(stored.Overwrite);
    EXPECT_EQ(stored.DownloadFolder(), dir.path() + QStringLiteral("/in")) << "a trailing separator is dropped";
    zirk::platform::SetRegistryFolder(QString());
}

} // namespace

namespace {

// One in-band block as a sender puts it; seq < 0 leaves the number out.
QString Block(const char* sid, int seq, const QByteArray& base64)
{
    // An empty text leaves the whole attribute out, which is different from an empty number.
    const QString number = seq < 0 ? QString() : QStringLiteral(" seq=\"%1\"").arg(seq);
    // The data goes in as it stands and is not encoded here, unlike with BlockStanza, so a test
    // can put text that is not valid base64.
    return QStringLiteral("<iq type=\"set\" to=\"juliet@example.org\" id=\"b%1\"><query xmlns=\"zirk:iq:ibb\">"
                          "<block sid=\"%2\"%3>%4</block></query></iq>")
        .arg(QString::number(seq), QLatin1String(sid), number, QString::fromLatin1(base64));
}

TEST_F(CartwellTest, BlocksOutOfOrderRepeatedOrGarbledEndTheTransfer)
{
    const QByteArray full = QByteArray(BlockSize, 'a').toBase64();
    const QByteArray tail = QByteArray(10, 'z').toBase64();
    struct Case
    {
        QList<QString> blocks;  // the last one is refused
        const char* reason;
    };
    // The file is two full blocks and ten bytes, so none of the cases is complete when the wrong
    // block comes. 0 then 2 skips a block, 0 then 0 repeats one, "*" is not in the base64
    // alphabet, and a single "Y" holds six bits and so not even one byte. A block without a number
    // after a numbered one breaks the order as well.
    const Case cases[] = {
        {{Block("s1", 0, full), Block("s1", 2, tail)}, "Blocks arrived out of order"},
        {{Block("s1", 0, full), Block("s1", 0, full)}, "A block arrived twice"},
        {{Block("s1", 0, full), Block("s1", 1, "YWJj*ZA==")}, "Invalid block data"},
        {{Block("s1", 0, "Y")}, "Invalid block data"},
        {{Block("s1", 0, full), Block("s1", -1, full)}, "Blocks arrived out of order"},
        // A sender that numbers nothing: a short block can only be the last.
        {{Block("s1", -1, tail)}, "Blocks arrived out of order"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Errors.clear();
        // The offered size leaves more to come in every case, so the transfer is ended by the bad
        // block and not because it is full or has too much.
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("f.bin"),
                                                                          QString::number(2 * BlockSize + 10),
                                                                          QStringLiteral("s1"))));
        QCoreApplication::processEvents();
        TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
        ASSERT_TRUE(receive && receive->ReceiveFile());
        QPointer<TXFerCliForm> watch(receive);
        Juliet.Sent.clear();
        for (const QString& block : c.blocks)
            Juliet.Receive(QLatin1String(RomeoJid), block);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(watch);
        ASSERT_FALSE(Juliet.Sent.isEmpty());
        // The sender gets the bare reason, while the user's message below names the file as well.
        EXPECT_TRUE(Juliet.Sent.last().contains(QStringLiteral("<cancel sid=\"s1\">%1</cancel>").arg(QLatin1String(c.reason))))
            << Juliet.Sent.last().toStdString();
        EXPECT_EQ(Errors, QStringList{QStringLiteral("Receiving \"f.bin\" failed: ") + QLatin1String(c.reason)});
        EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/f.bin")));
        EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/f.bin.part")));
        // Normally null, and deleting null does nothing. If a case fails and leaves its window
        // open, this removes it, so the next case does not pick it up by value(0).
        delete watch.data();
    }
}

TEST_F(CartwellTest, AnEmptyFileIsCompleteAtOnce)
{
    ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral("empty.txt"), QStringLiteral("0"),
                                                                      QStringLiteral("s0"))));
    QCoreApplication::processEvents();
    TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
    ASSERT_TRUE(receive);
    QPointer<TXFerCliForm> watch(receive);
    // The transfer is over before the call returns, but the window is deleted later from the event
    // loop, so calling through the pointer is still allowed here.
    EXPECT_TRUE(receive->ReceiveFile());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch) << "nothing to wait for";
    EXPECT_TRUE(QFileInfo(Downloads + QStringLiteral("/empty.txt")).isFile());
    EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/empty.txt.part")));
    // The acceptance is sent although no data is needed, since a sender waits for it before it
    // ends on its side.
    ASSERT_EQ(Juliet.Sent.size(), 1);
    EXPECT_TRUE(Juliet.Sent.first().contains(QStringLiteral("type=\"result\""))) << "the sender is told to go on";
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(CartwellTest, ACancelWhileTheOverwriteQuestionIsOpenLeavesNothingBehind)
{
    WriteFile(QStringLiteral("downloads/keep.txt"), "old");
    // Replaces the fixture's ready answer by the real box, as the point is what happens while it
    // is open.
    Receiver.AskOverwrite = AskOverwriteBox;
    TXFerServForm* send = StartSend(WriteFile(QStringLiteral("keep.txt"), "new"), false);
    TXFerCliForm* receive = OfferArrives();
    ASSERT_TRUE(receive);
    QPointer<TXFerCliForm> watch(receive);
    // While the question is up, romeo gives up and juliet then says Yes.
    bool answered = false;
    // Fires from the event loop, when the question is already on the screen. Closing romeo's
    // window queues the cancel, the delivery brings it to juliet, and the deferred deletes run
    // before the button is sought. The box may be gone by then, which the loop allows for: it
    // clicks only one that is still visible.
    QTimer::singleShot(0, [&] {
        send->close();
        Romeo.DeliverTo(Juliet);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->button(QMessageBox::Yes)->click();
        }
        answered = true;
    });
    Juliet.Sent.clear();
    receive->ReceiveFile();
    // The answer comes later than the call to ReceiveFile, so the test waits for the flag and not
    // for that call's result.
    Pump([&] { return answered; }, 5000);
    ASSERT_TRUE(answered);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watch);
    EXPECT_EQ(Errors, QStringList{QStringLiteral("Cancelled by user")});
    // Juliet.All holds what was delivered to romeo: a Yes given too late must not turn into an
    // acceptance.
    EXPECT_TRUE(Juliet.All.filter(QStringLiteral("type=\"result\"")).isEmpty()) << "nothing accepted after the cancel";
    EXPECT_FALSE(QFile::exists(Downloads + QStringLiteral("/keep.txt.part")));
    EXPECT_EQ(Received(QStringLiteral("keep.txt")), "old");
}

// A download whose sender stops sending ends with an error that says why,
// and leaves nothing behind: one that holds the connection once nothing came
// for the time allowed, one that closes or breaks it off at once.
TEST_F(CartwellTest, ADownloadWhoseSenderStopsEndsWithAnError)
{
    using zirk::test::TStallingServer;
    const QString senderStopped = QStringLiteral("The sender stopped sending before the whole file arrived: the "
                                                 "download has ended and the part received was removed.");
    const struct
    {
        const char* what;
        TStallingServer::TAfter after;
        QString error;  // its start
    } cases[] = {
        {"holds the connection", TStallingServer::TAfter::Holds, QStringLiteral("Nothing arrived for 0.3 seconds")},
        {"closes it", TStallingServer::TAfter::Closes, senderStopped},
        {"breaks it off", TStallingServer::TAfter::Resets, senderStopped},
    };
    // Shortened from the default so that the case that holds the connection ends quickly; the
    // message then says 0.3 seconds. The other two do not wait for it.
    Receiver.StallTimeoutMs = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Errors.clear();
        TStallingServer server(c.after);
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid),
                                   QStringLiteral("<iq type=\"set\" id=\"h1\"><query xmlns=\"jabber:iq:oob\"><url>%1"
                                                  "</url></query></iq>").arg(QString::fromLatin1(server.Url()))));
        QCoreApplication::processEvents();
        TXFerCliForm* receive = Receiver.ReceiveWindows().value(0);
        ASSERT_TRUE(receive && receive->ReceiveFile());
        QPointer<TXFerCliForm> watch(receive);
        // The limit is far above the 0.3 seconds allowed, so a slow machine does not fail the
        // test.
        Pump([&] { return !watch; }, 15000);
        EXPECT_FALSE(watch) << "the bar does not run on for ever";
        ASSERT_EQ(Errors.size(), 1);
        EXPECT_TRUE(Errors.first().startsWith(c.error)) << Errors.first().toStdString();
        // Hidden files are listed too, so a leftover under a name with a leading dot would also
        // show.
        EXPECT_EQ(QDir(Downloads).entryList(QDir::Files | QDir::Hidden), QStringList()) << "nor the part received";
    }
}

// Received files with no download folder set: never in the home folder
// itself, made 0700 when missing, the files 0600.
class CartwellHomeTest : public CartwellTest
{
protected:
    // The base class comes first, as it makes the temporary folder and sets the registry. The
    // environment is changed for the whole process, so the old values are kept for TearDown. The
    // download folder is then cleared in the settings, which makes the plug-in look for one
    // itself.
    void SetUp() override
    {
        CartwellTest::SetUp();
        m_home = m_dir.path() + QStringLiteral("/home");
        QDir().mkpath(m_home + QStringLiteral("/.config"));
        m_oldHome = qgetenv("HOME");
        m_oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(m_home));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home + QStringLiteral("/.config")));
        TCartwellSettings settings = TCartwellSettings::Load(QString());
        settings.DefaultDir.clear();
        settings.AutoStart = true;
        ASSERT_TRUE(settings.Save());
    }
    void TearDown() override
    {
        qputenv("HOME", m_oldHome);
        // qgetenv gives a null array for a variable that was not set, and such a variable is
        // removed again instead of being left empty.
        if (m_oldConfig.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", m_oldConfig);
        CartwellTest::TearDown();
    }
    QString m_home;
    QByteArray m_oldHome;
    QByteArray m_oldConfig;
};

TEST_F(CartwellHomeTest, ReceivedFilesNeverLandInTheHomeFolder)
{
    struct Case
    {
        const char* userDirs;  // the desktop's user-dirs.dirs, or none
        const char* folder;    // where files go, below home
    };
    // Without an entry the folder is "Downloads" below home. An entry of "$HOME/" means home
    // itself and is not accepted, so it gives the same. Only an entry for a real subfolder is
    // followed.
    const Case cases[] = {
        {nullptr, "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "/Downloads"},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n", "/Incoming"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        QFile::remove(m_home + QStringLiteral("/.config/user-dirs.dirs"));
        if (c.userDirs)
            WriteFile(QStringLiteral("home/.config/user-dirs.dirs"), c.userDirs);
        const QString folder = m_home + QLatin1String(c.folder);
        // Removed beforehand, so the plug-in has to make it and the permissions checked below are
        // the ones it chose.
        QDir(folder).removeRecursively();
        const QString sid = QStringLiteral("h%1").arg(++n);
        ASSERT_TRUE(Juliet.Receive(QLatin1String(RomeoJid), InBandOffer(QStringLiteral(".bashrc"), QStringLiteral("3"), sid)));
        QCoreApplication::processEvents();
        // No call of ReceiveFile comes before this: the automatic start has accepted the offer in
        // the pass above, and the three bytes complete the file.
        Juliet.Receive(QLatin1String(RomeoJid), BlockStanza(QLatin1String(JulietJid), QStringLiteral("b1"), sid, 0, "rm!"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(Receiver.ReceiveWindows().isEmpty()) << "auto-start took it whole";
        EXPECT_FALSE(QFile::exists(m_home + QStringLiteral("/.bashrc")));
        const QString stored = folder + QStringLiteral("/bashrc");
        QFile f(stored);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << stored.toStdString();
        EXPECT_EQ(f.readAll(), "rm!");
        // Group and others get nothing, of the file or of a folder made for it.
        EXPECT_EQ(int(f.permissions()) & 0x77, 0);
        // Qt keeps the rights in hex digits: 0x70 covers the group's read, write and execute and
        // 0x07 those of others. A file of 0600 or a folder of 0700 has none of these bits.
        EXPECT_EQ(int(QFile::permissions(folder)) & 0x77, 0);
    }
}

} // namespace
