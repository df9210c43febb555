#include "core/historysearch.h"

#include "core/historykey.h"
#include "core/language.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZIRK_WIDE_SCAN 1
#endif

namespace {

std::atomic<qsizetype> FirstPieceSize{0};

} // namespace

qsizetype HistorySearchFirstPieceSize()
{
    const qsizetype set = FirstPieceSize.load(std::memory_order_relaxed);
    return set > 0 ? set : HistorySearchFirstPiece;
}

void SetHistorySearchFirstPieceSize(qsizetype bytes)
{
    FirstPieceSize.store(std::max<qsizetype>(bytes, 0), std::memory_order_relaxed);
}

namespace {

// ---- Search pre-check ----------------------------------------------------
//
// A day file is parsed only when it may hold a hit. When every body of the
// file is a plain run of text and the only references are the five
// predefined ones, each body's text is a piece of the file text with those
// references resolved. Then a file without the text every match must hold
// (TZIRegExpr::RequiredLiteral, which has none of the escaped characters)
// has no hit, and for a context-free pattern a file whose resolved text
// does not match has none either.

const char PredefinedCharacters[] = {'&', '<', '>', '"', '\''};

// Index into PredefinedCharacters of the reference at position i of text
// (which holds "&" there), -1 for none; length receives its length.
inline int PredefinedReferenceAt(QByteArrayView text, qsizetype i, qsizetype* length = nullptr)
{
    const char* p = text.data() + i + 1;
    const qsizetype left = text.size() - i - 1;
    const auto is = [&](const char* rest, qsizetype n) {
        return left >= n && std::memcmp(p, rest, size_t(n)) == 0;
    };
    int k = -1;
    qsizetype n = 0;
    if (left >= 3) {
        switch (*p) {
        case 'a':
            if (is("amp;", 4)) {
                k = 0;
                n = 5;
            } else if (is("apos;", 5)) {
                k = 4;
                n = 6;
            }
            break;
        case 'l':
            if (is("lt;", 3)) {
                k = 1;
                n = 4;
            }
            break;
        case 'g':
            if (is("gt;", 3)) {
                k = 2;
                n = 4;
            }
            break;
        case 'q':
            if (is("quot;", 5)) {
                k = 3;
                n = 6;
            }
            break;
        default:
            break;
        }
    }
    if (length)
        *length = n;
    return k;
}

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// The first bytes of s as the low bytes of a word read from memory.
template <size_t N>
constexpr std::uint64_t LowBytes(const char (&s)[N])
{
    std::uint64_t w = 0;
    for (size_t i = 0; i + 1 < N; ++i)
        w |= std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return w;
}
#endif

// Whether one of the five predefined references begins at p ("&"), with
// left bytes from p to the end of the text. A word at a time where eight
// bytes are there.
inline bool IsPredefinedReference(const char* p, qsizetype left)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (left >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        const std::uint64_t w4 = w & 0xFFFFFFFFull;
        const std::uint64_t w5 = w & 0xFFFFFFFFFFull;
        const std::uint64_t w6 = w & 0xFFFFFFFFFFFFull;
        // Tried all at once, without a branch for each.
        const int any = int(w5 == LowBytes("&amp;")) | int(w4 == LowBytes("&lt;")) | int(w4 == LowBytes("&gt;"))
                        | int(w6 == LowBytes("&apos;")) | int(w6 == LowBytes("&quot;"));
        return any != 0;
    }
#endif
    return PredefinedReferenceAt(QByteArrayView(p, left), 0) >= 0;
}

// memchr over n bytes; an empty view may have no data at all.
const void* FindChar(const char* data, char c, qsizetype n)
{
    return n > 0 ? std::memchr(data, c, size_t(n)) : nullptr;
}

// ---- Scanning thirty-two bytes at a time ----------------------------------
//
// Where the processor has AVX2, the long scans over a day (the required
// text, the openings between entries, the text of bodies) take 32 bytes a
// step. Short scans stay on the 16-byte loops below, which need no call.

#if defined(ZIRK_WIDE_SCAN)
#define ZIRK_WIDE __attribute__((target("avx2")))

const bool WideScan = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// A wide scan is worth its call from this many bytes on.
constexpr qsizetype WideFrom = 64;

// FindBytes's search over h[i, n) for the needle s of m >= 2 bytes, 64
// places a step: the first place, or -1 with *next where the search goes
// on (fewer than 64 places from there).
ZIRK_WIDE qsizetype FindBytesWide(const char* h, qsizetype n, const char* s, qsizetype m, qsizetype i,
                                  qsizetype* next)
{
    const __m256i first = _mm256_set1_epi8(s[0]);
    const __m256i last = _mm256_set1_epi8(s[m - 1]);
    for (; i + m - 1 + 64 <= n; i += 64) {
        const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + m - 1));
        const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + 32));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(h + i + 32 + m - 1));
        const unsigned low = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a0, first), _mm256_cmpeq_epi8(b0, last))));
        const unsigned high = unsigned(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a1, first), _mm256_cmpeq_epi8(b1, last))));
        if (!(low | high))
            continue;
        std::uint64_t mask = std::uint64_t(low) | std::uint64_t(high) << 32;
        while (mask) {
            const qsizetype at = i + __builtin_ctzll(mask);
            if (std::memcmp(h + at + 1, s + 1, size_t(m - 2)) == 0)
                return at;
            mask &= mask - 1;
        }
    }
    *next = i;
    return -1;
}

