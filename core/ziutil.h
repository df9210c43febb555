#pragma once
// Small routines shared by the whole program: JIDs, XML escaping, line
// breaks and formatting, protocol time stamps, OpenPGP armour, the system
// version text, block-wise stream I/O and the scrambling of stored secrets.
// All are free functions without state.

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>

class QIODevice;

// ---- JIDs ---------------------------------------------------------------
// A JID is "user@host/resource"; user and resource are optional. Nothing
// here validates or normalises a JID.

struct TJidParts
{
    QString User;
    QString Host;
    QString Resource;
};

// User: before the "@" of the bare part (empty without one); Resource:
// after the first "/"; Host: between them.
TJidParts SplitJid(const QString& jid);
void SplitJid(const QString& jid, QString& user, QString& host, QString& resource);

// The text before the first "/", or the whole JID.
QString BareJid(const QString& jid);
// The text before the "@" of the bare part, empty when there is none.
QString JidUser(const QString& jid);
// The bare part after its "@", or the whole bare part without one.
QString JidHost(const QString& jid);
// The text after the first "/", empty when there is none.
QString JidResource(const QString& jid);
// Bare JIDs equal, ignoring case.
bool SameBareJid(const QString& a, const QString& b);
// Same length and every pair of code units equal after lower-case mapping.
bool WideSameText(QStringView a, QStringView b);
// The text after the last ".", or the whole text.
QString LastDomainLabel(const QString& host);

// ---- Text ---------------------------------------------------------------

// Parts receives the pieces before each separator, in order. With keepLast
// the text after the last separator is the last piece (for a non-empty
// text); otherwise it is dropped.
void SplitString(const QString& text, const QString& separator, QStringList& parts,
                 bool keepLast);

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

// LF becomes "<br />", CR is dropped; nothing is escaped.
QString NewlinesToHtml(const QString& text);
// Every backslash followed by "n" becomes CR LF.
QString ExpandNewlineEscapes(const QString& text);

// printf-style formatting over QString: %s %d %u %x %f %e %g %n %%, with
// optional "index:", "-", width and ".precision". A specifier without a
// fitting argument is written as it stands; this never fails.
QString WideFormat(const QString& format, const QVariantList& args);
// WideFormat, then ExpandNewlineEscapes.
QString WideFormatLines(const QString& format, const QVariantList& args);

// ---- Time stamps --------------------------------------------------------

// "yyyymmddThh:nn:ss" of the value as given (no zone conversion).
QByteArray FormatStamp(const QDateTime& stamp);
// Reads "yyyymmddThh:nn:ss" (characters beyond the 17th are ignored) as
// local time; anything unreadable gives the fallback (by default the
// current local time).
QDateTime ParseStamp(QAnyStringView text);
QDateTime ParseStamp(QAnyStringView text, const QDateTime& fallback);
// "1 day(s), 1 h 01 m 01 s"; "less than a second" for 0 or less.
QByteArray FormatDuration(qint64 seconds);

// ---- Operating system ---------------------------------------------------

// Code of the Windows family for the version responder; on this system
// none applies: the text describes the kernel and distribution and the
// code is 255.
inline constexpr int OsVersionUnknown = 255;
int OsVersionText(QString& text);
int OsVersion(QString& text);

// ---- OpenPGP armour (lines end in CR LF) --------------------------------

// The bare base64 body of the block whose "-----BEGIN" line names
// blockName, without armour headers.
QByteArray ArmorBody(const QByteArray& armoured, const QByteArray& blockName);
QByteArray WrapPgpMessage(const QByteArray& body);
QByteArray WrapPgpSigned(const QByteArray& text, const QByteArray& signature);

// ---- Streams ------------------------------------------------------------

// Writes count bytes of data (all of it for a negative count) in blocks of
// 4096 bytes. False when the device fails.
bool WriteAnsiToStream(QIODevice& stream, const QByteArray& data, qint64 count = -1);
// Reads count bytes from the current position in blocks of 65536 bytes.
// On a short read or a device error *ok is false and the bytes read so far
// are returned.
QByteArray ReadAnsiFromStream(QIODevice& stream, qint64 count, bool* ok = nullptr);

// ---- Stored secrets -----------------------------------------------------

// Reversible scrambling of a few stored values: a 16-bit running key
// starting at key, advanced as key = (key + byte) * m + a.
inline constexpr quint16 ScrambleMultiplier = 40597;
inline constexpr quint16 ScrambleIncrement = 12345;
QByteArray ScrambleText(const QString& text, quint16 key,
                        quint16 m = ScrambleMultiplier, quint16 a = ScrambleIncrement);
QString UnscrambleText(const QByteArray& data, quint16 key,
                       quint16 m = ScrambleMultiplier, quint16 a = ScrambleIncrement);
