// The one-shot file server, fetched by curl.
#include "plugins/antispam/customwinsocket.h"
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/textutil.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>

#include <sys/stat.h>

#include <atomic>

using namespace antispam;

namespace {

// Serves one temporary file over HTTP on loopback and fetches it with curl, checking when the
// server ends and that the file goes with it. SetUp writes 300000 random bytes to FFile;
// ServeFileOnce takes that file and fills in the port and the path that a client needs. The server
// works on a thread of its own, so the tests wait through AllStopped before they look for the file
// or the closed port. Limits, deadline and tick clock are process-wide, and a test that changes
// them relies on their being put back.
class AntispamFileServer : public ::testing::Test
{
protected:
    // bounded(30000) gives 0 to 29999, so the first port tried lies between 20000 and 49999.
    void SetUp() override
    {
        // A port range of its own, away from other runs.
        HttpServeFirstPort = 20000 + int(QRandomGenerator::global()->bounded(30000));
        FContent = QByteArray(300000, Qt::Uninitialized);
        for (char& c : FContent)
            c = char(QRandomGenerator::global()->generate());
        FFile = UniqueTempName(TempFolder(), ".eml");
        ASSERT_FALSE(FFile.isEmpty());
        QFile f(QString::fromLocal8Bit(FFile));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(FContent);
    }
    void TearDown() override
    {
        StopFileServers();
        SetTickClock({});
        HttpServeDeadlineMs = 300000;
        // Often the server has removed the file already; remove then just returns false.
        QFile::remove(QString::fromLocal8Bit(FFile));
    }

    // curl's exit code, the body in *body, the HTTP status in *status.
    static int Curl(const QByteArray& url, QByteArray* body = nullptr, int* status = nullptr)
    {
        QProcess p;
        p.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                         QStringLiteral("20"), QStringLiteral("-w"),
                                         QStringLiteral("\n%{http_code}"),
                                         QString::fromLatin1(url)});
        // curl gives up after 20 seconds by itself, so this longer wait runs out only if the
        // process hangs. No curl exit code is negative, so -1 stands apart.
        if (!p.waitForFinished(30000))
            return -1;
        QByteArray out = p.readAllStandardOutput();
        // The -w format adds a line feed and the status after the body. The body is random bytes
        // and may hold line feeds itself, so the split is at the last one.
        const qsizetype nl = out.lastIndexOf('\n');
        if (status)
            *status = out.mid(nl + 1).toInt();
        if (body)
            *body = out.left(nl);
        return p.exitCode();
    }
    static QByteArray Url(int port, const QByteArray& path)
    {
        return "http://127.0.0.1:" + QByteArray::number(port) + path;
    }
    bool FileGone() const { return !QFile::exists(QString::fromLocal8Bit(FFile)); }
    // The server thread ends soon after its work; bounded.
    static bool AllStopped()
    {
        // 200 rounds of 25 ms: about five seconds at most.
        for (int i = 0; i < 200 && RunningFileServers() > 0; ++i)
            QThread::msleep(25);
        return RunningFileServers() == 0;
    }

    QByteArray FContent;
    QByteArray FFile;
};

} // namespace

TEST_F(AntispamFileServer, ServesOnceAtItsPathThenCloses)
{
    int port = 0;
    QByteArray path;
    ASSERT_TRUE(ServeFileOnce("127.0.0.1", FFile, port, path));
    EXPECT_GE(port, HttpServeFirstPort);
    // "/" + token + "/" + the file's name.
    const QList<QByteArray> parts = path.split('/');
    // The path begins with a slash, so the first of the three parts is empty, the second is the
    // token and the third the name.
    ASSERT_EQ(parts.size(), 3);
    EXPECT_GE(parts[1].size(), 20);
    EXPECT_TRUE(FFile.endsWith(parts[2]));
    struct stat st {};
    ASSERT_EQ(stat(FFile.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Guessing the name is not enough.
    int status = 0;
    // curl runs without its fail option, so it exits with 0 on a 404 as well; the status tells the
    // two apart. This miss must not use up the single delivery that follows.
    EXPECT_EQ(Curl(Url(port, '/' + parts[2]), nullptr, &status), 0);
    EXPECT_EQ(status, 404);

    QByteArray body;
    ASSERT_EQ(Curl(Url(port, path), &body, &status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, FContent);

    ASSERT_TRUE(AllStopped());
    EXPECT_TRUE(FileGone());
    EXPECT_NE(Curl(Url(port, path)), 0); // nothing listens any more
}

TEST_F(AntispamFileServer, TakesTheNextPortWhenOneIsBusy)
{
    TCustomWinSocket busy;
    busy.SetNotifyStyles(0);
    int first = HttpServeFirstPort;
    // Walks upwards until a port can be taken. The socket keeps it until the test ends, so the
    // server, told to start at that very port, has to move on.
    for (;; ++first) {
        try {
            busy.ListenOn({}, "127.0.0.1", {}, first, 1);
            break;
        } catch (const ESocketError&) {
        }
    }
    HttpServeFirstPort = first;
    int port = 0;
    QByteArray path;
    ASSERT_TRUE(ServeFileOnce("127.0.0.1", FFile, port, path));
    EXPECT_GT(port, first);
    QByteArray body;
    ASSERT_EQ(Curl(Url(port, path), &body), 0);
    EXPECT_EQ(body, FContent);
}

TEST_F(AntispamFileServer, RefusesToListenEverywhere)
{
    // Both start with values that are not empty, to show that a refusal resets them.
    int port = 1;
    QByteArray path = "x";
    EXPECT_FALSE(ServeFileOnce({}, FFile, port, path));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(path.isEmpty());
    // The file is removed although it was never served: the call takes it over even when it fails.
    EXPECT_TRUE(FileGone());
}

TEST_F(AntispamFileServer, GivesUpAtItsDeadline)
{
    // Atomic because the server thread may read the clock while the test moves it.
    std::atomic<qint64> now{1000};
    SetTickClock([&] { return now.load(); });
    HttpServeDeadlineMs = 5000;
    int port = 0;
    QByteArray path;
    ASSERT_TRUE(ServeFileOnce("127.0.0.1", FFile, port, path));
    // The server started at 1000 with 5000 ms to go. At 5000 only 4000 have passed and it still
    // runs; at 7000 it is 6000, past the deadline.
    now += 4000;
    EXPECT_EQ(RunningFileServers(), 1);
    now += 2000;
    ASSERT_TRUE(AllStopped());
    EXPECT_TRUE(FileGone());
    EXPECT_NE(Curl(Url(port, path)), 0);
}

TEST_F(AntispamFileServer, StopsAfterTooManyWrongRequests)
{
    // The server counts a miss after answering it, so the limit stays
    // lowered until the server has stopped.
    HttpServeMaxMisses = 3;
    // TearDown does not reset this limit, and the guard also runs when an ASSERT returns early.
    const auto restore = qScopeGuard([] { HttpServeMaxMisses = 8; });
    int port = 0;
    QByteArray path;
    ASSERT_TRUE(ServeFileOnce("127.0.0.1", FFile, port, path));
    for (int i = 0; i < 3; ++i)
        Curl(Url(port, "/guess" + QByteArray::number(i)));
    ASSERT_TRUE(AllStopped());
    EXPECT_TRUE(FileGone());
}