// The first "&", NUL, or "<" followed by "b" or "e" in text[from, n), 32
// bytes a step; where fewer than 33 are left when none is found before.
ZIRK_WIDE qsizetype NextOpeningWide(const char* text, qsizetype n, qsizetype from)
{
    const __m256i lt = _mm256_set1_epi8('<');
    const __m256i b = _mm256_set1_epi8('b');
    const __m256i e = _mm256_set1_epi8('e');
    const __m256i amp = _mm256_set1_epi8('&');
    const __m256i nul = _mm256_setzero_si256();
    for (; from + 33 <= n; from += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from + 1));
        const __m256i opening = _mm256_and_si256(_mm256_cmpeq_epi8(v, lt),
                                                 _mm256_or_si256(_mm256_cmpeq_epi8(w, b), _mm256_cmpeq_epi8(w, e)));
        const __m256i hits =
            _mm256_or_si256(opening, _mm256_or_si256(_mm256_cmpeq_epi8(v, amp), _mm256_cmpeq_epi8(v, nul)));
        const unsigned mask = unsigned(_mm256_movemask_epi8(hits));
        if (mask)
            return from + __builtin_ctz(mask);
    }
    return from;
}
#endif

// The first place of needle in haystack at or after from; -1 when none.
// Sixteen places at a time are tried on the needle's first and last byte
// and only those that agree on both are compared in full.
qsizetype FindBytes(QByteArrayView haystack, QByteArrayView needle, qsizetype from = 0)
{
    const qsizetype n = haystack.size();
    const qsizetype m = needle.size();
    // An empty view may have no data at all: memmem is not given one.
    if (from < 0 || n - from < m)
        return -1;
    if (m == 0)
        return from;
    const char* h = haystack.data();
    const char* s = needle.data();
    if (m == 1) {
        const void* hit = std::memchr(h + from, s[0], size_t(n - from));
        return hit ? static_cast<const char*>(hit) - h : -1;
    }
    qsizetype i = from;
#if defined(ZIRK_WIDE_SCAN)
    if (WideScan && n - i >= WideFrom) {
        const qsizetype at = FindBytesWide(h, n, s, m, i, &i);
        if (at >= 0)
            return at;
    }
#endif
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(s[0]);
    const __m128i last = _mm_set1_epi8(s[m - 1]);
    for (; i + m - 1 + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
        unsigned mask = unsigned(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
        while (mask) {
            const qsizetype at = i + __builtin_ctz(mask);
            if (std::memcmp(h + at + 1, s + 1, size_t(m - 2)) == 0)
                return at;
            mask &= mask - 1;
        }
    }
    if (n - i < m)
        return -1;
#endif
    const void* hit = memmem(h + i, size_t(n - i), s, size_t(m));
    return hit ? static_cast<const char*>(hit) - h : -1;
}

bool ReferencesArePlain(QByteArrayView text)
{
    const char* data = text.data();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        const void* hit = FindChar(data + i, '&', size - i);
        if (!hit)
            return true;
        i = static_cast<const char*>(hit) - data;
        if (PredefinedReferenceAt(text, i) < 0)
            return false;
        ++i;
    }
    return true;
}

// Every "<body" element is "<body/>" or "<body>", text without "<", "</".
bool BodiesArePlain(QByteArrayView text)
{
    const qsizetype size = text.size();
    qsizetype i = 0;
    while ((i = FindBytes(text, "<body", i)) >= 0) {
        qsizetype j = i + 5;
        if (j >= size)
            return false;
        const char next = text[j];
        if (next != '>' && next != '/' && next != ' ' && next != '\t' && next != '\r'
            && next != '\n') {
            i = j; // another element whose name begins with "body"
            continue;
        }
        if (next == '/') {
            if (j + 1 < size && text[j + 1] == '>') {
                i = j + 2;
                continue;
            }
            return false;
        }
        if (next != '>')
            return false;
        const void* lt = FindChar(text.data() + j + 1, '<', size - j - 1);
        if (!lt)
            return false;
        const qsizetype close = static_cast<const char*>(lt) - text.data();
        if (close + 1 >= size || text[close + 1] != '/')
            return false;
        i = close + 2;
    }
    return true;
}

// The first byte that is stop, "&" or NUL in text[from, n); n when none.
// Sixteen bytes at a time where the machine allows it.
inline qsizetype NextOf(const char* text, qsizetype n, qsizetype from, char stop)
{
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(stop);
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i nul = _mm_setzero_si128();
    for (; from + 16 <= n; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(v, amp)),
                                          _mm_cmpeq_epi8(v, nul));
        const unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if (mask)
            return from + __builtin_ctz(mask);
    }
#endif
    for (; from < n; ++from) {
        const char c = text[from];
        if (c == stop || c == '&' || c == '\0')
            return from;
    }
    return n;
}

// The first "&", NUL, or "<" followed by "b" or "e" in text[from, n); n
// when none.
inline qsizetype NextOpening(const char* text, qsizetype n, qsizetype from)
{
#if defined(ZIRK_WIDE_SCAN)
    if (WideScan && n - from >= WideFrom)
        from = NextOpeningWide(text, n, from);
#endif
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i b = _mm_set1_epi8('b');
    const __m128i e = _mm_set1_epi8('e');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i nul = _mm_setzero_si128();
    for (; from + 17 <= n; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from));
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + from + 1));
        const __m128i opening =
            _mm_and_si128(_mm_cmpeq_epi8(v, lt), _mm_or_si128(_mm_cmpeq_epi8(w, b), _mm_cmpeq_epi8(w, e)));
        const __m128i hits = _mm_or_si128(opening, _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, nul)));
        const unsigned mask = unsigned(_mm_movemask_epi8(hits));
        if (mask)
            return from + __builtin_ctz(mask);
    }
