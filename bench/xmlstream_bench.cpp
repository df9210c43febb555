// Throughput of the XMPP stream parser on a generated stream of about 50 MB,
// read in 4 KiB network chunks the way the session's reader reads: bytes are
// collected until the buffer ends in a complete stanza, then decoded and
// parsed into element trees. The same bytes go through libexpat with no-op
// handlers as the yardstick; the ratio is printed at the end.

#include "core/xmlstream.h"

#include <QStringDecoder>

#include <benchmark/benchmark.h>

#ifdef ZIRK_HAVE_EXPAT
#include <expat.h>
#endif

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr qsizetype ChunkSize = 4096;
constexpr qsizetype TargetSize = qsizetype(52) << 20;

class TRandom
{
public:
    explicit TRandom(uint64_t seed) : m_s(seed) {}
    uint64_t Next()
    {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 7;
        m_s ^= m_s << 17;
        return m_s;
    }
    int Below(int n) { return int(Next() % uint64_t(n)); }

private:
    uint64_t m_s;
};

const char* const Words[] = {"hello", "the", "meeting", "is", "at", "noon", "see", "you", "there",
                             "caf\xC3\xA9", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "ok",
                             "&amp;", "&lt;3", "tomorrow", "lunch", "build", "passed", "thanks"};
const char* const Users[] = {"alice", "bob", "carol", "dave", "erin", "frank", "grace", "heidi"};

QByteArray Sentence(TRandom& r, int words)
{
    QByteArray s;
    for (int i = 0; i < words; ++i) {
        if (i)
            s += ' ';
        s += Words[r.Below(int(std::size(Words)))];
    }
    return s;
}

QByteArray Jid(TRandom& r, bool resource)
{
    QByteArray j = QByteArray(Users[r.Below(int(std::size(Users)))]) + "@example.org";
    if (resource)
        j += "/res" + QByteArray::number(r.Below(5));
    return j;
}

QByteArray Hex(TRandom& r, int bytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray h;
    for (int i = 0; i < bytes * 2; ++i)
        h += digits[r.Below(16)];
    return h;
}

QByteArray Message(TRandom& r, int id)
{
    const QByteArray text = Sentence(r, 3 + r.Below(25));
    return "<message from='" + Jid(r, true) + "' to='bob@example.org/desk' type='chat' id='m"
           + QByteArray::number(id) + "'><body>" + text
           + "</body><html xmlns='http://jabber.org/protocol/xhtml-im'><body "
             "xmlns='http://www.w3.org/1999/xhtml'><p>"
           + Sentence(r, 2) + " <strong>" + Sentence(r, 2) + "</strong> <span style='color: #c00000'>"
           + text + "</span></p></body></html><active xmlns='http://jabber.org/protocol/chatstates'/>"
                    "</message>";
}

QByteArray Presence(TRandom& r)
{
    static const char* const shows[] = {"away", "chat", "dnd", "xa"};
    return "<presence from='" + Jid(r, true) + "' to='bob@example.org/desk'><show>"
           + shows[r.Below(4)] + "</show><status>" + Sentence(r, 4) + "</status><priority>"
           + QByteArray::number(r.Below(10))
           + "</priority><c xmlns='http://jabber.org/protocol/caps' hash='sha-1' "
             "node='http://example.org/client' ver='QgayPKawpkPSDYmwT/WM94uAlu0='/>"
             "<x xmlns='vcard-temp:x:update'><photo>"
           + Hex(r, 20) + "</photo></x></presence>";
}

QByteArray RosterPush(TRandom& r, int id)
{
    static const char* const subs[] = {"both", "to", "from", "none"};
    return "<iq type='set' id='push" + QByteArray::number(id)
           + "' to='bob@example.org/desk'><query xmlns='jabber:iq:roster'><item jid='" + Jid(r, false)
           + "' name='" + Users[r.Below(8)] + "' subscription='" + subs[r.Below(4)] + "'><group>Friends</group>"
           + "<group>Work</group></item></query></iq>";
}

