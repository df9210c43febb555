// The antispam plug-in's DNS resolver: requests as sent, answers as read
// (hostile ones included), and the exchange with a scripted UDP server that
// sends forged answers before the real one.
#include "plugins/antispam/dnsquery.h"
#include "plugins/antispam/textutil.h"

#include <gtest/gtest.h>

#include <QPair>
#include <QSet>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

using namespace antispam;

namespace {

// High byte first, as DNS sends its numbers: 0x1234 becomes 12 34. Bits above the lower sixteen
// are dropped.
QByteArray U16(int v)
{
    QByteArray b;
    b += char((v >> 8) & 0xFF);
    b += char(v & 0xFF);
    return b;
}

// Sends the high half first, so a TTL of 300 becomes 00 00 01 2C.
QByteArray U32(quint32 v)
{
    return U16(int(v >> 16)) + U16(int(v & 0xFFFF));
}

// Writes each label after its length and ends with a zero byte: "mx1" becomes 03 'm' 'x' '1' 00.
// Empty parts are skipped, so this cannot build malformed names; tests that need one write the
// bytes by hand. Chopping off the last byte leaves a name that a pointer can continue.
QByteArray Wire(const QByteArray& dotted)
{
    QByteArray w;
    for (const QByteArray& l : dotted.split('.'))
        if (!l.isEmpty())
            w += char(l.size()) + l;
    return w + '\0';
}

// The two top bits mark a compression pointer, and the rest is an offset from the start of the
// message. Pointer(12) is C0 0C and names the question, which follows the 12-byte header. The
// offset must stay below 0x4000.
QByteArray Pointer(int offset)
{
    return U16(0xC000 | offset);
}

// Six 16-bit fields, twelve bytes. The counts are taken as given and not matched with what
// follows, which lets a test announce records that are cut off or absent.
QByteArray Header(int id, int flags, int qd, int an, int ns = 0, int ar = 0)
{
    return U16(id) + U16(flags) + U16(qd) + U16(an) + U16(ns) + U16(ar);
}

QByteArray Question(const QByteArray& name, int type)
{
    return Wire(name) + U16(type) + U16(DnsClassIN);
}

// Ten fixed bytes stand between owner and data. With a two-byte pointer as owner and a four-byte
// address the record takes 2 + 10 + 4 = 16 bytes, a size the capping test relies on.
QByteArray Record(const QByteArray& owner, int type, quint32 ttl, const QByteArray& data)
{
    return owner + U16(type) + U16(DnsClassIN) + U32(ttl) + U16(int(data.size())) + data;
}

// A response to `q`'s prepared question with the given answer records.
QByteArray Response(const TDnsQuery& q, const QByteArray& name, int type, int count,
                    const QByteArray& records, int flags = 0x8180)
{
    // Takes the id from the query, so PrepareQuery has to run first; a later PrepareQuery draws a
    // new id and makes this message stale. The default flags 0x8180 say response, recursion
    // desired and recursion available, with code 0.
    return Header(q.QueryId, flags, 1, count) + Question(name, type) + records;
}

} // namespace

TEST(AntispamDns, RequestLayout)
{
    TDnsQuery q;
    QByteArray b;
    q.BuildHeader(b, 0x1234, 0, true, 1, 0, 0, 0);
    // The `true` passed above is the recursion-desired bit, 0x0100.
    EXPECT_EQ(b, Header(0x1234, 0x0100, 1, 0));
    // The result is the number of bytes added: 5 + 8 + 4 for the labels, 1 for the closing zero
    // and 4 for type and class make 22.
    EXPECT_EQ(q.BuildQuestion(b, "mail.example.org", DnsTypeMX, DnsClassIN), 22);
    EXPECT_EQ(b.mid(12), Question("mail.example.org", DnsTypeMX));

    // An empty label inside, a label one over the limit of 63, an empty first label, and a name of
    // 64 * 4 + 1 = 257 bytes where 255 is the limit. Each must leave the buffer untouched.
    const QByteArray bad[] = {"a..b", QByteArray(64, 'x') + ".org", ".lead",
                              QByteArray(QList<QByteArray>(64, "abc").join('.'))};
    for (const QByteArray& name : bad) {
        QByteArray c;
        EXPECT_EQ(q.BuildQuestion(c, name, DnsTypeA, DnsClassIN), 0) << name.left(20).constData();
        EXPECT_TRUE(c.isEmpty());
        EXPECT_FALSE(q.PrepareQuery(name, DnsTypeA));
    }
    QByteArray root;
    // One trailing dot is allowed and adds nothing: 8 + 4 + 1 for the name and 4 for type and
    // class.
    EXPECT_EQ(q.BuildQuestion(root, "example.org.", DnsTypeA, DnsClassIN), 17);
}

