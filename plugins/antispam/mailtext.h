#pragma once
// The composer's mail text and request, without a window: recipients as
// the server takes them, header values made safe (no line breaks; words
// outside ASCII as encoded words), the message with CR LF line ends,
// UTF-8 declared and a random boundary, and the sendmsg request.
// Text is 8-bit (UTF-8).

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace antispam {

// Deletes every quoted part ("name") together with its quotes, from the
// end towards the start (a lone quote stays), then turns "," into ";".
QByteArray NormalizeRecipients(const QByteArray& text);

// Line breaks and other control characters (tab aside) become blanks, so
// a value stays on its header line.
QByteArray OneLine(const QByteArray& value);
// An unstructured header value (Subject): ASCII as it is, otherwise
// encoded words (UTF-8, base64) folded with CR LF and a blank.
QByteArray EncodeHeaderText(const QByteArray& value);
// An address header value (From, To, Cc, Reply-To): display names outside
// ASCII become encoded words, addresses stay as they are.
QByteArray EncodeAddressHeader(const QByteArray& value);

// "--=" and two random 32-bit numbers from the system's generator.
QByteArray NewBoundary();

// The body lines: line ends made CR LF, trailing blanks and line ends
// removed, every line starting with "." given a second one, the whole
// trimmed.
// With quotedPrintable the lines are encoded so that none is longer than
// 76 characters (for text whose lines exceed what SMTP carries).
QByteArray StuffedBody(const QByteArray& text, bool quotedPrintable = false);
// Lines of more than 998 bytes cannot travel as 8-bit text.
bool NeedsQuotedPrintable(const QByteArray& text);

struct TMailMessage
{
    QByteArray Date;    // the Date header value
    QByteArray Subject; // as typed
    QByteArray From;
    QByteArray ReplyTo; // empty: none
    QByteArray To;      // empty: none
    QByteArray Cc;      // empty: none
    QByteArray Text;    // the message text
    bool Multipart = false;    // a file was ever added
    QList<QByteArray> Files;   // the files still attached, in order
};
// The whole message, dot-stuffed and ended by a line holding ".".
QByteArray BuildMailText(const TMailMessage& m, const QByteArray& boundary);

struct TSendMsg
{
    QByteArray To; // the recipients as the server takes them
    bool Redirect = false;
    QByteArray MailboxId;
    QByteArray Subject;
    QByteArray MessageId;
    bool FromInbox = false;
    QByteArray Source;
    QByteArray Body;        // the message inline; empty: none
    QByteArray UrlHostless; // ":port/path" of the one-shot server; empty: none
};
// <iq type='set'><query xmlns='talom:iq:antispam'><sendmsg>...; carriage
// returns are written as character references so that they survive the
// receiver's line-end normalisation.
QByteArray SendMsgRequest(const TSendMsg& s);

// Puts text first in a history list (at most 17 entries): an equal entry
// (ignoring case) moves up; a full list loses its sixteenth entry.
void AddToHistory(QStringList& list, const QString& text);

} // namespace antispam
