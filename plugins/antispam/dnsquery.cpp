/*
 * Sends one DNS question over UDP and turns the answer section into lists. A query first builds
 * Request and remembers its id, name and type; then Execute opens a socket for that one exchange,
 * and Exchange hands incoming datagrams to ParseAnswer until one fits or time runs out. A true
 * result means only that the server answered, so callers still look at ResponseCode and the lists.
 * Socket and results are members, so one object serves one query at a time.
 */
#include "plugins/antispam/dnsquery.h"

#include "plugins/antispam/textutil.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace antispam {

namespace {

constexpr int kMaxJumps = 64;
constexpr int kMaxNameText = 255;

// Network order, high byte first: bytes 01 02 give 258. There is no bounds check, so the caller
// must know that p + 1 lies inside the message.
std::uint16_t Get16(const QByteArray& m, qsizetype p)
{
    return std::uint16_t((std::uint8_t(m[p]) << 8) | std::uint8_t(m[p + 1]));
}

std::uint32_t Get32(const QByteArray& m, qsizetype p)
{
    return (std::uint32_t(Get16(m, p)) << 16) | Get16(m, p + 2);
}

void Put16(QByteArray& m, std::uint16_t v)
{
    m += char(v >> 8);
    m += char(v & 0xFF);
}

// Reads a domain name at pos. A compression pointer must point before the
// labels that led to it, so every jump goes backwards and the walk ends;
// labels of 64 to 191 bytes and anything past the message are refused. On
// success pos is after the name as it stands at pos (after the zero byte or
// the first pointer).
bool ReadName(const QByteArray& m, qsizetype& pos, QByteArray& name)
{
    name.clear();
    qsizetype p = pos;
    qsizetype floor = pos; // a pointer must point below this
    bool jumped = false;
    int jumps = 0;
    const qsizetype n = m.size();
    for (;;) {
        if (p < 0 || p >= n)
            return false;
        const int len = std::uint8_t(m[p]);
        if (len == 0) {
            if (!jumped)
                pos = p + 1;
            return true;
        }
        if (len >= 192) {
            if (p + 1 >= n)
                return false;
            // The low 14 bits are an offset from the start of the message: bytes C0 0C lead to 12,
            // right behind the header.
            const qsizetype target = ((len & 63) << 8) | std::uint8_t(m[p + 1]);
            // The name ends in place at its first pointer, so pos is set once and later jumps
            // leave it alone. It may already have moved when false comes back.
            if (!jumped)
                pos = p + 2;
            jumped = true;
            if (target >= floor || ++jumps > kMaxJumps)
                return false;
            floor = target;
            p = target;
            continue;
        }
        if (len >= 64 || p + 1 + len > n)
            return false;
        if (!name.isEmpty())
            name += '.';
        name += m.mid(p + 1, len);
        if (name.size() > kMaxNameText)
            return false;
        p += 1 + len;
    }
}

// Case and one closing dot do not count, as DNS names compare without case.
bool SameName(const QByteArray& a, const QByteArray& b)
{
    auto strip = [](QByteArray s) {
        if (s.endsWith('.'))
            s.chop(1);
        return s.toLower();
    };
    return strip(a) == strip(b);
}

} // namespace

TDnsQuery::~TDnsQuery()
{
    ClearResults();
    if (FSocket >= 0)
        ::close(FSocket);
}

void TDnsQuery::BuildHeader(QByteArray& buffer, std::uint16_t id, int opCode, bool recursionDesired,
                            int questionCount, int answerCount, int authorityCount,
                            int additionalCount)
{
    buffer.clear();
    Put16(buffer, id);
    Put16(buffer, std::uint16_t(((opCode & 15) << 11) | (recursionDesired ? 1 << 8 : 0)));
    Put16(buffer, std::uint16_t(questionCount));
    Put16(buffer, std::uint16_t(answerCount));
    Put16(buffer, std::uint16_t(authorityCount));
    Put16(buffer, std::uint16_t(additionalCount));
}