TEST(AntispamDns, QueryIdsAreRandom)
{
    TDnsQuery q;
    QSet<int> ids;
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypeA));
        ids.insert(q.QueryId);
        EXPECT_EQ(q.Request.left(2), U16(q.QueryId));
    }
    // Leaves room for up to three repeats among the 32 draws, since random ids may collide.
    EXPECT_GT(ids.size(), 28);
    // A plain counter would pass the check above with 32 different ids; it would be caught here if
    // it started at 1.
    EXPECT_FALSE(ids.contains(1) && ids.contains(2) && ids.contains(3));
}

TEST(AntispamDns, ReadsRecordsOfEveryKind)
{
    TDnsQuery q;
    ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypeMX));
    const QByteArray owner = Pointer(12); // the question's name
    // The MX host is the label "mx1" without its closing zero, continued by a pointer to the
    // question's name. The A address is given with its length because it contains zero bytes,
    // which would otherwise end the string.
    const QByteArray records =
        Record(owner, DnsTypeMX, 300, U16(10) + Wire("mx1") .chopped(1) + Pointer(12)) +
        Record(owner, DnsTypeA, 60, QByteArray("\x0a\x00\x00\x01", 4)) +
        Record(owner, DnsTypeAAAA, 60, QByteArray(15, '\0') + '\1') +
        Record(owner, DnsTypeTXT, 60, "\x05hello\x03two") +
        Record(Wire("alias.example.org"), DnsTypeCNAME, 60, Pointer(12));
    // The reply spells the name in another case than the request, which must still match, and the
    // names read keep the reply's spelling. 0x8580 is the usual 0x8180 plus the authoritative bit
    // 0x0400.
    ASSERT_TRUE(q.ParseAnswer(Response(q, "Example.ORG", DnsTypeMX, 5, records, 0x8580)));
    EXPECT_EQ(q.ResponseCode, 0);
    EXPECT_TRUE(q.Authoritative);
    EXPECT_TRUE(q.RecursionAvailable);
    EXPECT_FALSE(q.Truncated);
    EXPECT_EQ(q.AnswerCount, 5);
    EXPECT_EQ(q.QuestionName, "Example.ORG");
    EXPECT_EQ(q.QuestionType, DnsTypeMX);
    ASSERT_EQ(q.RecordNames.size(), 5);
    EXPECT_EQ(q.RecordNames[0], "Example.ORG"); // compressed owner read in full
    EXPECT_EQ(q.RecordNames[4], "alias.example.org");
    EXPECT_EQ(q.RecordTtls[0], 300u);
    // A slot is the record's index in the list for its kind. MX, A, AAAA and TXT are each first in
    // theirs; the CNAME shares NameList with the TXT and so gets 1.
    EXPECT_EQ(q.RecordSlots, (QList<int>{0, 0, 0, 0, 1}));
    ASSERT_EQ(q.MXList.size(), 1);
    EXPECT_EQ(q.MXList[0].Preference, 10);
    EXPECT_EQ(q.MXList[0].Exchange, "mx1.Example.ORG");
    EXPECT_EQ(q.AList[0], (TDnsIPv4{10, 0, 0, 1}));
    EXPECT_EQ(q.GetAaaa(0)[15], 1);
    // Only the first string of the TXT record is kept; "two" is dropped.
    EXPECT_EQ(q.NameList, (QList<QByteArray>{"hello", "Example.ORG"}));
    EXPECT_EQ(q.AnswerLength, q.AnswerBuffer().size());
}

