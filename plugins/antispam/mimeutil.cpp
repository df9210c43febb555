/*
 * Reads and writes the pieces of a mail message: lines, transfer encodings, part headers, single
 * header fields, body text, addresses and dates. TMailReader cuts a device into lines without line
 * ends; ParsePartHeaders and ScanHeaderField build on it, and TBodyWalker uses both the reader and
 * ParsePartHeaders to follow nested parts. Body lines pass through DecodeLine one at a time, while
 * the charset is converted per part, since a character may span lines. The one shared state is the
 * captured zone text, guarded by a mutex; CaptureZoneText fills it for the later FormatMailDateNow
 * calls.
 */
#include "plugins/antispam/mimeutil.h"

#include "plugins/antispam/textutil.h"
#include "platform/codepages.h"

#include <QFile>

#include <mutex>

namespace antispam {

namespace {

// Cap in bytes for stored header values and for a line going into or out of DecodeLine.
constexpr int kShortText = 255;
// Together with kHeaderLines this ends the reading of a header that has no empty line, whichever
// limit is passed first.
constexpr int kHeaderChars = 65535;
constexpr int kHeaderLines = 2048;

const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Guards zoneText. It is held just for copying the value in or out, never while a date is
// formatted.
std::mutex zoneMutex;
QByteArray zoneText;

// Gives -1 for a character outside the alphabet, "=" included, so the caller can tell it from the
// valid value 0 of "A".
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool StartsWithNoCase(const QByteArray& text, const char* prefix)
{
    const qsizetype n = qsizetype(qstrlen(prefix));
    return text.size() >= n && qstrnicmp(text.constData(), prefix, n) == 0;
}

bool ContainsNoCase(const QByteArray& text, const QByteArray& what)
{
    return text.toLower().contains(what.toLower());
}

// Main type and subtype from a type word ("text/plain"): the part before
// "/" and the part after it; without "/" the main type is empty.
void SplitType(const QByteArray& value, TMimeFields& f)
{
    // The ";" becomes a blank so that "text/plain; charset=x" and "text/plain;charset=x" both give
    // the word TEXT/PLAIN. Results are in upper case, which the comparison with MESSAGE in
    // TBodyWalker depends on.
    QByteArray rest = Trim(value);
    rest.replace(';', ' ');
    const QByteArray word = Trim(GetField(rest, 0, ' ', false, false)).toUpper();
    const qsizetype slash = word.indexOf('/');
    f.MainType = (slash < 0 ? QByteArray() : word.left(slash)).left(kShortText);
    // Without "/" the index is -1 and mid(0) takes the whole word, so "attachment" gives an empty
    // main type and the subtype ATTACHMENT.
    f.SubType = word.mid(slash + 1).left(kShortText);
}

} // namespace

namespace {

// The page of a charset whose bytes are read as text; 0 when they stand
// as they came (plain ASCII, UTF-8, no charset, one not known here).
int TextPage(const QByteArray& charset)
{
    const QByteArray name = Trim(charset);
    if (name.isEmpty() || name.compare("us-ascii", Qt::CaseInsensitive) == 0)
        return 0;
    const int page = zirk::platform::CodePageOfCharset(name);
    return page == zirk::platform::CodePageUtf8 ? 0 : page;
}

} // namespace

QByteArray CharsetToText(const QByteArray& bytes, const QByteArray& charset)
{
    const int page = bytes.isEmpty() ? 0 : TextPage(charset);
    if (page == 0)
        return bytes;
    return zirk::platform::CodePageToUnicode(bytes, page).toUtf8();
}

// ---- lines ----

bool TMailReader::Fill()
{
    // Bytes already handed out are dropped before more are read. Both callers come here with the
    // buffer used up, so it holds one block at most, however long a line is.
    if (FPos > 0) {
        FBuffer.remove(0, FPos);
        FPos = 0;
    }
    const QByteArray more = FDevice.read(16384);
    if (more.isEmpty())
        return false;
    FBuffer += more;
    return true;
}

bool TMailReader::AtEnd()
{
    return FPos >= FBuffer.size() && !Fill();
}

bool TMailReader::ReadLine(QByteArray& line)
{
    // Returns the next line without its LF and without any CR in it, which also copes with a CR LF
    // split between two blocks. False means that nothing was left; an LF at the very end of the
    // input gives no extra empty line.
    line.clear();
    if (AtEnd())
        return false;
    for (;;) {
        const qsizetype lf = FBuffer.indexOf('\n', FPos);
        const qsizetype end = lf < 0 ? FBuffer.size() : lf;
        for (qsizetype i = FPos; i < end; ++i) {
            const char c = FBuffer[i];
            // What exceeds MaxMailLine is thrown away but still consumed, so the next call starts
            // at the next real line.
            if (c != '\r' && line.size() < MaxMailLine)
                line += c;
        }
        if (lf >= 0) {
            FPos = lf + 1;
            return true;
        }
        FPos = FBuffer.size();
        if (!Fill())
            return true; // the last line, without a line end
    }
}

// ---- codecs ----

QByteArray DecodeLine(int mode, const QByteArray& input)
{
    // Each call decodes one line by itself; no bits are carried over to the next.
    const QByteArray line = input.left(kShortText);
    QByteArray out;
    switch (mode) {
    case DecodeBase64:
    case DecodeMime: {
        qsizetype len = line.size();
        while (len > 0 && line[len - 1] == '=')
            --len;
        // The number of bytes the characters stand for: "TWE=" has 3 without its padding, and 3 *
        // 3 / 4 gives 2, the bytes of "Ma".
        const qsizetype planned = 3 * len / 4;
        quint32 acc = 0;
        int bits = 0;
        for (qsizetype i = 0; i < line.size() && out.size() < planned; ++i) {
            const char c = line[i];
            if (c == '=')
                break;
            const int v = Base64Value(c);
            if (v < 0)
                continue;
            // Bits already used are shifted out at the top; just the lowest "bits" bits of acc
            // still count, so it needs no clearing.
            acc = (acc << 6) | quint32(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += char((acc >> bits) & 0xFF);
            }
        }
        // The last byte begun counts, its missing bits 0.
        if (out.size() < planned && bits > 0)
            out += char((acc << (8 - bits)) & 0xFF);
        break;
    }
    case DecodeUU: {
        if (line.isEmpty())
            break;
        // The first character holds the byte count: "#" (35) stands for 3 and "M" (77) for 45, the
        // highest accepted; a backquote stands for 0. The lines "begin" and "end" start above that
        // range and give nothing.
        const int first = static_cast<unsigned char>(line[0]);
        if ((first < 32 || first > 77) && first != '`')
            break;
        const int count = (first - 32) % 64;
        quint32 acc = 0;
        int bits = 0;
        for (qsizetype i = 1; i < line.size() && out.size() < count; ++i) {
            const int c = static_cast<unsigned char>(line[i]);
            // Each character carries six bits: "#0V%T" has the values 16, 54, 5 and 52 after its
            // count, which make the three bytes of "Cat".
            const int v = c >= 32 && c <= 96 ? (c - 32) % 64 : 0;
            acc = (acc << 6) | quint32(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += char((acc >> bits) & 0xFF);
            }
        }
        break;
    }
    case DecodeQuotedPrintable: {
        QByteArray work = line;
        // A "=" at the end is a soft break, so the line joins the next one; otherwise the line end
        // that the reader removed is put back.
        if (work.endsWith('='))
            work.chop(1);
        else
            work = (work + "\r\n").left(kShortText);
        // Works from the end to the start, so a decoded "=" is not read again: "=3D41" becomes
        // "=41" and stays so. Missing digits count as 0.
        qsizetype from = work.size();
        while (from > 0) {
            const qsizetype p = work.lastIndexOf('=', from - 1);
            if (p < 0)
                break;
            const QByteArray digits = (work.mid(p + 1, 2) + "00").left(2);
            work.replace(p, qMin<qsizetype>(3, work.size() - p), QByteArray(1, char(HexToInt(digits))));
            from = p;
        }
        out = work;
        break;
    }
    default:
        out = line;
    }
    return out.left(kShortText);
}

QByteArray Base64EncodeChunk(const QByteArray& data, int count)
{
    // 54 bytes make one line of 72 characters. The count is also held to the data, so a short last
    // chunk is never read past its end.
    count = qBound(0, count, 54);
    count = qMin<int>(count, int(data.size()));
    QByteArray out;
    for (int i = 0; i < count; i += 3) {
        const quint32 b0 = static_cast<unsigned char>(data[i]);
        const quint32 b1 = i + 1 < count ? static_cast<unsigned char>(data[i + 1]) : 0;
        const quint32 b2 = i + 2 < count ? static_cast<unsigned char>(data[i + 2]) : 0;
        const quint32 v = (b0 << 16) | (b1 << 8) | b2;
        out += kBase64[(v >> 18) & 63];
        out += kBase64[(v >> 12) & 63];
        // Padding marks the bytes that were not there: "Ma" gives "TWE=", and a single byte ends
        // in "==".
        out += i + 1 < count ? kBase64[(v >> 6) & 63] : '=';
        out += i + 2 < count ? kBase64[v & 63] : '=';
    }
    return out;
}

bool Base64EncodeFile(QIODevice* out, const QByteArray& fileName, QByteArray* text)
{
    // Cleared before the file is opened, so a caller never keeps old text after a failure.
    if (text)
        text->clear();
    QFile file(QString::fromLocal8Bit(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (text)
        text->reserve(qsizetype(file.size() / 3 * 4 + file.size() / 54 * 2 + 8));
    for (;;) {
        // 1620 is 30 times 54, so a full block ends on a whole line. As 54 is divisible by 3,
        // padding can appear only where the file ends.
        const QByteArray block = file.read(1620);
        if (block.isEmpty())
            break;
        QByteArray lines;
        for (qsizetype i = 0; i < block.size(); i += 54)
            lines += Base64EncodeChunk(block.mid(i, 54), 54) + "\r\n";
        // The text takes precedence: with it set, out is not touched and may be null.
        if (text) {
            *text += lines;
        } else if (out) {
            out->write(lines);
        }
    }
    if (!text && out) {
        if (auto* f = qobject_cast<QFileDevice*>(out))
            f->flush();
    }
    return true;
}

QByteArray DecodeQuotedChars(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == '=') {
            // A sequence cut short by the end of the text is filled up with zeros; the step of 3
            // then passes the end and stops the loop.
            const QByteArray digits = (text.mid(i + 1, 2) + "00").left(2);
            out += char(HexToInt(digits));
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

QByteArray DecodeHeaderWords(const QByteArray& value, bool keepUnderscores)
{
    QByteArray rest = value;
    while (!rest.isEmpty() && rest.back() == ' ')
        rest.chop(1);
    QByteArray result;
    // Each round removes something from rest, either a whole encoded word with the text before it
    // or a single character, so the loop ends on malformed input too.
    while (rest.contains("=?") && rest.contains("?=")) {
        const qsizetype open = rest.indexOf("=?");
        // The fourth "?" from the "=?" closes the word.
        qsizetype q = open;
        int marks = 0;
        for (qsizetype i = open + 1; i < rest.size(); ++i) {
            if (rest[i] == '?' && ++marks == 4) {
                q = i;
                break;
            }
        }
        // No complete word starts at this "=?". One character is moved over unchanged and the
        // search is repeated, until the marker itself has been passed.
        if (marks < 4) {
            result += rest[0];
            rest.remove(0, 1);
            continue;
        }
        const qsizetype pieceEnd = qMin(q + 2, rest.size()); // the "=" after it
        const QByteArray piece = rest.left(pieceEnd);
        rest.remove(0, pieceEnd);

        result += piece.left(open);
        // For "=?UTF-8?B?TWE=?=" this is "UTF-8?B?TWE=?=", with its marks at 5, 7 and 12; the
        // encoded text is the four characters from 8, which decode to "Ma".
        const QByteArray word = piece.mid(open + 2); // charset?E?text?=
        const qsizetype q1 = word.indexOf('?');
        const qsizetype q2 = word.indexOf('?', q1 + 1);
        const qsizetype q3 = word.indexOf('?', q2 + 1);
        const QByteArray letter = word.mid(q1 + 1, q2 - q1 - 1).toUpper();
        QByteArray encoded = word.mid(q2 + 1, q3 - q2 - 1);
        // "charset*language" (RFC 2231): the language is not needed.
        const QByteArray charset = word.left(q1).split('*').constFirst();
        if (letter == "Q") {
            // In a Q word "_" stands for a blank. It is replaced before decoding so that a real
            // underscore, written =5F, survives.
            if (!keepUnderscores)
                encoded.replace('_', ' ');
            result += CharsetToText(DecodeQuotedChars(encoded), charset);
        } else if (letter == "B") {
            result += CharsetToText(DecodeLine(DecodeBase64, encoded), charset);
        } else {
            result += encoded;
        }
    }
    return result + rest;
}

QByteArray HeaderParam(const QByteArray& name, const QByteArray& line)
{
    // Lower case changes no lengths, so the position found also holds in the original line, from
    // which the value is taken with its case kept.
    const qsizetype at = line.toLower().indexOf(name.toLower() + '=');
    if (at < 0)
        return {};
    const QByteArray after = line.mid(at + name.size() + 1);
    if (after.startsWith('"'))
        return Trim(GetFieldSqueezed(after, 1, '"', false, false));
    return Trim(after);
}

void ParsePartHeaders(TMailReader& file, TMimeFields& f, const QByteArray& firstLine,
                      bool firstLineRead)
{
    // Reads headers up to and including the empty line, and starts from clean fields, so nothing
    // of an earlier part remains. A caller that has already read the first line passes it with
    // firstLineRead; it then counts towards the limits like the others.
    f = TMimeFields();
    QByteArray line;
    bool waiting = false;
    int lines = 0;
    if (firstLineRead) {
        line = firstLine;
        f.HeaderText += line + "\r\n";
        lines = 1;
        waiting = true;
    }
    auto overLimits = [&] { return f.HeaderText.size() > kHeaderChars || lines > kHeaderLines; };

    // Parameters of one line and its continuation lines; the first line that
    // is not a continuation is left waiting.
    auto scanParams = [&](QByteArray l, bool contentType) {
        for (;;) {
            // This also matches inside "filename=". The check for that name comes second, so the
            // file name wins when one line has both.
            if (ContainsNoCase(l, "name="))
                f.Name = DecodeHeaderWords(HeaderParam("name", l), false).left(kShortText);
            if (ContainsNoCase(l, "filename="))
                f.Name = DecodeHeaderWords(HeaderParam("filename", l), false).left(kShortText);
            if (contentType) {
                if (ContainsNoCase(l, "boundary="))
                    f.Boundary = HeaderParam("boundary", l).left(kShortText);
                if (ContainsNoCase(l, "charset="))
                    f.Charset = HeaderParam("charset", l).left(kShortText);
            }
            QByteArray next;
            if (!file.ReadLine(next))
                return;
            f.HeaderText += next + "\r\n";
            ++lines;
            // Past the limits the line is handed back even if it is a continuation; the main loop
            // then sees the limits exceeded and stops.
            if (!overLimits() && (next.startsWith(' ') || next.startsWith('\t'))) {
                l = Trim(next);
                continue;
            }
            // Reading one line too far is the only way to see where the field ends, so that line
            // is kept for the main loop, which must not read another first.
            line = next;
            waiting = true;
            return;
        }
    };

    for (;;) {
        if (!waiting) {
            if (!file.ReadLine(line))
                break;
            f.HeaderText += line + "\r\n";
            ++lines;
        }
        waiting = false;
        if (overLimits() || line.isEmpty())
            break;
        if (StartsWithNoCase(line, "Content-ID:")) {
            f.ContentId = Trim(line.mid(11)).left(kShortText);
        } else if (StartsWithNoCase(line, "Content-Transfer-Encoding:")) {
            f.Encoding = Trim(line.mid(26)).left(kShortText);
        } else if (StartsWithNoCase(line, "Content-Type:")) {
            SplitType(line.mid(13), f);
            scanParams(line, true);
        } else if (StartsWithNoCase(line, "Content-Disposition:")) {
            // The disposition word serves as type only as long as no main type is known; a
            // Content-Type that follows still replaces it.
            if (f.MainType.isEmpty())
                SplitType(line.mid(20), f);
            scanParams(line, false);
        }
    }
}

// ---- header fields ----

void ScanHeaderField(QIODevice& device, const QByteArray& name, bool& found, QByteArray& value,
                     int mode)
{
    found = false;
    value.clear();
    // The name is matched as the start of the line and the value begins right behind it, so it has
    // to include its colon, as in "Subject:".
    const QByteArray key = Trim(name).toLower();
    if (key.isEmpty())
        return;
    TMailReader in(device);
    qsizetype chars = 0;
    int lines = 0;
    QByteArray line;
    bool waiting = false;
    auto readLine = [&](QByteArray& l) {
        if (!in.ReadLine(l))
            return false;
        chars += l.size();
        ++lines;
        // Counts before it judges, so the line that passes a limit is not used, and the scan ends
        // there as at the end of the input.
        return chars <= kHeaderChars && lines <= kHeaderLines;
    };
    for (;;) {
        if (!waiting && !readLine(line))
            return;
        waiting = false;
        if (line.isEmpty())
            return;
        if (!line.toLower().startsWith(key))
            continue;
        found = true;
        QByteArray v = Trim(line.mid(key.size()));
        bool more = true;
        for (;;) {
            QByteArray next;
            if (!readLine(next)) {
                // The field collected so far is still evaluated below; only then does the scan
                // end.
                more = false;
                break;
            }
            if (next.startsWith(' ') || next.startsWith('\t')) {
                // A folded value becomes one line again, its pieces joined by one blank.
                v = Trim(v + ' ' + Trim(next.mid(1)));
                continue;
            }
            line = next;
            waiting = true;
            break;
        }
        // Mode 0 returns the first field of that name and mode 1 the last. Modes 2 and 3 take the
        // address behind "for ": 2 keeps the last one found, 3 collects them in order, each
        // followed by ";". found is set even when no address comes out.
        switch (mode) {
        case 0:
            value = v;
            return;
        case 1:
            value = v;
            break;
        case 2:
        case 3: {
            const qsizetype f = v.toLower().indexOf("for ");
            if (f < 0)
                break;
            // From "by h for <x@y>; Mon" this takes "<x@y>; Mon", cuts it at the ";" and at the
            // first blank, and strips the brackets, leaving x@y.
            QByteArray a = v.mid(f + 4);
            const qsizetype semi = a.indexOf(';');
            if (semi >= 0)
                a = a.left(semi) + ' ';
            a = GetField(a, 0, ' ', false, false);
            a = Trim(NormalizeAddress(a, true, false));
            if (!a.contains('@'))
                break;
            if (mode == 2)
                value = a;
            else
                value += a + ';';
            break;
        }
        default:
            break;
        }
        if (!more)
            return;
    }
}

void ScanHeaderField(const QByteArray& fileName, const QByteArray& name, bool& found,
                     QByteArray& value, int mode)
{
    // Set before the file is opened, so a file that cannot be read looks like one without the
    // field.
    found = false;
    value.clear();
    QFile file(QString::fromLocal8Bit(fileName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    ScanHeaderField(file, name, found, value, mode);
}

void FindHeaderField(const QByteArray& fileName, const QByteArray& name, int mode, QByteArray& value)
{
    bool found = false;
    ScanHeaderField(fileName, name, found, value, mode);
}

void ReadHeaderField(const QByteArray& fileName, const QByteArray& name, QByteArray& value)
{
    FindHeaderField(fileName, name, 0, value);
}

// ---- body text ----

namespace {

// Walks a message once and gathers the text of the parts with the wanted type. A long text can be
// fetched in several walks: the caller's skipLines says how many collected lines to pass over and
// is raised by each line taken, so handing it back unchanged continues where the last walk
// stopped.
class TBodyWalker
{
public:
    TBodyWalker(QIODevice& device, int maxLength, const QByteArray& contentType, int& skipLines)
        : FIn(device), FMaxLength(maxLength), FContentType(contentType), FSkipLines(skipLines),
          FTaking(skipLines == 0)
    {
    }

    // True when the walk stopped before the end of the message.
    bool Run()
    {
        Walk(QByteArray(), 0);
        // The part open when the input or the limit ended the walk has had no delimiter to close
        // it, so it is converted here.
        EndPart();
        return FStopped;
    }

    QByteArray Gathered;

private:
    void ReadHeaders()
    {
        ParsePartHeaders(FIn, FFields, QByteArray(), false);
        FHeaderRead = true;
        // An enclosed message starts with headers of its own right after those of the part. They
        // replace the part's fields, so its type, encoding and boundary decide what follows.
        if (FFields.MainType == "MESSAGE" && FFields.SubType == "RFC822")
            ParsePartHeaders(FIn, FFields, QByteArray(), false);
    }

    void Choose()
    {
        const QByteArray type = FFields.MainType + '/' + FFields.SubType;
        // Without a requested type, plain text is wanted; "/" is a part that declares no type at
        // all and counts as plain text too.
        const bool chosen = FContentType.isEmpty()
                                ? (type.toLower() == "text/plain" || type == "/")
                                : type.toLower() == FContentType.toLower();
        if (!chosen)
            return;
        const QByteArray enc = FFields.Encoding.toLower();
        FMode = enc == "base64"                               ? DecodeBase64
                : enc == "mime"                               ? DecodeMime
                : enc == "x-uuencode" || enc == "uuencode"    ? DecodeUU
                : enc == "quoted-printable"                   ? DecodeQuotedPrintable
                                                              : DecodeNone;
        FCollecting = true;
        // Marks where this part starts in Gathered, so that EndPart converts only its bytes and
        // not text already converted.
        FPartStart = Gathered.size();
        FPartCharset = FFields.Charset;
        FPartSkipped.clear();
        FSkipEndsHere = false;
    }

    // The text taken from the part read last, in its own charset until now.
    // A part the limit stopped in gives only the characters that what
    // follows cannot change; a walk that skips lines to go on from there
    // reads the lines of that part it skips first, so that the part comes
    // out in the two walks as in one.
    void EndPart()
    {
        if (FPartStart < 0)
            return;
        const QByteArray taken = Gathered.mid(FPartStart);
        const int page = TextPage(FPartCharset);
        if (page != 0 && (!taken.isEmpty() || FSkipEndsHere)) {
            // Skipped lines are passed along only if the skipping ended inside this part;
            // otherwise the taken bytes begin at the start of the part and need no lead.
            const QByteArray lead = FSkipEndsHere ? FPartSkipped : QByteArray();
            Gathered = Gathered.left(FPartStart)
                       + zirk::platform::CodePageToUnicodeAfter(lead, taken, !FStopped, page).toUtf8();
        }
        FPartStart = -1;
        FPartSkipped.clear();
        FSkipEndsHere = false;
    }

    void Take(QByteArray line)
    {
        // Undoes the dot-stuffing and must come before decoding. The line holding a single "." has
        // been caught in Walk by then.
        if (line.startsWith('.'))
            line.remove(0, 1);
        const QByteArray decoded =
            FMode == DecodeNone ? line + "\r\n" : DecodeLine(FMode, line.left(kShortText));
        if (!FTaking) {
            // With skipLines 2 the first two lines only go to FPartSkipped; the third sets FTaking
            // and is taken in this same call, which raises skipLines to 3.
            ++FCount;
            if (FCount > FSkipLines) {
                FTaking = true;
            } else {
                FPartSkipped += decoded;
                FSkipEndsHere = FCount == FSkipLines;
            }
        }
        if (FTaking) {
            Gathered += decoded;
            FTakenBytes += decoded.size();
            ++FSkipLines;
        }
    }

    void Walk(const QByteArray& boundary, int depth)
    {
        const QByteArray delimiter = boundary.isEmpty() ? QByteArray() : "--" + boundary;
        while (!FDone) {
            // The first round reads no line, because the message header has to reach
            // ParsePartHeaders from its very first line.
            if (FFirstRound) {
                FFirstRound = false;
                FLine.clear();
            } else if (!FIn.ReadLine(FLine)) {
                return;
            }
            // The limit counts the bytes the lines gave (before their
            // charset is read): it is met right after the line that
            // reaches it, the part of that line still open.
            if (FMaxLength != 0 && FTakenBytes >= FMaxLength) {
                FDone = true;
                FStopped = true;
                return;
            }
            // A delimiter closes the part before it, whose charset must be applied before
            // ReadHeaders replaces the fields.
            if ((!delimiter.isEmpty() && FLine.startsWith(delimiter)) || !FHeaderRead) {
                FCollecting = false;
                EndPart();
                // The closing delimiter ends this level only; the caller's loop goes on looking
                // for its own.
                if (!delimiter.isEmpty() && FLine == delimiter + "--")
                    return;
                ReadHeaders();
                if (!FFields.Boundary.isEmpty()) {
                    // A sender decides how deep parts nest: deeper bodies
                    // than the cap are passed over (their lines are not
                    // collected).
                    if (depth + 1 < MaxMultipartDepth)
                        Walk(FFields.Boundary, depth + 1);
                    continue;
                }
                if (!FFields.Name.isEmpty())
                    continue; // an attachment
                Choose();
                continue;
            }
            // Lines before the first delimiter, attachments and parts of another type run through
            // here unused.
            if (!FCollecting)
                continue;
            if (FLine == ".") {
                // The end of the message: nothing after it is read.
                FDone = true;
                return;
            }
            Take(FLine);
        }
    }

    TMailReader FIn;
    const int FMaxLength;
    const QByteArray FContentType;
    // Refers to the caller's variable, which therefore has to outlive the walker.
    int& FSkipLines;
    bool FTaking;
    TMimeFields FFields;
    QByteArray FLine;
    int FMode = DecodeNone;
    // Start of the open part in Gathered; -1 while none is open, which makes a repeated EndPart
    // harmless.
    qsizetype FPartStart = -1;
    QByteArray FPartCharset;
    QByteArray FPartSkipped;       // the lines of the part skipped
    bool FSkipEndsHere = false;    // the last line to skip is the part's
    qsizetype FTakenBytes = 0;
    int FCount = 0;
    bool FCollecting = false;
    bool FHeaderRead = false;
    bool FFirstRound = true;
    bool FDone = false;
    bool FStopped = false;
};

} // namespace

bool ExtractBodyText(QIODevice& device, QByteArray& text, int maxLength,
                     const QByteArray& contentType, int& skipLines)
{
    TBodyWalker walker(device, maxLength, contentType, skipLines);
    const bool stopped = walker.Run();
    // Appended, so a caller can collect several walks in one text.
    text += walker.Gathered;
    return stopped;
}

bool ExtractBodyText(const QByteArray& fileName, QByteArray& text, int maxLength,
                     const QByteArray& contentType, int& skipLines)
{
    QFile file(QString::fromLocal8Bit(fileName));
    // A file that does not open gives false and leaves text and skipLines as they were.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return ExtractBodyText(file, text, maxLength, contentType, skipLines);
}

// ---- addresses ----

QByteArray NormalizeAddress(const QByteArray& address, bool stripBrackets, bool removeBlanks)
{
    QByteArray a = address;
    // The last "<" is used, so one inside a display name does no harm: both Name <x> and x become
    // <x>, and stripBrackets reduces that to x.
    const qsizetype lt = a.lastIndexOf('<');
    if (lt >= 0) {
        const qsizetype gt = a.indexOf('>');
        QByteArray inner;
        if (gt < 0)
            inner = a.mid(lt + 1);
        else if (gt > lt)
            inner = a.mid(lt + 1, gt - lt - 1);
        a = '<' + Trim(inner) + '>';
    } else if (!a.contains('>')) {
        a = '<' + Trim(a) + '>';
    }
    if (stripBrackets && !a.isEmpty()) {
        a.remove(0, 1);
        if (!a.isEmpty())
            a.chop(1);
    }
    if (removeBlanks && (a.contains('(') || a.contains(' ')))
        a = StripAddressComments(a);
    return a;
}

QByteArray StripAddressComments(const QByteArray& input)
{
    QByteArray text = input;
    // Each round removes at least the opening parenthesis. A ")" before the "(" has to leave the
    // loop, since nothing would be removed and it would run forever.
    while (text.contains('(')) {
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.indexOf(')');
        if (close < 0)
            text.remove(open, 2);
        else if (close < open)
            break;
        else
            text.remove(open, close - open + 1);
    }
    if (text.contains(' '))
        text = Trim(text.replace(" ", ""));
    return text;
}

int PosNotChar(char ch, const QByteArray& text, int n)
{
    // Finds the nth character that is not ch and returns its position counted from 1, or 0 if
    // there are too few; a negative n counts from the end. For "0012" and ch "0", n = 1 gives 3
    // and n = -1 gives 4.
    if (n == 0)
        n = 1;
    int seen = 0;
    if (n > 0) {
        for (int i = 0; i < text.size(); ++i)
            if (text[i] != ch && ++seen == n)
                return i + 1;
    } else {
        for (int i = int(text.size()) - 1; i >= 0; --i)
            if (text[i] != ch && ++seen == -n)
                return i + 1;
    }
    return 0;
}

QByteArray Utf8ToLatin1(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const int len = lead >= 240 ? 4 : lead >= 224 ? 3 : lead >= 192 ? 2 : 1;
        if (i + len > text.size())
            break; // a sequence cut by the end of the text is dropped
        if (len == 1) {
            out += char(lead & 0x7F);
        } else {
            const auto prev = static_cast<unsigned char>(text[i + len - 2]);
            const auto last = static_cast<unsigned char>(text[i + len - 1]);
            // Only the low eight bits of the character are kept, and they lie in its last two
            // bytes: C3 A9 gives C0 | 29 = E9. Characters above U+00FF are therefore cut, not
            // replaced.
            out += char(((prev * 64) | (last & 127)) & 255);
        }
        i += len;
    }
    return out;
}

QByteArray Latin1ToUtf8(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 4);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 128) {
            // The reverse for two bytes: E9 is 233, so 192 + 3 gives C3 and 128 + 41 gives A9.
            out += char(192 + b / 64);
            out += char(128 + b % 64);
        } else {
            out += c;
        }
    }
    return out;
}

// ---- dates ----

int LocalZoneBias()
{
    // Minutes to add to local time to reach UTC, so the sign is opposite to the usual offset: two
    // hours east of UTC gives -120.
    return -LocalNow().offsetFromUtc() / 60;
}

QByteArray ZoneTextForBias(int bias)
{
    // The sign is taken off before dividing, so hours and minutes are both positive: -120 gives
    // "+0200" and 210 gives "-0330".
    const int a = bias < 0 ? -bias : bias;
    return (bias < 0 ? "+" : "-") + PadLeft(QByteArray::number(a / 60), 2, '0') +
           PadLeft(QByteArray::number(a % 60), 2, '0');
}

QByteArray ZoneText()
{
    return ZoneTextForBias(LocalZoneBias());
}

QByteArray FormatMailDate(const QDateTime& time, bool omitZone, const QByteArray& zone)
{
    // Fixed English names, as mail dates require whatever the user's language is.
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate d = time.date();
    const QTime t = time.time();
    if (!d.isValid() || !t.isValid())
        return {};
    auto two = [](int v) { return PadLeft(QByteArray::number(v), 2, '0'); };
    // Qt numbers the days from Monday 1 to Sunday 7; the remainder turns Sunday into 0, where the
    // table has it.
    QByteArray text = QByteArray(days[d.dayOfWeek() % 7]) + ", " + two(d.day()) + ' ' +
                      months[d.month() - 1] + ' ' + QByteArray::number(d.year()) + ' ' +
                      two(t.hour()) + ':' + two(t.minute()) + ':' + two(t.second());
    // An empty zone means the zone valid at the moment of the call.
    if (!omitZone)
        text += ' ' + (zone.isEmpty() ? ZoneText() : zone);
    return text;
}

void CaptureZoneText()
{
    // Worked out before the lock is taken, which keeps the locked section down to the assignment.
    const QByteArray z = ZoneText();
    std::lock_guard lock(zoneMutex);
    zoneText = z;
}

QByteArray FormatMailDateNow(const QDateTime& time, bool omitZone)
{
    // Until CaptureZoneText has run the copy is empty and FormatMailDate uses the current zone;
    // afterwards the captured one is used until the next capture, even if the local offset
    // changes.
    QByteArray z;
    {
        std::lock_guard lock(zoneMutex);
        z = zoneText;
    }
    return FormatMailDate(time, omitZone, z);
}

QByteArray CurrentMailDate(bool omitZone)
{
    return FormatMailDateNow(LocalNow(), omitZone);
}

} // namespace antispam
