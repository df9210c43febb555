// The resolver against dnsmasq on loopback (tests/peers/start-dnsmasq.sh
// lists its records).
#include "integration/peers.h"
#include "plugins/antispam/dnsquery.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace antispam;
using zirk::test::Peer;
using zirk::test::ReadExtraPeer;

namespace {

// Sends real queries through one TDnsQuery object and checks the lists it fills from the replies.
// SetUp points it at the peer's address and port, and each test builds names below the peer's
// DOMAIN value. The object is reused between queries within a test, so the tests also show which
// results a new answer replaces and which survive.
class AntispamDnsPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPeer = ReadExtraPeer(QStringLiteral("dnsmasq"), "DOMAIN");
        ASSERT_TRUE(FPeer.Available()) << FPeer.Error.toStdString();
        Q.ServerAddress = FPeer.Host();
        Q.ServerPort = quint16(FPeer.Port());
        Q.TimeOutSec = 10;
    }
    QByteArray Name(const QByteArray& label) const { return label + '.' + FPeer.Value("DOMAIN"); }

    Peer FPeer;
    TDnsQuery Q;
};

} // namespace

TEST_F(AntispamDnsPeer, AddressRecords)
{
    ASSERT_TRUE(Q.QueryA(Name("a")));
    EXPECT_EQ(Q.ResponseCode, 0);
    EXPECT_EQ(Q.AnswerId, Q.QueryId);
    EXPECT_EQ(Q.QuestionName, Name("a"));
    ASSERT_EQ(Q.AList.size(), 1);
    EXPECT_EQ(Q.AList[0], (TDnsIPv4{192, 0, 2, 10}));

    ASSERT_TRUE(Q.QueryAAAA(Name("a")));
    ASSERT_EQ(Q.AAAAList.size(), 1);
    // The address is 2001:db8::10 in network order: bytes 0 and 1 are 0x20 and 0x01, and the last
    // byte is 0x10.
    const TDnsIPv6 v6 = Q.GetAaaa(0);
    EXPECT_EQ(v6[0], 0x20);
    EXPECT_EQ(v6[1], 0x01);
    EXPECT_EQ(v6[15], 0x10);
    EXPECT_TRUE(Q.AList.isEmpty()); // replaced by the new answer's lists
}

// The length bound at the end counts a 12-byte header and, for each of the 25 records, the name
// written out in full (its text plus a leading length byte and a final zero, hence +2) and 14
// bytes: type 2, class 2, lifetime 4, data length 2, address 4. A compressed owner name needs only
// a 2-byte pointer.
TEST_F(AntispamDnsPeer, CompressedAnswerOfManyRecords)
{
    ASSERT_TRUE(Q.QueryA(Name("many")));
    EXPECT_FALSE(Q.Truncated);
    EXPECT_EQ(Q.AnswerCount, 25);
    ASSERT_EQ(Q.AList.size(), 25);
    QSet<int> last;
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(Q.RecordNames[i], Name("many")); // every owner a pointer
        EXPECT_EQ(Q.RecordSlots[i], i);
        last.insert(Q.AList[i][3]);
    }
    // All 25 last octets differ, so no record was read twice in place of another.
    EXPECT_EQ(last.size(), 25);
    // Without compression the answer would not fit in one message.
    EXPECT_LT(Q.AnswerLength, 12 + 25 * (int(Name("many").size()) + 2 + 14));
}

TEST_F(AntispamDnsPeer, TruncatedAnswer)
{
    ASSERT_TRUE(Q.QueryA(Name("huge")));
    // A truncated answer still counts as a successful query; the caller has to look at the flag to
    // know that records are lacking.
    EXPECT_TRUE(Q.Truncated);
    EXPECT_LE(Q.AnswerLength, DnsMaxMessage);
    // Names and addresses stay paired even where the message was cut.
    EXPECT_EQ(Q.AList.size(), Q.RecordNames.size());
    EXPECT_GT(Q.AList.size(), 20);
}

TEST_F(AntispamDnsPeer, NamesOfOtherKinds)
{
    ASSERT_TRUE(Q.QueryMX(FPeer.Value("DOMAIN")));
    ASSERT_EQ(Q.MXList.size(), 2);
    // The order of MX records in an answer is not fixed, so they are looked up by preference.
    QMap<int, QByteArray> mx;
    for (const TDnsMX& e : Q.MXList)
        mx.insert(e.Preference, e.Exchange);
    EXPECT_EQ(mx.value(10), Name("mx1"));
    EXPECT_EQ(mx.value(20), Name("mx2"));

    ASSERT_TRUE(Q.QueryTXT(Name("txt")));
    EXPECT_EQ(Q.NameList, (QList<QByteArray>{"zirk test record"}));

    ASSERT_TRUE(Q.QueryCNAME(Name("alias")));
    ASSERT_FALSE(Q.NameList.isEmpty());
    EXPECT_EQ(Q.NameList[0], Name("a"));

    ASSERT_TRUE(Q.QueryPTR("192.0.2.10"));
    EXPECT_EQ(Q.QuestionName, "10.2.0.192.in-addr.arpa");
    EXPECT_EQ(Q.NameList, (QList<QByteArray>{Name("a")}));

    ASSERT_TRUE(Q.QueryPTR("2001:db8::10"));
    EXPECT_EQ(Q.NameList, (QList<QByteArray>{Name("a")}));
}

TEST_F(AntispamDnsPeer, NameError)
{
    ASSERT_TRUE(Q.QueryA(Name("a")));
    ASSERT_TRUE(Q.QueryA(Name("missing")));
    // Code 3 says that the name does not exist. The call still returns true because an answer
    // arrived, so true alone does not mean there are records.
    EXPECT_EQ(Q.ResponseCode, 3);
    EXPECT_EQ(Q.AnswerCount, 0);
    EXPECT_EQ(Q.AList.size(), 1); // the earlier results stay
}
