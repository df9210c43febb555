// Throughput of the XMPP stream reader on a generated stream of 1k, 10k and
// 100k stanzas (about 0.5, 5 and 47 MB), received in 4 KiB network chunks
// and fed to the session's reader (TStanzaReader, as core/zirs.cpp uses it
// with the protocol log off) chunk by chunk: it parses the UTF-8 bytes as
// they come and builds each stanza's element tree. The same chunks go
// through libexpat and libxml2's SAX push parser, both with no-op handlers,
// as yardsticks; pugixml, the third, builds its tree of the whole stream
// in one call (it cannot take chunks).
//
// Cold: every pass starts with new objects, as the first burst of a
// connection does. Warm: the objects of the previous pass are kept. The
// sides run in turns, round after round; each row gives the median MB/s of
// each side and the median of the per-round ratios, with their spread:
// x_<side> is the median, x_<side>_min/_q1/_q3/_max the least, quartiles
// and most of the rounds' ratios; x_<side>_cpu and its quartiles are the
// same ratios of the thread's CPU time, which waiting for a core on a busy
// machine does not swell. The heap a side holds
// above what it held before a cold pass is measured in a pass of its own,
// untimed, after every chunk and, for ours, also with each finished stanza
// in hand: zirk_heap_MB is the peak with the tree counted (it belongs to
// the consumer once handed on), zirk_own_heap_MB the peak of the reader's
// own heap, that is the same samples less the tree being built or just
// handed on (its blocks as malloc sized them).
//
//   xmlstream_bench [--sizes=1k,10k,100k] [--rounds=N] [benchmark flags]

#include "bench/benchutil.h"
#include "core/stanzareader.h"
#include "core/xmlparser.h"
#include "core/xmltag.h"

#include <benchmark/benchmark.h>

#ifdef ZIRK_HAVE_EXPAT
#include <expat.h>
#endif
#ifdef ZIRK_HAVE_LIBXML2
#include <libxml/parser.h>
#endif
#ifdef ZIRK_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zirk::bench;

constexpr qsizetype ChunkSize = 4096;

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

struct TStreamData
{
    QByteArray Bytes;
    int64_t Stanzas = 0;
    int64_t Elements = 0;
    qsizetype LargestStanza = 0;
};

// The stream header, then stanzas: six in ten messages, three presences,
// one roster push, and one in ten thousand a vCard with a photo.
const TStreamData& StreamData(int64_t stanzas)
{
    static std::map<int64_t, TStreamData> cache;
    auto found = cache.find(stanzas);
    if (found != cache.end())
        return found->second;
    TStreamData& d = cache[stanzas];
    TRandom r(0x2545F4914F6CDD1DULL);
    d.Bytes = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams' id='bench1' from='example.org' "
              "version='1.0'>";
    int id = 0;
    for (int64_t i = 0; i < stanzas; ++i) {
        const int kind = r.Below(10000);
        QByteArray stanza;
        if (kind < 6000)
            stanza = Message(r, ++id);
        else if (kind < 9000)
            stanza = Presence(r);
        else if (kind < 9999)
            stanza = RosterPush(r, ++id);
        else
            stanza = VCard(r, ++id);
        d.LargestStanza = std::max(d.LargestStanza, stanza.size());
        d.Bytes += stanza;
    }
    d.Stanzas = stanzas;
    // Elements, counted once with the parser itself.
    TXmlParser p;
    const QString text = QString::fromUtf8(d.Bytes);
    p.SetBuffer(text);
    while (p.Scan())
        d.Elements += p.CurPartType() == TPartType::StartTag || p.CurPartType() == TPartType::EmptyTag;
    return d;
}

// A parser fed the stream chunk by chunk; Feed creates what it needs when
// it has nothing (after Drop), and otherwise keeps what it has.
class TFeeder
{
public:
    virtual ~TFeeder() = default;
    virtual const char* Name() const = 0;
    virtual void Drop() = 0;
    // Feeds all of data; after each chunk calls sample, when given. Returns
    // the stanzas or elements seen, -1 on a parse error.
    virtual int64_t Feed(const QByteArray& data, const std::function<void()>& sample = {}) = 0;
};

template <class Each>
void ForEachChunk(const QByteArray& data, const std::function<void()>& sample, Each each)
{
    for (qsizetype at = 0; at < data.size(); at += ChunkSize) {
        each(data.constData() + at, std::min(ChunkSize, data.size() - at));
        if (sample)
            sample();
    }
}