#endif
    for (; from < n; ++from) {
        const char c = text[from];
        if (c == '&' || c == '\0')
            return from;
        if (c == '<' && from + 1 < n && (text[from + 1] == 'b' || text[from + 1] == 'e'))
            return from;
    }
    return n;
}

// Text up to markup: the first "<" in text[from, n) when every "&" before
// it begins a predefined reference and no NUL comes before it; n when there
// is no "<"; -1 when a NUL or another "&" comes first.
inline qsizetype PlainTextEndNarrow(const char* text, qsizetype n, qsizetype from)
{
    for (qsizetype at = NextOf(text, n, from, '<'); at < n; at = NextOf(text, n, at + 1, '<')) {
        const char c = text[at];
        if (c == '<')
            return at;
        if (c == '\0' || !IsPredefinedReference(text + at, n - at))
            return -1;
    }
    return n;
}

#if defined(ZIRK_WIDE_SCAN)
// PlainTextEndNarrow 32 bytes a step: every "&" and NUL of a step is taken
// from one mask.
ZIRK_WIDE qsizetype PlainTextEndWide(const char* text, qsizetype n, qsizetype from)
{
    const __m256i lt = _mm256_set1_epi8('<');
    const __m256i amp = _mm256_set1_epi8('&');
    const __m256i nul = _mm256_setzero_si256();
    for (; from + 32 <= n; from += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + from));
        unsigned mask = unsigned(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, lt), _mm256_cmpeq_epi8(v, amp)),
                            _mm256_cmpeq_epi8(v, nul))));
        // A reference holds none of the three: the bits after an "&" are
        // the next ones to look at.
        while (mask) {
            const qsizetype at = from + __builtin_ctz(mask);
            const char c = text[at];
            if (c == '<')
                return at;
            if (c == '\0' || !IsPredefinedReference(text + at, n - at))
                return -1;
            mask &= mask - 1;
        }
    }
    return PlainTextEndNarrow(text, n, from);
}
#endif

inline qsizetype PlainTextEnd(const char* text, qsizetype n, qsizetype from)
{
#if defined(ZIRK_WIDE_SCAN)
    if (WideScan && n - from >= WideFrom)
        return PlainTextEndWide(text, n, from);
#endif
    return PlainTextEndNarrow(text, n, from);
}

// In one pass: the text holds no NUL byte and no "<encrypted", and both
// ReferencesArePlain and BodiesArePlain hold for it. Then no entry in it
// can match a pattern whose required text it does not hold. Outside bodies
// only references and tags that may open a body or an encrypted entry are
// looked at.
bool EntriesArePlain(QByteArrayView text)
{
    const char* d = text.data();
    const qsizetype n = text.size();
    for (qsizetype i = NextOpening(d, n, 0); i < n; i = NextOpening(d, n, i + 1)) {
        const char c = d[i];
        if (c == '&') {
            if (!IsPredefinedReference(d + i, n - i))
                return false;
            continue;
        }
        if (c == '\0')
            return false;
        if (d[i + 1] == 'b' && n - i >= 5 && std::memcmp(d + i + 1, "body", 4) == 0) {
            if (i + 5 >= n)
                return false;
            const char next = d[i + 5];
            if (next == '/') {
                if (i + 6 < n && d[i + 6] == '>')
                    continue;
                return false;
            }
            if (next == '>') {
                // Text with plain references, then "</".
                const qsizetype j = PlainTextEnd(d, n, i + 6);
                if (j < 0 || j + 1 >= n || d[j + 1] != '/')
                    return false;
                i = j;
                continue;
            }
            if (next == ' ' || next == '\t' || next == '\r' || next == '\n')
                return false;
            continue; // another element whose name begins with "body"
        }
        if (d[i + 1] == 'e' && n - i >= 10 && std::memcmp(d + i + 1, "encrypted", 9) == 0)
            return false;
    }
    return true;
}

// The XML text with the five predefined references resolved.
QString ResolvePredefined(QByteArrayView utf8)
{
    const char* data = utf8.data();
    const qsizetype size = utf8.size();
    const void* first = FindChar(data, '&', size);
    if (!first)
        return QString::fromUtf8(utf8);
    QByteArray resolved;
    resolved.reserve(size);
    qsizetype from = 0;
    qsizetype i = static_cast<const char*>(first) - data;
    while (i < size) {
        resolved.append(data + from, i - from);
        qsizetype length = 0;
        const int k = PredefinedReferenceAt(utf8, i, &length);
        if (k < 0) { // not reached after ReferencesArePlain
            resolved.append('&');
            from = i + 1;
        } else {
            resolved.append(PredefinedCharacters[k]);
            from = i + length;
        }
        const void* next = FindChar(data + from, '&', size - from);
        i = next ? static_cast<const char*>(next) - data : size;
    }
    resolved.append(data + from, size - from);
    return QString::fromUtf8(resolved);
}

// False only when no body in the XML text can match the expression.
bool MayHoldMatch(QByteArrayView xml, const TZIRegExpr& expression)
{
    const QByteArray& literal = expression.RequiredLiteral();
    const bool literalFound = literal.isEmpty() || FindBytes(xml, literal) >= 0;
    if (literalFound && (expression.IsLiteral() || !expression.IsContextFree()))
        return true;
    if (!ReferencesArePlain(xml) || !BodiesArePlain(xml))
        return true;
    if (!literalFound)
        return false;
    return expression.MightMatch(ResolvePredefined(xml));
}

