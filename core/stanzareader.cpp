#include "core/stanzareader.h"

#include "core/utf8bytes.h"
#include "core/xmlparser.h"
#include "core/xmlscan.h"
#include "core/xmlstream.h"
#include "core/xmltreetexts.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

using namespace zirk::xmlscan;
using zirk::utf8::Decode;
using zirk::utf8::Find;

namespace {

// The longest value read that a tag of the arena keeps beside it, which
// conversion may make three times as long; a tag with a longer one keeps
// its own contents.
constexpr size_t MostArenaValue = TXMLTreeBuilder::MostValue / 3;

// The keys of tags made lately are at least this long, so that their slot
// is found from their first bytes alone, before a tag is read.
constexpr qsizetype MadeKeyLeast = 9;

// AppendGrowingUtf8 without a call while the text's block has room: the
// pieces of a text split by references mostly fit.
Q_ALWAYS_INLINE void AppendText(QByteArray& text, QByteArrayView utf8)
{
    QByteArray::DataPointer& d = text.data_ptr();
    const qsizetype n = utf8.size();
    if (n == 0)
        return;
    if (!d.needsDetach() && d.freeSpaceAtEnd() >= n) {
        std::memcpy(d.data() + d.size, utf8.data(), size_t(n));
        d.size += n;
        d.data()[d.size] = '\0';
        return;
    }
    AppendGrowingUtf8(text, utf8);
}

// Empties a text, keeping its block for the next one.
Q_ALWAYS_INLINE void EmptyText(QByteArray& text)
{
    QByteArray::DataPointer& d = text.data_ptr();
    if (d.needsDetach()) {
        text.resize(0);
        return;
    }
    d.size = 0;
    d.data()[0] = '\0';
}

// One of the five named references: its character and its size.
struct TNamedRef
{
    char Char = 0;
    int Size = 0;
};

// The named reference at amp, which has at least six bytes after it up to
// the end of the read; size 0 for anything else, left to the general
// reading.
Q_ALWAYS_INLINE TNamedRef NamedReferenceAt(const char* amp)
{
    uint32_t w;
    std::memcpy(&w, amp + 1, 4);
    constexpr auto word = [](const char (&s)[5]) {
        return uint32_t(uchar(s[0])) | uint32_t(uchar(s[1])) << 8 | uint32_t(uchar(s[2])) << 16
            | uint32_t(uchar(s[3])) << 24;
    };
    const uint32_t three = w & 0xFFFFFFu;
    if (three == (word("lt;_") & 0xFFFFFFu) || three == (word("gt;_") & 0xFFFFFFu))
        return {amp[1] == 'l' ? '<' : '>', 4};
    if (w == word("amp;"))
        return {'&', 5};
    if (amp[5] == ';' && (w == word("quot") || w == word("apos")))
        return {amp[1] == 'q' ? '"' : '\'', 6};
    return {};
}

} // namespace

namespace {

constexpr char StreamHeaderName[] = "stream:stream";

// Bytes that end an element name, and an attribute name.
enum : uint8_t {
    NameStartByte = 1,
    TagNameEndByte = 2,
    AttrNameEndByte = 4,
    RefusedByte = 8,
    SpaceByte = 16,
    QuoteByte = 32,
    HighByte = 64
};
struct TByteClasses
{
    uint8_t Flags[256] = {};
    constexpr TByteClasses()
    {
        for (int c = 'A'; c <= 'Z'; ++c)
            Flags[c] = NameStartByte;
        for (int c = 'a'; c <= 'z'; ++c)
            Flags[c] = NameStartByte;
        Flags[int(':')] = NameStartByte;
        Flags[int('_')] = NameStartByte;
        for (int c : {9, 10, 13, 32})
            Flags[c] = TagNameEndByte | AttrNameEndByte | SpaceByte;
        for (int c : {int('/'), int('>')})
            Flags[c] |= TagNameEndByte | AttrNameEndByte;
        Flags[int('+')] |= AttrNameEndByte;
        Flags[int('=')] |= AttrNameEndByte;
        for (int c : {int('<'), int('>'), int('&'), int('"'), int('\''), int('=')})
            Flags[c] |= RefusedByte;
        Flags[int('"')] |= QuoteByte;
        Flags[int('\'')] |= QuoteByte;
        for (int c = 0x80; c < 0x100; ++c)
            Flags[c] = HighByte;
    }
};
constexpr TByteClasses Bytes;

inline bool Is(char c, uint8_t cls)
{
    return Bytes.Flags[uchar(c)] & cls;
}

// Position of the literal in [p, end), end when it is not there whole.
const char* FindSeq(const char* p, const char* end, const char* lit, int n)
{
    for (;;) {
        p = Find(p, end, lit[0]);
        if (end - p < n)
            return end;
        if (std::memcmp(p, lit, size_t(n)) == 0)
            return p;
        ++p;
    }
}

// Where a trailing UTF-8 sequence that more bytes could complete begins;
// end when the bytes end with a whole character (or a broken one).
const char* Utf8Cut(const char* p, const char* end)
{
    for (const char* k = end - 1; k >= p && k >= end - 3; --k) {
        const uchar x = uchar(*k);
        if (x < 0x80)
            return end;
        if (x >= 0xC0) {
            const int length = x >= 0xF8 ? 1 : x >= 0xF0 ? 4 : x >= 0xE0 ? 3 : 2;
            return end - k < length ? k : end;
        }
    }
    return end;
}

// An attribute value's references, as the stream parser replaces them:
// predefined entities first (others stay as written), then character
// references in what that gave.
QString ReplaceReferences(const QString& value)
{
    QString v;
    v.reserve(value.size());
    qsizetype i = 0;
    while (i < value.size()) {
        const qsizetype amp = value.indexOf(u'&', i);
        if (amp < 0)
            break;
        const qsizetype semi = value.indexOf(u';', amp + 1);
        if (semi < 0)
            break;
        v += QStringView(value).mid(i, amp - i);
        const QStringView ref = QStringView(value).mid(amp + 1, semi - amp - 1);
        i = semi + 1;
        QChar ch;
        if (PredefinedEntity(ref, &ch))
            v += ch;
        else
            v += QStringView(value).mid(amp, semi + 1 - amp);
    }
    v += QStringView(value).mid(i);
    return ReplaceCharacterReferences(v);
}

// Names are looked up a word at a time: the bytes of a name as eight-byte
// words, the last one read from the name's end backwards (overlapping the
// one before), or, for a name under eight bytes, from its start with the
// bytes past the name masked off. Nothing is read at or past limit.
constexpr size_t MostNameWords = 4;   // a key of up to 32 bytes

inline uint64_t Word(const char* p)
{
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// The first n bytes of p (n < 8) in a word, the rest zero, as a word of
// those bytes followed by zeros would read.
inline uint64_t ShortWord(const char* p, size_t n, const char* limit)
{
    if (n == 0)
        return 0;
    if (limit - p >= 8) {
        const unsigned shift = unsigned(8 * (8 - n));
        if constexpr (std::endian::native == std::endian::little)
            return Word(p) & (~0ull >> shift);
        else
            return Word(p) & (~0ull << shift);
    }
    uint64_t w = 0;
    std::memcpy(&w, p, n);
    return w;
}

} // namespace

struct TStanzaReader::TNameWords
{
    uint64_t W[MostNameWords];
    size_t Count;   // the words filled
    uint32_t Hash;
};

namespace {

// Fills words for a name of n bytes, 0 < n <= MostNameWords * 8.
inline void NameWords(const char* b, size_t n, const char* limit, TStanzaReader::TNameWords& k)
{
    size_t i = 0;
    uint64_t h = n;
    if (n < 8) {
        k.W[i++] = ShortWord(b, n, limit);
    } else {
        size_t at = 0;
        for (; at + 8 <= n; at += 8)
            k.W[i++] = Word(b + at);
        if (at < n)
            k.W[i++] = Word(b + n - 8);
    }
    k.Count = i;
    for (size_t j = 0; j < i; ++j)
        h = (h ^ k.W[j]) * 0x9E3779B97F4A7C15ull;
    k.Hash = uint32_t(h ^ (h >> 32));
}

inline bool SameBytes(const QByteArray& key, const char* b, size_t n)
{
    if (size_t(key.size()) != n)
        return false;
    return std::memcmp(key.constData(), b, n) == 0;
}

// Whether the character at p may begin an attribute name.
bool NameStartAt(const char* p, const char* e)
{
    const uchar c = uchar(*p);
    if (c < 0x80)
        return Is(char(c), NameStartByte);
    const QString one = Decode(p, std::min(e, p + 4));
    return !one.isEmpty() && IsXmlNameStart(one.front());
}

// From the end of an attribute's name: the quote that opens its value, or
// where the reading stops (">" or e). Before the "=", and between it and
// the quote, anything else is passed over; a quote before the "=" is a
// stray one.
const char* ValueQuote(const char* p, const char* e, bool& stray)
{
    for (;;) {
        if (p == e)
            return e;
        const char c = *p;
        if (c == '>')
            return p;
        ++p;
        if (c == '=')
            break;
        stray = stray || c == '"' || c == '\'';
    }
    while (p < e && *p != '"' && *p != '\'') {
        if (*p == '>')
            return p;
        ++p;
    }
    return p;
}

// Where an attribute's name from p ends: the first byte of
// AttrNameEndByte, or e. seen gathers the classes of the bytes before it
// (only QuoteByte and HighByte are read).
inline const char* AttrNameEnd(const char* p, const char* e, uint8_t& seen)
{
#if defined(__SSE2__)
    if (e - p >= 16) {
        // Most names lie whole in the first sixteen bytes; as in
        // TagNameEnd, a control byte that ends nothing is left to the
        // byte-wise reading.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/')))),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('=')), _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))));
        const unsigned mask = unsigned(_mm_movemask_epi8(ends)) | 0x10000u;
        const int at = __builtin_ctz(mask);
        // A quote or a byte past ASCII in the name (rare): their classes
        // gathered byte by byte.
        const __m128i odd = _mm_or_si128(
            v, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\''))));
        if (unsigned(_mm_movemask_epi8(odd)) & ((1u << at) - 1)) {
            for (int i = 0; i < at; ++i)
                seen |= Bytes.Flags[uchar(p[i])];
        }
        p += at;
        if (p < e && Is(*p, AttrNameEndByte))
            return p;
    }
#endif
    for (; p < e; ++p) {
        const uint8_t f = Bytes.Flags[uchar(*p)];
        if (f & AttrNameEndByte)
            break;
        seen |= f;
    }
    return p;
}

// Where a value from p ends: the first quote in [p, end), or end. amp is
// set when a "&" comes before it, high when a byte of 0x80 or more does;
// both are looked for in the same pass, without a branch on either.
Q_ALWAYS_INLINE const char* ValueEnd(const char* p, const char* end, char quote, bool& amp, bool& high)
{
    unsigned amps = 0;
    unsigned top = 0;
#if defined(__SSE2__)
    const __m128i vq = _mm_set1_epi8(quote);
    const __m128i va = _mm_set1_epi8('&');
    // Thirty-two bytes a step while there are, as in FindEither: most
    // values end in the first step.
    while (end - p >= 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, vq)))
                                | unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, vq))) << 16;
        const unsigned ands = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, va)))
                              | unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, va))) << 16;
        const unsigned bits = unsigned(_mm_movemask_epi8(v0)) | unsigned(_mm_movemask_epi8(v1)) << 16;
        if (quotes) {
            const unsigned before = (quotes & (0u - quotes)) - 1;
            amp = (amps | (ands & before)) != 0;
            high = high || (top | (bits & before)) != 0;
            return p + __builtin_ctz(quotes);
        }
        amps |= ands;
        top |= bits;
        p += 32;
    }
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vq)));
        const unsigned ands = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, va)));
        const unsigned bits = unsigned(_mm_movemask_epi8(v));
        if (quotes) {
            // The bytes before the first quote.
            const unsigned before = (quotes & (0u - quotes)) - 1;
            amp = (amps | (ands & before)) != 0;
            high = high || (top | (bits & before)) != 0;
            return p + __builtin_ctz(quotes);
        }
        amps |= ands;
        top |= bits;
        p += 16;
    }
#endif
    for (; p < end && *p != quote; ++p) {
        amps |= unsigned(*p == '&');
        top |= uchar(*p) & 0x80;
    }
    amp = amps != 0;
    high = high || top != 0;
    return p;
}

// Past the spaces before an attribute's name: most often one space, else
// any run of them.
Q_ALWAYS_INLINE const char* SpacesEnd(const char* p, const char* e)
{
    if (p < e && *p == ' ')
        ++p;
    while (p < e && Is(*p, SpaceByte))
        ++p;
    return p;
}