// The session's reader. Its heap is sampled after each chunk and with each
// stanza's tree in hand.
class TZirkFeeder : public TFeeder
{
public:
    const char* Name() const override { return "zirk"; }
    void Drop() override { m_reader.reset(); }
    int64_t Feed(const QByteArray& data, const std::function<void()>& sample) override
    {
        if (!m_reader) {
            m_reader = std::make_unique<TStanzaReader>();
            m_reader->OnTag = [this](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) {
                ++m_stanzas;
                // The heap peaks with a whole stanza's tree in hand.
                if (m_sample) {
                    m_tree = tag.get();
                    (*m_sample)();
                    m_tree = nullptr;
                }
            };
        }
        m_stanzas = 0;
        m_sample = sample ? &sample : nullptr;
        ForEachChunk(data, sample, [this](const char* bytes, qsizetype n) {
            m_reader->Feed(QByteArrayView(bytes, n));
        });
        m_sample = nullptr;
        return m_reader->Overflow() ? -1 : m_stanzas;
    }
    // The heap of the tree in hand: the one being handed on, else the one
    // being built.
    size_t TreeInHand() const
    {
        const TXMLTag* tree = m_tree ? m_tree : m_reader ? m_reader->Building() : nullptr;
        return tree ? tree->TreeHeap() : 0;
    }

private:
    const std::function<void()>* m_sample = nullptr;
    std::unique_ptr<TStanzaReader> m_reader;
    const TXMLTag* m_tree = nullptr;
    int64_t m_stanzas = 0;
};

#ifdef ZIRK_HAVE_EXPAT
class TExpatFeeder : public TFeeder
{
public:
    ~TExpatFeeder() override { Drop(); }
    const char* Name() const override { return "expat"; }
    void Drop() override
    {
        if (m_parser)
            XML_ParserFree(m_parser);
        m_parser = nullptr;
    }
    int64_t Feed(const QByteArray& data, const std::function<void()>& sample) override
    {
        if (!m_parser)
            m_parser = XML_ParserCreate(nullptr);
        else
            XML_ParserReset(m_parser, nullptr);
        m_elements = 0;
        XML_SetUserData(m_parser, &m_elements);
        XML_SetElementHandler(m_parser, Start, End);
        XML_SetCharacterDataHandler(m_parser, Text);
        bool ok = true;
        ForEachChunk(data, sample, [&](const char* bytes, qsizetype n) {
            ok = ok && XML_Parse(m_parser, bytes, int(n), XML_FALSE) == XML_STATUS_OK;
        });
        return ok ? m_elements : -1;
    }

private:
    static void XMLCALL Start(void* count, const XML_Char*, const XML_Char**) { ++*static_cast<int64_t*>(count); }
    static void XMLCALL End(void*, const XML_Char*) {}
    static void XMLCALL Text(void*, const XML_Char*, int) {}

    XML_Parser m_parser = nullptr;
    int64_t m_elements = 0;
};
#endif

#ifdef ZIRK_HAVE_LIBXML2
class TLibxml2Feeder : public TFeeder
{
public:
    TLibxml2Feeder()
    {
        m_sax.initialized = XML_SAX2_MAGIC;
        m_sax.startElementNs = Start;
        m_sax.endElementNs = End;
        m_sax.characters = Text;
    }
    ~TLibxml2Feeder() override { Drop(); }
    const char* Name() const override { return "libxml2"; }
    void Drop() override
    {
        if (m_ctxt)
            xmlFreeParserCtxt(m_ctxt);
        m_ctxt = nullptr;
    }
    int64_t Feed(const QByteArray& data, const std::function<void()>& sample) override
    {
        m_elements = 0;
        if (!m_ctxt) {
            m_ctxt = xmlCreatePushParserCtxt(&m_sax, &m_elements, nullptr, 0, nullptr);
            xmlCtxtUseOptions(m_ctxt, XML_PARSE_NONET | XML_PARSE_HUGE);
        } else {
            xmlCtxtResetPush(m_ctxt, nullptr, 0, nullptr, nullptr);
            m_ctxt->userData = &m_elements;
        }
        bool ok = true;
        ForEachChunk(data, sample, [&](const char* bytes, qsizetype n) {
            ok = ok && xmlParseChunk(m_ctxt, bytes, int(n), 0) == 0;
        });
        return ok ? m_elements : -1;
    }

private:
    static void Start(void* count, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                      const xmlChar**)
    {
        ++*static_cast<int64_t*>(count);
    }
    static void End(void*, const xmlChar*, const xmlChar*, const xmlChar*) {}
    static void Text(void*, const xmlChar*, int) {}