bool BodyMatches(const TXMLTag& message, const TZIRegExpr& expression)
{
    return expression.Exec(message.ChildText("body"));
}

// The first message among the complete entries of the UTF-8 text whose
// body matches; null when none.
std::unique_ptr<TXMLTag> FirstHit(QByteArrayView entries, const TZIRegExpr& expression)
{
    for (std::unique_ptr<TXMLTag>& entry : HistoryElements(entries)) {
        if (entry->Name() == "message") {
            if (BodyMatches(*entry, expression))
                return std::move(entry);
        } else if (entry->Name() == "encrypted") {
            QByteArray utf8;
            if (!DecryptHistoryText(entry->GetText(), entry->GetAttribute("hash"), utf8))
                continue;
            if (!MayHoldMatch(utf8, expression))
                continue;
            std::unique_ptr<TXMLTag> message = ParseXmlString(utf8);
            if (message && BodyMatches(*message, expression))
                return message;
        }
    }
    return nullptr;
}

// ---- One pass over a plain day file ---------------------------------------
//
// A day file as this program writes it is simple: tags with quoted
// attribute values, text whose only references are the five predefined
// ones, no comments, CDATA, instructions or NUL. In such a file the stream
// parser's top-level elements are exactly the spans where the nesting of
// tags returns to zero, so the tags alone show where each entry begins and
// ends, and an entry parsed on its own gives the same element as the whole
// file parsed at once. One pass walks the tags from the start; an entry is
// parsed only when it may hold a hit (the required text lies inside it, or
// its body is not plain text). Anything outside that simple form leaves the
// pass, and the day is parsed whole as before.

enum class TScan { Hit, NoHit, Unsure, More };

// Where a walk over the entries goes on once more of them is read.
struct TScanState
{
    qsizetype From = 0;        // a place between two entries
    qsizetype LiteralFrom = 0; // the required text begins nowhere in [From, LiteralFrom)
};

// Byte classes of the simple form: 1 marks a name byte, 2 a byte that may
// begin an attribute name.
struct TNameBytes
{
    unsigned char Class[256] = {};
    constexpr TNameBytes()
    {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool start = letter || c == '_' || c == ':';
            const bool name = start || (c >= '0' && c <= '9') || c == '.' || c == '-';
            Class[c] = (name ? 1 : 0) | (start ? 2 : 0);
        }
    }
};
constexpr TNameBytes NameBytes;

inline bool IsNameByte(char c)
{
    return NameBytes.Class[static_cast<unsigned char>(c)] & 1;
}

inline bool IsAttrStart(char c)
{
    return NameBytes.Class[static_cast<unsigned char>(c)] & 2;
}

