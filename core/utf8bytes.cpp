#include "core/utf8bytes.h"

#include <QStringDecoder>
#include <QSysInfo>

#include <algorithm>
#include <cstdint>
#include <cstring>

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

bool IsWellFormed(const char* b, const char* e, const char* limit)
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