// Reads the attributes from p as the stream parser does; returns where the
// reading stopped (">", e, or what cannot begin a name). Between a name
// and its "=", and between the "=" and the quote, anything else is passed
// over; a quote before the "=" or inside a name is a stray one.
const char* Attributes(const char* p, const char* e, TStanzaReader::TAttrSpans& attrs, bool& stray)
{
    constexpr size_t MaxCount = TStanzaReader::TAttrSpans::Most;
    size_t count = attrs.size();
    for (;;) {
        p = SpacesEnd(p, e);
        if (p == e)
            return e;
        if (*p == '>' || !NameStartAt(p, e))
            return p;
        const char* nameBegin = p;
        uint8_t seen = Bytes.Flags[uchar(*p)];
        p = AttrNameEnd(p + 1, e, seen);
        const char* nameEnd = p;
        stray = stray || (seen & QuoteByte);
        char quote;
        if (e - p >= 2 && p[0] == '=' && (p[1] == '"' || p[1] == '\'')) {
            // Most often the value follows at once.
            quote = p[1];
            p += 1;
        } else {
            p = ValueQuote(p, e, stray);
            if (p == e || *p == '>')
                return p;
            quote = *p;
        }
        const char* v = p + 1;
        bool high = false;
        bool amp = false;
        const char* q = ValueEnd(v, e, quote, amp, high);
        if (count < MaxCount) {
            attrs.push_back({nameBegin, nameEnd, v, q, amp, !(seen & HighByte), !amp && !high, high});
            ++count;
        }
        p = q < e ? q + 1 : q;
    }
}

// Where an element name from p ends: the first byte of TagNameEndByte, or e.
inline const char* TagNameEnd(const char* p, const char* e)
{
#if defined(__SSE2__)
    if (e - p >= 16) {
        // Most names lie whole in the first sixteen bytes.
        // Spaces and the control bytes below them are taken together; a
        // control byte that ends nothing is left to the byte-wise reading.
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i ends = _mm_or_si128(
            _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v),
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')), _mm_cmpeq_epi8(v, _mm_set1_epi8('/'))));
        if (const int mask = _mm_movemask_epi8(ends)) {
            const char* at = p + __builtin_ctz(unsigned(mask));
            if (Is(*at, TagNameEndByte))
                return at;
            p = at;
        } else {
            p += 16;
        }
    }
#endif
    while (p < e && !Is(*p, TagNameEndByte))
        ++p;
    return p;
}

// The rest of a start, empty or end tag whose name t has, from p on, where
// its attributes before p (none when p is right after the name) are in
// t.Attrs as Attributes reads them, stray set as it found them: where it
// ends, null when more bytes are needed to tell.
Q_ALWAYS_INLINE const char* TagRest(const char* p, const char* e, bool atEnd, TStanzaReader::TTagInfo& t, bool stray)
{
    const bool endTag = t.EndSlash;
    t.Plain = false;
    const char* stop = Attributes(p, e, t.Attrs, stray);
    t.StrayQuote = stray;
    t.Stop = stop;
    if (stop == e && !atEnd)
        return nullptr;
    const bool atGt = stop < e && *stop == '>';
    const char* gt = atGt ? stop : Find(stop, e, '>');
    if (gt == e && !atEnd)
        return nullptr;
    const bool slash = stop < e && *stop == '/';
    t.Malformed = !atGt && !slash && stop < e;
    if (slash || (t.Malformed && gt < e && gt > stop && gt[-1] == '/'))
        t.Kind = TStanzaReader::TTagInfo::Empty;
    else
        t.Kind = endTag ? TStanzaReader::TTagInfo::End : TStanzaReader::TTagInfo::Start;
    t.Finish = gt < e ? gt + 1 : e;
    return t.Finish;
}

// A tag from "<" at s: where it ends (after its ">", or e when the text
// ends at e), null when more bytes are needed to tell. nameEnd, when
// given, is where the name from s + 1 ends (TagNameEnd), found already.
Q_ALWAYS_INLINE const char* ParseTag(const char* s, const char* e, bool atEnd, TStanzaReader::TTagInfo& t,
                                     const char* nameEnd = nullptr)
{
    const char* p = s + 1;
    const bool endTag = p < e && *p == '/';
    p += endTag;
    const char* name = p;
    p = nameEnd && !endTag ? nameEnd : TagNameEnd(p, e);
    t.Name = name;
    t.NameEnd = p;
    t.EndSlash = endTag;
    t.Attrs.clear();
    t.Limit = e;
    if (p < e && *p == '>') {
        // Most tags end right after the name.
        t.Plain = true;
        t.StrayQuote = false;
        t.Malformed = false;
        t.Stop = p;
        t.Kind = endTag ? TStanzaReader::TTagInfo::End : TStanzaReader::TTagInfo::Start;
        t.Finish = p + 1;
        return p + 1;
    }
    // The others mostly have attributes of the usual form.
    return TagRest(p, e, atEnd, t, false);
}

// A DOCTYPE passed over from p (after "<!DOCTYPE"): where it ends.
const char* SkipDoctype(const char* p, const char* e, bool atEnd)
{
    bool subset = false;
    for (;;) {
        if (p >= e)
            return atEnd ? e : nullptr;
        const char c = *p;
        if (c == '"' || c == '\'') {
            const char* q = Find(p + 1, e, c);
            p = q < e ? q + 1 : q;
            continue;
        }
        if (subset) {
            if (c == '<') {
                const qsizetype n = std::min<qsizetype>(e - p, 4);
                if (std::memcmp(p, "<!--", size_t(n)) == 0) {
                    if (n < 4) {
                        if (!atEnd)
                            return nullptr;
                    } else {
                        const char* q = FindSeq(p + 4, e, "-->", 3);
                        p = q < e ? q + 3 : q;
                        continue;
                    }
                }
            }
            if (c == ']')
                subset = false;
        } else if (c == '[') {
            subset = true;
        } else if (c == '>') {
            return p + 1;
        }
        ++p;
    }
}

} // namespace

void TStanzaReader::TAttrSpans::Spill()
{
    if (!FBlock)
        FBlock.reset(new TAttrSpan[Most]);
    std::copy(FInPlace, FInPlace + FCount, FBlock.get());
    FItems = FBlock.get();
}

TStanzaReader::TStanzaReader(qsizetype maxPending)
    : FFramer(maxPending), FNames(FirstNameSlots), FValues(FirstValueSlots)
{
    static_assert(BuiltDepth == TXMLStream::MaxDepth);
}

TStanzaReader::~TStanzaReader()
{
    AbandonBuilding();
    FWaiting.clear();
    FRoot.reset();
}

qsizetype TStanzaReader::OwnHeap() const
{
    qsizetype n = FHeld.capacity() + FRawBytes.capacity();
    n += qsizetype(FWaiting.capacity() * sizeof(TEvent));
    n += qsizetype(FTag.Attrs.HeapSize());
    n += qsizetype(FNames.capacity() * sizeof(TNameSlot) + FValues.capacity() * sizeof(TValueSlot));
    n += qsizetype(FNamesOfTag.capacity() * sizeof(const TNameSlot*) + FSpares.capacity() * sizeof(TNameSlot));
    n += qsizetype(FRecent.capacity() * sizeof(TRecentValue));
    n += qsizetype(FKidRoom * sizeof(TXMLTag*));
    // The texts of open elements are theirs; those kept for the next ones
    // are the reader's.
    for (size_t i = size_t(FDepth); i < size_t(BuiltDepth); ++i)
        n += FTexts[i].capacity();
    for (const TRecentValue& recent : FRecent)
        n += recent.Value.capacity() * qsizetype(sizeof(QChar));
    n += qsizetype(FWritableTags.capacity() * sizeof(QByteArray));
    for (const QByteArray& kept : FWritableTags)
        n += kept.capacity();
    n += qsizetype(FMadeTags.capacity() * sizeof(TMadeTag));
    n += qsizetype(FTagForms.capacity() * sizeof(TTagForm));
    for (const TMadeTag& made : FMadeTags)
        n += made.Bytes.capacity();
    return n;
}

void TStanzaReader::Feed(QByteArrayView bytes)
{
    if (FBusy || FFramer.NulByte())
        return;
    struct TBusy
    {
        bool& Flag;
        explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
        ~TBusy() { Flag = false; }
    } busy(FBusy);
    const char* p = bytes.data();
    const char* end = p + bytes.size();
    FReadStart = p;
    FReadEnd = end;
    if (FSync && !(OnRead && ReadsWanted) && !std::memchr(p, 0, size_t(end - p)) && HeldEndsCleanly(p, end)
        && SyncRead(p, end))
        return;

    const qsizetype boundary = FFramer.Boundary(bytes);
    if (OnRead && ReadsWanted)
        OnRead(bytes, boundary);
    if (boundary > 0) {
        // The parser's text ends here: what was found before is confirmed.
        FConfirmed = true;
        Flush();
    }
    TakeFramed(p, end, boundary);
}

void TStanzaReader::TakeFramed(const char* p, const char* end, qsizetype boundary)
{
    if (boundary > 0) {
        Span(p, p + boundary, true);
        EndChunk();
        p += boundary;
    }
    if (!FFramer.NulByte()) {
        // Elements found from here wait until the text they belong to ends.
        FConfirmed = false;
        if (p < end)
            Span(p, end, false);
    }
    Resync();
}

void TStanzaReader::Resync()
{
    FSync = !FFramer.NulByte() && FFramer.InText() && FFramer.Depth() == FDepth
            && FHeldKind == THeld::None && FWaiting.empty();
    if (FSync)
        FConfirmed = true;
}

void TStanzaReader::SyncBoundary(const char* at)
{
    const auto u = [](const char* x) { return reinterpret_cast<uintptr_t>(x); };
    FSyncLast = u(at) >= u(FReadStart) && u(at) <= u(FReadEnd) ? at - FReadStart : FJoinedEnd;
}

bool TStanzaReader::HeldEndsCleanly(const char* p, const char* end)
{
    switch (FHeldKind) {
    case THeld::None:
    case THeld::Utf8:
        return true;
    case THeld::Ref: {
        const char* semi = Find(p, end, ';');
        return semi < end && Find(FHeld.cbegin(), FHeld.cend(), '<') == FHeld.cend() && Find(p, semi, '<') == semi;
    }
    case THeld::Markup: {
        QByteArray part = FHeld;
        for (const char* q = p;;) {
            const char* gt = Find(q, end, '>');
            if (gt == end)
                return false;
            part.append(q, gt + 1 - q);
            q = gt + 1;
            bool tag = false;
            bool clean = true;
            if (Classify(part.cbegin(), part.cend(), false, tag, clean))
                return clean;
        }
    }
    }
    return false;
}

// A read while the framer's depth follows the open elements: the parts are
// taken as they come and the framer is told where it stands. Where a part
// would be read differently by the framer, the framer scans the rest of
// the read and the reader goes on as in Feed. Returns false when nothing
// was done.
bool TStanzaReader::SyncRead(const char* p, const char* end)
{
    const qsizetype size = end - p;
    FSyncLast = 0;
    FUnclean = nullptr;
    FInSync = true;
    Span(p, end, false);
    FInSync = false;
    if (FUnclean) {
        // From here on the framer reads for itself.
        const char* x = FUnclean;
        FUnclean = nullptr;
        FFramer.Resume(FDepth);
        const qsizetype b = FFramer.ScanOnly(QByteArrayView(x, end - x));
        const qsizetype last = b > 0 ? (x - p) + b : FSyncLast;
        FFramer.Passed(size, last);
        TakeFramed(x, end, b);
        return true;
    }
    FFramer.Resume(FDepth);
    if (FHeldKind == THeld::None) {
        FFramer.Passed(size, FSyncLast);
        return true;
    }
    // The framer reads the part held for the next read; where it finds a
    // boundary in it, the parser's text ends there.
    const qsizetype heldAt = size - FHeld.size();
    const qsizetype b = FFramer.ScanOnly(FHeld);
    if (b == 0) {
        FFramer.Passed(size, FSyncLast);
        return true;
    }
    FFramer.Passed(size, heldAt + b);
    QByteArray work;
    work.swap(FHeld);
    FHeldKind = THeld::None;
    const char* w = work.constData();
    Span(w, w + b, true);
    EndChunk();
    FConfirmed = false;
    Span(w + b, w + work.size(), false);
    Resync();
    return true;
}

void TStanzaReader::Flush()
{
    std::vector<TEvent> waiting;
    waiting.swap(FWaiting);
    for (TEvent& e : waiting)
        Raise(e.Tag, e.Header);
}

void TStanzaReader::EndChunk()
{
    // An element still open where the text ends is dropped.
    AbandonBuilding();
    FRawAt = -1;
    FDiscard = false;
    FRawBytes = QByteArray();
    FRawMark = nullptr;
    if (FHeld.capacity() > TStreamFramer::KeptCapacity)
        FHeld = QByteArray();
    FHeld.clear();
    FHeldKind = THeld::None;
}

void TStanzaReader::GrowKids()
{
    const uint32_t room = std::max<uint32_t>(16, FKidRoom * 2);
    std::unique_ptr<TXMLTag*[]> kids(new TXMLTag*[room]);
    std::copy(FKids.get(), FKids.get() + FKidCount, kids.get());
    FKids = std::move(kids);
    FKidRoom = room;
}

void TStanzaReader::AbandonBuilding()
{
    // Ended children and open elements have no parent that would destroy
    // them; the root destroys what was given to it, and frees the arena.
    for (uint32_t i = 0; i < FKidCount; ++i)
        TXMLTreeBuilder::Discard(FKids[i]);
    FKidCount = 0;
    const int built = std::min(FDepth, BuiltDepth);
    for (int d = 2; d <= built; ++d) {
        if (FFrames[d].Tag)
            TXMLTreeBuilder::Discard(FFrames[d].Tag);
    }
    // Only the texts of open elements hold anything.
    for (int d = 0; d < built; ++d)
        FTexts[d].resize(0);
    FDepth = 0;
    FOpen = FFrames;
    FTop.reset();
    FBuilder.Close();
}