QByteArray VCard(TRandom& r, int id)
{
    QByteArray photo;
    const int size = 150000 + r.Below(100000);
    QByteArray raw;
    raw.reserve(size);
    for (int i = 0; i < size; ++i)
        raw += char(r.Next());
    const QByteArray b64 = raw.toBase64();
    for (qsizetype i = 0; i < b64.size(); i += 76)
        photo += b64.mid(i, 76) + "\n";
    return "<iq type='result' from='" + Jid(r, false) + "' id='v" + QByteArray::number(id)
           + "'><vCard xmlns='vcard-temp'><FN>" + Sentence(r, 2) + "</FN><N><FAMILY>Doe</FAMILY><GIVEN>"
           + Users[r.Below(8)]
           + "</GIVEN></N><NICKNAME>nick</NICKNAME><EMAIL><INTERNET/><USERID>a@example.org</USERID></EMAIL>"
             "<PHOTO><TYPE>image/jpeg</TYPE><BINVAL>"
           + photo + "</BINVAL></PHOTO></vCard></iq>";
}

const QByteArray& StreamData()
{
    static const QByteArray data = [] {
        TRandom r(0x2545F4914F6CDD1DULL);
        QByteArray s = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
                       "xmlns:stream='http://etherx.jabber.org/streams' id='bench1' from='example.org' "
                       "version='1.0'>";
        s.reserve(TargetSize + (1 << 20));
        int id = 0;
        while (s.size() < TargetSize) {
            const int kind = r.Below(10000);
            if (kind < 6000)
                s += Message(r, ++id);
            else if (kind < 9000)
                s += Presence(r);
            else if (kind < 9999)
                s += RosterPush(r, ++id);
            else
                s += VCard(r, ++id);
        }
        return s;
    }();
    return data;
}

// The reader's test: the buffer ends a stanza or holds the stream header.
bool IsBalancedEmptyTag(const QByteArray& b)
{
    bool dq = false, sq = false;
    for (qsizetype i = b.size() - 1; i >= 0; --i) {
        const char c = b[i];
        if (c == '"' && !sq)
            dq = !dq;
        else if (c == '\'' && !dq)
            sq = !sq;
        else if (c == '<' && !dq && !sq) {
            const qsizetype rest = b.size() - (i + 1);
            const QByteArray tail = QByteArray::fromRawData(b.constData() + i, b.size() - i);
            return (rest > 3 && tail.startsWith("<iq")) || (rest > 8 && tail.startsWith("<message"))
                   || (rest > 9 && tail.startsWith("<presence"));
        }
    }
    return false;
}

bool EndsWith(const QByteArray& b, const char* tail, qsizetype n)
{
    return b.size() >= n && std::memcmp(b.constData() + b.size() - n, tail, size_t(n)) == 0;
}

bool BufferComplete(const QByteArray& b)
{
    const qsizetype l = b.size();
    if (l == 0 || b[l - 1] != '>')
        return false;
    if (EndsWith(b, "</iq>", 5))
        return true;
    if (EndsWith(b, "</message>", 10))
        return true;
    if (EndsWith(b, "</presence>", 11))
        return true;
    if (l >= 2 && b.endsWith('>') && (b.startsWith("<?xml") || b.startsWith("<stream:stream")))
        return true;
    if (l >= 2 && b.endsWith('>') && b.startsWith("<stream:error"))
        return true;
    return l >= 2 && b.endsWith("/>") && IsBalancedEmptyTag(b);
}

// Elements in the data, counted once with the parser itself.
int64_t CountElements(const QByteArray& data)
{
    TXmlParser p;
    const QString text = QString::fromUtf8(data);
    p.SetBuffer(text);
    int64_t n = 0;
    while (p.Scan())
        n += p.CurPartType() == TPartType::StartTag || p.CurPartType() == TPartType::EmptyTag;
    return n;
}

int64_t ElementCount()
{
    static const int64_t n = CountElements(StreamData());
    return n;
}