TEST(AntispamDns, NameErrorKeepsEarlierResults)
{
    TDnsQuery q;
    ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypeA));
    ASSERT_TRUE(q.ParseAnswer(
        Response(q, "example.org", DnsTypeA, 1, Record(Pointer(12), DnsTypeA, 1, "\1\2\3\4"))));
    ASSERT_TRUE(q.PrepareQuery("missing.example.org", DnsTypeA));
    // The low four bits of 0x8183 hold response code 3, no such name. The message is still a valid
    // answer, so parsing succeeds and the caller has to look at ResponseCode.
    ASSERT_TRUE(q.ParseAnswer(Response(q, "missing.example.org", DnsTypeA, 0, {}, 0x8183)));
    EXPECT_EQ(q.ResponseCode, 3);
    EXPECT_EQ(q.AnswerCount, 0);
    // The address comes from the first query: neither preparing a new one nor an answer without A
    // records empties the list.
    EXPECT_EQ(q.AList.size(), 1);
    // An index outside the list, negative ones included, yields an all-zero address.
    EXPECT_EQ(q.GetAaaa(0), TDnsIPv6{});
    EXPECT_EQ(q.GetAaaa(-1), TDnsIPv6{});
}

TEST(AntispamDns, ListsAreCapped)
{
    TDnsQuery q;
    ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypePTR));
    QByteArray records;
    for (int i = 0; i < 15; ++i)
        records += Record(Pointer(12), DnsTypePTR, 1, Pointer(12));
    ASSERT_TRUE(q.ParseAnswer(Response(q, "example.org", DnsTypePTR, 15, records)));
    EXPECT_EQ(q.NameList.size(), DnsMaxNames);
    EXPECT_EQ(q.RecordSlots.size(), 15);
    // Records beyond the cap still get a slot entry, but of -1: 15 read, 11 stored, 4 without a
    // place.
    EXPECT_EQ(q.RecordSlots.count(-1), 4);

    // Sixty A records do not fit in a message: only those within the first
    // 512 bytes are read, and nothing beyond them.
    ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypeA));
    records.clear();
    for (int i = 0; i < 60; ++i)
        records += Record(Pointer(12), DnsTypeA, 1, U32(quint32(i)));
    ASSERT_TRUE(q.ParseAnswer(Response(q, "example.org", DnsTypeA, 60, records)));
    // After 12 bytes of header and 17 of question, 483 bytes are left, enough for 30 records of
    // 16. The 31st would start at 509 and is cut, which ends the reading without failing the
    // parse.
    EXPECT_EQ(q.AList.size(), (DnsMaxMessage - 12 - 17) / 16);
    EXPECT_EQ(q.AnswerLength, DnsMaxMessage);
}

