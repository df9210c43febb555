// Memory of a stanza's element tree, read by the session's reader
// (TStanzaReader) in 4 KiB network chunks: a vCard with a 0.336 MB photo,
// an avatar answer, an in-band file block and a chat message. Every heap
// block of the process is counted (malloc and its kin are wrapped here), so
// the figures are the allocator's own:
//
//   tree_x     heap the finished tree holds, over the stanza's bytes
//   peak_x     the most the heap grew while the stanza was read, over the
//              stanza's bytes (tree, reader's buffers and all)
//   decode_x   the most the heap grew while the payload (the photo, the
//              avatar, the block) was decoded from the tree, over the
//              decoded bytes: 1 when the payload is not copied on the way
//
// The reader is warmed with a live mix and the other stanzas first (never
// the one it then reads), so that its tables and kept buffers are not
// counted but it has not just read the same bytes.
//
// Small stanzas in a live stream: the mix the stream benchmark reads
// (messages, presences, roster pushes), each stanza after whatever came
// before it, after a first pass of another mix. Per kind, tree_x is the
// median of the stanzas' tree heap over their bytes, with its quartiles
// and most (tree_x_q1, tree_x_q3, tree_x_max).
//
//   xmltree_bench [benchmark flags]

#include "bench/benchutil.h"
#include "bench/livemix.h"
#include "core/stanzareader.h"
#include "core/xmltag.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>
#include <string>

