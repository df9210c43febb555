#include "core/utf8bytes.h"

#include <QStringDecoder>
#include <QSysInfo>

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && defined(__x86_64__)
#define ZIRK_UTF8_WIDE 1
#include <immintrin.h>
#endif

namespace zirk::utf8 {

namespace {

inline bool Continues(uchar c)
{
    return (c & 0xC0) == 0x80;
}

// What a lead byte of two to four bytes asks of the bytes after it: the
// character's size (0: no character begins with it) and the range of its
// second byte, which rules out overlong forms, surrogates and what lies
// past U+10FFFF; the others continue it.
struct TLead
{
    uint8_t Size;
    uint8_t Low;
    uint8_t High;
};
struct TLeads
{
    TLead Of[256] = {};
    constexpr TLeads()
    {
        for (int c = 0xC2; c <= 0xDF; ++c)
            Of[c] = {2, 0x80, 0xBF};
        for (int c = 0xE0; c <= 0xEF; ++c)
            Of[c] = {3, 0x80, 0xBF};
        Of[0xE0].Low = 0xA0;
        Of[0xED].High = 0x9F;
        for (int c = 0xF0; c <= 0xF4; ++c)
            Of[c] = {4, 0x80, 0xBF};
        Of[0xF0].Low = 0x90;
        Of[0xF4].High = 0x8F;
    }
};
constexpr TLeads Leads;

// The first byte of 0x80 or more in [p, end), end when there is none; the
// bytes up to limit may be read.
inline const uchar* SkipAscii(const uchar* p, const uchar* end, const uchar* limit)
{
#if defined(__SSE2__)
    // Sixteen bytes a step, the last one masked to what is left: a short
    // text takes one step.
    while (limit - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const size_t left = size_t(end - p);
        const unsigned mask = left >= 16 ? 0xFFFFu : (1u << left) - 1;
        if (const unsigned high = unsigned(_mm_movemask_epi8(v)) & mask)
            return p + __builtin_ctz(high);
        if (left <= 16)
            return end;
        p += 16;
    }
#else
    (void)limit;
#endif
    while (end - p >= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        if (const quint64 high = w & 0x8080808080808080ull)
            return p + (QSysInfo::ByteOrder == QSysInfo::LittleEndian ? __builtin_ctzll(high) : __builtin_clzll(high)) / 8;
        p += 8;
    }
    while (p < end && *p < 0x80)
        ++p;
    return p;
}

} // namespace

bool IsWellFormedScalar(const char* b, const char* e, const char* limit)
{
    const auto* p = reinterpret_cast<const uchar*>(b);
    const auto* end = reinterpret_cast<const uchar*>(e);
    for (;;) {
        p = SkipAscii(p, end, reinterpret_cast<const uchar*>(limit));
        if (p == end)
            return true;
        // Characters of two to four bytes, one after the other: the lead
        // byte's entry tells what to check, without a turn for each size.
        do {
            const TLead lead = Leads.Of[*p];
            const size_t left = size_t(end - p);
            if (lead.Size == 0 || left < lead.Size)
                return false;
            // The third and fourth bytes are read within the range, and
            // count only for a character that has them.
            const uchar third = p[std::min<size_t>(2, left - 1)];
            const uchar fourth = p[std::min<size_t>(3, left - 1)];
            const unsigned bad = unsigned(uchar(p[1] - lead.Low) > uchar(lead.High - lead.Low))
                                 | (unsigned(lead.Size >= 3) & unsigned(!Continues(third)))
                                 | (unsigned(lead.Size == 4) & unsigned(!Continues(fourth)));
            if (bad)
                return false;
            p += lead.Size;
        } while (p < end && *p >= 0x80);
    }
}

#if defined(ZIRK_UTF8_WIDE)

namespace {

// The wide check looks at every byte with the one before it. A pair is
// wrong when one of the kinds below holds for it; each kind is a bit, set
// in one table for the high half of the byte before, in one for its low
// half, and in one for the high half of the byte: the pair is of the kind
// when the three entries have its bit. Two rules give a bit only where
// they differ in one half alone, so that the tables hold no more than the
// rules.
enum : uint8_t {
    LeadCut = 1 << 0,       // a lead byte not followed by a continuation byte
    StrayAfterAscii = 1 << 1, // a continuation byte after an ASCII byte
    Overlong3 = 1 << 2,     // E0 80..9F
    PastTop = 1 << 3,       // F4 90..BF, F5..FF 90..BF
    Surrogate = 1 << 4,     // ED A0..BF
    Overlong2 = 1 << 5,     // C0 or C1, then a continuation byte
    Overlong4OrPast = 1 << 6, // F0 80..8F, F5..FF 80..8F
    // A continuation byte after one: right only as the third or fourth
    // byte of a character, where the check turns the bit over.
    TwoContinuations = 1 << 7,
};

struct TPairRule
{
    uint8_t Bit;
    uint16_t BeforeHigh;  // one bit a value of the half
    uint16_t BeforeLow;
    uint16_t High;
};

constexpr uint16_t Halves(int from, int to)
{
    return uint16_t(((1u << (to + 1)) - 1) & ~((1u << from) - 1));
}

constexpr uint16_t AnyHalf = 0xFFFF;
constexpr uint16_t NotContinuing = Halves(0x0, 0x7) | Halves(0xC, 0xF);
constexpr uint16_t Continuing = Halves(0x8, 0xB);

constexpr TPairRule PairRules[] = {
    {LeadCut, Halves(0xC, 0xF), AnyHalf, NotContinuing},
    {StrayAfterAscii, Halves(0x0, 0x7), AnyHalf, Continuing},
    {TwoContinuations, Continuing, AnyHalf, Continuing},
    {Overlong2, Halves(0xC, 0xC), Halves(0x0, 0x1), Continuing},
    {Overlong3, Halves(0xE, 0xE), Halves(0x0, 0x0), Halves(0x8, 0x9)},
    {Surrogate, Halves(0xE, 0xE), Halves(0xD, 0xD), Halves(0xA, 0xB)},
    {Overlong4OrPast, Halves(0xF, 0xF), Halves(0x0, 0x0), Halves(0x8, 0x8)},
    {Overlong4OrPast, Halves(0xF, 0xF), Halves(0x5, 0xF), Halves(0x8, 0x8)},
    {PastTop, Halves(0xF, 0xF), Halves(0x4, 0xF), Halves(0x9, 0xB)},
};

struct TPairTables
{
    uint8_t BeforeHigh[16] = {};
    uint8_t BeforeLow[16] = {};
    uint8_t High[16] = {};
    constexpr TPairTables()
    {
        for (const TPairRule& rule : PairRules) {
            for (int i = 0; i < 16; ++i) {
                if (rule.BeforeHigh & (1u << i))
                    BeforeHigh[i] |= rule.Bit;
                if (rule.BeforeLow & (1u << i))
                    BeforeLow[i] |= rule.Bit;
                if (rule.High & (1u << i))
                    High[i] |= rule.Bit;
            }
        }
    }
};
constexpr TPairTables PairTables;

__attribute__((target("avx2"))) inline __m256i Table(const uint8_t (&t)[16])
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

// The bytes of v moved up by n places, the last n of before coming in.
template <int N>
__attribute__((target("avx2"))) inline __m256i Before(__m256i v, __m256i before)
{
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(before, v, 0x21), 16 - N);
}

bool WideCheck = false;

// Looked up before main; until then (and where the processor lacks the
// instructions) the scalar check is taken.
const bool WideCheckSet = [] {
    __builtin_cpu_init();
    WideCheck = __builtin_cpu_supports("avx2");
    return true;
}();

} // namespace