TEST(AntispamDns, AnswersToOtherQuestionsAreRefused)
{
    TDnsQuery q;
    ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypeA));
    const QByteArray rec = Record(Pointer(12), DnsTypeA, 1, "\1\2\3\4");
    const QByteArray good = Response(q, "example.org", DnsTypeA, 1, rec);
    // Each message differs from the good one in one respect. 0x0180 is 0x8180 without the response
    // bit, 11 bytes are one short of a header, and 20 bytes end inside the question, which runs
    // from 12 to 29.
    const struct
    {
        const char* why;
        QByteArray message;
    } forged[] = {
        {"other id", Header(q.QueryId ^ 1, 0x8180, 1, 1) + Question("example.org", DnsTypeA) + rec},
        {"no response bit", Header(q.QueryId, 0x0180, 1, 1) + Question("example.org", DnsTypeA) + rec},
        {"other name", Response(q, "example.com", DnsTypeA, 1, rec)},
        {"other type", Response(q, "example.org", DnsTypeMX, 1, rec)},
        {"no question", Header(q.QueryId, 0x8180, 0, 1) + Record(Wire("example.org"), DnsTypeA, 1, "\1\2\3\4")},
        {"two questions", Header(q.QueryId, 0x8180, 2, 0) + Question("example.org", DnsTypeA) + Question("example.org", DnsTypeA)},
        {"short", good.left(11)},
        {"cut question", good.left(20)},
    };
    for (const auto& f : forged) {
        EXPECT_FALSE(q.ParseAnswer(f.message)) << f.why;
        // A length of -1 marks that no answer was accepted.
        EXPECT_EQ(q.AnswerLength, -1) << f.why;
        EXPECT_TRUE(q.AList.isEmpty()) << f.why;
    }
    // The same prepared query still takes the good answer, so a refused message does not use it
    // up.
    EXPECT_TRUE(q.ParseAnswer(good));
    EXPECT_EQ(q.AList.size(), 1);
}

TEST(AntispamDns, HostileNamesDoNotRunAway)
{
    TDnsQuery q;
    ASSERT_TRUE(q.PrepareQuery("example.org", DnsTypeCNAME));
    // Offset 29, where the first record's owner begins. A Pointer(29) placed there points to
    // itself, and Pointer(31) points just past its own two bytes.
    const int afterQuestion = 12 + 17;
    const struct
    {
        const char* why;
        QByteArray records;
    } cases[] = {
        {"pointer to itself", Record(Pointer(afterQuestion), DnsTypeCNAME, 1, Pointer(12))},
        {"pointer forward", Record(Pointer(afterQuestion + 2), DnsTypeCNAME, 1, Pointer(12)) + Wire("x")},
        {"loop of two", Record(Wire("a").chopped(1) + Pointer(afterQuestion + 2), DnsTypeCNAME, 1, {})},
        {"label of 64", Record(QByteArray(1, char(64)) + QByteArray(64, 'a') + '\0', DnsTypeCNAME, 1, Pointer(12))},
        {"label past the end", Record(QByteArray(1, char(60)) + "abc", DnsTypeCNAME, 1, {})},
        {"pointer cut", QByteArray(1, char(0xC0))},
        {"data past the end", Record(Pointer(12), DnsTypeCNAME, 1, Pointer(12)).chopped(1)},
        {"pointer into data past the record", Record(Pointer(12), DnsTypeCNAME, 1, QByteArray(1, char(5)) + "ab")},
    };
    for (const auto& c : cases) {
        const QByteArray m = Response(q, "example.org", DnsTypeCNAME, 1, c.records);
        EXPECT_TRUE(q.ParseAnswer(m)) << c.why; // the header and question are good
        EXPECT_TRUE(q.NameList.isEmpty()) << c.why;
        // Two outcomes are accepted: the record is not listed at all, or it is listed with slot -1
        // because nothing was stored for it.
        EXPECT_LE(q.RecordSlots.size(), 1) << c.why;
        if (!q.RecordSlots.isEmpty()) {
            EXPECT_EQ(q.RecordSlots[0], -1) << c.why;
        }
    }

    // A chain of backward pointers, each after a label, kept in the data of
    // a first record: read in full, bounded.
    QByteArray m = Response(q, "example.org", DnsTypeCNAME, 2, {});
    // The twelve added here are the first record's owner pointer (2) and fixed fields (10), not a
    // message header. The chain's data thus begins at 29 + 12 = 41, and its pointers need that
    // offset before the record is appended.
    const int chainStart = int(m.size()) + 12;
    QByteArray chain;
    int previous = 12;
    // Each link is four bytes, the label "x" and a pointer to the link before; the first points to
    // the question's name. The links sit at 41, 45 and so on up to 197, so every pointer leads
    // backwards.
    for (int i = 0; i < 40; ++i) {
        const int here = chainStart + int(chain.size());
        chain += QByteArray("\x01x") + Pointer(previous);
        previous = here;
    }
    // Type 99 has no list of its own here; its data is stepped over by length, yet later names may
    // still point into it.
    m += Record(Pointer(12), 99, 1, chain);
    // Its owner starts at the last link and runs through all forty before reaching the question,
    // so it reads as forty "x" labels and then example.org.
    m += Record(Pointer(previous), DnsTypeCNAME, 1, Pointer(12));
    ASSERT_TRUE(q.ParseAnswer(m));
    ASSERT_EQ(q.RecordNames.size(), 2);
    EXPECT_EQ(q.RecordNames[1], QByteArray(QList<QByteArray>(40, "x").join('.')) + ".example.org");
    EXPECT_EQ(q.NameList.value(0), "x.example.org");

    // A name over 255 characters is refused.
    m = Response(q, "example.org", DnsTypeCNAME, 1, {});
    // Every label is legal at 60 characters, so only the total, 5 * 61 = 305 bytes before the
    // pointer is followed, can cause the refusal. The record is then left out while the message
    // itself is accepted.
    QByteArray longName;
    for (int i = 0; i < 5; ++i)
        longName += char(60) + QByteArray(60, 'a');
    m += Record(longName + Pointer(12), DnsTypeCNAME, 1, Pointer(12));
    ASSERT_TRUE(q.ParseAnswer(m));
    EXPECT_TRUE(q.RecordNames.isEmpty());
}

