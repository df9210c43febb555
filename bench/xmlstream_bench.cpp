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
// Two streams of the same stanzas: "bench", each start tag written as the
// mix writes it, and "varied", as different clients and servers write
// them (attributes in any order, either quote, ids all different with
// references in them, references in texts and values; see VariedStanza).
// A third, "diverse", is made by a generator of its own (diversemix.h):
// its stanzas' content varies as on a busy account, many names, values,
// ids, addresses and scripts, roster and disco lists (about 0.6, 6 and
// 60 MB).
//
//   xmlstream_bench [--sizes=1k,10k,100k] [--rounds=N] [--trees=complete,sent]
//                   [--streams=bench,varied,diverse] [benchmark flags]

#include "bench/benchutil.h"
#include "bench/diversemix.h"
#include "bench/livemix.h"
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
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace zirk::bench;

constexpr qsizetype ChunkSize = 4096;

struct TStreamData
{
    QByteArray Bytes;
    int64_t Stanzas = 0;
    int64_t Elements = 0;
    qsizetype LargestStanza = 0;
};

// The XHTML parts' namespace in the stream whose trees are complete: as
// long as the real one, so that only the names differ.
constexpr char RenamedNamespace[] = "http://example.org/ns/renamed-xhtml";
static_assert(sizeof(RenamedNamespace) == sizeof(XhtmlImNamespace));

enum class TStreamKind { Bench, Varied, Diverse };

const char* StreamName(TStreamKind kind)
{
    return kind == TStreamKind::Bench ? "Stream" : kind == TStreamKind::Varied ? "Varied" : "Diverse";
}

// The stream header, then the live mix, or the diverse one. With complete
// set, the XHTML parts are in a namespace the reader builds like any
// other, so that its trees hold every element, attribute and text of the
// stream.
const TStreamData& StreamData(int64_t stanzas, bool complete, TStreamKind kind)
{
    static std::map<std::tuple<int64_t, bool, TStreamKind>, TStreamData> cache;
    auto found = cache.find({stanzas, complete, kind});
    if (found != cache.end())
        return found->second;
    TStreamData& d = cache[{stanzas, complete, kind}];
    TRandom r(0x2545F4914F6CDD1DULL);
    TRandom variation(0x9E3779B97F4A7C15ULL);
    TDiverseMix diverse;
    d.Bytes = "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
              "xmlns:stream='http://etherx.jabber.org/streams' id='bench1' from='example.org' "
              "version='1.0'>";
    int id = 0;
    for (int64_t i = 0; i < stanzas; ++i) {
        QByteArray stanza;
        if (kind == TStreamKind::Diverse) {
            stanza = diverse.Next();
        } else {
            TStanzaKind stanzaKind;
            const QByteArray sent = NextStanza(r, id, stanzaKind);
            stanza = kind == TStreamKind::Varied ? VariedStanza(variation, sent) : sent;
        }
        d.LargestStanza = std::max(d.LargestStanza, stanza.size());
        d.Bytes += stanza;
    }
    if (complete && kind != TStreamKind::Bench)
        d.Bytes.replace(XhtmlImNamespace, RenamedNamespace);
    else if (complete)
        d.Bytes.replace(QByteArray("'") + XhtmlImNamespace + "'", QByteArray("'") + RenamedNamespace + "'");
    d.Stanzas = stanzas;
    // Elements, counted once with the parser itself.
    TXmlParser p;
    const QString text = QString::fromUtf8(d.Bytes);
    p.SetBuffer(text);
    while (p.Scan())
        d.Elements += p.CurPartType() == TPartType::StartTag || p.CurPartType() == TPartType::EmptyTag;
    return d;
}