void TStanzaReader::Span(const char* p, const char* end, bool atEnd)
{
    // First the token held from the last read, completed from these bytes.
    while (FHeldKind != THeld::None) {
        if (p == end && !atEnd)
            return;
        const char* upto = end;
        bool last = atEnd;
        switch (FHeldKind) {
        case THeld::Markup: {
            const char* gt = Find(p, end, '>');
            upto = gt < end ? gt + 1 : end;
            break;
        }
        case THeld::Ref: {
            const char* semi = Find(p, end, ';');
            upto = semi < end ? semi + 1 : end;
            break;
        }
        case THeld::Utf8:
            upto = p;
            while (upto < end && upto - p < 3 && (uchar(*upto) & 0xC0) == 0x80)
                ++upto;
            // A byte that cannot continue the character ends it.
            last = last || upto < end;
            break;
        case THeld::None:
            break;
        }
        FHeld.append(p, upto - p);
        p = upto;
        FJoinedEnd = upto - FReadStart;
        last = last && (p == end || FHeldKind == THeld::Utf8);
        QByteArray work;
        work.swap(FHeld);
        const char* stop = Run(work.constData(), work.constData() + work.size(), last);
        if (FHeldKind != THeld::None) {
            work.remove(0, stop - work.constData());
            FHeld.swap(work);
        } else if (work.capacity() <= TStreamFramer::KeptCapacity) {
            work.clear();
            FHeld.swap(work);
        }
    }
    const char* stop = Run(p, end, atEnd);
    if (FHeldKind != THeld::None)
        FHeld.append(stop, end - stop);
}

const char* TStanzaReader::Run(const char* p, const char* end, bool atEnd)
{
    // Inside an element kept as text, the bytes read are copied out only
    // when they are about to go: the whole element usually lies in one read.
    if (FRawAt >= 0)
        FRawMark = p;
    const char* stop = Tokens(p, end, atEnd);
    if (FRawAt >= 0 && FRawMark) {
        FRawBytes.append(FRawMark, stop - FRawMark);
        FRawMark = nullptr;
    }
    return stop;
}

const char* TStanzaReader::Tokens(const char* p, const char* end, bool atEnd)
{
    FHeldKind = THeld::None;
    // A handler cannot read more (Feed does nothing then): this stays put.
    const bool inSync = FInSync;
    while (p < end) {
        const char c = *p;
        if (c == '<' && end - p > 2 && p[1] == '/') {
            if (const char* t = EndTagAt(p, end, inSync)) {
                p = t;
                continue;
            }
        }
        if (c == '<' && FDepth == 0 && !FTagForms.empty() && end - p >= 5) {
            // A stanza's start tag of a form read before.
            if (const char* t = TagFormAt(p, end)) {
                FFormGate.Hit();
                p = t;
                continue;
            }
        }
        // Where the name of a tag from here ends, found once for all the
        // ways of taking the tag below.
        const char* nameEnd = nullptr;
        if (c == '<' && FRawAt < 0 && end - p >= MadeKeyLeast && FOpen->Tag && FDepth < TXMLStream::MaxDepth) {
            // A child's start tag of a name alone, or one as read lately,
            // its element made again, or one of a form read before. The
            // bytes of a tag made lately or of a form go on after the name
            // with a space (or a tab or line end): a tag whose name ">"
            // follows is neither.
            nameEnd = TagNameEnd(p + 1, end);
            const char* t = nullptr;
            if (nameEnd < end && *nameEnd == '>') {
                t = PlainTagAt(p, end, nameEnd);
            } else {
                t = FMadeTags.empty() ? nullptr : MadeTagAt(p, end);
                if (t) {
                    FMadeGate.Hit();
                } else if (!FTagForms.empty()) {
                    t = TagFormAt(p, end);
                    if (t)
                        FFormGate.Hit();
                }
            }
            if (t) {
                if (!FDirectText.isNull())
                    KeepDirectText();
                p = t;
                continue;
            }
        }
        if (c == '<') {
            // A start or empty tag of the usual form, read and made in one
            // pass; any other part as the parser reads it.
            if (!nameEnd)
                nameEnd = TagNameEnd(p + 1, end);
            if (const char* t = LeanTagAt(p, end, nameEnd)) {
                if (!FDirectText.isNull())
                    KeepDirectText();
                p = t;
                if (inSync && FDepth == 0)
                    SyncBoundary(p);
                continue;
            }
            bool tag = false;
            bool clean = true;
            const char* t = Classify(p, end, atEnd, tag, clean, nameEnd);
            if (!t || (inSync && !clean)) {
                if (!FDirectText.isNull())
                    KeepDirectText();
                if (!t)
                    FHeldKind = THeld::Markup;
                else
                    FUnclean = p;
                return p;
            }
            if (tag)
                Tag(FTag, p, t);
            if (!FDirectText.isNull())
                KeepDirectText();
            p = t;
            if (inSync && FDepth == 0)
                SyncBoundary(p);
        } else if (c == '&' && FDepth > 0 && FOpen->Tag && *(p = TextRun(p, end, p)) != '&') {
            // A text with references, read up to its markup: most often
            // its element's end, read here where that is guessed right.
            // It stops before bytes that are not well-formed as well,
            // which are no markup whatever follows them.
            if (*p == '<' && p[1] == '/') {
                if (const char* t = EndTagAt(p, end, inSync))
                    p = t;
            }
            if (!FDirectText.isNull())
                KeepDirectText();
            continue;
        } else if (const TNamedRef ref = c == '&' && end - p >= 6 ? NamedReferenceAt(p) : TNamedRef(); ref.Size) {
            // The common references: their character is known here.
            if (FOpen->Tag)
                AppendText(FTexts[size_t(FDepth - 1)], QByteArrayView(&ref.Char, 1));
            p += ref.Size;
            if (inSync && FDepth == 0)
                SyncBoundary(p);
        } else if (c == '&') {
            // The reference runs to the next ";", wherever it is; without
            // one before the text ends, the ampersand is dropped.
            const char* semi = Find(p + 1, end, ';');
            if (semi < end) {
                if (inSync && Find(p + 1, semi, '<') != semi) {
                    FUnclean = p;
                    return p;
                }
                Reference(p, semi);
                p = semi + 1;
                if (inSync && FDepth == 0)
                    SyncBoundary(p);
            } else if (atEnd) {
                ++p;
            } else {
                FHeldKind = THeld::Ref;
                return p;
            }
        } else {
            bool high = false;
            const char* q = zirk::utf8::FindEither(p, end, '<', '&', high);
            if (q == end && !atEnd) {
                const char* cut = high ? Utf8Cut(p, end) : end;
                Text(p, cut, end, !high);
                if (inSync && FDepth == 0 && cut > p)
                    SyncBoundary(cut);
                if (cut < end)
                    FHeldKind = THeld::Utf8;
                return cut;
            }
            if (q < end && *q == '&' && FDepth > 0 && FOpen->Tag && FDirectText.isNull()) {
                // A text with references: read from its start as far as
                // TextRun takes it, the rest as below.
                if (const char* r = TextRun(p, end, q); r != p) {
                    p = r;
                    if (*p == '<' && p[1] == '/') {
                        if (const char* t = EndTagAt(p, end, inSync))
                            p = t;
                    }
                    if (!FDirectText.isNull())
                        KeepDirectText();
                    continue;
                }
            }
            Text(p, q, end, !high);
            p = q;
            if (inSync && FDepth == 0)
                SyncBoundary(p);
            else if (!FDirectText.isNull()) {
                // All of an element's text, its end tag next.
                if (const char* t = EndTagAt(p, end, inSync))
                    p = t;
            }
        }
    }
    return end;
}

// "</name>" at p, end - p > 2, most end tags: it closes the open element
// (the name is not compared), and the framer reads it alike. Where it
// ends, null when it is not one.
Q_ALWAYS_INLINE const char* TStanzaReader::EndTagAt(const char* p, const char* end, bool inSync)
{
    const char* n = TagNameEnd(p + 2, end);
    if (n == p + 2 || n == end || *n != '>')
        return nullptr;
    if (FDepth)
        CloseElement(n + 1);
    if (!FDirectText.isNull())
        KeepDirectText();
    p = n + 1;
    if (inSync && FDepth == 0)
        SyncBoundary(p);
    return p;
}

Q_ALWAYS_INLINE void TStanzaReader::TextOf(const char* p, const char* q, const char* end, bool ascii)
{
    // The tree keeps UTF-8: valid bytes are taken as they are, others as
    // the decoder reads them.
    if (!ascii && !zirk::utf8::IsWellFormed(p, q, end)) {
        DecodedText(p, q);
        return;
    }
    QByteArray& kept = FTexts[size_t(FDepth - 1)];
    const QByteArrayView bytes(p, q - p);
    if (kept.isEmpty() && end - q >= 2 && q[0] == '<' && q[1] == '/' && bytes.size() <= TXMLTreeBuilder::LongText) {
        // Most often all of an element's text, its end tag next: taken
        // from here when that tag is read.
        FDirectText = bytes;
        return;
    }
    if (q < end && *q == '&' && kept.capacity() - kept.size() < q - p) {
        // A reference follows, and likely more text: room for all of it
        // up to the next markup, which references only shorten.
        kept.reserve(kept.size() + (Find(q, end, '<') - p));
    }
    AppendText(kept, bytes);
}

void TStanzaReader::DecodedText(const char* p, const char* q)
{
    QByteArray text;
    AppendXmlTextUtf8(text, Decode(p, q));
    AppendText(FTexts[size_t(FDepth - 1)], text);
}

void TStanzaReader::KeepDirectText()
{
    if (FDepth)
        AppendText(FTexts[size_t(FDepth - 1)], FDirectText);
    FDirectText = QByteArrayView();
}

