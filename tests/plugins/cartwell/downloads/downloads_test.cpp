// Offers over HTTP against real web servers: lighttpd's redirects, missing
// files and a file (tests/peers/start-lighttpd.sh), and a server whose body
// never ends. Only a success is a received file; a download keeps the
// disk's reserve free (the free space is read through the plug-in's
// reading, which the tests give, so that no disk is filled).
#include "../cartwellhost.h"

#include "integration/peers.h"
#include "platform/registry.h"
#include "plugins/cartwell/cartwellplugin.h"
#include "plugins/cartwell/xferreceiveform.h"
#include "plugins/cartwell/xfersettings.h"
#include "support/endlessserver.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using cartwelltest::TLinkedHost;

namespace {

constexpr auto RomeoJid = "romeo@example.org/Orchard";
constexpr auto JulietJid = "juliet@example.org/Balcony";
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

class CartwellDownloads : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QLocale::setDefault(QLocale::c());
        zirk::platform::SetRegistryFolder(m_dir.path() + QStringLiteral("/registry"));
        Downloads = m_dir.path() + QStringLiteral("/downloads");
        ASSERT_TRUE(QDir().mkpath(Downloads));
        Juliet.Roster() = {QStringLiteral("romeo@example.org")};
        Receiver.AddRef();
        Receiver.ShowError = [this](const QString& text) { Errors << text; };
        Receiver.ShowDone = [this](const QString& text) { Done << text; };
        // The disk has room, however full the machine's own disk is.
        Receiver.DiskSpace = [](const QString&) {
            return TCartwellPlugin::TDiskSpace{qint64(1) << 40, qint64(2) << 40};
        };
        Receiver.AskOverwrite = [](QWidget*, const QString&, std::function<void(bool)> answer) { answer(false); };
        Receiver.Init(&Juliet);
    }
    void TearDown() override { zirk::platform::SetRegistryFolder(QString()); }

    // Romeo offers url; the window that opens for it (started at once with
    // autoStart).
    QPointer<TXFerCliForm> Offer(const QByteArray& url, bool autoStart)
    {
        TCartwellSettings settings;
        settings.DefaultDir = Downloads;
        settings.AutoStart = autoStart;
        EXPECT_TRUE(settings.Save());
        EXPECT_TRUE(Juliet.Receive(QLatin1String(RomeoJid),
                                   QStringLiteral("<iq type=\"set\" id=\"h1\"><query xmlns=\"jabber:iq:oob\"><url>%1"
                                                  "</url></query></iq>").arg(QString::fromLatin1(url))));
        return Receiver.ReceiveWindows().value(0);
    }
    // Runs events until the offer's window has gone.
    bool Ended(int timeoutMs = 30000)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (Receiver.ReceiveWindows().isEmpty())
                return true;
        }
        return false;
    }
    QStringList Files() const { return QDir(Downloads).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
    QString Downloads;
    TLinkedHost Juliet{QLatin1String(JulietJid)};
    TCartwellPlugin Receiver;
    QStringList Errors;
    QStringList Done;
};

// Only the body of a success is a file: a redirect or an error page leaves
// nothing behind and says what the server answered.
TEST_F(CartwellDownloads, OnlyASuccessIsAReceivedFile)
{
    const zirk::test::Peer web = zirk::test::ReadExtraPeer(QStringLiteral("lighttpd"), "A_SHA256");
    ASSERT_TRUE(web.Available()) << web.Error.toStdString();
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(web.Port());
    struct Case
    {
        const char* path;
        const char* answered; // the status told; none: the file arrives
    };
    const Case cases[] = {
        {"/perm", "301"},
        {"/moved", "302"},
        {"/files/none.bin", "404"},
        {"/files/a.bin", nullptr},
    };
    for (const Case& c : cases) {
        for (const bool autoStart : {false, true}) {
            SCOPED_TRACE(std::string(c.path) + (autoStart ? " started at once" : " started by Receive"));
            Errors.clear();
            Done.clear();
            QPointer<TXFerCliForm> window = Offer(base + c.path, autoStart);
            ASSERT_TRUE(window);
            if (!autoStart)
                window->ReceiveButton->click();
            ASSERT_TRUE(Ended());
            if (c.answered) {
                ASSERT_EQ(Errors.size(), 1) << Errors.join(u'|').toStdString();
                EXPECT_TRUE(Errors.first().startsWith(QStringLiteral("The web server answered %1 ").arg(
                    QLatin1String(c.answered))))
                    << Errors.first().toStdString();
                EXPECT_TRUE(Done.isEmpty()) << Done.join(u'|').toStdString();
                EXPECT_TRUE(Files().isEmpty()) << Files().join(u' ').toStdString();
            } else {
                EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
                EXPECT_EQ(Done.size(), 1);
                QFile f(Downloads + QStringLiteral("/a.bin"));
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                EXPECT_EQ(QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex(),
                          web.Value("A_SHA256"));
                f.close();
                EXPECT_EQ(Files(), QStringList{QStringLiteral("a.bin")});
                QFile::remove(f.fileName());
            }
        }
    }
}