inline bool IsSpaceByte(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

struct TTag
{
    enum TKind { Start, Empty, End } Kind = Start;
    QByteArrayView Name;
    qsizetype Final = 0; // position of its ">"
};

// Reads the tag at text[at] ("<"); false when it is not of the simple form.
bool ReadSimpleTag(QByteArrayView text, qsizetype at, TTag* tag)
{
    const char* d = text.data();
    const qsizetype n = text.size();
    qsizetype i = at + 1;
    tag->Kind = TTag::Start;
    if (i < n && d[i] == '/') {
        tag->Kind = TTag::End;
        ++i;
    }
    const qsizetype nameBegin = i;
    while (i < n && IsNameByte(d[i]))
        ++i;
    if (i == nameBegin || i >= n)
        return false;
    tag->Name = text.sliced(nameBegin, i - nameBegin);
    for (;;) {
        while (i < n && IsSpaceByte(d[i]))
            ++i;
        if (i >= n)
            return false;
        if (d[i] == '>') {
            tag->Final = i;
            return true;
        }
        if (tag->Kind == TTag::End)
            return false;
        if (d[i] == '/') {
            if (i + 1 >= n || d[i + 1] != '>')
                return false;
            tag->Kind = TTag::Empty;
            tag->Final = i + 1;
            return true;
        }
        if (!IsAttrStart(d[i]))
            return false;
        while (i < n && IsNameByte(d[i]))
            ++i;
        if (i + 1 >= n || d[i] != '=' || (d[i + 1] != '"' && d[i + 1] != '\''))
            return false;
        // The value: plain references and no NUL up to the closing quote.
        const char quote = d[i + 1];
        i = NextOf(d, n, i + 2, quote);
        while (i < n && d[i] != quote) {
            if (d[i] == '\0' || !IsPredefinedReference(d + i, n - i))
                return false;
            i = NextOf(d, n, i + 1, quote);
        }
        if (i >= n)
            return false;
        ++i;
    }
}

// The rest of an entry in the form the writer gives a message, from just
// after its start tag at *pos: "<body>", text with only the predefined
// references and no NUL, "</body></message>". The walk would take it tag by
// tag to the same end: a body element, plain text, two end tags. On that
// form *pos moves past it.
bool SkipWritersBody(QByteArrayView body, qsizetype* pos)
{
    const char* d = body.data();
    const qsizetype n = body.size();
    qsizetype p = *pos;
    if (n - p < 6 || std::memcmp(d + p, "<body>", 6) != 0)
        return false;
    p = PlainTextEnd(d, n, p + 6);
    if (p < 0 || n - p < 17 || std::memcmp(d + p, "</body></message>", 17) != 0)
        return false;
    *pos = p + 17;
    return true;
}

// Whether no entry of the body from position from on can hold a hit of a
// pattern whose required text is not there: no encrypted entry, only plain
// bodies, and no NUL byte anywhere in the body.
bool RestHoldsNoHit(QByteArrayView body, qsizetype from)
{
    return !FindChar(body.data(), '\0', from) && EntriesArePlain(body.sliced(from));
}

// The first message among the complete entries of a day body whose body
// matches, in one pass. The walk starts at state->From, a place between two
// entries, and stops at the hit: the rest of the body is not looked at.
// Unsure when the part walked is not simple or holds a NUL byte or an
// encrypted entry.
//
// When complete is false the body is only the first part of the entries
// read so far: a hit in an entry that ends inside it is the hit of the
// whole body (the walk up to there saw the same bytes), but anything else
// may change with the bytes still to come. Then the walk answers More and
// leaves in *state the place between entries where it can go on once more
// is read. After a hit, state->From is where the hit entry ends.
TScan ScanDayBody(QByteArrayView body, bool complete, const TZIRegExpr& expression, TScanState* state,
                  std::unique_ptr<TXMLTag>* hit)
{
    const QByteArray& literal = expression.RequiredLiteral();
    const bool everyEntry = literal.isEmpty();
    const char* d = body.data();
    const qsizetype n = body.size();
    qsizetype pos = state->From;
    qsizetype boundary = pos;            // the last place between entries
    // Next place of the required text. The text holds no ">", so a place
    // that begins inside an entry of the part read also ends there.
    qsizetype nextAt = everyEntry ? -1 : FindBytes(body, literal, std::max(pos, state->LiteralFrom));
    qsizetype entryStart = pos;
    bool entryPlain = true;
    std::vector<bool> bodyOpen;          // per open element: it is named "body"
    bodyOpen.reserve(16);
    // The answer when the end of the part read is reached, or something
    // that more bytes may turn out otherwise.
    const auto endOfPart = [&](TScan whenComplete) {
        if (complete)
            return whenComplete;
        state->From = boundary;
        state->LiteralFrom = nextAt >= 0 ? std::max(boundary, nextAt)
                                         : std::max(boundary, n - literal.size() + 1);
        return TScan::More;
    };
    for (;;) {
        if (bodyOpen.empty())
            boundary = pos;
        if (!everyEntry && bodyOpen.empty() && nextAt < 0) {
            // No more places of the required text: the rest holds no hit
            // when its bodies are plain text.
            if (!complete)
                return endOfPart(TScan::NoHit);
            return RestHoldsNoHit(body, pos) ? TScan::NoHit : TScan::Unsure;
        }
        // Text up to the next tag: plain references and no NUL. Mostly
        // the next tag follows at once.
        const qsizetype at = pos < n && d[pos] == '<' ? pos : PlainTextEnd(d, n, pos);
        if (at < 0)
            return endOfPart(TScan::Unsure);
        if (at >= n) // an entry cut off at the end is dropped
            return endOfPart(FindChar(d, '\0', n) ? TScan::Unsure : TScan::NoHit);
        TTag tag;
        if (!ReadSimpleTag(body, at, &tag))
            return endOfPart(TScan::Unsure);
        pos = tag.Final + 1;
        if (tag.Kind == TTag::End) {
            if (bodyOpen.empty())
                continue;
            bodyOpen.pop_back();
            if (!bodyOpen.empty())
                continue;
        } else {
            if (bodyOpen.empty()) {
                if (tag.Name == "stream:stream" || tag.Name == "encrypted")
                    return endOfPart(TScan::Unsure);
                entryStart = at;
                entryPlain = true;
            } else if (bodyOpen.back()) {
                entryPlain = false; // an element inside a body
            }
            if (tag.Kind == TTag::Start) {
                bodyOpen.push_back(tag.Name == "body");
                if (bodyOpen.size() != 1 || bodyOpen.back() || !SkipWritersBody(body, &pos))
                    continue;
                bodyOpen.pop_back();
            } else if (!bodyOpen.empty()) {
                continue;
            }
        }
        // An entry ends at pos.
        if (!everyEntry && nextAt >= 0 && nextAt < entryStart)
            nextAt = FindBytes(body, literal, entryStart);
        const bool holdsText = nextAt >= 0 && nextAt < pos;
        if (everyEntry || holdsText || !entryPlain) {
            for (std::unique_ptr<TXMLTag>& entry : HistoryElements(body.sliced(entryStart, pos - entryStart))) {
                if (entry->Name() == "message" && BodyMatches(*entry, expression)) {
                    *hit = std::move(entry);
                    state->From = pos;
                    return TScan::Hit;
                }
            }
        }
        if (holdsText)
            nextAt = FindBytes(body, literal, pos);
    }
}

// ---- Reading a day file ----------------------------------------------------

// A day file read from its start in pieces that double in size, into a
// buffer kept over the whole search: a search for a text stops reading a
// day at its first hit.
class TDayFileReader
{
public:
    explicit TDayFileReader(QByteArray& buffer) : FBuffer(buffer) {}
    ~TDayFileReader()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TDayFileReader(const TDayFileReader&) = delete;
    TDayFileReader& operator=(const TDayFileReader&) = delete;

    // Opens the file and reads its first piece (all of it when !inPieces);
    // false when it is missing, no plain file, larger than a day file may
    // be, or cannot be read.
    bool Open(const QString& path, bool inPieces)
    {
        const QByteArray name = QFile::encodeName(path);
        do
            FFd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
        while (FFd < 0 && errno == EINTR);
        if (FFd < 0)
            return false;
        struct stat info;
        if (::fstat(FFd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > HistoryMaxDayFileSize)
            return false;
        FSize = qsizetype(info.st_size);
        if (FBuffer.size() < FSize)
            FBuffer.resize(FSize);
        return ReadUpTo(inPieces ? NextPiece() : FSize);
    }
    // Reads as much again as has been read, or the rest.
    bool ReadMore() { return ReadUpTo(NextPiece()); }
    bool ReadAll() { return ReadUpTo(FSize); }
    bool Complete() const { return FHave >= FSize; }
    QByteArrayView Bytes() const { return QByteArrayView(FBuffer.constData(), FHave); }
    qsizetype Size() const { return FSize; }
    // Whether the file's last bytes are the closing "</messages>" (read
    // apart from the pieces).
    bool EndsWithTrailer() const
    {
        if (FSize < HistoryTrailerLength)
            return false;
        char tail[HistoryTrailerLength];
        ssize_t got;
        do
            got = ::pread(FFd, tail, sizeof tail, off_t(FSize - HistoryTrailerLength));
        while (got < 0 && errno == EINTR);
        return got == HistoryTrailerLength && std::memcmp(tail, HistoryTrailer, sizeof tail) == 0;
    }

private:
    // Where the next piece ends: twice as far as read, or the end when
    // that would leave less than half a first piece.
    qsizetype NextPiece() const
    {
        const qsizetype first = HistorySearchFirstPieceSize();
        const qsizetype want = std::max(2 * FHave, first);
        return FSize - want < first / 2 ? FSize : want;
    }

    bool ReadUpTo(qsizetype want)
    {
        while (FHave < want) {
            const ssize_t got = ::read(FFd, FBuffer.data() + FHave, size_t(want - FHave));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            if (got == 0) { // the file got shorter since it was opened
                FSize = FHave;
                break;
            }
            FHave += got;
        }
        return true;
    }

    QByteArray& FBuffer;
    int FFd = -1;
    qsizetype FSize = 0;
    qsizetype FHave = 0;
};

// The first message of a day file whose body matches; null when none.
// buffer is kept from one day to the next.
std::unique_ptr<TXMLTag> SearchDayFile(const QString& path, const TZIRegExpr& expression, QByteArray& buffer)
{
    const QByteArray& literal = expression.RequiredLiteral();
    TDayFileReader file(buffer);
    if (!file.Open(path, !literal.isEmpty()))
        return nullptr;
    TScanState state;
    std::unique_ptr<TXMLTag> hit;
    // With a required text the entries are walked as they are read. The
    // entries part of a day file that begins with the usual header and
    // ends in "</messages>" is known before its end is read; any other is
    // read whole first.
    const QByteArrayView header(HistoryHeader, HistoryHeaderLength);
    while (!file.Complete() && file.Bytes().startsWith(header)) {
        const QByteArrayView part = file.Bytes().sliced(HistoryHeaderLength);
        if (ScanDayBody(part, false, expression, &state, &hit) == TScan::Hit) {
            if (HistoryHeaderLength + state.From <= file.Size() - HistoryTrailerLength
                && file.EndsWithTrailer())
                return hit;
            hit.reset();
            state = TScanState();
            break;
        }
        if (!file.ReadMore())
            return nullptr;
    }
    if (!file.ReadAll())
        return nullptr;
    const QByteArrayView bytes = file.Bytes();
    const QByteArrayView body = HistoryDayBody(QByteArray::fromRawData(bytes.data(), bytes.size()));
    if (body.data() != bytes.data() + HistoryHeaderLength || state.From > body.size())
        state = TScanState(); // the entries part is not where the pieces had it
    if (literal.isEmpty()) {
        if (FindBytes(body, "<encrypted") >= 0)
            return FirstHit(body, expression);
        if (!MayHoldMatch(bytes, expression))
            return nullptr;
    }
    switch (ScanDayBody(body, true, expression, &state, &hit)) {
    case TScan::Hit:
        return hit;
    case TScan::NoHit:
        return nullptr;
    case TScan::Unsure:
    case TScan::More:
        break;
    }
    return FirstHit(body, expression);
}

// ---- Regular-expression errors ------------------------------------------

struct TErrorKey
{
    int Code;
    const char* Key;
};

constexpr TErrorKey ErrorKeys[] = {
    {0, "reeOk"},
    {100, "reeCompNullArgument"},
    {101, "reeCompRegexpTooBig"},
    {102, "reeCompParseRegTooManyBrackets"},
    {103, "reeCompParseRegUnmatchedBrackets"},
    {104, "reeCompParseRegUnmatchedBrackets2"},
    {105, "reeCompParseRegJunkOnEnd"},
    {106, "reePlusStarOperandCouldBeEmpty"},
    {107, "reeNestedSQP"},
    {108, "reeBadHexDigit"},
    {109, "reeInvalidRange"},
    {110, "reeParseAtomTrailingBackSlash"},
    {111, "reeNoHexCodeAfterBSlashX"},
    {112, "reeHexCodeAfterBSlashXTooBig"},
    {113, "reeUnmatchedSqBrackets"},
    {114, "reeInternalUrp"},
    {115, "reeQPSBFollowsNothing"},
    {116, "reeTrailingBackSlash"},
    {119, "reeRarseAtomInternalDisaster"},
    {122, "reeBRACESArgTooBig"},
    {124, "reeBracesMinParamGreaterMax"},
    {125, "reeUnclosedComment"},
    {126, "reeComplexBracesNotImplemented"},
    {127, "reeUrecognizedModifier"},
    {128, "reeBadLinePairedSeparator"},
    {1000, "reeRegRepeatCalledInappropriately"},
    {1001, "reeMatchPrimMemoryCorruption"},
    {1002, "reeMatchPrimCorruptedPointers"},
    {1003, "reeNoExpression"},
    {1004, "reeCorruptedProgram"},
    {1005, "reeNoInpitStringSpecified"},
    {1006, "reeOffsetMustBeGreaterThen0"},
    {1007, "reeExecNextWithoutExec"},
    {1008, "reeGetInputStringWithoutInputString"},
    {1011, "reeDumpCorruptedOpcode"},
    {1014, "reeLoopStackExceeded"},
    {1015, "reeLoopWithoutEntry"},
};

// Error texts of the engine (lower case, a part of each is enough) and the
// code that names the same fault.
struct TEngineError
{
    const char* Text;
    int Code;
};

constexpr TEngineError EngineErrors[] = {
    {"missing closing parenthesis", 103},
    {"missing )", 103},
    {"unmatched closing parenthesis", 104},
    {"missing terminating ] for character class", 113},
    {"\\ at end of pattern", 116},
    {"\\c at end of pattern", 116},
    {"numbers out of order in {} quantifier", 124},
    {"number too big in {} quantifier", 122},
    {"range out of order in character class", 109},
    {"quantifier does not follow a repeatable item", 115},
    {"nothing to repeat", 115},
    {"unrecognized character after (? or (?-", 127},
    {"unrecognized character after (?", 127},
    {"parentheses are too deeply nested", 102},
    {"regular expression is too large", 101},
    {"too large", 112},
    {"non-hex character", 108},
    {"digits missing in \\x", 111},
    {"internal error: unexpected repeat", 114},
};

// The position of the ']' that closes the character class opening at
// p[open], or -1 when the class does not end.
qsizetype ClassEnd(QStringView p, qsizetype open)
{
    const qsizetype n = p.size();
    qsizetype j = open + 1;
    if (j < n && p[j] == u'^')
        ++j;
    if (j < n && p[j] == u']')
        ++j;
    while (j < n && p[j] != u']') {
        if (p[j] == u'\\') {
            j += 2;
        } else if (p[j] == u'[' && j + 1 < n && p[j + 1] == u':') {
            const qsizetype end = p.indexOf(u":]", j + 2);
            if (end < 0)
                return -1;
            j = end + 2;
        } else {
            ++j;
        }
    }
    return j < n ? j : -1;
}

// The pattern without the parts a context-free match cannot have: anchors,
// look-around and verbs. Conservative: anything in doubt is not free.
bool PatternIsContextFree(QStringView p)
{
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = p[i];
        if (c == u'\\') {
            if (i + 1 >= n)
                return false;
            const QChar e = p[i + 1];
            if (e == u'A' || e == u'z' || e == u'Z' || e == u'G')
                return false;
            if (e == u'Q') {
                const qsizetype end = p.indexOf(u"\\E", i + 2);
                if (end < 0)
                    return true;
                i = end + 1;
                continue;
            }
            i += e == u'c' ? 2 : 1;
            continue;
        }
        if (c == u'[') {
            const qsizetype end = ClassEnd(p, i);
            if (end < 0)
                return false;
            i = end;
            continue;
        }
        if (c == u'^' || c == u'$')
            return false;
        if (c == u'(' && i + 1 < n) {
            if (p[i + 1] == u'*')
                return false;
            if (p[i + 1] == u'?') {
                const QStringView rest = p.sliced(i + 2);
                if (rest.startsWith(u'=') || rest.startsWith(u'!') || rest.startsWith(u"<=")
                    || rest.startsWith(u"<!"))
                    return false;
                ++i;
            }
        }
    }
    return true;
}

// The longest run of plain characters that every match of the pattern
// must hold, and whether the pattern is nothing but such a run. Anything
// not understood gives no run.
struct TLiteral
{
    QString Run;
    bool Whole = false;
};

bool IsRunCharacter(QChar c)
{
    switch (c.unicode()) {
    case u'\\': case u'^': case u'$': case u'.': case u'|': case u'?': case u'*': case u'+':
    case u'(': case u')': case u'[': case u']': case u'{': case u'}':
    case u'&': case u'<': case u'>': case u'"': case u'\'': case 0xFFFD:
        return false;
    default:
        return !c.isSurrogate();
    }
}

TLiteral RequiredRun(QStringView p)
{
    TLiteral none;
    QString best;
    QString current;
    bool whole = true;
    int depth = 0;
    const auto endRun = [&] {
        if (current.size() > best.size())
            best = current;
        current.clear();
    };
    const auto dropLast = [&] {
        if (depth == 0 && !current.isEmpty())
            current.chop(1);
    };
    const qsizetype n = p.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = p[i];
        if (c == u'\\') {
            if (i + 1 >= n)
                return none;
            const QChar e = p[++i];
            if (e.unicode() < 128 && e.isLetterOrNumber()) {
                static const QString classes = QStringLiteral("dDwWsSbBhHvVRX");
                const bool namedCharacter = e == u'N' && i + 1 < n && p[i + 1] == u'{';
                if (!classes.contains(e) && (e != u'N' || namedCharacter))
                    return none;
                whole = false;
                if (depth == 0)
                    endRun();
                continue;
            }
            if (IsRunCharacter(e) || (e.unicode() < 128 && !QStringView(u"&<>\"'").contains(e))) {
                if (depth == 0)
                    current += e;
            } else {
                whole = false;
                if (depth == 0)
                    endRun();
            }
            continue;
        }
        if (IsRunCharacter(c)) {
            if (depth == 0)
                current += c;
            continue;
        }
        whole = false;
        switch (c.unicode()) {
        case u'[': {
            if (depth == 0)
                endRun();
            const qsizetype end = ClassEnd(p, i);
            if (end < 0)
                return none;
            i = end;
            break;
        }
        case u'(':
            if (depth == 0)
                endRun();
            if (i + 1 < n && p[i + 1] == u'*')
                return none;
            if (i + 1 < n && p[i + 1] == u'?') {
                if (i + 2 >= n)
                    return none;
                const QChar kind = p[i + 2];
                if (kind == u'#') {
                    const qsizetype end = p.indexOf(u')', i);
                    if (end < 0)
                        return none;
                    i = end;
                    break;
                }
                if (!QStringView(u":=!<>|").contains(kind))
                    return none;
            }
            ++depth;
            break;
        case u')':
            if (--depth < 0)
                return none;
            break;
        case u'|':
            if (depth == 0)
                return none;
            break;
        case u'?':
        case u'*':
            dropLast();
            if (depth == 0)
                endRun();
            break;
        case u'{': {
            qsizetype j = i + 1;
            bool atLeastOne = false;
            while (j < n && p[j].isDigit()) {
                atLeastOne = atLeastOne || p[j] != u'0';
                ++j;
            }
            if (j < n && p[j] == u',') {
                ++j;
                while (j < n && p[j].isDigit())
                    ++j;
            }
            if (j < n && p[j] == u'}') {
                if (!atLeastOne)
                    dropLast();
                i = j;
            }
            if (depth == 0)
                endRun();
            break;
        }
        default: // "+", ".", "^", "$", "]", "}", and what a day file escapes
            if (depth == 0)
                endRun();
            break;
        }
    }
    if (depth != 0)
        return none;
    endRun();
    TLiteral literal;
    literal.Run = best;
    literal.Whole = whole && !best.isEmpty();
    return literal;
}

} // namespace

