#pragma once
// A small DNS client: one standard query over UDP to a configured server,
// the answer section parsed into per-type lists.
//
// Each query takes a random id; an answer is taken only from the server's
// address and port, with the query's id and the question asked echoed back.
// Anything else that arrives is ignored until the time-out. Names are read
// with every jump and length checked against the received bytes.

#include <QByteArray>
#include <QList>

#include <netinet/in.h>

#include <array>
#include <cstdint>

namespace antispam {

enum : int {
    DnsTypeA = 1,
    DnsTypeNS = 2,
    DnsTypeMD = 3,
    DnsTypeMF = 4,
    DnsTypeCNAME = 5,
    DnsTypeSOA = 6,
    DnsTypePTR = 12,
    DnsTypeHINFO = 13,
    DnsTypeMX = 15,
    DnsTypeTXT = 16,
    DnsTypeAAAA = 28,
    DnsClassIN = 1,
};

// Values kept per list: 51 for A, MX and AAAA, 11 for all other types
// together; records beyond that get slot -1.
inline constexpr int DnsMaxAddresses = 51;
inline constexpr int DnsMaxNames = 11;
// Messages are read and sent up to this size (longer datagrams are cut).
inline constexpr int DnsMaxMessage = 512;

using TDnsIPv4 = std::array<std::uint8_t, 4>;
using TDnsIPv6 = std::array<std::uint8_t, 16>;

struct TDnsMX
{
    std::uint16_t Preference = 0;
    QByteArray Exchange;
};

class TDnsQuery
{
public:
    TDnsQuery() = default;
    virtual ~TDnsQuery();
    TDnsQuery(const TDnsQuery&) = delete;
    TDnsQuery& operator=(const TDnsQuery&) = delete;

    // The server: a host name (looked up before each query) or, when that is
    // empty, a dotted IPv4 address.
    QByteArray ServerName;
    QByteArray ServerAddress;
    std::uint16_t ServerPort = 53;
    int TimeOutSec = 20; // 1 to 3599

    std::uint16_t QueryId = 0; // id of the last query
    QByteArray Request;
    QByteArray Answer;
    int AnswerLength = -1;

    int AnswerId = 0;
    int OpCode = 0;
    int ResponseCode = 0;
    bool Authoritative = false;
    bool Truncated = false;
    bool RecursionAvailable = false;
    int QuestionCount = 0;
    int AnswerCount = 0;
    int AuthorityCount = 0;
    int AdditionalCount = 0;
    QByteArray QuestionName;
    int QuestionType = 0;
    int QuestionClass = 0;

    // One entry per answer record read.
    QList<QByteArray> RecordNames;
    QList<int> RecordTypes;
    QList<int> RecordClasses;
    QList<std::uint32_t> RecordTtls;
    QList<int> RecordSlots;

    QList<TDnsIPv4> AList;
    QList<TDnsMX> MXList;
    QList<TDnsIPv6> AAAAList;
    QList<QByteArray> NameList; // PTR, CNAME, NS … names; the first string of TXT

    virtual void BuildHeader(QByteArray& buffer, std::uint16_t id, int opCode, bool recursionDesired,
                             int questionCount, int answerCount, int authorityCount,
                             int additionalCount);
    // Appends the question; the bytes written, 0 for a name that cannot be
    // sent (a label empty or over 63 bytes, the whole over 255).
    virtual int BuildQuestion(QByteArray& buffer, const QByteArray& name, int type, int cls);
    // Sends Request on the connected socket and waits for its answer.
    virtual bool Exchange();
    virtual bool QueryMX(const QByteArray& name);
    virtual bool QueryA(const QByteArray& name);
    virtual bool QueryAAAA(const QByteArray& name);
    virtual bool QueryPTR(const QByteArray& address);
    virtual bool QueryCNAME(const QByteArray& name);
    virtual bool QueryNS(const QByteArray& name);
    virtual bool QueryMD(const QByteArray& name);
    virtual bool QueryMF(const QByteArray& name);
    virtual bool QuerySOA(const QByteArray& name);
    virtual bool QueryHINFO(const QByteArray& name);
    virtual bool QueryTXT(const QByteArray& name);

    TDnsIPv6 GetAaaa(int index) const;
    const QByteArray& AnswerBuffer() const { return Answer; }
    void ClearResults();

    // Builds Request for one question with a new random id; false for a
    // name that cannot be sent.
    bool PrepareQuery(const QByteArray& name, int type);
    // Takes a received message as the answer to the prepared query. False,
    // with every field as it was, when it is not that answer (too short, no
    // response bit, another id, another question).
    bool ParseAnswer(const QByteArray& message);

private:
    bool Query(const QByteArray& name, int type);
    bool Execute();

    int FSocket = -1;
    sockaddr_in FServer{};
    QByteArray FAskedName;
    int FAskedType = 0;
};

QByteArray ReverseIPv4Name(const QByteArray& text);
// Empty for a text that is not an IPv6 address.
QByteArray ReverseIPv6Name(const QByteArray& text);

} // namespace antispam