int TDnsQuery::BuildQuestion(QByteArray& buffer, const QByteArray& name, int type, int cls)
{
    // The question is put together apart, so a refused name leaves buffer as it was. "ab.cde"
    // becomes 2 a b 3 c d e 0, which is 8 bytes, 12 with type and class. An empty name is the
    // root, a single zero byte.
    QByteArray wire;
    QByteArray n = name;
    if (n.endsWith('.'))
        n.chop(1);
    if (!n.isEmpty()) {
        for (const QByteArray& label : n.split('.')) {
            if (label.isEmpty() || label.size() > 63)
                return 0;
            wire += char(label.size());
            wire += label;
        }
    }
    wire += '\0';
    if (wire.size() > 255)
        return 0;
    Put16(wire, std::uint16_t(type));
    Put16(wire, std::uint16_t(cls));
    buffer += wire;
    return int(wire.size());
}

bool TDnsQuery::PrepareQuery(const QByteArray& name, int type)
{
    // Ids are drawn from the system's random source, never counted.
    const std::uint16_t id = std::uint16_t(QRandomGenerator::system()->generate() & 0xFFFF);
    QByteArray request;
    BuildHeader(request, id, 0, true, 1, 0, 0, 0);
    if (BuildQuestion(request, name, type, DnsClassIN) == 0)
        return false;
    // Members change only once the question is known to be sendable. ParseAnswer compares replies
    // with these values.
    QueryId = id;
    Request = request;
    FAskedName = name;
    FAskedType = type;
    return true;
}

bool TDnsQuery::ParseAnswer(const QByteArray& received)
{
    const QByteArray m = received.left(DnsMaxMessage);
    if (m.size() < 12)
        return false;
    const std::uint16_t flags = Get16(m, 2);
    // The top bit marks a response; without this test a query sent back unchanged would pass.
    if (!(flags & 0x8000) || Get16(m, 0) != QueryId)
        return false;
    // Exactly the one question asked, echoed back.
    if (Get16(m, 4) != 1)
        return false;
    qsizetype pos = 12;
    QByteArray qname;
    if (!ReadName(m, pos, qname) || pos + 4 > m.size())
        return false;
    const int qtype = Get16(m, pos);
    const int qclass = Get16(m, pos + 2);
    pos += 4;
    if (!SameName(qname, FAskedName) || qtype != FAskedType || qclass != DnsClassIN)
        return false;

    Answer = m;
    AnswerLength = int(m.size());
    AnswerId = Get16(m, 0);
    OpCode = (flags >> 11) & 15;
    ResponseCode = flags & 15;
    Authoritative = flags & (1 << 10);
    Truncated = flags & (1 << 9);
    RecursionAvailable = flags & (1 << 7);
    QuestionCount = Get16(m, 4);
    AnswerCount = Get16(m, 6);
    AuthorityCount = Get16(m, 8);
    AdditionalCount = Get16(m, 10);
    QuestionName = qname;
    QuestionType = qtype;
    QuestionClass = qclass;
    if (AnswerCount == 0)
        return true;

    ClearResults();
    int others = 0;
    // A record that runs past the message ends the reading; what was read
    // before it stays.
    for (int i = 0; i < AnswerCount; ++i) {
        QByteArray owner;
        // Behind the owner name stand 10 fixed bytes: type 2, class 2, time to live 4, data length
        // 2.
        if (!ReadName(m, pos, owner) || pos + 10 > m.size())
            break;
        const int type = Get16(m, pos);
        const int cls = Get16(m, pos + 2);
        const std::uint32_t ttl = Get32(m, pos + 4);
        const int length = Get16(m, pos + 8);
        const qsizetype data = pos + 10;
        const qsizetype end = data + length;
        if (end > m.size())
            break;
        // Index of the value in the list for its type, or -1 when it was not kept. An alias
        // followed by an address gives slots 0 and 0, the first into NameList, the second into
        // AList.
        int slot = -1;
        switch (type) {
        case DnsTypeA:
            if (length >= 4 && AList.size() < DnsMaxAddresses) {
                TDnsIPv4 a;
                std::memcpy(a.data(), m.constData() + data, 4);
                slot = int(AList.size());
                AList.append(a);
            }
            break;
        case DnsTypeAAAA:
            if (length >= 16 && AAAAList.size() < DnsMaxAddresses) {
                TDnsIPv6 a;
                std::memcpy(a.data(), m.constData() + data, 16);
                slot = int(AAAAList.size());
                AAAAList.append(a);
            }
            break;
        case DnsTypeMX: {
            qsizetype p = data + 2;
            QByteArray host;
            // The name is read against the whole message, as a pointer may lead out of the record,
            // while p <= end keeps its part in place within. Length 3 is the preference and at
            // least one byte of name.
            if (length >= 3 && MXList.size() < DnsMaxAddresses && ReadName(m, p, host) && p <= end) {
                slot = int(MXList.size());
                MXList.append({Get16(m, data), host});
            }
            break;
        }
        case DnsTypeTXT:
            if (length >= 1 && others < DnsMaxNames) {
                const int len = std::uint8_t(m[data]);
                if (data + 1 + len <= end) {
                    slot = int(NameList.size());
                    NameList.append(m.mid(data + 1, len));
                    ++others;
                }
            }
            break;
        default: {
            // Types without a case of their own are read as a name at the start of the data; of an
            // SOA record that is the first name alone. Empty data gives no slot, as even the root
            // name takes one byte.
            qsizetype p = data;
            QByteArray host;
            if (others < DnsMaxNames && ReadName(m, p, host) && p <= end) {
                slot = int(NameList.size());
                NameList.append(host);
                ++others;
            }
            break;
        }
        }
        // Added for each record read, kept or not, so these five lists stay in step and share one
        // index.
        RecordNames.append(owner);
        RecordTypes.append(type);
        RecordClasses.append(cls);
        RecordTtls.append(ttl);
        RecordSlots.append(slot);
        pos = end;
    }
    return true;
}