TEST(AntispamDns, ReverseNames)
{
    // Only the reversed part is returned; the in-addr.arpa ending appears once QueryPTR has built
    // its question. For IPv6 the shortened zeros are written out and each hex digit becomes a
    // label. Text that is no address gives an empty name.
    EXPECT_EQ(ReverseIPv4Name("192.0.2.1"), "1.2.0.192");
    EXPECT_EQ(ReverseIPv6Name("2001:db8::1"),
              "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2");
    EXPECT_EQ(ReverseIPv6Name("not an address"), "");
}

namespace {

// A scripted UDP DNS server on 127.0.0.1: for each request it sends what
// the script makes of it, forged datagrams from a second socket first.
class ScriptedDns
{
public:
    using Script = std::function<QList<QPair<bool, QByteArray>>(const QByteArray& request)>;

    // The thread starts last, because it uses the sockets at once and the port must be known
    // before a test reads it.
    explicit ScriptedDns(Script script) : FScript(std::move(script))
    {
        FSocket = Bind();
        FForger = Bind();
        sockaddr_in a{};
        // The sockets are bound to port 0, so the port the system picked has to be asked for.
        socklen_t l = sizeof a;
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &l);
        Port = ntohs(a.sin_port);
        FThread = std::thread([this] { Serve(); });
    }
    ~ScriptedDns()
    {
        // The thread must end before its sockets are closed. If no request ever came, this waits
        // until the poll in Serve gives up.
        FThread.join();
        ::close(FSocket);
        ::close(FForger);
    }

    quint16 Port = 0;
    QByteArray LastRequest;

private:
    static int Bind()
    {
        const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return s;
    }
    // Handles a single request and then ends, so a test needs one server per query. The ten-second
    // limit keeps the destructor from waiting forever when nothing is sent.
    void Serve()
    {
        pollfd p{FSocket, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1)
            return;
        char buf[600];
        sockaddr_in from{};
        socklen_t l = sizeof from;
        const ssize_t n = ::recvfrom(FSocket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &l);
        if (n <= 0)
            return;
        LastRequest = QByteArray(buf, int(n));
        // Datagrams go out in list order. Both sockets have the same address, so a forged one
        // differs from the server's only by its source port.
        for (const auto& [forged, datagram] : FScript(LastRequest))
            ::sendto(forged ? FForger : FSocket, datagram.constData(), size_t(datagram.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), l);
    }