namespace {

// The number of a reference written plainly, "#" and decimal digits or
// "#x" and hexadecimal ones, read as ReadRefNumber and ReadHex read it;
// false for any other form.
bool PlainNumber(QByteArrayView name, qint64& number)
{
    if (name.size() < 2 || name[0] != '#')
        return false;
    qint64 v = 0;
    if (name[1] == 'x' || name[1] == 'X') {
        if (name.size() < 3)
            return false;
        for (qsizetype i = 2; i < name.size(); ++i) {
            const int h = HexDigit(char16_t(uchar(name[i])));
            if (h < 0)
                return false;
            v = v * 16 + h;
            if (v > NumberLimit)
                v = NumberLimit + 1;
        }
    } else {
        for (qsizetype i = 1; i < name.size(); ++i) {
            const char c = name[i];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
            if (v > NumberLimit)
                return false;
        }
    }
    number = v;
    return true;
}

// A character reference written plainly at amp, before end, read as
// PlainNumber reads its name: where it ends (after its ";"), null for any
// other reference.
Q_ALWAYS_INLINE const char* PlainNumberAt(const char* amp, const char* end, qint64& number)
{
    if (end - amp < 4 || amp[1] != '#')
        return nullptr;
    const char* p = amp + 2;
    qint64 v = 0;
    if (*p == 'x' || *p == 'X') {
        const char* first = ++p;
        // Up to seven digits as one word, as the decimal ones below.
        uint64_t w = 0;
        uint64_t other = 0;   // the top bit of each byte that is not a digit
        if (std::endian::native == std::endian::little && end - p >= 8) {
            std::memcpy(&w, p, 8);
            const uint64_t low = w & 0x7F7F7F7F7F7F7F7Full;
            const uint64_t lower = low | 0x2020202020202020ull;
            // '0' to '9', or 'a' to 'f' in either case.
            const uint64_t digit = ~(low + 0x4646464646464646ull) & (low + 0x5050505050505050ull);
            const uint64_t letter = (lower + 0x1F1F1F1F1F1F1F1Full) & ~(lower + 0x1919191919191919ull);
            other = ~((digit | letter) & ~w) & 0x8080808080808080ull;
        }
        if (other) {
            const int digits = std::countr_zero(other) / 8;
            if (digits == 0)
                return nullptr;
            // Each digit's value in its byte, the digits at the word's top
            // and 0s in front of them; then joined in pairs, fours, eights.
            uint64_t d = (w & 0x0F0F0F0F0F0F0F0Full) + ((w >> 6) & 0x0101010101010101ull) * 9;
            d <<= 8 * (8 - digits);
            d = ((d & 0x00FF00FF00FF00FFull) << 4) | ((d >> 8) & 0x00FF00FF00FF00FFull);
            d = ((d & 0x0000FFFF0000FFFFull) << 8) | ((d >> 16) & 0x0000FFFF0000FFFFull);
            d = ((d & 0xFFFFFFFFull) << 16) | (d >> 32);
            v = qint64(d);
            p += digits;
        }
        for (; !other && p < end; ++p) {
            const int h = HexDigit(char16_t(uchar(*p)));
            if (h < 0)
                break;
            v = v * 16 + h;
            if (v > NumberLimit)
                v = NumberLimit + 1;
        }
        if (p == first)
            return nullptr;
    } else {
        const char* first = p;
        // Up to seven digits are read as one word: how many digits there
        // are varies, and a byte-wise loop would be guessed wrong at its end.
        uint64_t w = 0;
        uint64_t other = 0;   // the top bit of each byte that is not a digit
        if (std::endian::native == std::endian::little && end - p >= 8) {
            std::memcpy(&w, p, 8);
            // At or above ':', below '0', or past ASCII.
            const uint64_t low = w & 0x7F7F7F7F7F7F7F7Full;
            other = ((low + 0x4646464646464646ull) | ~(low + 0x5050505050505050ull) | w) & 0x8080808080808080ull;
        }
        if (other) {
            const int digits = std::countr_zero(other) / 8;
            if (digits == 0)
                return nullptr;
            // The digits at the word's top, '0's in front of them; then
            // pairs, fours and eights of digits added up at once.
            uint64_t d = (w << (8 * (8 - digits))) | (0x3030303030303030ull >> (8 * digits));
            d -= 0x3030303030303030ull;
            d = d * 10 + (d >> 8);
            d = (((d & 0x000000FF000000FFull) * (100 + (1000000ull << 32)))
                 + (((d >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))))
                >> 32;
            v = qint64(d);
            p += digits;
        } else {
            for (; p < end && *p >= '0' && *p <= '9'; ++p) {
                v = v * 10 + (*p - '0');
                if (v > NumberLimit)
                    return nullptr;
            }
            if (p == first)
                return nullptr;
        }
    }
    if (p == end || *p != ';')
        return nullptr;
    number = v;
    return p + 1;
}

// The bytes the tree keeps for the code point of a reference (see
// AppendCodePoint and AppendXmlTextUtf8): a surrogate as its own three
// bytes, anything outside the code space as U+FFFD.
Q_ALWAYS_INLINE int CodePointUtf8(qint64 v, char* out)
{
    if (v < 0 || v > 0x10FFFF)
        v = 0xFFFD;
    const auto c = uint32_t(v);
    if (c < 0x80) {
        out[0] = char(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = char(0xC0 | (c >> 6));
        out[1] = char(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = char(0xE0 | (c >> 12));
        out[1] = char(0x80 | ((c >> 6) & 0x3F));
        out[2] = char(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (c >> 18));
    out[1] = char(0x80 | ((c >> 12) & 0x3F));
    out[2] = char(0x80 | ((c >> 6) & 0x3F));
    out[3] = char(0x80 | (c & 0x3F));
    return 4;
}

} // namespace

namespace {

// Copies the bytes from p up to the first "&" or stop to out, both moved
// past them; one of the two comes before end. high gathers the bytes' top
// bits. Sixteen bytes are copied at once while the bytes from p may be
// read so far: up to sixteen bytes past those copied are written at out.
Q_ALWAYS_INLINE void CopyRun(const char*& p, const char* end, char stop, char*& out, unsigned& high)
{
#if defined(__SSE2__)
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        const unsigned hit = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')), _mm_cmpeq_epi8(v, _mm_set1_epi8(stop)))));
        const unsigned bits = unsigned(_mm_movemask_epi8(v));
        if (hit) {
            const int at = __builtin_ctz(hit);
            high |= bits & ((1u << at) - 1);
            p += at;
            out += at;
            return;
        }
        high |= bits;
        p += 16;
        out += 16;
    }
#endif
    for (; *p != '&' && *p != stop; ++p) {
        high |= uchar(*p) & 0x80;
        *out++ = *p;
    }
}

} // namespace

const char* TStanzaReader::TextRun(const char* p, const char* end, const char* amp)
{
    // Only a text whose markup is in these bytes, and only as far as its
    // references are the five named ones and numbers written plainly, its
    // characters well-formed: the rest is left to the token loop.
    // Most texts are short: looked for here, not in a call.
    const char* lt = Find(amp, end, '<');
    if (end - lt < 6)
        return p;
    // References only shorten the text; the bytes between them are copied
    // sixteen at once (CopyRun), up to sixteen more written.
    const size_t most = size_t(lt - p);
    QByteArray& kept = FTexts[size_t(FDepth - 1)];
    // Most often all of an element's text, its end tag next: written where
    // the tree keeps it when that tag is read (FDirectText).
    char* at = nullptr;
    if (kept.isEmpty() && lt[1] == '/' && most <= size_t(TXMLTreeBuilder::LongText))
        at = FBuilder.TextRoom(FKidCount - FOpen->Kids, most + 16);
    const bool inArena = at;
    if (!inArena) {
        if (kept.capacity() - kept.size() < qsizetype(most + 16) || kept.data_ptr().needsDetach())
            kept.reserve(kept.size() + qsizetype(most + 16));
        at = kept.data_ptr().data() + kept.size();
    }
    char* o = at;
    bool wellFormed = false;
    // The bytes before the first reference, then each reference and the
    // bytes after it.
    const char* run = p;
    char* from = o;
    unsigned high = 0;
    if (p != amp)
        CopyRun(p, end, '<', o, high);
    for (;;) {
        // References are ASCII: when all that is left up to the markup is
        // well-formed, so is every run between them.
        if (high && !wellFormed && !(wellFormed = zirk::utf8::IsWellFormed(run, lt, end))
            && !zirk::utf8::IsWellFormed(run, p, end)) {
            o = from;
            p = run;
            break;
        }
        if (p == lt)
            break;
        if (const TNamedRef ref = NamedReferenceAt(p); ref.Size) {
            *o++ = ref.Char;
            p += ref.Size;
        } else {
            qint64 number = 0;
            // Read within the read, eight bytes at once also near the
            // markup: its "<" ends the digits before any ";".
            const char* after = PlainNumberAt(p, end, number);
            if (!after)
                break;
            o += CodePointUtf8(number, o);
            p = after;
        }
        run = p;
        from = o;
        high = 0;
        CopyRun(p, end, '<', o, high);
    }
    if (inArena) {
        if (p == lt)
            FDirectText = QByteArrayView(at, o - at);
        else
            AppendText(kept, QByteArrayView(at, o - at));
        return p;
    }
    QByteArray::DataPointer& d = kept.data_ptr();
    d.size = o - d.data();
    d.data()[d.size] = '\0';
    return p;
}

void TStanzaReader::Reference(const char* amp, const char* semi)
{
    if (!FOpen->Tag)
        return;
    QChar ch;
    const QByteArrayView name(amp + 1, semi - amp - 1);
    char c = 0;
    switch (name.size()) {
    case 2:
        c = name[1] != 't' ? 0 : name[0] == 'l' ? '<' : name[0] == 'g' ? '>' : 0;
        break;
    case 3:
        c = std::memcmp(name.data(), "amp", 3) == 0 ? '&' : 0;
        break;
    case 4:
        c = std::memcmp(name.data(), "quot", 4) == 0 ? '"' : std::memcmp(name.data(), "apos", 4) == 0 ? '\'' : 0;
        break;
    default:
        break;
    }
    if (c) {
        AppendText(FTexts[size_t(FDepth - 1)], QByteArrayView(&c, 1));
        return;
    }
    qint64 number = 0;
    if (PlainNumber(name, number)) {
        char bytes[4];
        AppendText(FTexts[size_t(FDepth - 1)], QByteArrayView(bytes, CodePointUtf8(number, bytes)));
        return;
    }
    const QString ref = Decode(amp + 1, semi);
    QString add;
    if (ref.startsWith(u'#')) {
        qint64 n = 0;
        const QStringView num = QStringView(ref).mid(1);
        const bool hexForm = num.size() > 1 && (num[0] == u'x' || num[0] == u'X');
        if ((hexForm && ReadHex(num.mid(1), &n)) || ReadRefNumber(num, &n))
            AppendCodePoint(add, n);
        else
            add = QStringLiteral(" ");
    } else if (PredefinedEntity(ref, &ch)) {
        add = QString(ch);
    } else {
        // Anything else: the name itself.
        add = ref;
    }
    if (add.isEmpty())
        return;
    QByteArray text;
    AppendXmlTextUtf8(text, add);
    AppendText(FTexts[size_t(FDepth - 1)], text);
}

Q_ALWAYS_INLINE const char* TStanzaReader::Classify(const char* s, const char* e, bool atEnd, bool& tag, bool& clean,
                                                    const char* nameEnd)
{
    const char second = e - s >= 2 ? s[1] : 0;
    if (second == '?' || second == '!' || (e - s < 2 && !atEnd))
        return ClassifyOther(s, e, atEnd, tag, clean);
    tag = false;
    clean = true;
    const char* t = ParseTag(s, e, atEnd, FTag, nameEnd);
    if (!t)
        return nullptr;
    tag = true;
    clean = FramerReadsTagAlike(s, t);
    return t;
}

// The framer ends a tag at the first ">" outside quotes and calls it empty
// when the last byte before that is "/": the same as here when every quote
// delimits a value and the list of attributes ended at the tag's end.
inline bool TStanzaReader::FramerReadsTagAlike(const char* s, const char* t) const
{
    // "<name>" and "</name>": only "</>" is read otherwise.
    if (FTag.Plain)
        return FTag.NameEnd > FTag.Name || !FTag.EndSlash;
    if (FTag.Malformed || FTag.StrayQuote || t[-1] != '>' || t - 1 == s)
        return false;
    if (FTag.Kind == TTagInfo::Empty)
        return !FTag.EndSlash && FTag.Stop + 1 == t - 1;
    // A name right before the ">" ends neither in a space nor in "/".
    if (FTag.NameEnd == t - 1 && FTag.NameEnd > FTag.Name)
        return true;
    const char* last = t - 2;
    while (last > s && Is(*last, SpaceByte))
        --last;
    return *last != '/';
}

// Declarations, instructions, comments, CDATA, and a part cut too short to
// tell.
const char* TStanzaReader::ClassifyOther(const char* s, const char* e, bool atEnd, bool& tag, bool& clean)
{
    tag = false;
    clean = true;
    const qsizetype n = e - s;
    // 1 when the text at s starts with lit, 0 when not, -1 when more bytes
    // are needed to tell.
    const auto starts = [&](const char* lit, qsizetype length) {
        const qsizetype m = std::min(n, length);
        if (std::memcmp(s, lit, size_t(m)) != 0)
            return 0;
        if (m < length)
            return atEnd ? 0 : -1;
        return 1;
    };
    if (n < 2 && !atEnd)
        return nullptr;
    const char second = n >= 2 ? s[1] : 0;
    if (second == '?') {
        // The declaration and instructions run to "?>".
        const char* q = FindSeq(s + 2, e, "?>", 2);
        return q < e ? q + 2 : atEnd ? e : nullptr;
    }
    const int comment = starts("<!--", 4);
    const int doctype = starts("<!DOCTYPE", 9);
    const int cdata = starts("<![CDATA[", 9);
    if (comment < 0 || doctype < 0 || cdata < 0)
        return nullptr;
    if (comment) {
        const char* q = FindSeq(s + 4, e, "-->", 3);
        return q < e ? q + 3 : atEnd ? e : nullptr;
    }
    if (cdata) {
        // Passed over like comments: its text is not the element's.
        const char* q = FindSeq(s + 9, e, "]]>", 3);
        return q < e ? q + 3 : atEnd ? e : nullptr;
    }
    // The framer reads declarations its own way.
    clean = false;
    if (doctype)
        return SkipDoctype(s + 9, e, atEnd);
    // Anything else after "<!" is read as a tag.
    const char* t = ParseTag(s, e, atEnd, FTag);
    if (!t)
        return nullptr;
    tag = true;
    return t;
}

Q_ALWAYS_INLINE TStanzaReader::TNameSlot* TStanzaReader::TreeName(const char* b, const char* e, const char* limit,
                                                         TNameSlot& spare)
{
    // Names of up to sixteen bytes, nearly all, in one or two words as
    // NameWords reads them; the rest, and names seen for the first time,
    // out of line. Where sixteen bytes may be read, the words are taken
    // without a branch on the name's size.
    const size_t n = size_t(e - b);
    if (n - 1 < 16) {
        uint64_t w0;
        uint64_t w1;
        if (std::endian::native == std::endian::little && limit - b >= 16) {
            w0 = Word(b) & (n >= 8 ? ~0ull : (1ull << (8 * n)) - 1);
            w1 = Word(n > 8 ? e - 8 : b) & (n > 8 ? ~0ull : 0);
        } else {
            w0 = n < 8 ? ShortWord(b, n, limit) : Word(b);
            w1 = n > 8 ? Word(e - 8) : 0;
        }
        uint64_t h = (n ^ w0) * 0x9E3779B97F4A7C15ull;
        if (n > 8)
            h = (h ^ w1) * 0x9E3779B97F4A7C15ull;
        const uint32_t hash = uint32_t(h ^ (h >> 32));
        const size_t mask = FNames.size() - 1;
        for (size_t probe = 0; probe < 4; ++probe) {
            TNameSlot& slot = FNames[(hash + probe) & mask];
            if (slot.Length == 0)
                break;
            if (slot.Hash == hash && slot.Length == n && slot.Key[0] == w0 && slot.Key[1] == w1)
                return &slot;
        }
    }
    return OtherName(b, e, limit, spare);
}

TStanzaReader::TNameSlot* TStanzaReader::OtherName(const char* b, const char* e, const char* limit, TNameSlot& spare)
{
    const size_t n = size_t(e - b);
    if (n == 0 || n > sizeof(TNameSlot::Key))
        return NewName(b, e, nullptr, spare);
    TNameWords k;
    NameWords(b, n, limit, k);
    const size_t mask = FNames.size() - 1;
    for (size_t probe = 0; probe < 4; ++probe) {
        TNameSlot& slot = FNames[(k.Hash + probe) & mask];
        if (slot.Length == 0)
            break;
        if (slot.Hash != k.Hash || slot.Length != n)
            continue;
        uint64_t differ = 0;
        for (size_t j = 0; j < k.Count; ++j)
            differ |= slot.Key[j] ^ k.W[j];
        if (!differ)
            return &slot;
    }
    return NewName(b, e, &k, spare);
}

TStanzaReader::TNameSlot* TStanzaReader::NewName(const char* b, const char* e, const TNameWords* k,
                                                 TNameSlot& spare)
{
    const size_t n = size_t(e - b);
    QByteArray utf8;
    if (zirk::utf8::IsAscii(b, e)) {
        if (n == 0 || n > size_t(TXMLStream::MaxNameLength) || !Is(*b, NameStartByte))
            return nullptr;
        for (const char* p = b; p < e; ++p) {
            if (Is(*p, RefusedByte))
                return nullptr;
        }
        utf8 = QByteArray(b, qsizetype(n));
    } else {
        const QString name = Decode(b, e);
        if (!WritableXmlName(name))
            return nullptr;
        utf8 = name.toUtf8();
    }
    TNameSlot* into = &spare;
    if (k) {
        const size_t mask = FNames.size() - 1;
        for (size_t probe = 0; probe < 4; ++probe) {
            TNameSlot& slot = FNames[(k->Hash + probe) & mask];
            if (slot.Length == 0) {
                slot.Hash = k->Hash;
                slot.Length = uint8_t(n);
                std::copy(k->W, k->W + k->Count, slot.Key);
                utf8 = KeptXmlName(utf8);
                into = &slot;
                ++FNameCount;
                break;
            }
        }
        // Half full, or no room where the name belongs.
        if (FNames.size() < NameSlots && (into == &spare || FNameCount * 2 > FNames.size()))
            FNamesFull = true;
    }
    into->Ordered = k && zirk::utf8::IsAscii(b, e);
    if (k && into == &spare)
        spare.Key[0] = k->W[0];
    into->Repeats = RepeatingXmlValue(utf8);
    into->Html = utf8.size() == 4 && utf8 == "html";
    into->Query = utf8.size() == 5 && utf8 == "query";
    into->Id = XmlNameId(utf8);
    into->Value = std::move(utf8);
    if (into == &spare) {
        // A spare stands for one name after another: its values are not
        // looked for among the recent ones.
        into->Score = NoRecentValues;
        FSpareUsed = true;
    }
    return into;
}

void TStanzaReader::GrowNames()
{
    FNamesFull = false;
    std::vector<TNameSlot> names(FNames.size() * 2);
    const size_t mask = names.size() - 1;
    FNameCount = 0;
    for (TNameSlot& slot : FNames) {
        if (slot.Length == 0)
            continue;
        for (size_t probe = 0; probe < 4; ++probe) {
            TNameSlot& into = names[(slot.Hash + probe) & mask];
            if (into.Length == 0) {
                into = std::move(slot);
                ++FNameCount;
                break;
            }
        }
    }
    FNames = std::move(names);
    for (TRecentValue& recent : FRecent)
        recent = TRecentValue();
}

void TStanzaReader::GrowRecent()
{
    std::vector<TRecentValue> recent = std::exchange(FRecent, std::vector<TRecentValue>(FRecent.size() * 2));
    for (TRecentValue& value : recent) {
        TRecentValue& into = FRecent[value.Hash & (FRecent.size() - 1)];
        if (value.Name && !into.Name)
            into = std::move(value);
    }
}

void TStanzaReader::DropSpares()
{
    FSpareUsed = false;
    for (TNameSlot& spare : FSpares)
        spare.Value = QByteArray();
}

bool TStanzaReader::NamesWritable(const TTagInfo& t)
{
    GrowNamesIfFull();
    if (FSpareCount == 0) {
        FSpares.resize(1);
        FSpareCount = 1;
    }
    bool writable = !t.Malformed && TreeName(t.Name, t.NameEnd, t.Limit, FSpares[0]);
    const size_t count = t.Attrs.size();
    for (size_t i = 0; writable && i < count; ++i)
        writable = TreeName(t.Attrs[i].Name, t.Attrs[i].NameEnd, t.Limit, FSpares[0]);
    ReleaseSpares();
    return writable;
}

bool TStanzaReader::KeptTagNamesWritable(const TTagInfo& t, const char* s)
{
    // Where the attributes ended is part of the bytes compared; a byte of
    // 0x80 or more there may be read together with the ones after it.
    if (t.Stop >= t.Limit || uchar(*t.Stop) >= 0x80 || t.Stop + 1 - s > MostWritableTag)
        return NamesWritable(t);
    const qsizetype n = t.Stop + 1 - s;
    if (FWritableTags.empty())
        FWritableTags.resize(WritableTags);
    QByteArray& kept = FWritableTags[(size_t(n) * 31 + uchar(s[1]) * 7 + uchar(t.Stop[-1])) % WritableTags];
    if (SameBytes(kept, s, size_t(n)))
        return true;
    if (!NamesWritable(t))
        return false;
    kept.resize(n);
    std::memcpy(kept.data(), s, size_t(n));
    return true;
}

Q_ALWAYS_INLINE QString TStanzaReader::AttributeValue(TNameSlot& name, const TAttrSpan& a, bool references,
                                                      const char* limit)
{
    if (references && a.Amp)
        return ReplaceReferences(Decode(a.Value, a.ValueEnd));
    if (a.ValueEnd - a.Value > 64)
        return Decode(a.Value, a.ValueEnd);
    if (name.Repeats) {
        const uint32_t kept = KeptValue(a, limit);
        return kept == NoXmlNameId ? Decode(a.Value, a.ValueEnd) : XmlTextFromUtf8(XmlNameOf(kept));
    }
    return RecentValue(name, a, limit);
}

namespace {

// The hash of a short value from its first and last eight bytes and its
// length, read within limit; seed sets tables apart.
inline size_t ValueHash(const char* b, const char* e, const char* limit, uint64_t seed)
{
    const size_t n = size_t(e - b);
    uint64_t h = n ^ seed;
    if (n >= 8)
        h = ((h ^ Word(b)) * 0x9E3779B97F4A7C15ull ^ Word(e - 8)) * 0x9E3779B97F4A7C15ull;
    else
        h = (h ^ ShortWord(b, n, limit)) * 0x9E3779B97F4A7C15ull;
    return size_t(h ^ (h >> 32));
}

} // namespace

// Namespaces and types repeat all the time: decoded once, for the life of
// the program.
uint32_t TStanzaReader::KeptValue(const TAttrSpan& a, const char* limit)
{
    const size_t n = size_t(a.ValueEnd - a.Value);
    const size_t hash = ValueHash(a.Value, a.ValueEnd, limit, 0);
    const size_t mask = FValues.size() - 1;
    for (size_t probe = 0; probe < 4; ++probe) {
        TValueSlot& slot = FValues[(hash + probe) & mask];
        if (slot.Key.isNull()) {
            if (FValues.size() < ValueSlots && (FValueCount + 1) * 2 > FValues.size()) {
                GrowValues();
                return KeptValue(a, limit);
            }
            const QString value = Decode(a.Value, a.ValueEnd);
            if (value.size() > 64 || value.isEmpty())
                return NoXmlNameId;
            slot.Hash = hash;
            slot.Key = QByteArray(a.Value, qsizetype(n));
            ++FValueCount;
            QByteArray utf8;
            AppendXmlTextUtf8(utf8, value);
            // In the trees' table of names; NoXmlNameId once it is full.
            slot.Kept = XmlNameId(utf8);
            return slot.Kept;
        }
        if (slot.Hash == hash && SameBytes(slot.Key, a.Value, n))
            return slot.Kept;
    }
    if (FValues.size() < ValueSlots) {
        GrowValues();
        return KeptValue(a, limit);
    }
    return NoXmlNameId;
}

Q_ALWAYS_INLINE uint32_t TStanzaReader::KeptValueOf(TLastKept& last, const TAttrSpan& a, const char* limit)
{
    const size_t n = size_t(a.ValueEnd - a.Value);
    if (n - 1 >= 8)
        return KeptValue(a, limit);
    const uint64_t w = n < 8 ? ShortWord(a.Value, n, limit) : Word(a.Value);
    if (last.Size == n && last.Value == w)
        return last.Kept;
    const uint32_t kept = KeptValue(a, limit);
    if (kept != NoXmlNameId)
        last = TLastKept{uint8_t(n), kept, w};
    return kept;
}

void TStanzaReader::GrowValues()
{
    std::vector<TValueSlot> values(FValues.size() * 2);
    const size_t mask = values.size() - 1;
    FValueCount = 0;
    for (TValueSlot& slot : FValues) {
        if (slot.Key.isNull())
            continue;
        for (size_t probe = 0; probe < 4; ++probe) {
            TValueSlot& into = values[(slot.Hash + probe) & mask];
            if (into.Key.isNull()) {
                into = std::move(slot);
                ++FValueCount;
                break;
            }
        }
    }
    FValues = std::move(values);
}

// Other short values are shared with the same attribute's earlier one
// while it is among the recent ones: a name's score goes up for each value
// found and down for each not found. A name whose values do not repeat
// ("id") falls to NoRecentValues and is left alone; from there its score
// counts on down with each value, and at its least it tries again.
QString TStanzaReader::RecentValue(TNameSlot& name, const TAttrSpan& a, const char* limit)
{
    constexpr int8_t MostScore = 16;
    constexpr int8_t Retry = NoRecentValues + 4;
    const size_t n = size_t(a.ValueEnd - a.Value);
    if (!a.AsciiValue || name.Score <= NoRecentValues) {
        if (name.Score <= NoRecentValues)
            name.Score = name.Score == INT8_MIN ? Retry : int8_t(name.Score - 1);
        return Decode(a.Value, a.ValueEnd);
    }
    // The first and the last eight bytes tell most values apart.
    const size_t hash = ValueHash(a.Value, a.ValueEnd, limit, reinterpret_cast<uintptr_t>(&name) << 8);
    if (FRecent.empty())
        FRecent.resize(FirstRecentValues);
    TRecentValue& slot = FRecent[hash & (FRecent.size() - 1)];
    if (slot.Name == &name && slot.Hash == hash && zirk::utf8::SameAsAscii(slot.Value, a.Value, n)) {
        if (name.Score < MostScore)
            ++name.Score;
        return slot.Value;
    }
    if (slot.Name && FRecent.size() < RecentValues) {
        GrowRecent();
        return RecentValue(name, a, limit);
    }
    --name.Score;
    slot.Name = &name;
    slot.Hash = hash;
    slot.Value = Decode(a.Value, a.ValueEnd);
    return slot.Value;
}

namespace {

inline int CompareNames(const TStanzaReader::TAttrSpan& a, const TStanzaReader::TAttrSpan& b)
{
    if (a.AsciiName && b.AsciiName) {
        const size_t na = size_t(a.NameEnd - a.Name);
        const size_t nb = size_t(b.NameEnd - b.Name);
        const size_t n = std::min(na, nb);
        // Names mostly differ in their first byte.
        for (size_t i = 0; i < n; ++i) {
            if (a.Name[i] != b.Name[i])
                return uchar(a.Name[i]) < uchar(b.Name[i]) ? -1 : 1;
        }
        return na == nb ? 0 : na < nb ? -1 : 1;
    }
    return CompareOrdinal(Decode(a.Name, a.NameEnd), Decode(b.Name, b.NameEnd));
}

} // namespace

// Most names are told apart by their first eight bytes, as numbers.
inline int TStanzaReader::CompareNames(const TNameSlot& x, const TNameSlot& y, const TAttrSpan& a, const TAttrSpan& b)
{
    if (x.Ordered && y.Ordered && x.Key[0] != y.Key[0]) {
        uint64_t a = x.Key[0];
        uint64_t b = y.Key[0];
        if constexpr (std::endian::native == std::endian::little) {
            a = __builtin_bswap64(a);
            b = __builtin_bswap64(b);
        }
        return a < b ? -1 : 1;
    }
    return ::CompareNames(a, b);
}

namespace {

// The bytes ReplaceReferences gives for a value of well-formed UTF-8 with
// references, read here for the usual ones: the five named ones, which
// are not followed by what makes a character reference of the result, and
// character references written plainly outside the surrogates. Anything
// else leaves it to the general reading: the size written, -1 then. The
// value's bytes may be read as far as limit; out has room for e - b bytes,
// which the result never passes, and sixteen more (see CopyUntil).
constexpr size_t MostQuickValue = 512;

qsizetype ReplaceUsualReferences(const char* b, const char* e, const char* limit, char* out)
{
    char* o = out;
    const char* p = b;
    for (;;) {
        bool high = false;
        const char* amp = zirk::utf8::CopyUntil(p, e, limit, '&', o, high);
        if (amp == e)
            return o - out;
        if (amp + 1 < e && amp[1] == '#') {
            qint64 number = 0;
            // As far as the tag may be read: the closing quote ends the
            // digits before any ";".
            const char* after = PlainNumberAt(amp, limit, number);
            if (!after || (number >= 0xD800 && number <= 0xDFFF))
                return -1;
            o += CodePointUtf8(number, o);
            p = after;
            continue;
        }
        if (limit - amp >= 6) {
            // The quote after the value is none of a named reference's bytes.
            if (const TNamedRef ref = NamedReferenceAt(amp); ref.Size) {
                // "&amp;#" makes a character reference of what follows.
                if (ref.Char == '&' && amp + 5 < e && amp[5] == '#')
                    return -1;
                *o++ = ref.Char;
                p = amp + ref.Size;
                continue;
            }
        }
        const char* semi = static_cast<const char*>(std::memchr(amp + 1, ';', size_t(e - amp - 1)));
        if (!semi)
            return -1;
        const QByteArrayView name(amp + 1, semi - amp - 1);
        char c = 0;
        switch (name.size()) {
        case 2:
            c = name[1] != 't' ? 0 : name[0] == 'l' ? '<' : name[0] == 'g' ? '>' : 0;
            break;
        case 3:
            c = std::memcmp(name.data(), "amp", 3) == 0 ? '&' : 0;
            break;
        case 4:
            c = std::memcmp(name.data(), "quot", 4) == 0 ? '"' : std::memcmp(name.data(), "apos", 4) == 0 ? '\'' : 0;
            break;
        default:
            break;
        }
        if (c) {
            // "&amp;#" makes a character reference of what follows.
            if (c == '&' && semi + 1 < e && semi[1] == '#')
                return -1;
            *o++ = c;
        } else if (qint64 number = 0; PlainNumber(name, number)) {
            if (number >= 0xD800 && number <= 0xDFFF)
                return -1;
            o += CodePointUtf8(number, o);
        } else {
            // Kept as written, unless it holds what could be read again.
            if (name.contains('&') || name.startsWith('#'))
                return -1;
            std::memcpy(o, amp, size_t(semi + 1 - amp));
            o += semi + 1 - amp;
        }
        p = semi + 1;
    }
}

} // namespace

QByteArrayView TStanzaReader::AttributeUtf8(const TAttrSpan& a, const char* limit)
{
    const size_t n = size_t(a.ValueEnd - a.Value);
    QByteArray converted;
    QByteArrayView utf8(a.Value, qsizetype(n));
    if (a.Amp && n <= MostQuickValue && (!a.HighValue || zirk::utf8::IsWellFormed(a.Value, a.ValueEnd))) {
        // Written straight into the arena when its block has the room.
        char buffer[MostQuickValue + 16];
        char* room = FBuilder.FreeRoom(n + 16);
        const qsizetype m = ReplaceUsualReferences(a.Value, a.ValueEnd, limit, room ? room : buffer);
        if (m == 0)
            return QByteArrayView();
        if (m > 0 && room) {
            FBuilder.Take(size_t(m));
            return QByteArrayView(room, m);
        }
        if (m > 0) {
            char* at = FBuilder.Bytes(size_t(m), false);
            std::memcpy(at, buffer, size_t(m));
            return QByteArrayView(at, m);
        }
    }
    if (a.Amp) {
        AppendXmlTextUtf8(converted, ReplaceReferences(Decode(a.Value, a.ValueEnd)));
        utf8 = converted;
    }
    if (!converted.isNull() || a.AsciiValue) {
        // as they are
    } else if (!zirk::utf8::IsWellFormed(a.Value, a.ValueEnd)) {
        AppendXmlTextUtf8(converted, Decode(a.Value, a.ValueEnd));
        utf8 = converted;
    }
    if (utf8.isEmpty())
        return QByteArrayView();
    char* at = FBuilder.Bytes(size_t(utf8.size()), false);
    std::memcpy(at, utf8.data(), size_t(utf8.size()));
    return QByteArrayView(at, utf8.size());
}

void TStanzaReader::SetAttributes(TXMLTag* tag, const TTagInfo& t, TNameSlot* const* names, bool references)
{
    const size_t count = t.Attrs.size();
    const int* order = FOrder.data();
    // A tag named "query" may have been given a language already.
    const bool fresh = tag->AttributeCount() == 0;
    tag->ReserveAttributes(int(count) + tag->AttributeCount());
    const TNameSlot* previous = nullptr;
    for (size_t k = 0; k < count; ++k) {
        const TAttrSpan& a = t.Attrs[size_t(order[k])];
        TNameSlot& name = *names[order[k]];
        // Names that are the same stand next to each other.
        const bool repeated = previous && (previous == &name || previous->Value == name.Value);
        previous = &name;
        if (a.Value == a.ValueEnd)
            continue;
        QString value = AttributeValue(name, a, references, t.Limit);
        if (value.isEmpty())
            continue;
        if (fresh && !repeated)
            tag->AppendNewAttribute(name.Value, std::move(value));
        else
            tag->SetAttribute(name.Value, std::move(value));
    }
}

// The key of a tag made lately: its bytes from s up to where its
// attributes ended, that byte included, when it is ASCII (a byte of 0x80 or
// more may be read together with the ones after it); 0 when there is none.
inline qsizetype MadeKeyLength(const TStanzaReader::TTagInfo& t, const char* s, qsizetype most)
{
    if (t.Stop >= t.Limit || uchar(*t.Stop) >= 0x80 || t.Stop + 1 - s > most || t.Stop + 1 - s < MadeKeyLeast)
        return 0;
    return t.Stop + 1 - s;
}

// Whether the bytes at s, as many as there are in key (at least
// MadeKeyLeast), are those of key: its last eight bytes first, where the
// tags that share a slot mostly differ, then the rest in one call.
inline bool SameKey(const QByteArray& key, const char* s)
{
    const size_t n = size_t(key.size());
    return Word(s + n - 8) == Word(key.constData() + n - 8) && std::memcmp(key.constData(), s, n - 8) == 0;
}

// The slot of a key from s, of which MadeKeyLeast bytes may be read.
inline size_t MadeKeySlot(const char* s, size_t ways)
{
    return size_t((Word(s + 1) * 0x9E3779B97F4A7C15ull) >> 40) % ways;
}

TXMLTag* TStanzaReader::MadeBefore(const TTagInfo& t, const char* s, bool& html)
{
    const qsizetype n = MadeKeyLength(t, s, MostMadeTag);
    if (n == 0 || FMadeTags.empty())
        return nullptr;
    // Two ways to a slot: a tag written with either quote, say.
    TMadeTag* set = &FMadeTags[MadeKeySlot(s, MadeTags / 2) * 2];
    int way = 0;
    if (!SameBytes(set[0].Bytes, s, size_t(n))) {
        way = 1;
        if (!SameBytes(set[1].Bytes, s, size_t(n)))
            return nullptr;
    }
    const TMadeTag& made = set[way];
    if (made.Query && XmlLangEnabled())
        return nullptr;
    set[0].Recent = uint8_t(way);
    set[way].Skipped = 0;
    html = made.Html;
    return MakeAgain(made, s, t.Limit);
}

Q_ALWAYS_INLINE TXMLTag* TStanzaReader::MakeAgain(const TMadeTag& made, const char* s, const char* limit)
{
    TXMLTag* tag = FBuilder.NewTag(made.NameId, made.Room, made.ValueBytes);
    for (int i = 0; i < made.Count; ++i) {
        const TMadeAttr& a = made.Attrs[i];
        if (a.Kept != NoXmlNameId)
            TXMLTreeBuilder::SetKeptAttr(tag, i, a.NameId, a.Kept);
        else
            TXMLTreeBuilder::SetAttr(tag, i, a.NameId, FBuilder.CopyBytes(s + a.Offset, a.Size, limit), a.Size);
    }
    TXMLTreeBuilder::SetAttrCount(tag, made.Count);
    FOwnContents = false;
    return tag;
}

Q_ALWAYS_INLINE const char* TStanzaReader::MadeTagAt(const char* s, const char* end)
{
    // The tag's bytes are those of a tag made lately up to where its
    // attributes ended: read the same way, they make the same element.
    TMadeTag* set = &FMadeTags[MadeKeySlot(s, MadeTags / 2) * 2];
    int way = 0;
    qsizetype n = set[0].Bytes.size();
    if (!set[0].Direct || end - s <= n || !SameKey(set[0].Bytes, s)) {
        way = 1;
        n = set[1].Bytes.size();
        if (!set[1].Direct || end - s <= n || !SameKey(set[1].Bytes, s))
            return nullptr;
    }
    const TMadeTag& made = set[way];
    if (made.Query && XmlLangEnabled())
        return nullptr;
    set[0].Recent = uint8_t(way);
    set[way].Skipped = 0;
    const bool empty = s[n - 1] == '/';
    if (empty && s[n] != '>')
        return nullptr;
    TXMLTag* tag = MakeAgain(made, s, end);
    TXMLTag* parent = FOpen->Tag;
    if (empty) {
        tag->SetParent(parent);
        AddKid(tag);
    } else {
        Open(tag, made.Raw, parent, s);
    }
    return s + n + empty;
}

Q_ALWAYS_INLINE const char* TStanzaReader::PlainTagAt(const char* s, const char* end, const char* nameEnd)
{
    // What Classify, Tag and NewElement do with such a tag: "/" ends an
    // empty name, and one that the framer reads alike.
    if (s[1] == '!' || s[1] == '?' || FSpareCount == 0)
        return nullptr;
    const char* n = nameEnd;
    if (n == s + 1 || n == end || *n != '>')
        return nullptr;
    GrowNamesIfFull();
    const TNameSlot* name = TreeName(s + 1, n, end, FSpares[0]);
    if (!name || name->Id == NoXmlNameId || name->Query || FSpareUsed) {
        ReleaseSpares();
        return nullptr;
    }
    FOwnContents = false;
    // Without attributes, not kept as text.
    Open(FBuilder.NewTag(name->Id, TXMLTreeBuilder::RawRoom * int(name->Html)), false, FOpen->Tag, s);
    return n + 1;
}

void TStanzaReader::KeepMade(const TTagInfo& t, const char* s, TXMLTag* tag, bool html)
{
    const qsizetype n = MadeKeyLength(t, s, MostMadeTag);
    if (n == 0)
        return;
    if (FMadeTags.empty())
        FMadeTags.resize(MadeTags);
    // The way the same bytes are in, else the one not used last.
    TMadeTag* set = &FMadeTags[MadeKeySlot(s, MadeTags / 2) * 2];
    int way = SameBytes(set[0].Bytes, s, size_t(n)) ? 0 : SameBytes(set[1].Bytes, s, size_t(n)) ? 1 : -1;
    if (way < 0) {
        way = 1 - set[0].Recent;
        if (!set[way].Bytes.isEmpty() && ++set[way].Skipped < KeptAgainAfter)
            return;
    }
    set[way].Skipped = 0;
    set[0].Recent = uint8_t(way);
    TMadeTag& made = set[way];
    // Taken before the tag is read (MadeTagAt) only where that is the same:
    // the tag ends right after the key, the framer reads it alike, and it
    // is a start tag or an empty one.
    // Tags are made from FTag, and only start and empty ones.
    Q_ASSERT(&t == &FTag && t.Kind != TTagInfo::End);
    const bool closes = *t.Stop == '>' ? t.Finish == t.Stop + 1 : *t.Stop == '/' && t.Finish == t.Stop + 2;
    made.Direct = closes && FramerReadsTagAlike(s, t.Finish);
    made.Bytes.resize(n);
    std::memcpy(made.Bytes.data(), s, size_t(n));
    made.NameId = TXMLTreeBuilder::NameId(tag);
    made.Room = uint16_t(t.Attrs.size() + TXMLTreeBuilder::RawRoom * html);
    made.Count = uint8_t(FMadeCount);
    made.Html = html;
    made.Query = XmlNameOf(made.NameId) == "query";
    // Decided on the values, which are the same each time.
    made.Raw = html && KeptAsText(*tag);
    made.ValueBytes = 0;
    for (int i = 0; i < FMadeCount; ++i) {
        made.Attrs[i] = FMade[i];
        made.Attrs[i].Offset = uint32_t(FMadeFrom[i] - s);
        if (made.Attrs[i].Kept == NoXmlNameId)
            made.ValueBytes += made.Attrs[i].Size;
    }
}

Q_ALWAYS_INLINE TXMLTag* TStanzaReader::NewElement(const TTagInfo& t, const char* s, bool& html, bool root)
{
    if (!t.Attrs.empty() && !t.Malformed && !root && t.Attrs.size() <= MostMadeAttrs && FMadeGate.Try()) {
        if (TXMLTag* tag = MadeBefore(t, s, html)) {
            FMadeGate.Hit();
            return tag;
        }
        FMadeGate.Miss();
        FMadeCount = 0;
        TXMLTag* tag = NewTag(t, html, root);
        if (tag && FMadeCount >= 0 && !FOwnContents)
            KeepMade(t, s, tag, html);
        FMadeCount = -1;
        return tag;
    }
    if (!t.Attrs.empty() || t.Malformed || root || FSpareCount == 0)
        return NewTag(t, html, root);
    GrowNamesIfFull();
    // A name of the table, other than "query", is all a tag without
    // attributes needs.
    TNameSlot* name = TreeName(t.Name, t.NameEnd, t.Limit, FSpares[0]);
    if (!name || name->Id == NoXmlNameId || name->Query || FSpareUsed) {
        ReleaseSpares();
        return NewTag(t, html, root);
    }
    html = name->Html;
    FOwnContents = false;
    return FBuilder.NewTag(name->Id, TXMLTreeBuilder::RawRoom * int(html));
}

namespace {

// The slot of a stanza's start tag from s, of which five bytes may be
// read: its first four bytes after the "<", which a form's bytes before
// its first value always hold.
inline size_t TagFormSlot(const char* s, size_t ways)
{
    uint32_t w;
    std::memcpy(&w, s + 1, 4);
    // The table's sizes are powers of two.
    return size_t((w * 0x9E3779B1u) >> 24) & (ways - 1);
}

// Whether the n bytes at p, which may be read up to end, are the n at
// form, which may be read eight bytes past them.
Q_ALWAYS_INLINE bool SameStretch(const char* p, const char* end, const char* form, size_t n)
{
    if (size_t(end - p) < n + 8)
        return size_t(end - p) >= n && std::memcmp(p, form, n) == 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        if (Word(p + i) != Word(form + i))
            return false;
    }
    if (i == n)
        return true;
    const unsigned shift = unsigned(8 * (8 - (n - i)));
    const uint64_t mask = std::endian::native == std::endian::little ? ~0ull >> shift : ~0ull << shift;
    return ((Word(p + i) ^ Word(form + i)) & mask) == 0;
}

} // namespace

void TStanzaReader::KeepTagForm(const TTagInfo& t, uint32_t nameId, TNameSlot* const* names, const int* order)
{
    const size_t count = t.Attrs.size();
    const char* s = t.Name - 1;
    if (!FTagForms.empty() && t.Limit - s >= 5) {
        TTagForm* kept = &FTagForms[TagFormSlot(s, FTagForms.size())];
        if (kept->Count && FTagForms.size() < TagForms && std::memcmp(kept->Bytes + 1, s + 1, 4) != 0) {
            // Another name's form has the slot: room for both.
            GrowTagForms();
            kept = &FTagForms[TagFormSlot(s, FTagForms.size())];
        }
        if (kept->Count && ++kept->Skipped < KeptAgainAfter)
            return;
        kept->Skipped = 0;
    }
    // A start tag, or an empty one ("/>" right after the last value).
    const bool empty = t.Kind == TTagInfo::Empty;
    if ((!empty && t.Kind != TTagInfo::Start) || t.Malformed || t.StrayQuote || t.EndSlash
        || count - 1 >= MostFormAttrs || t.Finish != t.Stop + 1 + empty || *t.Stop != (empty ? '/' : '>')
        || t.Name == t.NameEnd
        || (t.NameEnd - t.Name == qsizetype(sizeof(StreamHeaderName) - 1)
            && std::memcmp(t.Name, StreamHeaderName, sizeof(StreamHeaderName) - 1) == 0))
        return;
    // The plainest form only, each value well-formed UTF-8, not empty and
    // without a reference, and the names all different.
    const char* at = t.NameEnd;
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const TAttrSpan& a = t.Attrs[i];
        if (*at != ' ' || a.Name != at + 1 || !a.AsciiName || a.NameEnd[0] != '='
            || (a.NameEnd[1] != '\'' && a.NameEnd[1] != '"') || a.Value != a.NameEnd + 2 || *a.ValueEnd != a.NameEnd[1]
            || a.Amp || a.Value == a.ValueEnd || size_t(a.ValueEnd - a.Value) > MostArenaValue
            || (a.HighValue && !zirk::utf8::IsWellFormed(a.Value, a.ValueEnd, t.Limit)))
            return;
        bytes += size_t(a.Value - (i == 0 ? s : t.Attrs[i - 1].ValueEnd));
        at = a.ValueEnd + 1;
    }
    if (at != t.Stop)
        return;
    bytes += size_t(t.Finish - t.Attrs[count - 1].ValueEnd);
    if (bytes > MostTagFormBytes)
        return;
    for (size_t k = 1; k < count; ++k) {
        if (names[order[k]]->Id == names[order[k - 1]]->Id)
            return;
    }
    if (FTagForms.empty())
        FTagForms.resize(FirstTagForms);
    TTagForm& form = FTagForms[TagFormSlot(s, FTagForms.size())];
    form.Count = uint8_t(count);
    form.Empty = empty;
    form.NameId = nameId;
    size_t filled = 0;
    for (size_t i = 0; i <= count; ++i) {
        const char* from = i == 0 ? s : t.Attrs[i - 1].ValueEnd;
        const char* to = i == count ? t.Finish : t.Attrs[i].Value;
        std::memcpy(form.Bytes + filled, from, size_t(to - from));
        filled += size_t(to - from);
        form.SegEnd[i] = uint8_t(filled);
    }
    for (size_t k = 0; k < count; ++k) {
        const TNameSlot& name = *names[order[k]];
        form.Attrs[k] = TFormAttr{name.Id, uint8_t(order[k]), name.Repeats, name.Last};
    }
}