void SetCounters(benchmark::State& state, int64_t stanzas)
{
    const auto bytes = double(StreamData().size());
    state.SetBytesProcessed(int64_t(state.iterations()) * StreamData().size());
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["elements/s"] =
        benchmark::Counter(double(ElementCount()), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stanzas"] = double(stanzas);
}

void BM_ZirkStream(benchmark::State& state)
{
    const QByteArray& data = StreamData();
    ElementCount();
    int64_t stanzas = 0;
    int64_t parses = 0;
    // The reader keeps its buffers from read to read for the connection's life.
    QByteArray buffer;
    QString text;
    for (auto _ : state) {
        TXMLStream stream;
        stream.OnTag = [&stanzas](TXMLStream*, std::unique_ptr<TXMLTag>&) { ++stanzas; };
        stanzas = 0;
        parses = 0;
        for (qsizetype at = 0; at < data.size(); at += ChunkSize) {
            buffer.append(data.constData() + at, std::min(ChunkSize, data.size() - at));
            if (BufferComplete(buffer)) {
                text.resize(buffer.size());
                QStringDecoder decoder(QStringDecoder::Utf8);
                QChar* end = decoder.appendToBuffer(text.data(), buffer);
                text.truncate(end - text.constData());
                stream.Parse(text);
                buffer.resize(0);
                ++parses;
            }
        }
        benchmark::DoNotOptimize(stream.Root());
    }
    SetCounters(state, stanzas);
    state.counters["parses"] = double(parses);
}
BENCHMARK(BM_ZirkStream)->Unit(benchmark::kMillisecond);

#ifdef ZIRK_HAVE_EXPAT
void XMLCALL NoStart(void* count, const XML_Char*, const XML_Char**)
{
    ++*static_cast<int64_t*>(count);
}
void XMLCALL NoEnd(void*, const XML_Char*) {}
void XMLCALL NoText(void*, const XML_Char*, int) {}

void BM_Expat(benchmark::State& state)
{
    const QByteArray& data = StreamData();
    ElementCount();
    int64_t elements = 0;
    for (auto _ : state) {
        XML_Parser p = XML_ParserCreate(nullptr);
        elements = 0;
        XML_SetUserData(p, &elements);
        XML_SetElementHandler(p, NoStart, NoEnd);
        XML_SetCharacterDataHandler(p, NoText);
        for (qsizetype at = 0; at < data.size(); at += ChunkSize) {
            const int len = int(std::min(ChunkSize, data.size() - at));
            if (XML_Parse(p, data.constData() + at, len, XML_FALSE) != XML_STATUS_OK) {
                state.SkipWithError(XML_ErrorString(XML_GetErrorCode(p)));
                break;
            }
        }
        XML_ParserFree(p);
    }
    SetCounters(state, 0);
    state.counters["elements"] = double(elements);
}
BENCHMARK(BM_Expat)->Unit(benchmark::kMillisecond);
#endif

// Keeps the median MB/s of each benchmark for the closing line (the median
// of the repetitions, as other work on the machine makes single runs noisy).
class TRatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto it = run.counters.find("MB/s");
            if (it == run.counters.end())
                continue;
            if (run.run_type == Run::RT_Aggregate ? run.aggregate_name == "median" : !Speeds.count(run.run_name.function_name))
                Speeds[run.run_name.function_name] = it->second.value;
        }
    }
    std::map<std::string, double> Speeds;
};

} // namespace

int main(int argc, char** argv)
{
    // Five repetitions of at least a second each unless told otherwise.
    std::vector<char*> args(argv, argv + argc);
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i) {
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        }
        return false;
    };
    static char repetitions[] = "--benchmark_repetitions=5";
    static char minTime[] = "--benchmark_min_time=1";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!given("--benchmark_repetitions")) {
        args.push_back(repetitions);
        args.push_back(aggregates);
    }
    if (!given("--benchmark_min_time"))
        args.push_back(minTime);
    argc = int(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("stream: %.1f MB, %lld elements\n", double(StreamData().size()) / 1e6,
                static_cast<long long>(ElementCount()));
    TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto ours = reporter.Speeds.find("BM_ZirkStream");
    const auto expat = reporter.Speeds.find("BM_Expat");
    if (ours != reporter.Speeds.end() && expat != reporter.Speeds.end() && expat->second > 0)
        std::printf("ZIRK stream %.1f MB/s, expat %.1f MB/s: ratio %.2fx\n", ours->second, expat->second,
                    ours->second / expat->second);
    return 0;
}
