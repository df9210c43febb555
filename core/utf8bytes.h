#pragma once
// Byte helpers of the stream reader: bytes looked for sixteen at a time,
// runs of ASCII taken whole, and UTF-8 decoded into UTF-16 exactly as the
// stream parser's decoder does (QStringDecoder, stateless, keeping a
// byte-order mark at the front as a character). Nothing here reads outside
// the range it is given.

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zirk::utf8 {

// The first c in [p, end); end when there is none.
inline const char* Find(const char* p, const char* end, char c)
{
#if defined(__SSE2__)
    const __m128i vc = _mm_set1_epi8(c);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)))
            return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == c)
            return p;
    }
    return end;
}

#if defined(__SSE2__)
// The place of a step's first hit (one bit a byte from p), with whether a
// byte before it had its high bit: one of the earlier steps' (top) or of
// this step's own (bits, one a byte).
inline const char* FirstHit(const char* p, unsigned hit, unsigned bits, unsigned top, bool& high)
{
    const int at = __builtin_ctz(hit);
    high |= (top | (bits & ((1u << at) - 1))) != 0;
    return p + at;
}
#endif

// The first a or b in [p, end); end when there is none. high is set when
// a byte of 0x80 or more comes before it (or before end).
inline const char* FindEither(const char* p, const char* end, char a, char b, bool& high)
{
    // The high bits of the bytes passed, gathered as they come.
    unsigned top = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    // Thirty-two bytes a step while there are: most runs end in the first
    // step, and fewer steps are fewer turns for the branch to guess.
    while (end - p >= 32) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const unsigned hit = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v0, va), _mm_cmpeq_epi8(v0, vb))))
                             | unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v1, va), _mm_cmpeq_epi8(v1, vb))))
                                   << 16;
        const unsigned bits = unsigned(_mm_movemask_epi8(v0)) | unsigned(_mm_movemask_epi8(v1)) << 16;
        if (hit)
            return FirstHit(p, hit, bits, top, high);
        top |= bits;
        p += 32;
    }
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned hit = unsigned(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
        const unsigned bits = unsigned(_mm_movemask_epi8(v));
        if (hit)
            return FirstHit(p, hit, bits, top, high);
        top |= bits;
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == a || *p == b)
            break;
        top |= uchar(*p) & 0x80;
    }
    high |= top != 0;
    return p;
}

// Copies the bytes from p up to the first c before end (or up to end) to
// out, which is moved past them; returns where the copy stopped. high is
// set when a byte copied is 0x80 or more. Sixteen bytes are copied at once
// while they may be: the bytes from p may be read as far as limit, and up
// to sixteen bytes past those copied are written at out.
inline const char* CopyUntil(const char* p, const char* end, const char* limit, char c, char*& out, bool& high)
{
#if defined(__SSE2__)
    const __m128i vc = _mm_set1_epi8(c);
    while (limit - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        unsigned stop = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)));
        if (const ptrdiff_t left = end - p; left < 16)
            stop |= 1u << left;
        const unsigned bits = unsigned(_mm_movemask_epi8(v));
        if (stop) {
            const int at = __builtin_ctz(stop);
            high |= (bits & ((1u << at) - 1)) != 0;
            out += at;
            return p + at;
        }
        high |= bits != 0;
        p += 16;
        out += 16;
    }
#else
    (void)limit;
#endif
    const char* q = FindEither(p, end, c, c, high);
    std::memcpy(out, p, size_t(q - p));
    out += q - p;
    return q;
}

// Whether every byte of [p, end) is ASCII.
inline bool IsAscii(const char* p, const char* end)
{
    while (end - p >= 8) {
        quint64 w;
        std::memcpy(&w, p, 8);
        if (w & 0x8080808080808080ull)
            return false;
        p += 8;
    }
    for (; p < end; ++p) {
        if (uchar(*p) >= 0x80)
            return false;
    }
    return true;
}

// Whether the ASCII bytes [b, b + n) read as text are text.
inline bool SameAsAscii(QStringView text, const char* b, size_t n)
{
    if (size_t(text.size()) != n)
        return false;
    const char16_t* u = text.utf16();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i wide = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)), zero);
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, units)) != 0xFFFF)
            return false;
    }
#endif
    for (; i < n; ++i) {
        if (u[i] != char16_t(uchar(b[i])))
            return false;
    }
    return true;
}

// Whether [b, e) is well-formed UTF-8 as DecodeInto decodes it: shortest
// forms, no surrogate, nothing past U+10FFFF. Such bytes read back as the
// decoder reads them. The bytes up to limit (at e or after it) may be read.
bool IsWellFormed(const char* b, const char* e, const char* limit);
inline bool IsWellFormed(const char* b, const char* e)
{
    return IsWellFormed(b, e, e);
}
// The two ways IsWellFormed has, for the tests to hold one against the
// other: a character at a time, and thirty-two bytes at a time, which it
// takes where the processor has the instructions (HasWideCheck; the wide
// one is not to be called elsewhere).
bool IsWellFormedScalar(const char* b, const char* e, const char* limit);
bool HasWideCheck();
bool IsWellFormedWide(const char* b, const char* e, const char* limit);

// Decodes [b, e) into out, which has room for e - b code units; returns
// how many it wrote. Well-formed characters are decoded here; from the
// first byte that does not begin one, the rest goes to the library's
// decoder, which reads it as it would have read the whole.
qsizetype DecodeInto(const char* b, const char* e, char16_t* out);

inline QString Decode(const char* b, const char* e)
{
    // UTF-8 never takes fewer bytes than UTF-16 code units.
    QString out(e - b, Qt::Uninitialized);
    const qsizetype n = DecodeInto(b, e, reinterpret_cast<char16_t*>(out.data()));
    if (n != out.size())
        out.truncate(n);
    return out;
}

} // namespace zirk::utf8