void TStanzaReader::GrowTagForms()
{
    // A form's bytes begin with its tag's: its slot is found from them.
    std::vector<TTagForm> forms = std::exchange(FTagForms, std::vector<TTagForm>(FTagForms.size() * 2));
    for (const TTagForm& form : forms) {
        if (form.Count)
            FTagForms[TagFormSlot(form.Bytes, FTagForms.size())] = form;
    }
}

Q_ALWAYS_INLINE const char* TStanzaReader::TagFormAt(const char* s, const char* end)
{
    TTagForm& form = FTagForms[TagFormSlot(s, FTagForms.size())];
    const size_t count = form.Count;
    // An empty tag's element is a child: a stanza's is made by Tag.
    if (count == 0 || (form.Empty && FDepth == 0) || !SameStretch(s, end, form.Bytes, form.SegEnd[0]))
        return nullptr;
    // The values, each up to the quote that opened it; the stretch after
    // it begins with that quote.
    TAttrSpan values[MostFormAttrs];
    const char* p = s + form.SegEnd[0];
    size_t valueBytes = 0;
    for (size_t i = 0; i < count; ++i) {
        const char quote = form.Bytes[form.SegEnd[i] - 1];
        bool high = false;
        const char* q = zirk::utf8::FindEither(p, end, quote, '&', high);
        if (q == end || *q != quote || q == p || size_t(q - p) > MostArenaValue
            || !SameStretch(q, end, form.Bytes + form.SegEnd[i], size_t(form.SegEnd[i + 1] - form.SegEnd[i]))
            || (high && !zirk::utf8::IsWellFormed(p, q, end)))
            return nullptr;
        values[i].Value = p;
        values[i].ValueEnd = q;
        valueBytes += size_t(q - p);
        p = q + (form.SegEnd[i + 1] - form.SegEnd[i]);
    }
    // As NewTag makes it.
    form.Skipped = 0;
    TXMLTag* tag = NewTreeTag(form.NameId, int(count), valueBytes, FDepth == 0);
    for (size_t k = 0; k < count; ++k) {
        TFormAttr& attr = form.Attrs[k];
        const TAttrSpan& a = values[attr.Index];
        const size_t n = size_t(a.ValueEnd - a.Value);
        if (attr.Repeats && n <= 64) {
            if (const uint32_t kept = KeptValueOf(attr.Last, a, end); kept != NoXmlNameId) {
                TXMLTreeBuilder::SetKeptAttr(tag, int(k), attr.NameId, kept);
                continue;
            }
        }
        TXMLTreeBuilder::SetAttr(tag, int(k), attr.NameId, FBuilder.CopyBytes(a.Value, n, end), n);
    }
    TXMLTreeBuilder::SetAttrCount(tag, int(count));
    FOwnContents = false;
    if (form.Empty) {
        tag->SetParent(FOpen->Tag);
        AddKid(tag);
    } else {
        Open(tag, false, FOpen->Tag, s);
    }
    return p;
}