bool HasWideCheck()
{
    return WideCheck;
}

__attribute__((target("avx2"))) bool IsWellFormedWide(const char* b, const char* e, const char* limit)
{
    const __m256i beforeHigh = Table(PairTables.BeforeHigh);
    const __m256i beforeLow = Table(PairTables.BeforeLow);
    const __m256i high = Table(PairTables.High);
    const __m256i halfMask = _mm256_set1_epi8(0x0F);
    const __m256i bit7 = _mm256_set1_epi8(char(0x80));
    // The bytes that a third byte and a fourth byte follow, less 0x80: a
    // byte at least that leaves the high bit in a saturated difference.
    const __m256i third = _mm256_set1_epi8(char(0xE0 - 0x80));
    const __m256i fourth = _mm256_set1_epi8(char(0xF0 - 0x80));
    __m256i before = _mm256_setzero_si256();
    __m256i wrong = _mm256_setzero_si256();
    const auto check = [&](__m256i v) __attribute__((target("avx2"))) {
        const __m256i one = Before<1>(v, before);
        const __m256i kinds = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(beforeHigh, _mm256_and_si256(_mm256_srli_epi16(one, 4), halfMask)),
                             _mm256_shuffle_epi8(beforeLow, _mm256_and_si256(one, halfMask))),
            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), halfMask)));
        const __m256i due = _mm256_and_si256(_mm256_or_si256(_mm256_subs_epu8(Before<2>(v, before), third),
                                                             _mm256_subs_epu8(Before<3>(v, before), fourth)),
                                             bit7);
        wrong = _mm256_or_si256(wrong, _mm256_xor_si256(kinds, due));
        before = v;
    };
    // The bytes before b count as ASCII: a range that starts within a
    // character is wrong.
    const char* p = b;
    while (e - p > 32) {
        check(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
        p += 32;
    }
    const ptrdiff_t left = e - p;
    if (left <= 0)
        return true;
    // The last bytes, and zeros after them: a character cut short at e is
    // followed by no continuation byte.
    __m256i last;
    if (limit - p >= 32) {
        const __m256i places = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                                20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        last = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                                _mm256_cmpgt_epi8(_mm256_set1_epi8(char(left)), places));
    } else {
        alignas(32) char tail[32] = {};
        std::memcpy(tail, p, size_t(left));
        last = _mm256_load_si256(reinterpret_cast<const __m256i*>(tail));
    }
    check(last);
    // Without zeros after it (a range of whole steps), the last step may
    // end in a lead byte or within a character.
    const __m256i lastLeads = _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
                                               -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, char(0xF0 - 1),
                                               char(0xE0 - 1), char(0xC0 - 1));
    wrong = _mm256_or_si256(wrong, _mm256_subs_epu8(last, lastLeads));
    return _mm256_testz_si256(wrong, wrong);
}