// ---- TZIRegExpr -----------------------------------------------------------

bool TZIRegExpr::Compile(const QString& pattern)
{
    FPattern = pattern;
    FContextFree = false;
    FLiteral.clear();
    FIsLiteral = false;
    if (pattern.isEmpty()) {
        FExpression = QRegularExpression();
        FErrorCode = 1003;
        return false;
    }
    FExpression = QRegularExpression(QStringLiteral("(*LIMIT_MATCH=%1)").arg(MatchLimit) + pattern,
                                     QRegularExpression::DotMatchesEverythingOption);
    if (!FExpression.isValid()) {
        FErrorCode = CodeForEngineError(FExpression.errorString());
        return false;
    }
    FExpression.optimize();
    FErrorCode = 0;
    FContextFree = PatternIsContextFree(pattern) && !FExpression.match(QString()).hasMatch();
    const TLiteral literal = RequiredRun(pattern);
    FLiteral = literal.Run.toUtf8();
    FIsLiteral = literal.Whole;
    return true;
}

bool TZIRegExpr::Exec(QStringView text) const
{
    return IsValid() && FExpression.match(text).hasMatch();
}

bool TZIRegExpr::MightMatch(QStringView text) const
{
    if (!IsValid())
        return false;
    const QRegularExpressionMatch match = FExpression.match(text);
    return match.hasMatch() || !match.isValid();
}