    xmlSAXHandler m_sax{};
    xmlParserCtxtPtr m_ctxt = nullptr;
    int64_t m_elements = 0;
};
#endif

#ifdef ZIRK_HAVE_PUGIXML
// The whole stream at once into a document; the closing tag of the stream
// is added, since an open element is an error to it.
class TPugixmlFeeder : public TFeeder
{
public:
    const char* Name() const override { return "pugixml"; }
    void Drop() override { m_doc.reset(); }
    int64_t Feed(const QByteArray& data, const std::function<void()>& sample) override
    {
        if (m_from != data.constData() || m_closed.size() != data.size() + qsizetype(sizeof(CloseTag) - 1)) {
            m_from = data.constData();   // the benchmark's data stays put: copied once
            m_closed = data + CloseTag;
        }
        if (!m_doc)
            m_doc = std::make_unique<pugi::xml_document>();
        const pugi::xml_parse_result result =
            m_doc->load_buffer(m_closed.constData(), size_t(m_closed.size()), pugi::parse_default, pugi::encoding_utf8);
        if (sample)
            sample();
        return result ? -2 : -1;   // counted on demand, outside the timing
    }
    int64_t Elements() const
    {
        int64_t n = 0;
        struct TCount : pugi::xml_tree_walker
        {
            int64_t* N;
            bool for_each(pugi::xml_node& node) override
            {
                *N += node.type() == pugi::node_element;
                return true;
            }
        } walker;
        walker.N = &n;
        if (m_doc)
            const_cast<pugi::xml_document&>(*m_doc).traverse(walker);
        return n;
    }

private:
    static constexpr char CloseTag[] = "</stream:stream>";
    std::unique_ptr<pugi::xml_document> m_doc;
    QByteArray m_closed;
    const char* m_from = nullptr;
};
#endif

int DefaultRounds(int64_t stanzas)
{
    return stanzas <= 1000 ? 41 : 25;
}

// The q-quantile of v (0: least, 1: most), between neighbours.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

// Interleave's turns, timing each run by the clock and by the CPU time of
// the thread: on a busy machine the first counts the time the run waited
// for a core, the second does not.
std::vector<std::vector<double>> InterleaveCpu(const std::vector<TSide>& sides, int rounds,
                                               std::vector<std::vector<double>>& cpu)
{
    std::vector<std::vector<double>> seconds(sides.size());
    cpu.assign(sides.size(), {});
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + size_t(round)) % sides.size();
            if (sides[i].Prepare)
                sides[i].Prepare();
            const double cpuStart = ThreadCpuSeconds();
            const Clock::time_point start = Clock::now();
            sides[i].Run();
            seconds[i].push_back(SecondsSince(start));
            cpu[i].push_back(ThreadCpuSeconds() - cpuStart);
        }
    }
    return seconds;
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (b[i] > 0)
            r.push_back(a[i] / b[i]);
    }
    return r;
}

int RoundsOption = 0;