// A server that sends without end (with no length, or with one the disk
// has no room for) is stopped so that the reserve stays free, not a byte of
// it written: 5 % of a large disk, 1 GiB of a small one, 4 GiB of a very
// large one. A length that fits is where the file ends, whatever more the
// server sends.
TEST_F(CartwellDownloads, AnEndlessDownloadStopsBeforeTheReserve)
{
    struct Case
    {
        const char* what;
        qint64 announced; // < 0: none
        bool autoStart;
        qint64 diskSize;
        qint64 reserveBytes;
        const char* reserve; // as told; none: the file arrives
    };
    // Free above the reserve: not a whole number of MiB, nor of the pieces
    // the server's data comes in.
    constexpr qint64 Room = 4 * MiB + 100 * 1024 + 3;
    const Case cases[] = {
        {"no length, started at once, large disk", -1, true, 60 * GiB, 3 * GiB, "3G"},
        {"no length, started by Receive, small disk", -1, false, 10 * GiB, GiB, "1G"},
        {"no length, very large disk", -1, false, 2048 * GiB, 4 * GiB, "4G"},
        {"a length past the room", 3 * GiB, false, 60 * GiB, 3 * GiB, "3G"},
        {"a length that fits", MiB, false, 60 * GiB, 3 * GiB, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Errors.clear();
        Done.clear();
        const qint64 reserve = c.reserveBytes;
        std::atomic<qint64> most{0};
        const QString downloads = Downloads;
        Receiver.DiskSpace = [&, downloads](const QString& folder) {
            EXPECT_EQ(folder, downloads);
            qint64 used = 0;
            for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
                used += f.size();
            most = qMax<qint64>(most, used);
            // However wrong the download, the test ends.
            const qint64 free = used > 64 * MiB ? 0 : reserve + Room - used;
            return TCartwellPlugin::TDiskSpace{free, c.diskSize};
        };
        zirk::test::TEndlessServer server(c.announced);
        QPointer<TXFerCliForm> window = Offer(server.Url(), c.autoStart);
        ASSERT_TRUE(window);
        if (!c.autoStart)
            window->ReceiveButton->click();
        ASSERT_TRUE(Ended());
        if (!c.reserve) {
            EXPECT_TRUE(Errors.isEmpty()) << Errors.join(u'|').toStdString();
            EXPECT_EQ(Done.size(), 1);
            EXPECT_EQ(QFileInfo(Downloads + QStringLiteral("/endless.bin")).size(), c.announced);
            QFile::remove(Downloads + QStringLiteral("/endless.bin"));
            continue;
        }
        ASSERT_EQ(Errors.size(), 1) << Errors.join(u'|').toStdString();
        EXPECT_EQ(Errors.first(), QStringLiteral("Not enough free space: the download was stopped so that %1 stay free "
                                                 "on the disk, and the part received was removed.")
                                      .arg(QLatin1String(c.reserve)));
        EXPECT_TRUE(Done.isEmpty());
        EXPECT_TRUE(Files().isEmpty()) << "the part is removed: " << Files().join(u' ').toStdString();
        if (c.announced > 0)
            EXPECT_EQ(most, 0) << "nothing is written of a file that cannot fit";
        else {
            EXPECT_GE(most, Room - MiB) << "the room is used";
            EXPECT_LE(most, Room) << "and never the reserve";
        }
    }
}

} // namespace