bool IsWellFormed(const char* b, const char* e, const char* limit)
{
    if (WideCheck)
        return IsWellFormedWide(b, e, limit);
    return IsWellFormedScalar(b, e, limit);
}

#else

bool HasWideCheck()
{
    return false;
}

bool IsWellFormedWide(const char* b, const char* e, const char* limit)
{
    return IsWellFormedScalar(b, e, limit);
}

bool IsWellFormed(const char* b, const char* e, const char* limit)
{
    return IsWellFormedScalar(b, e, limit);
}

#endif

qsizetype DecodeInto(const char* b, const char* e, char16_t* out)
{
    const auto* p = reinterpret_cast<const uchar*>(b);
    const auto* end = reinterpret_cast<const uchar*>(e);
    char16_t* o = out;
    while (p < end) {
        // A run of ASCII, sixteen bytes at a time while it lasts.
#if defined(__SSE2__)
        const __m128i zero = _mm_setzero_si128();
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (_mm_movemask_epi8(v))
                break;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
            p += 16;
            o += 16;
        }
        if (p < end && end - p < 16 && end - reinterpret_cast<const uchar*>(b) >= 16) {
            // The last sixteen bytes, when all of them are ASCII: those
            // before p were written just before o, one unit each.
            const uchar* q = end - 16;
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
            if (!_mm_movemask_epi8(v)) {
                char16_t* at = o - (p - q);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 8), _mm_unpackhi_epi8(v, zero));
                o += end - p;
                break;
            }
        }
#endif
        while (p < end && *p < 0x80)
            *o++ = char16_t(*p++);
        if (p == end)
            break;
        // A character of two, three or four bytes, when it is well formed:
        // shortest form, no surrogate, at most U+10FFFF.
        const uchar c = *p;
        const qsizetype left = end - p;
        if (c >= 0xC2 && c <= 0xDF) {
            if (left >= 2 && Continues(p[1])) {
                *o++ = char16_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
                p += 2;
                continue;
            }
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (left >= 3 && Continues(p[1]) && Continues(p[2])) {
                const char32_t u = char32_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
                if (u >= 0x800 && (u < 0xD800 || u > 0xDFFF)) {
                    *o++ = char16_t(u);
                    p += 3;
                    continue;
                }
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (left >= 4 && Continues(p[1]) && Continues(p[2]) && Continues(p[3])) {
                const char32_t u = char32_t(((c & 0x07) << 18) | ((p[1] & 0x3F) << 12) | ((p[2] & 0x3F) << 6)
                                            | (p[3] & 0x3F));
                if (u >= 0x10000 && u <= 0x10FFFF) {
                    *o++ = QChar::highSurrogate(u);
                    *o++ = QChar::lowSurrogate(u);
                    p += 4;
                    continue;
                }
            }
        }
        // Anything else from here on as the library reads it. The bytes
        // before p were whole characters: its reading of the rest is the
        // one it gives for the whole.
        QStringDecoder decoder(QStringDecoder::Utf8,
                               QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        QChar* stop = decoder.appendToBuffer(reinterpret_cast<QChar*>(o),
                                             QByteArrayView(reinterpret_cast<const char*>(p), end - p));
        return reinterpret_cast<char16_t*>(stop) - out;
    }
    return o - out;
}

} // namespace zirk::utf8