void TStanzaReader::OrderByName(TNameSlot* const* names, const TAttrSpan* attrs, size_t count, int* order)
{
    // A later attribute goes in front of an earlier one of the same name:
    // the first one given wins, being set last.
    for (size_t i = 0; i < count; ++i) {
        size_t j = i;
        for (; j > 0 && CompareNames(*names[order[j - 1]], *names[i], attrs[size_t(order[j - 1])], attrs[i]) >= 0; --j)
            order[j] = order[j - 1];
        order[j] = int(i);
    }
}

Q_ALWAYS_INLINE void TStanzaReader::WriteAttr(TXMLTag* tag, int& written, uint32_t& lastId, TNameSlot& name,
                                              const TAttrSpan& a, const char* limit)
{
    if (a.Value == a.ValueEnd)
        return;
    QByteArrayView value;
    const size_t n = size_t(a.ValueEnd - a.Value);
    uint32_t kept = NoXmlNameId;
    if (!a.Amp && !name.Repeats && (a.AsciiValue || zirk::utf8::IsWellFormed(a.Value, a.ValueEnd, limit))) {
        // Most values: their bytes as they are, which read the same
        // way again when a tag of the same bytes is made again.
        value = QByteArrayView(FBuilder.CopyBytes(a.Value, n, limit), qsizetype(n));
    } else if (a.Amp || !name.Repeats || n > 64 || (kept = KeptValueOf(name.Last, a, limit)) == NoXmlNameId) {
        // Values with references, and those not kept for good.
        value = AttributeUtf8(a, limit);
        FMadeCount = -1;
    }
    if (kept == NoXmlNameId && value.isEmpty())
        return;
    // Names that are the same stand next to each other.
    written += int(name.Id != lastId);
    lastId = name.Id;
    if (kept != NoXmlNameId)
        TXMLTreeBuilder::SetKeptAttr(tag, written - 1, name.Id, kept);
    else
        TXMLTreeBuilder::SetAttr(tag, written - 1, name.Id, value.data(), size_t(value.size()));
    if (FMadeCount >= 0) {
        FMade[written - 1] = TMadeAttr{name.Id, uint32_t(value.size()), 0, kept};
        FMadeFrom[written - 1] = a.Value;
    }
}