bool TDnsQuery::Exchange()
{
    if (FSocket < 0)
        return false;
    const int seconds = qBound(1, TimeOutSec, 3599);
    qint64 deadline = 0;
    SetDeadline(qint64(seconds) * 1000, deadline);

    // Sent once and not repeated, so a lost datagram ends in the time-out.
    if (::send(FSocket, Request.constData(), size_t(Request.size()), MSG_NOSIGNAL) != Request.size())
        return false;

    char buffer[DnsMaxMessage];
    while (!DeadlinePassed(deadline)) {
        pollfd pfd{FSocket, POLLIN, 0};
        // At least 1, since the deadline may pass after the loop's test and poll waits without end
        // on a negative time.
        const qint64 left = qMax<qint64>(1, deadline - TickNow());
        const int ready = ::poll(&pfd, 1, int(qMin<qint64>(left, 1000)));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        // poll can announce a datagram that the system then drops; a read that does not block
        // turns that into EAGAIN instead of a hang.
        const ssize_t got = ::recvfrom(FSocket, buffer, sizeof buffer, MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false; // an ICMP error (nobody listening) ends the wait
        }
        // Only the server's address and port count.
        if (fromLength != sizeof from || from.sin_family != AF_INET ||
            from.sin_addr.s_addr != FServer.sin_addr.s_addr || from.sin_port != FServer.sin_port)
            continue;
        if (ParseAnswer(QByteArray(buffer, int(got))))
            return true;
    }
    return false;
}