QByteArray TZIRegExpr::ErrorKey(int code)
{
    for (const TErrorKey& entry : ErrorKeys) {
        if (entry.Code == code)
            return QByteArray(entry.Key);
    }
    return QByteArray();
}

QString TZIRegExpr::ErrorMsg(int code)
{
    const QByteArray key = ErrorKey(code);
    if (key.isEmpty())
        return QStringLiteral("Unknown error");
    return Msg(key);
}

int TZIRegExpr::CodeForEngineError(const QString& engineMessage)
{
    const QString text = engineMessage.toLower();
    for (const TEngineError& entry : EngineErrors) {
        if (text.contains(QLatin1StringView(entry.Text)))
            return entry.Code;
    }
    return UnknownError;
}

// ---- Search ---------------------------------------------------------------

THistoryEntries SearchHistory(const QString& jid, const QString& pattern, QDate firstDay,
                              const QDate& lastDay, THistoryProgress* progress, int* errorCode)
{
    TZIRegExpr expression;
    const bool compiled = expression.Compile(pattern);
    if (errorCode)
        *errorCode = expression.ErrorCode();
    if (!compiled)
        return THistoryEntries();
    return SearchHistory(jid, expression, firstDay, lastDay, progress);
}

THistoryEntries SearchHistory(const QString& jid, const TZIRegExpr& expression,
                              QDate firstDay, const QDate& lastDay, THistoryProgress* progress)
{
    THistoryEntries result;
    firstDay = HistoryFirstDay(firstDay);
    if (!expression.IsValid() || !lastDay.isValid() || firstDay > lastDay
        || HistoryRoot().isEmpty())
        return result;
    QByteArray buffer;
    WalkHistoryDayFiles(jid, firstDay, lastDay, progress, [&](const QString& path) {
        std::unique_ptr<TXMLTag> hit = SearchDayFile(path, expression, buffer);
        if (hit)
            result.push_back(std::move(hit));
    });
    return result;
}