// ---- Counting allocator ---------------------------------------------------

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {

std::atomic<int64_t> Live{0};
std::atomic<int64_t> Peak{0};

inline void Count(void* p, int64_t sign)
{
    if (!p)
        return;
    const int64_t now = Live.fetch_add(sign * int64_t(malloc_usable_size(p)), std::memory_order_relaxed)
                        + sign * int64_t(malloc_usable_size(p));
    int64_t peak = Peak.load(std::memory_order_relaxed);
    while (now > peak && !Peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

} // namespace

// The C library's allocator, taken over for the whole process: each entry
// point is written here under a name of its own and bound to the library's
// symbol by its asm label.
extern "C" {
void* CountedMalloc(size_t n) __asm__("malloc");
void CountedFree(void* p) __asm__("free");
void* CountedCalloc(size_t n, size_t m) __asm__("calloc");
void* CountedRealloc(void* old, size_t n) __asm__("realloc");
void* CountedMemalign(size_t a, size_t n) __asm__("memalign");
void* CountedAlignedAlloc(size_t a, size_t n) __asm__("aligned_alloc");
int CountedPosixMemalign(void** out, size_t a, size_t n) __asm__("posix_memalign");
void* CountedValloc(size_t n) __asm__("valloc");
void* CountedPvalloc(size_t n) __asm__("pvalloc");

void* CountedMalloc(size_t n)
{
    void* p = __libc_malloc(n);
    Count(p, 1);
    return p;
}
void CountedFree(void* p)
{
    Count(p, -1);
    __libc_free(p);
}
void* CountedCalloc(size_t n, size_t m)
{
    void* p = __libc_calloc(n, m);
    Count(p, 1);
    return p;
}
void* CountedRealloc(void* old, size_t n)
{
    if (!old)
        return CountedMalloc(n);
    if (n == 0) {
        CountedFree(old);
        return nullptr;
    }
    const int64_t before = int64_t(malloc_usable_size(old));
    void* p = __libc_realloc(old, n);
    if (p) {
        Live.fetch_sub(before, std::memory_order_relaxed);
        Count(p, 1);
    }
    return p;
}
void* CountedMemalign(size_t a, size_t n)
{
    void* p = __libc_memalign(a, n);
    Count(p, 1);
    return p;
}
void* CountedAlignedAlloc(size_t a, size_t n)
{
    return CountedMemalign(a, n);
}
int CountedPosixMemalign(void** out, size_t a, size_t n)
{
    void* p = CountedMemalign(a, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void* CountedValloc(size_t n)
{
    return CountedMemalign(4096, n);
}
void* CountedPvalloc(size_t n)
{
    return CountedMemalign(4096, (n + 4095) & ~size_t(4095));
}
}

namespace {

using namespace zirk::bench;

constexpr qsizetype ChunkSize = 4096;

QByteArray Base64Lines(qsizetype rawBytes, uint64_t seed)
{
    QByteArray raw(rawBytes, Qt::Uninitialized);
    for (qsizetype i = 0; i < rawBytes; ++i) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        raw[i] = char(seed);
    }
    const QByteArray b64 = raw.toBase64();
    QByteArray lines;
    for (qsizetype i = 0; i < b64.size(); i += 76)
        lines += b64.mid(i, 76) + "\n";
    return lines;
}

struct TStanza
{
    const char* Name;
    QByteArray Bytes;
    const char* Payload;   // the element holding base64, or null
};

TStanza VCard()
{
    // 0.245 MB of picture, 0.336 MB of stanza.
    return {"vcard_photo",
            "<iq type='result' from='alice@example.org' to='bob@example.org/desk' id='v1'>"
            "<vCard xmlns='vcard-temp'><FN>Alice Example</FN><N><FAMILY>Example</FAMILY>"
            "<GIVEN>Alice</GIVEN></N><NICKNAME>al</NICKNAME><PHOTO><TYPE>image/jpeg</TYPE><BINVAL>"
                + Base64Lines(245000, 7)
                + "</BINVAL></PHOTO><DESC>caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87</DESC></vCard></iq>",
            "BINVAL"};
}

TStanza Avatar()
{
    return {"avatar",
            "<iq type='result' from='alice@example.org/home' to='bob@example.org/desk' id='a1'>"
            "<query xmlns='jabber:iq:avatar'><data mimetype='image/png'>"
                + Base64Lines(24000, 11) + "</data></query></iq>",
            "data"};
}

TStanza FileBlock()
{
    QByteArray block = Base64Lines(4096, 13);
    block.replace('\n', "");
    return {"file_block",
            "<iq type='set' from='alice@example.org/home' to='bob@example.org/desk' id='ibb3'>"
            "<data xmlns='http://jabber.org/protocol/ibb' seq='3' sid='s1'>"
                + block + "</data></iq>",
            "data"};
}

TStanza Chat()
{
    return {"chat",
            "<message from='alice@example.org/home' to='bob@example.org/desk' type='chat' id='m1'>"
            "<body>see you at noon, caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 &amp; lunch</body>"
            "<active xmlns='http://jabber.org/protocol/chatstates'/></message>",
            nullptr};
}

const TXMLTag* FindNamed(const TXMLTag& tag, const char* name)
{
    if (tag.Name() == name)
        return &tag;
    for (int i = 0; i < tag.ChildCount(); ++i) {
        if (const TXMLTag* found = FindNamed(*tag.Child(i), name))
            return found;
    }
    return nullptr;
}

void Feed(TStanzaReader& reader, const QByteArray& bytes)
{
    for (qsizetype at = 0; at < bytes.size(); at += ChunkSize)
        reader.Feed(QByteArrayView(bytes.constData() + at, std::min(ChunkSize, bytes.size() - at)));
}

void BM_Tree(benchmark::State& state, const TStanza& stanza, std::span<const TStanza> others)
{
    static const QByteArray Header = "<stream:stream xmlns='jabber:client' "
                                     "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
    std::unique_ptr<TXMLTag> held;
    TStanzaReader reader;
    reader.OnTag = [&held](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { held = std::move(tag); };
    reader.Feed(Header);
    TRandom r(0x9E3779B97F4A7C15ULL);
    int id = 0;
    for (int i = 0; i < 200; ++i) {   // a live mix, then the other stanzas, warm the reader
        TStanzaKind kind;
        Feed(reader, NextStanza(r, id, kind));
    }
    for (const TStanza& other : others) {
        if (other.Name != stanza.Name)
            Feed(reader, other.Bytes);
    }
    held.reset();

    int64_t tree = 0;
    int64_t peak = 0;
    double seconds = 0;
    for (auto _ : state) {
        held.reset();
        const int64_t before = Live.load();
        Peak.store(before);
        const Clock::time_point start = Clock::now();
        Feed(reader, stanza.Bytes);
        seconds = SecondsSince(start);
        tree = Live.load() - before;
        peak = Peak.load() - before;
        state.SetIterationTime(seconds);
    }
    if (!held) {
        state.SkipWithError("the reader delivered no tree");
        return;
    }
    const double size = double(stanza.Bytes.size());
    state.counters["stanza_MB"] = size / 1e6;
    state.counters["tree_MB"] = double(tree) / 1e6;
    state.counters["peak_MB"] = double(peak) / 1e6;
    state.counters["tree_x"] = double(tree) / size;
    state.counters["peak_x"] = double(peak) / size;
    if (stanza.Payload) {
        const TXMLTag* payload = FindNamed(*held, stanza.Payload);
        if (!payload) {
            state.SkipWithError("no payload element");
            return;
        }
        const int64_t before = Live.load();
        Peak.store(before);
        const QByteArray decoded = QByteArray::fromBase64(payload->TextUtf8());
        const int64_t decodePeak = Peak.load() - before;
        state.counters["payload_MB"] = double(decoded.size()) / 1e6;
        state.counters["decode_x"] = decoded.isEmpty() ? 0 : double(decodePeak) / double(decoded.size());
    }
}

// The live mix, stanza by stanza after a pass of another mix: each
// stanza's tree heap over its bytes, by kind.
void BM_Mix(benchmark::State& state, TStanzaKind wanted)
{
    static const QByteArray Header = "<stream:stream xmlns='jabber:client' "
                                     "xmlns:stream='http://etherx.jabber.org/streams' version='1.0'>";
    constexpr int Stanzas = 3000;
    std::unique_ptr<TXMLTag> held;
    TStanzaReader reader;
    reader.OnTag = [&held](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { held = std::move(tag); };
    reader.Feed(Header);
    std::vector<double> ratios;
    double seconds = 0;
    for (auto _ : state) {
        for (const uint64_t seed : {uint64_t(0x9E3779B97F4A7C15ULL), uint64_t(0x2545F4914F6CDD1DULL)}) {
            const bool measured = seed == 0x2545F4914F6CDD1DULL;
            TRandom r(seed);
            int id = 0;
            for (int i = 0; i < Stanzas; ++i) {
                TStanzaKind kind;
                const QByteArray bytes = NextStanza(r, id, kind);
                held.reset();
                const int64_t before = Live.load();
                const Clock::time_point start = Clock::now();
                Feed(reader, bytes);
                if (kind == wanted && measured) {
                    seconds += SecondsSince(start);
                    ratios.push_back(double(Live.load() - before) / double(bytes.size()));
                }
            }
        }
        state.SetIterationTime(seconds);
    }
    if (ratios.empty() || !held) {
        state.SkipWithError("the reader delivered no tree");
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&ratios](double q) { return ratios[size_t(q * double(ratios.size() - 1))]; };
    state.counters["stanzas"] = double(ratios.size());
    state.counters["tree_x"] = Median(ratios);
    state.counters["tree_x_q1"] = at(0.25);
    state.counters["tree_x_q3"] = at(0.75);
    state.counters["tree_x_max"] = ratios.back();
}

} // namespace

int main(int argc, char** argv)
{
    static const TStanza Stanzas[] = {VCard(), Avatar(), FileBlock(), Chat()};
    for (const TStanza& stanza : Stanzas) {
        RegisterTimedOnce(std::string("Tree/") + stanza.Name,
                          [&stanza](benchmark::State& s) { BM_Tree(s, stanza, Stanzas); });
    }
    const std::pair<const char*, TStanzaKind> kinds[] = {
        {"message", TStanzaKind::Message}, {"presence", TStanzaKind::Presence}, {"roster_push", TStanzaKind::RosterPush}};
    for (const auto& [name, kind] : kinds) {
        RegisterTimedOnce(std::string("Mix/") + name, [kind](benchmark::State& s) { BM_Mix(s, kind); });
    }
    return RunRegistered(argc, argv);
}
