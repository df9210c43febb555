#pragma once
// Cuts received stream bytes at top-level element boundaries. The stream
// parser drops an element that is not complete at the end of the text it is
// given, so the reader collects bytes here and hands on only the part that
// ends where a stanza, the stream header or the stream's end does; the rest
// waits for the next read. The scan follows start, end and empty tags,
// quoted attribute values, comments, CDATA sections and processing
// instructions, so a closing tag inside a stanza, white space after one (a
// keep-alive) and several stanzas in one read are all handled. Every byte
// is scanned once.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The failure text of a stream whose kept bytes passed the limit.
QString StanzaTooLargeText();
// The failure text of a stream that carried a NUL byte.
QString NulByteText();

class TStreamFramer
{
public:
    // More bytes than this without a boundary is a failure of the stream.
    static constexpr qsizetype DefaultMaxPending = 16 * 1024 * 1024;
    // Buffers that a large stanza grew beyond this are let go once it has
    // gone; smaller ones are kept for the next reads.
    static constexpr qsizetype KeptCapacity = 64 * 1024;

    explicit TStreamFramer(qsizetype maxPending = DefaultMaxPending) : FMaxPending(maxPending) {}

    // Appends data and returns the bytes up to the last boundary (empty
    // when there is none yet); the rest is kept.
    QByteArray Append(QByteArrayView data);
    // The same without a copy: the bytes up to the last boundary as a view
    // that stays valid until the next call of Take, Append or Reset. When
    // nothing is kept, it points into data.
    QByteArrayView Take(QByteArrayView data);
    // Lets go of what the last Take handed on; its view is no longer valid.
    void Release();
    // For a reader that parses the bytes itself: scans data without keeping
    // any of it and returns the length of its part that ends at the last
    // boundary in it (0 when there is none). The rest counts toward the
    // limit as if it were kept. Not to be mixed with Take on one framer.
    qsizetype Boundary(QByteArrayView data);
    // The two halves of Boundary, for a reader that follows the bytes'
    // structure itself where it can: the scan alone, and the count of size
    // bytes whose last boundary lies at boundary (0 when none).
    qsizetype ScanOnly(QByteArrayView data);
    void Passed(qsizetype size, qsizetype boundary);
    // Goes on in text at depth, as after a tag's ">" (the reader followed
    // the bytes up to here itself).
    void Resume(int depth);
    bool InText() const { return FState == TState::Text; }
    int Depth() const { return FDepth; }

    // Bytes kept after the last boundary.
    const QByteArray& Pending() const { return FBuffer; }
    // Set once the kept bytes grew past the limit.
    bool Overflow() const { return FOverflow; }
    // Set once a NUL byte arrived. A NUL is never part of XML: nothing from
    // it on is handed on, so the stream has to end.
    bool NulByte() const { return FNulByte; }
    // Why the stream cannot go on; empty while it can.
    QString ErrorText() const;
    // Forgets everything (a new stream).
    void Reset();

private:
    enum class TState {
        Text,      // character data
        TagOpen,   // after "<"
        Tag,       // inside a start or end tag
        Quoted,    // inside an attribute value
        Bang,      // after "<!"
        Comment,   // "<!-- ... -->"
        CData,     // "<![CDATA[ ... ]]>"
        Decl,      // "<!DOCTYPE ...>" and the like
        Instruction, // "<? ... ?>"
    };

    void ScanToNul(const char* bytes, qsizetype from, qsizetype size);
    void Scan(const char* bytes, qsizetype from, qsizetype size);
    void Step(char c, qsizetype index);
    void EndOfTag(qsizetype index);
    void DoctypeStep(char c, qsizetype index);

    QByteArray FBuffer;
    QByteArray FTaken;        // what the last Take handed on from FBuffer
    qsizetype FScanned = 0;   // bytes of FBuffer already scanned
    qsizetype FBoundary = 0;  // bytes of FBuffer that end at a boundary
    qsizetype FMaxPending;
    qsizetype FUnframed = 0;  // bytes Boundary passed since the last boundary
    bool FOverflow = false;
    bool FNulByte = false;

    TState FState = TState::Text;
    int FDepth = 0;
    bool FEndTag = false;     // the tag is an end tag
    bool FNameDone = false;
    qsizetype FNameLength = 0; // bytes of the current tag's name so far
    bool FNameIsHeader = true; // and they begin the stream header's name
    char FQuote = 0;
    char FLast = 0;           // last byte inside the tag outside quotes
    char FPrev1 = 0, FPrev2 = 0; // the two bytes before, for "-->", "]]>", "?>"
    int FBangCount = 0;       // bytes seen after "<!"
    int FDeclBrackets = 0;    // "[" nesting inside a declaration
    // A DOCTYPE is passed over as the stream parser passes over one: its
    // internal subset ends at the first "]" outside quotes and comments.
    int FDoctype = -1;        // bytes of "DOCTYPE" matched after "<!"; -1: not one
    bool FSubset = false;     // inside its internal subset
    int FCommentOpen = 0;     // bytes of "<!--" matched in the subset
    bool FInComment = false;  // inside a comment of the subset
};
