#include "core/utf8bytes.h"

#include <QStringDecoder>

namespace zirk::utf8 {

namespace {

inline bool Continues(uchar c)
{
    return (c & 0xC0) == 0x80;
}

} // namespace

bool IsWellFormed(const char* b, const char* e)
{
    const auto* p = reinterpret_cast<const uchar*>(b);
    const auto* end = reinterpret_cast<const uchar*>(e);
    for (;;) {
#if defined(__SSE2__)
        while (end - p >= 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (const int high = _mm_movemask_epi8(v)) {
                p += __builtin_ctz(unsigned(high));
                break;
            }
            p += 16;
        }
#endif
        while (p < end && *p < 0x80)
            ++p;
        if (p == end)
            return true;
        // Characters of two to four bytes, one after the other.
        do {
            const uchar c = *p;
            const qsizetype left = end - p;
            if (c < 0xE0) {
                if (c < 0xC2 || left < 2 || !Continues(p[1]))
                    return false;
                p += 2;
            } else if (c < 0xF0) {
                if (left < 3 || !Continues(p[1]) || !Continues(p[2]))
                    return false;
                // Not overlong (E0 80..9F) and not a surrogate (ED A0..BF).
                if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))
                    return false;
                p += 3;
            } else {
                if (c > 0xF4 || left < 4 || !Continues(p[1]) || !Continues(p[2]) || !Continues(p[3]))
                    return false;
                // Not overlong (F0 80..8F) and not past U+10FFFF (F4 90..BF).
                if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))
                    return false;
                p += 4;
            }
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
