#pragma once
// Windows code pages by number, on ICU: the single-byte Windows and DOS
// pages, the East Asian Windows pages, KOI8, ISO 8859, UTF-16/32, UTF-7
// (65000) and UTF-8 (65001). Conversions never fail on the text: bytes
// that a page does not define and characters it cannot hold become "?";
// nothing is replaced by a look-alike. The bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to U+0081 ... U+009D and
// back, as Windows maps them. Invalid UTF-8 gives U+FFFD.

#include <QByteArray>
#include <QString>

namespace zirk::platform {

inline constexpr int CodePageUtf7 = 65000;
inline constexpr int CodePageUtf8 = 65001;
inline constexpr int CodePageWestern = 1252;

// Whether the number names a page this system can convert.
bool CodePageAvailable(int codePage);

// The number of the page a MIME charset name ("ISO-8859-1", "koi8-r",
// "cp1252", "utf-8") names; 0 when the name names none of these pages.
int CodePageOfCharset(const QByteArray& name);

// Bytes of the page to UTF-16. For an unknown page *ok is false and the
// result is empty.
QString CodePageToUnicode(const QByteArray& bytes, int codePage, bool* ok = nullptr);
// The text of bytes that follow lead in a longer text of the page: lead is
// read first, its own text left out. Unless last, a character that the
// bytes end within (or a UTF-7 run still open) is left out too: read in
// pieces, each given the bytes before it as lead, a text comes out as
// read whole. For an unknown page *ok is false and the result is empty.
QString CodePageToUnicodeAfter(const QByteArray& lead, const QByteArray& bytes, bool last, int codePage,
                               bool* ok = nullptr);
// UTF-16 to bytes of the page. For an unknown page *ok is false and the
// result is empty.
QByteArray UnicodeToCodePage(const QString& text, int codePage, bool* ok = nullptr);

}  // namespace zirk::platform