TXMLTag* TStanzaReader::NewTag(const TTagInfo& t, bool& html, bool root)
{
    GrowNamesIfFull();
    const size_t count = t.Attrs.size();
    bool references = false;
    if (FSpareCount < count + 1) {
        FSpares.resize(count + 1);
        FSpareCount = count + 1;
    }
    TNameSlot* tagName = t.Malformed ? nullptr : TreeName(t.Name, t.NameEnd, t.Limit, FSpares[count]);
    if (!tagName) {
        ReleaseSpares();
        return nullptr;
    }
    if (FNamesOfTag.size() < count)
        FNamesOfTag.resize(count);
    TNameSlot** names = FNamesOfTag.data();
    // Names the table of names did not take are kept by the tag itself, as
    // is the language a tag named "query" may be given.
    bool own = tagName->Id == NoXmlNameId || (tagName->Query && XmlLangEnabled());
    for (size_t i = 0; i < count; ++i) {
        const TAttrSpan& a = t.Attrs[i];
        names[i] = TreeName(a.Name, a.NameEnd, t.Limit, FSpares[i]);
        if (!names[i]) {
            ReleaseSpares();
            return nullptr;
        }
        references = references || a.Amp;
        own = own || names[i]->Id == NoXmlNameId || size_t(a.ValueEnd - a.Value) > MostArenaValue;
    }
    own = own || int(count) + TXMLTreeBuilder::RawRoom > TXMLTreeBuilder::MostRoom;
    if (FOrder.size() < count)
        FOrder.resize(count);
    int* order = FOrder.data();
    OrderByName(names, t.Attrs.data(), count, order);
    html = tagName->Html;
    FOwnContents = own;
    // A tag named "query" is given a language or not as the switch is set
    // at the time: one given none (that keeps no contents of its own) is
    // made again only while the switch is off (TMadeTag::Query).
    const uint32_t id = tagName->Id == NoXmlNameId ? 0 : tagName->Id;
    // An element that may be kept as text has room for its verbatim text.
    const int room = own ? 0 : int(count) + TXMLTreeBuilder::RawRoom * int(html);
    // The values' bytes as they are, or converted (three bytes at most
    // for each one read).
    size_t valueBytes = 0;
    // A form is kept only of values without a reference: a tag with
    // another never takes a form's place.
    bool plain = true;
    if (!own) {
        for (const TAttrSpan& a : t.Attrs) {
            valueBytes += size_t(a.ValueEnd - a.Value) * (3 - 2 * size_t(a.AsciiValue));
            plain = plain && !a.Amp;
        }
    }
    if (!own && count > 0 && !html && !tagName->Query && plain && FFormGate.Try()) {
        FFormGate.Miss();
        KeepTagForm(t, id, names, order);
    }
    TXMLTag* tag = NewTreeTag(id, room, valueBytes, root);
    if (own)
        tag->SetName(tagName->Value);
    if (count == 0) {
        ReleaseSpares();
        return tag;
    }
    if (own) {
        SetAttributes(tag, t, names, references);
        ReleaseSpares();
        return tag;
    }
    int written = 0;
    uint32_t lastId = NoXmlNameId;
    for (size_t k = 0; k < count; ++k)
        WriteAttr(tag, written, lastId, *names[order[k]], t.Attrs[size_t(order[k])], t.Limit);
    if (FMadeCount >= 0)
        FMadeCount = written;
    TXMLTreeBuilder::SetAttrCount(tag, written);
    ReleaseSpares();
    return tag;
}

