#pragma once
// Escaping and unescaping of XML text.

#include <QString>
#include <QStringView>

// Escapes text for XML content and attribute values: every "&" becomes
// "&amp;", '"' "&quot;", "<" "&lt;", ">" "&gt;", and with escapeApostrophes
// "'" becomes "&apos;". Tab and every code unit XML cannot carry (controls
// other than CR and LF, lone surrogates, U+FFFE, U+FFFF) are dropped.
QString XmlEscape(QStringView text, bool escapeApostrophes);
QString XmlEscapeWithApos(QStringView text);
// Same escaping, appended to out (the element writer's hot path).
void XmlEscapeAppend(QString& out, QStringView text, bool escapeApostrophes);

// Value of a hexadecimal digit, -1 for anything else.
constexpr int HexDigit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Resolves "&amp;", "&quot;", "&apos;", "&lt;", "&gt;", "&nbsp;" (a plain
// space) and character references ("&#65;", "&#x41;"; "?" when unreadable).
// Other well-formed references vanish; an "&" that does not begin a
// reference ending in ";" stays as it is.
QString XmlUnescape(QStringView text);
