#pragma once
// Scanning helpers shared by the XML parser's two files (core/xmlparser.cpp,
// core/xmlparser_dtd.cpp); the stanza reader takes the predefined entities
// from here too. The texts scanned are zero-terminated.

#include "core/xmlescape.h"

#include <QChar>
#include <QString>
#include <QStringView>

namespace zirk::xmlscan {

using P = const QChar*;

inline char16_t U(P p) { return p->unicode(); }

inline bool IsWs(char16_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

inline bool StartsWith(P p, const char* lit)
{
    for (; *lit; ++lit, ++p) {
        if (U(p) != char16_t(uchar(*lit)))
            return false;
    }
    return true;
}

// Position of c at or after p, or of the terminator when c does not come first.
inline P FindCharOrEnd(P p, char16_t c)
{
    for (;;) {
        const char16_t u = U(p);
        if (u == c || u == 0)
            return p;
        ++p;
    }
}

// Position of the literal at or after p, or of the terminator.
inline P FindSeqOrEnd(P p, const char* lit)
{
    const char16_t first = char16_t(uchar(lit[0]));
    for (;;) {
        p = FindCharOrEnd(p, first);
        if (U(p) == 0 || StartsWith(p, lit))
            return p;
        ++p;
    }
}

inline P SkipWs(P p)
{
    while (IsWs(U(p)))
        ++p;
    return p;
}

// The character one of the five predefined entities stands for.
inline bool PredefinedEntity(QStringView name, QChar* out)
{
    if (name == u"lt")
        *out = u'<';
    else if (name == u"gt")
        *out = u'>';
    else if (name == u"amp")
        *out = u'&';
    else if (name == u"apos")
        *out = u'\'';
    else if (name == u"quot")
        *out = u'"';
    else
        return false;
    return true;
}

constexpr qint64 NumberLimit = 0xFFFFFFFFLL;

// Hexadecimal digits only, at least one.
inline bool ReadHex(QStringView s, qint64* out)
{
    if (s.isEmpty())
        return false;
    qint64 v = 0;
    for (QChar c : s) {
        const int h = HexDigit(c.unicode());
        if (h < 0)
            return false;
        v = v * 16 + h;
        if (v > NumberLimit)
            v = NumberLimit + 1;   // too large, but still a number
    }
    *out = v;
    return true;
}

// The number of a character reference: leading spaces, an optional sign,
// then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or
// "0X". Anything else, or a number out of 32-bit range, is unreadable.
inline bool ReadRefNumber(QStringView s, qint64* out)
{
    qsizetype i = 0;
    while (i < s.size() && s[i] == u' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    QStringView rest = s.mid(i);
    qint64 v = 0;
    if (rest.startsWith(u'$') || rest.startsWith(u'x') || rest.startsWith(u'X')) {
        if (!ReadHex(rest.mid(1), &v))
            return false;
    } else if (rest.startsWith(u"0x") || rest.startsWith(u"0X")) {
        if (!ReadHex(rest.mid(2), &v))
            return false;
    } else {
        if (rest.isEmpty())
            return false;
        for (QChar c : rest) {
            if (c < u'0' || c > u'9')
                return false;
            v = v * 10 + (c.unicode() - '0');
            if (v > NumberLimit)
                return false;
        }
    }
    if (v > NumberLimit)
        return false;
    *out = negative ? -v : v;
    return true;
}

// A code point as UTF-16: one unit, or a surrogate pair above U+FFFF;
// anything outside the code space becomes U+FFFD.
inline void AppendCodePoint(QString& out, qint64 v)
{
    if (v >= 0 && v <= 0xFFFF) {
        out += QChar(char16_t(v));
    } else if (v > 0xFFFF && v <= 0x10FFFF) {
        const char32_t cp = char32_t(v);
        out += QChar(QChar::highSurrogate(cp));
        out += QChar(QChar::lowSurrogate(cp));
    } else {
        out += QChar(QChar::ReplacementCharacter);
    }
}

} // namespace zirk::xmlscan