    Script FScript;
    int FSocket = -1;
    int FForger = -1;
    std::thread FThread;
};

} // namespace

TEST(AntispamDns, ExchangeTakesOnlyTheServersAnswer)
{
    ScriptedDns server([](const QByteArray& req) {
        // The casts matter: where char is signed, a byte above 127 would sign-extend and spoil the
        // id.
        const int id = (quint8(req[0]) << 8) | quint8(req[1]);
        const QByteArray question = req.mid(12);
        auto answer = [&](int withId, const QByteArray& q, const QByteArray& address) {
            return Header(withId, 0x8180, 1, 1) + q + Record(Pointer(12), DnsTypeA, 5, address);
        };
        // The genuine answer comes last, so every false one has to be passed over without ending
        // the wait. The forged addresses differ in their last byte, which shows in a failure which
        // of them was taken.
        return QList<QPair<bool, QByteArray>>{
            {true, answer(id, question, "\6\6\6\6")},                         // another port
            {false, answer(id ^ 0x55, question, "\6\6\6\7")},                 // another id
            {false, answer(id, Question("evil.example", DnsTypeA), "\6\6\6\x08")}, // another question
            {false, QByteArray("\0", 1)},                                      // garbage
            {false, answer(id, question, "\x0a\x09\x08\x07")},
        };
    });
    TDnsQuery q;
    q.ServerAddress = "127.0.0.1";
    q.ServerPort = server.Port;
    q.TimeOutSec = 10;
    ASSERT_TRUE(q.QueryA("host.example.org"));
    ASSERT_EQ(q.AList.size(), 1);
    EXPECT_EQ(q.AList[0], (TDnsIPv4{10, 9, 8, 7}));
    EXPECT_EQ(q.AnswerId, q.QueryId);
}

TEST(AntispamDns, PtrQueryAsksForTheReverseName)
{
    ScriptedDns server([](const QByteArray& req) {
        // Returns the question as received with code 3, so QuestionName below shows the name that
        // was really asked for.
        return QList<QPair<bool, QByteArray>>{
            {false, Header((quint8(req[0]) << 8) | quint8(req[1]), 0x8183, 1, 0) + req.mid(12)}};
    });
    TDnsQuery q;
    q.ServerAddress = "127.0.0.1";
    q.ServerPort = server.Port;
    // True means that a valid answer came, not that the name exists; that is left to ResponseCode.
    ASSERT_TRUE(q.QueryPTR("192.0.2.1"));
    EXPECT_EQ(q.QuestionName, "1.2.0.192.in-addr.arpa");
    EXPECT_EQ(q.ResponseCode, 3);
}

TEST(AntispamDns, TimeOutAndBadServers)
{
    // The server reads the request and never answers; the tick clock runs
    // two seconds a reading, so the wait ends without real waiting.
    ScriptedDns silent([](const QByteArray&) { return QList<QPair<bool, QByteArray>>{}; });
    qint64 now = 0;
    // The first readings are 2000, 4000 and 6000, so by the third 4000 ms have passed, more than
    // the 3 seconds allowed.
    SetTickClock([&] { return now += 2000; });
    TDnsQuery q;
    q.ServerAddress = "127.0.0.1";
    q.ServerPort = silent.Port;
    q.TimeOutSec = 3;
    // EXPECT rather than ASSERT, so that a failure still reaches the reset of the clock below.
    EXPECT_FALSE(q.QueryA("example.org"));
    EXPECT_EQ(q.AnswerLength, -1);
    // The clock refers to the local `now`, so it has to be removed before this test returns or
    // later readings would use a dead variable.
    SetTickClock({});

    TDnsQuery none;
    // An unspecified address and a text that is no address both make the query fail.
    none.ServerAddress = "0.0.0.0";
    EXPECT_FALSE(none.QueryA("example.org"));
    none.ServerAddress = "not-an-address";
    EXPECT_FALSE(none.QueryA("example.org"));
}
