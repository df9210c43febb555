#include "core/xmlescape.h"

#include <algorithm>
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What the escaper does with a code unit below 0x40: 0 copy, 1 drop,
// otherwise the entity written in its place (apostrophe handled apart).
enum : quint8 { Copy = 0, Drop = 1, Amp, Quot, Apos, Lt, Gt };

constexpr std::array<quint8, 0x40> MakeEscapeTable()
{
    std::array<quint8, 0x40> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = Drop;
    t['\n'] = Copy;
    t['\r'] = Copy;
    t['&'] = Amp;
    t['"'] = Quot;
    t['\''] = Apos;
    t['<'] = Lt;
    t['>'] = Gt;
    return t;
}

constexpr std::array<quint8, 0x40> EscapeTable = MakeEscapeTable();

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

#if defined(__SSE2__)
// Whether any of the eight code units at p needs the escaper: markup, a
// control other than CR and LF, the apostrophe when it is escaped, or a
// surrogate, U+FFFE and U+FFFF (all from U+D800 up).
inline bool AnyToEscape(const char16_t* p, __m128i apos)
{
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    const __m128i control = _mm_andnot_si128(
        _mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16('\n')), _mm_cmpeq_epi16(c, _mm_set1_epi16('\r'))),
        _mm_cmpeq_epi16(_mm_subs_epu16(c, _mm_set1_epi16(0x1F)), zero));
    const __m128i markup = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16('&')), _mm_cmpeq_epi16(c, _mm_set1_epi16('"'))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(c, _mm_set1_epi16('<')), _mm_cmpeq_epi16(c, _mm_set1_epi16('>'))),
                     _mm_cmpeq_epi16(c, apos)));
    // Units below U+D800 come out of the saturated subtraction as zero.
    const int below = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(c, _mm_set1_epi16(short(0xD7FF))), zero));
    return _mm_movemask_epi8(_mm_or_si128(control, markup)) != 0 || below != 0xFFFF;
}
#endif

} // namespace

void XmlEscapeAppend(QString& out, QStringView text, bool escapeApostrophes)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    if (out.isEmpty())
        out.reserve(n + 16); // appending to a larger text grows it by blocks
#if defined(__SSE2__)
    // Without the apostrophe to escape, its lanes look for a unit no text
    // holds here (a surrogate is caught apart).
    const __m128i apos = _mm_set1_epi16(short(escapeApostrophes ? u'\'' : 0xDFFF));
#endif
    qsizetype run = 0; // start of the pending span of unchanged code units
    qsizetype i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Long plain stretches pass eight units at a time.
        if (n - i >= 8 && !AnyToEscape(p + i, apos)) {
            i += 8;
            continue;
        }
        const qsizetype stop = std::min(n, i + 8);
#else
        const qsizetype stop = n;
#endif
        for (; i < stop; ++i) {
            const char16_t c = p[i];
            if (c < 0x40) {
                const quint8 action = EscapeTable[c];
                if (action == Copy || (action == Apos && !escapeApostrophes))
                    continue;
                out.append(QStringView(p + run, i - run));
                run = i + 1;
                switch (action) {
                case Amp: out.append(u"&amp;"); break;
                case Quot: out.append(u"&quot;"); break;
                case Apos: out.append(u"&apos;"); break;
                case Lt: out.append(u"&lt;"); break;
                case Gt: out.append(u"&gt;"); break;
                default: break; // dropped
                }
            } else if (c >= 0xD800) {
                if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
                    ++i; // a whole pair passes
                    continue;
                }
                if (c <= 0xDFFF || c >= 0xFFFE) {
                    out.append(QStringView(p + run, i - run));
                    run = i + 1;
                }
            }
        }
    }
    out.append(QStringView(p + run, n - run));
}

QString XmlEscape(QStringView text, bool escapeApostrophes)
{
    QString out;
    XmlEscapeAppend(out, text, escapeApostrophes);
    return out;
}

QString XmlEscapeWithApos(QStringView text)
{
    return XmlEscape(text, true);
}

namespace {

inline bool IsRefNameChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'#' || c == u'$' || c == u'+' || c == u'-' || c == u'_' || c == u'.'
        || c == u':';
}

// The number of a character reference ("65", "x41", "$41", "0x41", "-1").
// False when it is not a number.
bool ReadRefNumber(QStringView s, qint64& value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size())
        return false;
    constexpr qint64 Cap = qint64(1) << 40; // far beyond any code point
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const int d = base == 16 ? HexDigit(s[i].unicode())
                                 : (s[i] >= u'0' && s[i] <= u'9' ? s[i].unicode() - u'0' : -1);
        if (d < 0)
            return false;
        if (v < Cap)
            v = v * base + d;
    }
    value = negative ? -v : v;
    return true;
}

void AppendCharRef(QString& out, QStringView number)
{
    qint64 v = 0;
    if (!ReadRefNumber(number, v) || v < 0 || v > 0x10FFFF) {
        out.append(u'?');
        return;
    }
    if (v > 0xFFFF) {
        const char32_t cp = char32_t(v);
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
        return;
    }
    out.append(QChar(char16_t(v)));
}

} // namespace

QString XmlUnescape(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    QString out;
    out.reserve(n);
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != u'&')
            continue;
        qsizetype end = i + 1;
        while (end < n && IsRefNameChar(p[end]))
            ++end;
        if (end == i + 1 || end >= n || p[end] != u';')
            continue; // not a reference: the "&" stays
        out.append(QStringView(p + run, i - run));
        const QStringView name(p + i + 1, end - i - 1);
        if (name == u"amp")
            out.append(u'&');
        else if (name == u"quot")
            out.append(u'"');
        else if (name == u"apos")
            out.append(u'\'');
        else if (name == u"lt")
            out.append(u'<');
        else if (name == u"gt")
            out.append(u'>');
        else if (name == u"nbsp")
            out.append(u' ');
        else if (name.size() >= 2 && name[0] == u'#')
            AppendCharRef(out, name.mid(1));
        // any other name gives nothing
        i = end;
        run = end + 1;
    }
    out.append(QStringView(p + run, n - run));
    return out;
}