// What a tree holds, summed over the stream: elements, attributes and text
// bytes (UTF-8, references replaced). Verbatim: the elements kept as their
// verbatim text, and what lies inside them, which is not counted above.
struct TCounts
{
    int64_t Elements = 0;
    int64_t Attributes = 0;
    int64_t TextBytes = 0;
    int64_t VerbatimRoots = 0;
    int64_t VerbatimElements = 0;   // inside them, the roots not included
    int64_t VerbatimAttributes = 0;
    int64_t VerbatimTextBytes = 0;

    bool SameTrees(const TCounts& o) const
    {
        return Elements == o.Elements && Attributes == o.Attributes && TextBytes == o.TextBytes
               && VerbatimRoots == o.VerbatimRoots;
    }
    std::string Text() const
    {
        return std::to_string(Elements) + " elements, " + std::to_string(Attributes) + " attributes, "
               + std::to_string(TextBytes) + " text bytes, " + std::to_string(VerbatimRoots) + " kept verbatim";
    }
};

void CountTree(const TXMLTag& tag, TCounts& c)
{
    ++c.Elements;
    c.Attributes += tag.AttributeCount();
    c.TextBytes += tag.TextSize();
    if (!tag.RawXml().isEmpty())
        ++c.VerbatimRoots;
    for (int i = 0; i < tag.ChildCount(); ++i)
        CountTree(*tag.Child(i), c);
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
// pugixml's blocks. Large ones (its copy of the whole stream) are above
// what malloc keeps in its heap: they are kept here once freed and handed
// out again, as the heap keeps the small ones, until ReleaseKept.
class TPugiHeap
{
public:
    static void* Allocate(size_t size)
    {
        if (size < Large)
            return std::malloc(size);
        for (auto it = s_free.begin(); it != s_free.end(); ++it) {
            if (it->second >= size) {
                void* p = it->first;
                s_live[p] = it->second;
                s_free.erase(it);
                return p;
            }
        }
        void* p = std::malloc(size);
        if (p)
            s_live[p] = size;
        return p;
    }
    static void Deallocate(void* p)
    {
        const auto it = s_live.find(p);
        if (it == s_live.end()) {
            std::free(p);
            return;
        }
        s_free.emplace_back(*it);
        s_live.erase(it);
    }
    // Gives every free page back to the system: the next blocks are
    // touched for the first time.
    static void ReleaseKept()
    {
        for (const auto& block : s_free)
            std::free(block.first);
        s_free.clear();
        malloc_trim(0);
    }

private:
    static constexpr size_t Large = size_t(1) << 20;
    static inline std::map<void*, size_t> s_live;
    static inline std::vector<std::pair<void*, size_t>> s_free;
};

// The whole stream at once into a document; the closing tag of the stream
// is added, since an open element is an error to it. Kept heap: its pages
// stay with the process from run to run, as ours and the other sides' do.
// Fresh heap: every run begins with a new document and the free pages
// given back, so that the document's pages are touched for the first time.
class TPugixmlFeeder : public TFeeder
{
public:
    explicit TPugixmlFeeder(bool fresh) : m_fresh(fresh) {}
    const char* Name() const override { return m_fresh ? "pugixml_fresh" : "pugixml_kept"; }
    void Drop() override { m_doc.reset(); }
    // Before each timed run.
    void Prepare(bool cold)
    {
        if (cold || m_fresh)
            Drop();
        if (m_fresh)
            TPugiHeap::ReleaseKept();
    }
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
    const bool m_fresh;
    std::unique_ptr<pugi::xml_document> m_doc;
    QByteArray m_closed;
    const char* m_from = nullptr;
};
#endif

// What our trees hold, read in a pass of their own.
TCounts ZirkCounts(const QByteArray& data)
{
    TCounts c;
    TStanzaReader reader;
    reader.OnStreamStart = [&c](TStanzaReader* r) { CountTree(*r->Root(), c); };
    reader.OnTag = [&c](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { CountTree(*tag, c); };
    ForEachChunk(data, {}, [&reader](const char* bytes, qsizetype n) { reader.Feed(QByteArrayView(bytes, n)); });
    return c;
}

#ifdef ZIRK_HAVE_EXPAT
// What expat's events hold; the elements our reader keeps as verbatim text
// (an "html" element in an XHTML namespace) count as elements with their
// attributes, and what lies inside them apart.
TCounts ExpatCounts(const QByteArray& data)
{
    struct TState
    {
        TCounts C;
        int Depth = 0;
        int VerbatimAt = -1;   // the depth of the verbatim element we are in
    } state;
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser,
        [](void* user, const XML_Char* name, const XML_Char** atts) {
            auto* s = static_cast<TState*>(user);
            int n = 0;
            bool xhtml = false;
            for (; atts[2 * n]; ++n) {
                xhtml |= std::strcmp(atts[2 * n], "xmlns") == 0
                         && (std::strcmp(atts[2 * n + 1], XhtmlImNamespace) == 0
                             || std::strcmp(atts[2 * n + 1], "http://www.w3.org/TR/xhtml-basic") == 0);
            }
            if (s->VerbatimAt >= 0) {
                ++s->C.VerbatimElements;
                s->C.VerbatimAttributes += n;
            } else {
                ++s->C.Elements;
                s->C.Attributes += n;
                if (xhtml && std::strcmp(name, "html") == 0) {
                    ++s->C.VerbatimRoots;
                    s->VerbatimAt = s->Depth;
                }
            }
            ++s->Depth;
        },
        [](void* user, const XML_Char*) {
            auto* s = static_cast<TState*>(user);
            if (--s->Depth == s->VerbatimAt)
                s->VerbatimAt = -1;
        });
    XML_SetCharacterDataHandler(parser, [](void* user, const XML_Char*, int len) {
        auto* s = static_cast<TState*>(user);
        (s->VerbatimAt >= 0 ? s->C.VerbatimTextBytes : s->C.TextBytes) += len;
    });
    bool ok = true;
    ForEachChunk(data, {}, [&](const char* bytes, qsizetype n) {
        ok = ok && XML_Parse(parser, bytes, int(n), XML_FALSE) == XML_STATUS_OK;
    });
    XML_ParserFree(parser);
    if (!ok)
        state.C.Elements = -1;
    return state.C;
}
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

// The page faults of this thread so far.
int64_t ThreadFaults()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return int64_t(u.ru_minflt) + int64_t(u.ru_majflt);
}