// One row: a size in a mode, every side in turns.
void BM_Stream(benchmark::State& state, int64_t stanzas, bool cold)
{
    const TStreamData& data = StreamData(stanzas);
    std::vector<std::unique_ptr<TFeeder>> feeders;
    feeders.push_back(std::make_unique<TZirkFeeder>());
#ifdef ZIRK_HAVE_EXPAT
    feeders.push_back(std::make_unique<TExpatFeeder>());
#endif
#ifdef ZIRK_HAVE_LIBXML2
    feeders.push_back(std::make_unique<TLibxml2Feeder>());
#endif
#ifdef ZIRK_HAVE_PUGIXML
    feeders.push_back(std::make_unique<TPugixmlFeeder>());
#endif
    const int rounds = RoundsOption > 0 ? RoundsOption : DefaultRounds(stanzas);
    std::vector<int64_t> counts(feeders.size(), 0);
    std::vector<TSide> sides;
    for (size_t i = 0; i < feeders.size(); ++i) {
        TFeeder* f = feeders[i].get();
        int64_t* count = &counts[i];
        sides.push_back({f->Name(), cold ? std::function<void()>([f] { f->Drop(); }) : std::function<void()>(),
                         [f, count, &data] { *count = f->Feed(data.Bytes); }});
        if (!cold)
            f->Feed(data.Bytes); // warm-up pass
    }
    std::vector<std::vector<double>> seconds;
    std::vector<std::vector<double>> cpu;
    for (auto _ : state) {
        seconds = InterleaveCpu(sides, rounds, cpu);
        state.SetIterationTime(Median(seconds[0]));
    }
    const double mb = double(data.Bytes.size()) / 1e6;
    if (counts[0] != data.Stanzas)
        state.SkipWithError("the reader lost stanzas");
#ifdef ZIRK_HAVE_PUGIXML
    for (size_t i = 1; i < feeders.size(); ++i) {
        if (counts[i] == -2)
            counts[i] = static_cast<TPugixmlFeeder*>(feeders[i].get())->Elements();
    }
#endif
    for (size_t i = 1; i < feeders.size(); ++i) {
        if (counts[i] != data.Elements)
            state.SkipWithError((std::string(feeders[i]->Name()) + " did not parse the stream").c_str());
    }
    // Heap above the start of a cold pass, sampled after every chunk; for
    // ours also without the tree in hand.
    for (size_t i = 0; i < feeders.size(); ++i) {
        feeders[i]->Drop();
        const size_t before = HeapInUse();
        size_t peak = before;
        size_t ownPeak = before;
        auto* zirk = i == 0 ? static_cast<TZirkFeeder*>(feeders[i].get()) : nullptr;
        feeders[i]->Feed(data.Bytes, [&] {
            const size_t now = HeapInUse();
            peak = std::max(peak, now);
            if (zirk)
                ownPeak = std::max(ownPeak, now - std::min(now, zirk->TreeInHand()));
        });
        state.counters[std::string(feeders[i]->Name()) + "_heap_MB"] = double(peak - before) / 1e6;
        if (zirk)
            state.counters["zirk_own_heap_MB"] = double(ownPeak - std::min(ownPeak, before)) / 1e6;
    }
    for (size_t i = 0; i < feeders.size(); ++i)
        state.counters[std::string(feeders[i]->Name()) + "_MB/s"] = mb / Median(seconds[i]);
    for (size_t i = 1; i < feeders.size(); ++i) {
        const std::string x = std::string("x_") + feeders[i]->Name();
        const std::vector<double> r = Ratios(seconds[i], seconds[0]);
        state.counters[x] = Quantile(r, 0.5);
        state.counters[x + "_min"] = Quantile(r, 0);
        state.counters[x + "_q1"] = Quantile(r, 0.25);
        state.counters[x + "_q3"] = Quantile(r, 0.75);
        state.counters[x + "_max"] = Quantile(r, 1);
        const std::vector<double> c = Ratios(cpu[i], cpu[0]);
        state.counters[x + "_cpu"] = Quantile(c, 0.5);
        state.counters[x + "_cpu_q1"] = Quantile(c, 0.25);
        state.counters[x + "_cpu_q3"] = Quantile(c, 0.75);
    }
    state.counters["zirk_MB/s_min"] = mb / Quantile(seconds[0], 1);
    state.counters["zirk_MB/s_max"] = mb / Quantile(seconds[0], 0);
    state.counters["stream_MB"] = mb;
    state.counters["largest_stanza_MB"] = double(data.LargestStanza) / 1e6;
    state.SetBytesProcessed(int64_t(data.Bytes.size()));
    state.SetLabel(std::to_string(rounds) + " rounds");
}

} // namespace

int main(int argc, char** argv)
{
    const TOptions options = TakeOptions(argc, argv, {1000, 10000, 100000});
    RoundsOption = options.Rounds;
    for (const int64_t size : options.Sizes) {
        for (const bool cold : {true, false}) {
            const std::string name = "Stream/" + SizeName(size) + (cold ? "/cold" : "/warm");
            benchmark::RegisterBenchmark(name.c_str(), [size, cold](benchmark::State& s) { BM_Stream(s, size, cold); })
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("x_expat, x_libxml2, x_pugixml: our speed over theirs, median of the rounds (above 1:"
                " faster); _min/_q1/_q3/_max: their spread\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