bool TDnsQuery::Execute()
{
    // Stays -1 unless this run gets its answer; the other answer fields keep their old values
    // until ParseAnswer accepts a message.
    AnswerLength = -1;
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(ServerPort);
    if (!ServerName.isEmpty()) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(ServerName.constData(), nullptr, &hints, &list) != 0 || !list)
            return false;
        server.sin_addr = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
        freeaddrinfo(list);
    } else if (inet_pton(AF_INET, ServerAddress.constData(), &server.sin_addr) != 1) {
        return false;
    }
    // inet_pton takes the all-zero address, and on Linux connecting to it would reach this
    // computer itself.
    if (server.sin_addr.s_addr == 0 || ServerPort == 0)
        return false;

    FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FSocket < 0)
        return false;
    FServer = server;
    bool ok = false;
    // Connecting a UDP socket sends nothing; it fixes the peer for send and lets a refused port
    // show up as an error in recvfrom.
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0)
        ok = Exchange();
    ::close(FSocket);
    // Reset, or the destructor would close a number that may belong to another file by then.
    FSocket = -1;
    return ok;
}

bool TDnsQuery::Query(const QByteArray& name, int type)
{
    return PrepareQuery(name, type) && Execute();
}

bool TDnsQuery::QueryMX(const QByteArray& name) { return Query(name, DnsTypeMX); }
bool TDnsQuery::QueryA(const QByteArray& name) { return Query(name, DnsTypeA); }
bool TDnsQuery::QueryAAAA(const QByteArray& name) { return Query(name, DnsTypeAAAA); }
bool TDnsQuery::QueryCNAME(const QByteArray& name) { return Query(name, DnsTypeCNAME); }
bool TDnsQuery::QueryNS(const QByteArray& name) { return Query(name, DnsTypeNS); }
bool TDnsQuery::QueryMD(const QByteArray& name) { return Query(name, DnsTypeMD); }
bool TDnsQuery::QueryMF(const QByteArray& name) { return Query(name, DnsTypeMF); }
bool TDnsQuery::QuerySOA(const QByteArray& name) { return Query(name, DnsTypeSOA); }
bool TDnsQuery::QueryHINFO(const QByteArray& name) { return Query(name, DnsTypeHINFO); }
bool TDnsQuery::QueryTXT(const QByteArray& name) { return Query(name, DnsTypeTXT); }

bool TDnsQuery::QueryPTR(const QByteArray& address)
{
    // a.b.c.d asks for d.c.b.a.in-addr.arpa. A bad IPv6 text comes back empty, which leaves a name
    // with a leading dot, and BuildQuestion refuses its empty first label.
    const QByteArray name = address.contains(':') ? ReverseIPv6Name(address) + ".ip6.arpa"
                                                  : ReverseIPv4Name(address) + ".in-addr.arpa";
    return Query(name, DnsTypePTR);
}

TDnsIPv6 TDnsQuery::GetAaaa(int index) const
{
    // Out of range gives the all-zero address, which a record could hold too; compare index with
    // the size of AAAAList to tell them apart.
    if (index < 0 || index >= AAAAList.size())
        return {};
    return AAAAList[index];
}

// The lists are cleared together, because RecordSlots holds indices into the value lists.
void TDnsQuery::ClearResults()
{
    RecordNames.clear();
    RecordTypes.clear();
    RecordClasses.clear();
    RecordTtls.clear();
    RecordSlots.clear();
    AList.clear();
    MXList.clear();
    AAAAList.clear();
    NameList.clear();
}

QByteArray ReverseIPv4Name(const QByteArray& text)
{
    QList<QByteArray> parts = text.split('.');
    std::reverse(parts.begin(), parts.end());
    return parts.join('.');
}

QByteArray ReverseIPv6Name(const QByteArray& text)
{
    unsigned char a[16];
    if (inet_pton(AF_INET6, text.constData(), a) != 1)
        return {};
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    // Last byte first, and within a byte the low half first: 0x2f gives "f.2". Sixteen bytes make
    // 32 digits.
    for (int i = 15; i >= 0; --i) {
        if (!out.isEmpty())
            out += '.';
        out += hex[a[i] & 15];
        out += '.';
        out += hex[a[i] >> 4];
    }
    return out;
}

} // namespace antispam
