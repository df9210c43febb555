// Reading HTTP response heads; a download and a handshake whose peer keeps
// silent.
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/imhttpthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

using namespace antispam;

TEST(AntispamHttpHead, StatusComesFromTheStatusLine)
{
    // The status must be exactly three digits in a line that begins with HTTP at the very first
    // byte. A head without its empty line is refused, and so is one whose Content-Length is
    // negative or not a number, even if the status is 200.
    const struct
    {
        const char* Text;
        bool Ok;
        int Status;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\n", true, 200},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody", true, 200},
        {"HTTP/1.1 200\r\n\r\n", true, 200},
        // " 200 OK" in a header is no success.
        {"HTTP/1.1 500 Error\r\nX-Note: 200 OK\r\n\r\n", true, 500},
        {"HTTP/1.1 404 Not Found\r\n\r\n", true, 404},
        {"X-Note: HTTP/1.0 200 OK\r\n\r\n", false, 0},
        {" HTTP/1.0 200 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 2x0 OK\r\n\r\n", false, 0},
        {"HTTP/1.1 200 OK\r\n", false, 0}, // no empty line
        {"HTTP/1.1 200 OK\r\nContent-Length: -4\r\n\r\n", false, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: many\r\n\r\n", false, 0},
    };
    for (const auto& c : cases) {
        THttpHead h;
        EXPECT_EQ(ParseHttpHead(c.Text, h), c.Ok) << c.Text;
        if (c.Ok) {
            EXPECT_EQ(h.Status, c.Status) << c.Text;
        }
    }
}

TEST(AntispamHttpHead, HeadBodyAndFields)
{
    THttpHead h;
    // Field names are found in any letter case, and the blanks around a value are dropped.
    ASSERT_TRUE(ParseHttpHead("HTTP/1.1 302 Found\r\nlocation:  /files/a.bin \r\n"
                              "CONTENT-LENGTH: 12\r\n\r\nfirst bytes",
                              h));
    EXPECT_EQ(h.Status, 302);
    EXPECT_EQ(h.Location, "/files/a.bin");
    EXPECT_EQ(h.ContentLength, 12);
    // The head keeps the line end of its last field but not the empty line that closes it.
    EXPECT_TRUE(h.Head.endsWith("CONTENT-LENGTH: 12\r\n"));
    // These are 11 bytes although 12 were announced: the body is only what arrived along with the
    // head, not the complete content.
    EXPECT_EQ(h.Body, "first bytes");
}

namespace {

// A server that takes the connection and the request and never answers.
struct SilentServer
{
    TCustomWinSocket Listening;
    int Port = 0;
    SilentServer()
    {
        Listening.SetNotifyStyles(0);
        // Port 0 lets the system choose a free port, which can be asked for only once the socket
        // is listening.
        Listening.ListenOn({}, "127.0.0.1", {}, 0, 1);
        Port = Listening.LocalPort();
    }
};

} // namespace

TEST(AntispamHttpDownload, DestroyingItEndsAWaitAtOnce)
{
    SilentServer server;
    // Five minutes, so the limit of three seconds below cannot be met by the time-out running out.
    HttpTimeOutMs = 300000;
    QObject receiver;
    bool called = false;
    // Taken before the download starts, to show at the end that it left no file behind.
    const QStringList filesBefore =
        QDir(QString::fromLocal8Bit(TempFolder())).entryList(QDir::Files);
    QElapsedTimer elapsed;
    {
        THttpDownload download("http://127.0.0.1:" + QByteArray::number(server.Port) + "/x",
                               &receiver, [&](const QByteArray&) { called = true; });
        // Take the request, so that the download waits for the answer.
        int handle = InvalidSocket;
        TWinSocketStream waiter(&server.Listening, 0);
        // Waits at most 100 times 100 ms, about ten seconds, so a download that never connects
        // fails the test instead of hanging it.
        for (int i = 0; i < 100 && handle == InvalidSocket; ++i) {
            if (waiter.WaitReadable(100))
                handle = server.Listening.HandleAccept(server.Listening.Handle);
        }
        ASSERT_NE(handle, InvalidSocket);
        TCustomWinSocket peer(handle);
        peer.SetNotifyStyles(0);
        TWinSocketStream in(&peer, 5000);
        char buffer[512];
        // Once bytes of the request have arrived, the download is past connecting and has only the
        // answer to wait for.
        EXPECT_GT(in.Read(buffer, sizeof buffer), 0);
        elapsed.start();
    }
    EXPECT_LT(elapsed.elapsed(), 3000);
    // Delivers whatever may still be queued for the receiver; without this a late callback would
    // go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
    EXPECT_EQ(QDir(QString::fromLocal8Bit(TempFolder())).entryList(QDir::Files), filesBefore);
}

TEST(AntispamTls, HandshakeWithASilentPeerEndsAtTheTimeOut)
{
    SilentServer server;
    TCustomWinSocket client;
    client.SetNotifyStyles(0);
    // This succeeds although nobody accepts: the system completes the connection for a listening
    // socket. Only the handshake is left without an answer.
    ASSERT_EQ(client.ConnectTo({}, "127.0.0.1", {}, server.Port), 0);
    TTlsContext context = nullptr;
    ASSERT_TRUE(CreateClientContext(TlsMethodNegotiate, context));
    TTlsSession session = NewTlsSession(context, "localhost");
    ASSERT_TRUE(TlsAttachSocket(session, client.Handle));
    const int saved = TlsTimeOutMs;
    // The limit is a global, so the old value is put back right after the call, before any check.
    TlsTimeOutMs = 300;
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_LT(TlsConnect(session), 1);
    TlsTimeOutMs = saved;
    // The lower bound shows that the call really waited and did not just fail at once; 10 ms are
    // allowed for timer rounding.
    EXPECT_GE(elapsed.elapsed(), 290);
    EXPECT_LT(elapsed.elapsed(), 5000);
    CloseTlsSession(session);
    FreeTlsContext(context);
}
