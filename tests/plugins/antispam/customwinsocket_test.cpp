// The socket wrapper on loopback, and the IPv6 address texts.
#include "plugins/antispam/customwinsocket.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

using namespace antispam;

namespace {

// A listening socket on a free loopback port.
struct Listener
{
    TCustomWinSocket Socket;
    int Port = 0;
    explicit Listener(int queue = 1)
    {
        Socket.SetNotifyStyles(0);
        // Port 0 lets the system choose a free port, so the number is known only after ListenOn
        // and has to be read back from the socket.
        Socket.ListenOn({}, "127.0.0.1", {}, 0, queue);
        Port = Socket.LocalPort();
    }
};

} // namespace

TEST(AntispamSocket, ConnectsReadsAndWrites)
{
    Listener server;
    ASSERT_GT(server.Port, 0);
    TCustomWinSocket client;
    client.SetNotifyStyles(0);
    ASSERT_EQ(client.ConnectTo("localhost", {}, {}, server.Port), 0);
    EXPECT_TRUE(client.Connected);
    // The refusal is -1, apart from the positive errno values that failed connects return, and it
    // leaves the open connection usable for the rest of the test.
    EXPECT_EQ(client.ConnectTo({}, "127.0.0.1", {}, server.Port), -1); // already open

    const int handle = server.Socket.HandleAccept(server.Socket.Handle);
    ASSERT_NE(handle, InvalidSocket);
    // The accepted handle is wrapped directly, and such a socket counts as connected from the
    // start.
    TCustomWinSocket peer(handle);
    EXPECT_TRUE(peer.Connected);
    peer.SetNotifyStyles(0);

    TWinSocketStream out(&client, 1000);
    TWinSocketStream in(&peer, 1000);
    EXPECT_EQ(out.Write("hello", 5), 5);
    char buffer[16] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 5);
    EXPECT_EQ(QByteArray(buffer, 5), "hello");

    // Nothing more: the read ends at its time-out with 0.
    in.TimeOutMs = 50;
    EXPECT_FALSE(in.WaitReadable(0));
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 0);

    client.CloseSocket();
    EXPECT_FALSE(client.Connected);
    EXPECT_EQ(client.Handle, InvalidSocket);
    // Read gives 0 for a time-out and for the end of data alike. The longer time-out leaves room
    // for the close to arrive.
    in.TimeOutMs = 1000;
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 0); // end of data
}

TEST(AntispamSocket, ConnectEndsAtItsDeadline)
{
    // A backlog that is full drops further handshakes unanswered.
    Listener server(1);
    // Linux lets one more finished connection wait than the backlog says, so two fit here and
    // eight attempts are more than enough to fill the queue. Nothing accepts them, so the queue
    // stays full.
    std::vector<int> fillers;
    for (int i = 0; i < 8; ++i) {
        // Non-blocking, because a connect whose handshake gets no answer would otherwise hold up
        // the test.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(quint16(server.Port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(fd);
    }
    TCustomWinSocket client;
    client.SetNotifyStyles(0);
    client.ConnectTimeOutMs = 300;
    // With no answer from the listener, only the client's own 300 ms limit can end the attempt.
    // The fillers must stay open until then, or places in the queue could come free.
    EXPECT_EQ(client.ConnectTo({}, "127.0.0.1", {}, server.Port), ETIMEDOUT);
    EXPECT_FALSE(client.Connected);
    for (int fd : fillers)
        ::close(fd);
}

TEST(AntispamSocket, ConnectFailures)
{
    TCustomWinSocket s;
    s.SetNotifyStyles(0);
    // This relies on nothing listening on port 1, so that the system refuses at once.
    EXPECT_EQ(s.ConnectTo({}, "127.0.0.1", {}, 1), ECONNREFUSED);
    EXPECT_EQ(s.ConnectTo({}, "not-an-address", {}, 80), EADDRNOTAVAIL);
    EXPECT_FALSE(s.Connected);
}

TEST(AntispamSocket, ListenRules)
{
    Listener a;
    TCustomWinSocket b;
    b.SetNotifyStyles(0);
    EXPECT_THROW(b.ListenOn({}, "127.0.0.1", {}, a.Port, 1), ESocketError); // port taken
    // A failed ListenOn must not leave the socket marked as open.
    EXPECT_FALSE(b.Connected);
    EXPECT_THROW(a.Socket.ListenOn({}, "127.0.0.1", {}, 0, 1), ESocketError); // already open

    // This socket keeps its default notify styles and was never opened. The stream's constructor
    // refuses it.
    TCustomWinSocket notifying;
    EXPECT_THROW(TWinSocketStream(&notifying, 10), ESocketError);
}

TEST(AntispamSocket, IPv6Texts)
{
    // A group is written in whole bytes, and a high byte of zero is left out: 1 becomes 01 and db8
    // becomes 0db8. Blanks around the text are ignored.
    const struct
    {
        const char* Text;
        const char* Formatted;
    } cases[] = {
        {"fe80::1", "fe80:00:00:00:00:00:00:01"},
        {"::1", "00:00:00:00:00:00:00:01"},
        {"1::", "01:00:00:00:00:00:00:00"},
        {" 2001:db8::123:4 ", "2001:0db8:00:00:00:00:0123:04"},
        {"1:2:3", "01:02:03:00:00:00:00:00"}, // missing groups are zero
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatIPv6(ParseIPv6(c.Text)), c.Formatted) << c.Text;
    EXPECT_TRUE(IsIPv6Text("::1"));
    EXPECT_FALSE(IsIPv6Text("127.0.0.1"));
    EXPECT_TRUE(ResolveIPv6("localhost").isEmpty()); // no DNS servers set
}