const char* TStanzaReader::LeanTagAt(const char* s, const char* end, const char* nameEnd)
{
    const int depth = FDepth;
    TXMLTag* parent = FOpen->Tag;
    if (FRawAt >= 0 || depth >= TXMLStream::MaxDepth || (depth > 0 && !parent) || nameEnd >= end
        || !Is(s[1], NameStartByte))
        return nullptr;
    const bool root = !parent;
    const size_t n = size_t(nameEnd - s - 1);
    if (root && n == sizeof(StreamHeaderName) - 1 && std::memcmp(s + 1, StreamHeaderName, n) == 0)
        return nullptr;
    GrowNamesIfFull();
    if (FSpareCount < MostLeanAttrs + 1) {
        FSpares.resize(MostLeanAttrs + 1);
        FSpareCount = MostLeanAttrs + 1;
    }
    // Names: each in the table of names, the element's not "query" (which
    // may be given a language), none kept by the tag itself.
    TNameSlot* tagName = TreeName(s + 1, nameEnd, end, FSpares[MostLeanAttrs]);
    if (!tagName || tagName->Id == NoXmlNameId || tagName->Query) {
        ReleaseSpares();
        return nullptr;
    }
    TAttrSpan attrs[MostLeanAttrs];
    TNameSlot* names[MostLeanAttrs];
    uint64_t keys[MostLeanAttrs];
    size_t count = 0;
    size_t valueBytes = 0;
    bool ordered = true;
    bool references = false;
    // The attributes, as Attributes reads them: spaces, a name up to "=",
    // the quote right after it, and the value to the same quote.
    const char* p = nameEnd;
    for (;;) {
        p = SpacesEnd(p, end);
        if (p == end)
            break;
        const char c = *p;
        if (c == '>' || c == '/' || !Is(c, NameStartByte) || count == MostLeanAttrs)
            break;
        const char* name = p;
        uint8_t seen = 0;
        p = AttrNameEnd(p + 1, end, seen);
        if ((seen & (QuoteByte | HighByte)) || end - p < 3 || p[0] != '=' || (p[1] != '"' && p[1] != '\'')) {
            p = end;
            break;
        }
        const char* v = p + 2;
        bool amp = false;
        bool high = false;
        const char* q = ValueEnd(v, end, p[1], amp, high);
        if (end - q < 2 || size_t(q - v) > MostArenaValue) {
            p = end;
            break;
        }
        TNameSlot* slot = TreeName(name, p, end, FSpares[count]);
        if (!slot || slot->Id == NoXmlNameId) {
            p = end;
            break;
        }
        uint64_t key = slot->Key[0];
        if constexpr (std::endian::native == std::endian::little)
            key = __builtin_bswap64(key);
        keys[count] = key;
        names[count] = slot;
        attrs[count] = TAttrSpan{name, p, v, q, amp, true, !amp && !high, high};
        ordered = ordered && slot->Ordered;
        valueBytes += size_t(q - v) * (1 + 2 * size_t(amp | high));
        references = references || amp;
        ++count;
        p = q + 1;
    }
    const bool empty = p < end && *p == '/';
    if (p == end || (*p != '>' && !empty) || (empty && (end - p < 2 || p[1] != '>'))) {
        ReleaseSpares();
        return nullptr;
    }
    const char* finish = p + 1 + int(empty);
    // Names that their first eight bytes tell apart, as most are, are
    // ordered by their ranks, counted without a branch; the others as
    // OrderByName orders them.
    int order[MostLeanAttrs];
    unsigned ties = 0;
    if (ordered) {
        for (size_t i = 0; i < count; ++i) {
            unsigned rank = 0;
            for (size_t j = 0; j < count; ++j) {
                rank += unsigned(keys[j] < keys[i]);
                ties += unsigned(keys[j] == keys[i]);
            }
            order[rank] = int(i);
        }
    }
    if (!ordered || ties != count)
        OrderByName(names, attrs, count, order);
    const bool html = tagName->Html;
    FOwnContents = false;
    const uint32_t id = tagName->Id;
    const bool made = count > 0 && !root && count <= MostMadeAttrs && FMadeGate.Try();
    const bool form = count > 0 && !html && !references && FFormGate.Try();
    if (made || form) {
        // What is kept of the tag is kept from its reading.
        TTagInfo& t = FTag;
        t.Attrs.clear();
        for (size_t i = 0; i < count; ++i)
            t.Attrs.push_back(attrs[i]);
        t.Name = s + 1;
        t.NameEnd = nameEnd;
        t.Limit = end;
        t.EndSlash = false;
        t.Plain = count == 0 && !empty && p == nameEnd;
        t.StrayQuote = false;
        t.Malformed = false;
        t.Stop = p;
        t.Finish = finish;
        t.Kind = empty ? TTagInfo::Empty : TTagInfo::Start;
    }
    if (made) {
        FMadeGate.Miss();
        FMadeCount = 0;
    }
    if (form) {
        FFormGate.Miss();
        KeepTagForm(FTag, id, names, order);
    }
    TXMLTag* tag = NewTreeTag(id, int(count) + TXMLTreeBuilder::RawRoom * int(html), valueBytes, root);
    int written = 0;
    uint32_t lastId = NoXmlNameId;
    for (size_t k = 0; k < count; ++k)
        WriteAttr(tag, written, lastId, *names[order[k]], attrs[size_t(order[k])], end);
    if (count > 0)
        TXMLTreeBuilder::SetAttrCount(tag, written);
    ReleaseSpares();
    if (made) {
        if (FMadeCount >= 0) {
            FMadeCount = written;
            KeepMade(FTag, s, tag, html);
        }
        FMadeCount = -1;
    }
    Place(tag, empty, html, parent, s);
    return finish;
}

bool TStanzaReader::KeptAsText(TXMLTag& tag) const
{
    if (FOwnContents)
        return KeepsRawXml(tag);
    // As KeepsRawXml decides, on the bytes the tag was just given.
    for (int i = 0; i < tag.AttributeCount(); ++i) {
        const QByteArray& name = XmlNameOf(TXMLTreeBuilder::AttrNameId(&tag, i));
        if (name.size() == 5 && std::memcmp(name.constData(), "xmlns", 5) == 0) {
            const QByteArrayView value = TXMLTreeBuilder::AttrValue(&tag, i);
            // The sizes first; the bytes only when those agree.
            const auto is = [&]<size_t N>(const char(&literal)[N]) {
                return value.size() == N - 1 && std::memcmp(value.data(), literal, N - 1) == 0;
            };
            return is("http://www.w3.org/TR/xhtml-basic") || is("http://jabber.org/protocol/xhtml-im");
        }
    }
    return false;
}

Q_ALWAYS_INLINE void TStanzaReader::Tag(const TTagInfo& t, const char* s, const char* end)
{
    const int depth = FDepth;
    switch (t.Kind) {
    case TTagInfo::Start: {
        if (depth == 0 && t.NameEnd - t.Name == qsizetype(sizeof(StreamHeaderName) - 1)
            && std::memcmp(t.Name, StreamHeaderName, sizeof(StreamHeaderName) - 1) == 0) {
            // A header is kept apart from the stanzas: its arena is sized
            // for it alone.
            bool html = false;
            std::unique_ptr<TXMLTag> header(NewTag(t, html, true));
            if (header)
                header.reset(FBuilder.Compact(header.release()));
            FBuilder.Close();
            if (header)
                Raise(header, true);
            return;
        }
        if (FRawAt >= 0) {
            // Inside an element kept as text: checked, not built.
            if (depth >= TXMLStream::MaxDepth || !KeptTagNamesWritable(t, s))
                FDiscard = true;
            Push({});
            return;
        }
        TXMLTag* parent = FOpen->Tag;
        if (depth && (!parent || depth >= TXMLStream::MaxDepth)) {
            FDiscard = true;
            Push({});
            return;
        }
        bool html = false;
        TXMLTag* tag = NewElement(t, s, html, !parent);
        if (!tag) {
            FDiscard = true;
            Push({});
            return;
        }
        Place(tag, false, html, parent, s);
        return;
    }
    case TTagInfo::Empty: {
        if (FRawAt >= 0) {
            if (depth >= TXMLStream::MaxDepth || !KeptTagNamesWritable(t, s))
                FDiscard = true;
            return;
        }
        TXMLTag* parent = FOpen->Tag;
        if (depth && (!parent || depth >= TXMLStream::MaxDepth)) {
            FDiscard = true;
            return;
        }
        bool html = false;
        TXMLTag* tag = NewElement(t, s, html, !parent);
        if (!tag) {
            FDiscard |= depth > 0;
            return;
        }
        Place(tag, true, html, parent, s);
        return;
    }
    case TTagInfo::End:
        // Not compared with the open element's name; with nothing open (as
        // for the closing stream header) it does nothing.
        if (depth)
            CloseElement(end);
        return;
    }
}

Q_ALWAYS_INLINE void TStanzaReader::Place(TXMLTag* tag, bool empty, bool html, TXMLTag* parent, const char* s)
{
    if (!empty) {
        // Only an "html" element can be kept as text.
        Open(tag, html && KeptAsText(*tag), parent, s);
    } else if (parent) {
        tag->SetParent(parent);
        AddKid(tag);
    } else {
        std::unique_ptr<TXMLTag> done(FBuilder.Compact(tag));
        NoteArenaUse(FBuilder.Close());
        Raise(done, false);
    }
}

Q_ALWAYS_INLINE void TStanzaReader::Open(TXMLTag* tag, bool raw, TXMLTag* parent, const char* s)
{
    if (parent)
        tag->SetParent(parent);
    else
        FTop.reset(tag);
    if (raw) {
        FRawAt = FDepth;
        FRawBytes.clear();
        FRawMark = s;
    }
    Push({tag, raw, FKidCount});
}

Q_ALWAYS_INLINE void TStanzaReader::CloseElement(const char* end)
{
    const TFrame frame = Pop();
    if (frame.Tag) {
        // Its children and text, now that they are known; a text that grew
        // read by read keeps no room to grow once done.
        TXMLTag* const* kids = FKids.get() + frame.Kids;
        const size_t kidCount = FKidCount - frame.Kids;
        if (!FDirectText.isNull()) {
            // Short enough to be copied, not moved.
            const QByteArrayView text = FDirectText;
            FDirectText = QByteArrayView();
            if (!FBuilder.EndShort(frame.Tag, kids, kidCount, text, end)) {
                QByteArray direct = QByteArray::fromRawData(text.data(), text.size());
                FBuilder.End(frame.Tag, kids, kidCount, direct);
            }
        } else {
            QByteArray& text = FTexts[size_t(FDepth)];
            if (text.size() > TXMLTreeBuilder::LongText || !FBuilder.EndShort(frame.Tag, kids, kidCount, text))
                FBuilder.End(frame.Tag, kids, kidCount, text);
            if (!text.isEmpty())
                EmptyText(text);
        }
        FKidCount = frame.Kids;
        if (FDepth)
            AddKid(frame.Tag);
    }
    if (FDepth == FRawAt)
        FRawAt = -1;
    if (frame.Raw) {
        // The whole element as received: what was copied from earlier
        // reads, and the rest from these bytes.
        if (FRawBytes.isEmpty()) {
            KeepRaw(frame.Tag, QByteArrayView(FRawMark, end - FRawMark));
        } else {
            FRawBytes.append(FRawMark, end - FRawMark);
            KeepRaw(frame.Tag, FRawBytes);
            FRawBytes = QByteArray();
        }
        FRawMark = nullptr;
        frame.Tag->ClearChildren();
    }
    if (FDepth)
        return;
    std::unique_ptr<TXMLTag> done = std::move(FTop);
    if (done) {
        done.reset(FBuilder.Compact(done.release()));
        NoteArenaUse(FBuilder.Close());
    }
    const bool discard = FDiscard;
    FDiscard = false;
    if (!discard && done)
        Raise(done, false);
}

void TStanzaReader::KeepRaw(TXMLTag* tag, QByteArrayView bytes)
{
    // The bytes as received, decoded when asked for.
    if (!FBuilder.KeepRaw(tag, bytes))
        tag->SetRawXml(Decode(bytes.data(), bytes.data() + bytes.size()));
}

void TStanzaReader::Raise(std::unique_ptr<TXMLTag>& tag, bool header)
{
    if (!FConfirmed) {
        FWaiting.push_back({std::move(tag), header});
        return;
    }
    if (header) {
        FRoot = std::move(tag);
        if (OnStreamStart)
            OnStreamStart(this);
        return;
    }
    if (OnTag)
        OnTag(this, tag);
    tag.reset();
}

size_t TStanzaReader::ArenaHint(uint32_t nameId)
{
    // A quarter more than the larger of the root's last two stanzas; up to
    // the builder's own block, the tree is built there and moved out at its
    // size once complete (Compact).
    for (TArenaUse& use : FArenaUse) {
        if (use.NameId == nameId && use.Last) {
            FArenaSlot = &use;
            const uint32_t high = std::max(use.Last, use.Before);
            return high + high / 4;
        }
    }
    FArenaSlot = nullptr;
    return 512;
}

void TStanzaReader::NoteArenaUse(size_t used)
{
    const uint32_t kept = uint32_t(std::clamp<size_t>(used, 128, 4096));
    // The entry ArenaHint found for the root, or else the one used least
    // lately, which drops out.
    TArenaUse* use = FArenaSlot;
    FArenaSlot = nullptr;
    if (!use || use->NameId != FArenaRoot || !use->Last) {
        use = &FArenaUse[0];
        for (TArenaUse& other : FArenaUse) {
            if (other.Stamp < use->Stamp)
                use = &other;
        }
        *use = TArenaUse{FArenaRoot, 0, 0, 0};
    }
    use->Before = use->Last;
    use->Last = kept;
    use->Stamp = ++FArenaClock;
}