// Interleave's turns, timing each run by the clock and by the CPU time of
// the thread: on a busy machine the first counts the time the run waited
// for a core, the second does not. The page faults of each run are kept
// too.
struct TTimes
{
    std::vector<std::vector<double>> Seconds;
    std::vector<std::vector<double>> Cpu;
    std::vector<std::vector<double>> Faults;
};

TTimes InterleaveCpu(const std::vector<TSide>& sides, int rounds)
{
    TTimes t;
    t.Seconds.assign(sides.size(), {});
    t.Cpu.assign(sides.size(), {});
    t.Faults.assign(sides.size(), {});
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + size_t(round)) % sides.size();
            if (sides[i].Prepare)
                sides[i].Prepare();
            const int64_t faults = ThreadFaults();
            const double cpuStart = ThreadCpuSeconds();
            const Clock::time_point start = Clock::now();
            sides[i].Run();
            t.Seconds[i].push_back(SecondsSince(start));
            t.Cpu[i].push_back(ThreadCpuSeconds() - cpuStart);
            t.Faults[i].push_back(double(ThreadFaults() - faults));
        }
    }
    return t;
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
void BM_Stream(benchmark::State& state, int64_t stanzas, bool cold, bool complete, TStreamKind kind)
{
    const TStreamData& data = StreamData(stanzas, complete, kind);
    std::vector<std::unique_ptr<TFeeder>> feeders;
    feeders.push_back(std::make_unique<TZirkFeeder>());
#ifdef ZIRK_HAVE_EXPAT
    feeders.push_back(std::make_unique<TExpatFeeder>());
#endif
#ifdef ZIRK_HAVE_LIBXML2
    feeders.push_back(std::make_unique<TLibxml2Feeder>());
#endif
#ifdef ZIRK_HAVE_PUGIXML
    feeders.push_back(std::make_unique<TPugixmlFeeder>(false));
    feeders.push_back(std::make_unique<TPugixmlFeeder>(true));
#endif
    const int rounds = RoundsOption > 0 ? RoundsOption : DefaultRounds(stanzas);
    std::vector<int64_t> counts(feeders.size(), 0);
    std::vector<TSide> sides;
    for (size_t i = 0; i < feeders.size(); ++i) {
        TFeeder* f = feeders[i].get();
        int64_t* count = &counts[i];
        std::function<void()> prepare;
        if (cold)
            prepare = [f] { f->Drop(); };
#ifdef ZIRK_HAVE_PUGIXML
        if (auto* pugi = dynamic_cast<TPugixmlFeeder*>(f))
            prepare = [pugi, cold] { pugi->Prepare(cold); };
#endif
        sides.push_back({f->Name(), prepare, [f, count, &data] { *count = f->Feed(data.Bytes); }});
        if (!cold)
            f->Feed(data.Bytes); // warm-up pass
    }

    // Like for like: our trees must hold what expat's events told, the
    // elements kept as verbatim text and their insides left out of both.
    const TCounts ours = ZirkCounts(data.Bytes);
    std::string mismatch;
#ifdef ZIRK_HAVE_EXPAT
    const TCounts theirs = ExpatCounts(data.Bytes);
    if (!ours.SameTrees(theirs))
        mismatch = "our trees hold " + ours.Text() + ", expat's events " + theirs.Text();
    else if (complete && theirs.VerbatimRoots != 0)
        mismatch = "the complete stream has elements kept as verbatim text";
    state.counters["verbatim_elements_left_out"] = double(theirs.VerbatimElements);
    state.counters["verbatim_text_MB_left_out"] = double(theirs.VerbatimTextBytes) / 1e6;
#endif
    state.counters["tree_elements"] = double(ours.Elements);
    state.counters["tree_attributes"] = double(ours.Attributes);
    state.counters["tree_text_MB"] = double(ours.TextBytes) / 1e6;

    TTimes times;
    for (auto _ : state) {
        times = InterleaveCpu(sides, rounds);
        state.SetIterationTime(Median(times.Seconds[0]));
    }
    const std::vector<std::vector<double>>& seconds = times.Seconds;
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
    if (!mismatch.empty()) {
        std::fprintf(stderr, "not like for like: %s\n", mismatch.c_str());
        state.SkipWithError(("not like for like: " + mismatch).c_str());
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
    for (size_t i = 0; i < feeders.size(); ++i) {
        state.counters[std::string(feeders[i]->Name()) + "_MB/s"] = mb / Median(seconds[i]);
        state.counters[std::string(feeders[i]->Name()) + "_faults"] = Median(times.Faults[i]);
    }
    for (size_t i = 1; i < feeders.size(); ++i) {
        const std::string x = std::string("x_") + feeders[i]->Name();
        const std::vector<double> r = Ratios(seconds[i], seconds[0]);
        state.counters[x] = Quantile(r, 0.5);
        state.counters[x + "_min"] = Quantile(r, 0);
        state.counters[x + "_q1"] = Quantile(r, 0.25);
        state.counters[x + "_q3"] = Quantile(r, 0.75);
        state.counters[x + "_max"] = Quantile(r, 1);
        const std::vector<double> c = Ratios(times.Cpu[i], times.Cpu[0]);
        state.counters[x + "_cpu"] = Quantile(c, 0.5);
        state.counters[x + "_cpu_q1"] = Quantile(c, 0.25);
        state.counters[x + "_cpu_q3"] = Quantile(c, 0.75);
    }
    state.counters["zirk_MB/s_min"] = mb / Quantile(seconds[0], 1);
    state.counters["zirk_MB/s_max"] = mb / Quantile(seconds[0], 0);
    state.counters["stream_MB"] = mb;
    state.counters["largest_stanza_MB"] = double(data.LargestStanza) / 1e6;
    state.SetBytesProcessed(int64_t(data.Bytes.size()));
    state.SetLabel(std::to_string(rounds) + " rounds, "
                   + (complete ? "complete trees" : "as sent, verbatim subtrees left out of both sides")
                   + (mismatch.empty() ? ", like for like" : ", NOT like for like"));
}

} // namespace

