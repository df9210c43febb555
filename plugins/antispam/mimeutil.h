#pragma once
// The plug-in's mail-text layer: header fields and the readable text of a
// stored message, encoded words, base64 for attachments, the Date header
// value, and the UTF-8 / 8-bit conversions of the XML layer. Lenient: bad
// input is decoded as far as it goes, never rejected. All text is 8-bit.

#include <QByteArray>
#include <QDateTime>

class QIODevice;

namespace antispam {

// Decoding modes of DecodeLine.
enum : int {
    DecodeBase64 = 0,
    DecodeUU = 1,
    DecodeMime = 2, // base64, for the transfer encoding "mime"
    DecodeNone = 3,
    DecodeQuotedPrintable = 4,
};

// Multipart bodies nested deeper than this are skipped, not read.
inline constexpr int MaxMultipartDepth = 16;
// Longer lines of a message are cut (the rest up to the line end dropped).
inline constexpr int MaxMailLine = 65536;

// Lines of a message: a line ends at LF, optionally after CR; a CR not
// followed by LF is dropped.
class TMailReader
{
public:
    explicit TMailReader(QIODevice& device) : FDevice(device) {}
    bool ReadLine(QByteArray& line);
    bool AtEnd();

private:
    bool Fill();
    QIODevice& FDevice;
    QByteArray FBuffer;
    qsizetype FPos = 0;
};

// The content fields of one MIME entity (each at most 255 characters).
struct TMimeFields
{
    QByteArray MainType; // upper case
    QByteArray SubType;  // upper case
    QByteArray Encoding;
    QByteArray Charset;
    QByteArray ContentId;
    QByteArray Name;
    QByteArray Boundary;
    QByteArray HeaderText; // every header line read, each followed by CR LF
};

QByteArray DecodeLine(int mode, const QByteArray& line);
QByteArray Base64EncodeChunk(const QByteArray& data, int count);
// Base64 of a file in lines of 72 characters, each followed by CR LF, into
// *text, or written to `out` when text is null. False (and an empty text)
// when the file cannot be opened.
bool Base64EncodeFile(QIODevice* out, const QByteArray& fileName, QByteArray* text);
QByteArray DecodeQuotedChars(const QByteArray& text);
// Bytes in the named MIME charset as the plug-in's own text (UTF-8). No
// charset, US-ASCII, UTF-8 and charsets this system cannot read leave the
// bytes as they are.
QByteArray CharsetToText(const QByteArray& bytes, const QByteArray& charset);
// Encoded words are decoded and read in their own charset.
QByteArray DecodeHeaderWords(const QByteArray& value, bool keepUnderscores);
QByteArray HeaderParam(const QByteArray& name, const QByteArray& line);
void ParsePartHeaders(TMailReader& file, TMimeFields& fields, const QByteArray& firstLine,
                      bool firstLineRead);

// Header fields of a message file. Mode 0: the first occurrence; 1: the
// last; 2: the last address after "for " (Received lines); 3: all of those,
// each followed by ";".
void ScanHeaderField(const QByteArray& fileName, const QByteArray& name, bool& found,
                     QByteArray& value, int mode);
void ScanHeaderField(QIODevice& device, const QByteArray& name, bool& found, QByteArray& value,
                     int mode);
void FindHeaderField(const QByteArray& fileName, const QByteArray& name, int mode,
                     QByteArray& value);
void ReadHeaderField(const QByteArray& fileName, const QByteArray& name, QByteArray& value);

// Appends the decoded text of the chosen parts (text/plain when
// contentType is empty), each read in its charset, to text. skipLines decoded lines are skipped first;
// on return it counts the lines skipped and taken. True when reading stopped
// before the end of the message (maxLength reached).
bool ExtractBodyText(const QByteArray& fileName, QByteArray& text, int maxLength,
                     const QByteArray& contentType, int& skipLines);
bool ExtractBodyText(QIODevice& device, QByteArray& text, int maxLength,
                     const QByteArray& contentType, int& skipLines);

QByteArray NormalizeAddress(const QByteArray& address, bool stripBrackets, bool removeBlanks);
QByteArray StripAddressComments(const QByteArray& text);
int PosNotChar(char ch, const QByteArray& text, int n);
QByteArray Utf8ToLatin1(const QByteArray& text);
QByteArray Latin1ToUtf8(const QByteArray& text);

// Dates.
int LocalZoneBias();
QByteArray ZoneText();
QByteArray ZoneTextForBias(int bias);
QByteArray FormatMailDate(const QDateTime& time, bool omitZone, const QByteArray& zone);
void CaptureZoneText();
QByteArray FormatMailDateNow(const QDateTime& time, bool omitZone);
QByteArray CurrentMailDate(bool omitZone);

} // namespace antispam