int main(int argc, char** argv)
{
    // Freed pages stay with the process (up to malloc's largest block kept
    // in its heap), so that no side pays first-touch faults by chance of
    // page reuse; pugixml_fresh gives them back on purpose.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#ifdef ZIRK_HAVE_PUGIXML
    pugi::set_memory_management_functions(TPugiHeap::Allocate, TPugiHeap::Deallocate);
#endif
    std::vector<bool> trees = {true, false};
    std::vector<TStreamKind> streams = {TStreamKind::Bench, TStreamKind::Varied, TStreamKind::Diverse};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool treesArg = arg.rfind("--trees=", 0) == 0;
        const bool streamsArg = arg.rfind("--streams=", 0) == 0;
        if (treesArg || streamsArg) {
            const std::string which = arg.substr(arg.find('=') + 1);
            const auto has = [&which](const char* word) { return which.find(word) != std::string::npos; };
            // trees: complete (true), sent (false)
            if (treesArg) {
                trees.clear();
                if (has("complete"))
                    trees.push_back(true);
                if (has("sent"))
                    trees.push_back(false);
            } else {
                streams.clear();
                if (has("bench"))
                    streams.push_back(TStreamKind::Bench);
                if (has("varied"))
                    streams.push_back(TStreamKind::Varied);
                if (has("diverse"))
                    streams.push_back(TStreamKind::Diverse);
            }
            for (int k = i; k < argc; ++k)
                argv[k] = argv[k + 1];
            --argc;
            --i;
        }
    }
    const TOptions options = TakeOptions(argc, argv, {1000, 10000, 100000});
    RoundsOption = options.Rounds;
    for (const TStreamKind kind : streams) {
        for (const int64_t size : options.Sizes) {
            for (const bool complete : trees) {
                for (const bool cold : {true, false}) {
                    const std::string name = std::string(StreamName(kind)) + "/" + SizeName(size)
                                             + (cold ? "/cold" : "/warm") + (complete ? "/complete" : "/sent");
                    benchmark::RegisterBenchmark(name.c_str(), [size, cold, complete, kind](benchmark::State& s) {
                        BM_Stream(s, size, cold, complete, kind);
                    })
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("x_expat, x_libxml2, x_pugixml_kept, x_pugixml_fresh: our speed over theirs, median of the"
                " rounds (above 1: faster); _min/_q1/_q3/_max: their spread; _cpu: the same of the thread's"
                " CPU time.\n"
                "pugixml_kept: its pages kept from run to run, as ours are (<side>_faults: page faults of a"
                " run, median); pugixml_fresh: a new document on pages given back before each run.\n"
                "complete: the XHTML parts renamed out of the namespace kept as verbatim text, so that"
                " every tree is whole; sent: as sent, those parts' insides left out of both sides'"
                " counts. Each row checks that our trees hold the elements, attributes and text bytes"
                " of expat's events, and fails otherwise.\n"
                "Stream: the bench stream, start tags as the mix writes them; Varied: the same stanzas with"
                " attributes in any order, either quote, every id different, references in texts and"
                " values; Diverse: stanzas of a generator of their own whose content varies (names, values,"
                " ids, addresses, scripts, roster and disco lists).\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
