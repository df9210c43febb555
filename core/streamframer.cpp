/*
 * Finds where received bytes can be cut between complete top-level items, with a state machine
 * that carries over from one read to the next. Take keeps the unfinished rest in FBuffer and hands
 * on the finished part; Boundary reports the cut and counts the rest. Both go through ScanToNul to
 * Scan, which skips runs of text, names and quoted values and gives the other states to Step byte
 * by byte. EndOfTag keeps the depth, and FBoundary advances only at depth 0. Overflow and a NUL
 * are remembered until Reset.
 */
#include "core/streamframer.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes inside a tag. A name runs to white space, ">" or "/"; after the
// name "/" is a byte like any other.
enum : uint8_t { Plain = 0, Quote = 1, Space = 2, TagEnd = 3, NameEnd = 4 };
struct TTagBytes
{
    // Bytes the constructor does not set stay Plain, among them 0x80 and up, so a UTF-8 name runs
    // on unbroken. The index is cast to uchar because a plain char may be negative.
    uint8_t Class[256] = {};
    constexpr TTagBytes()
    {
        for (const char c : {' ', '\t', '\r', '\n'})
            Class[uchar(c)] = Space;
        Class[uchar('"')] = Quote;
        Class[uchar('\'')] = Quote;
        Class[uchar('>')] = TagEnd;
        Class[uchar('/')] = NameEnd;
    }
};
constexpr TTagBytes TagBytes;

// The first quote or ">" at or after i; size when there is none.
qsizetype TagStop(const char* bytes, qsizetype i, qsizetype size)
{
#if defined(__SSE2__)
    const __m128i dq = _mm_set1_epi8('"');
    const __m128i sq = _mm_set1_epi8('\'');
    const __m128i gt = _mm_set1_epi8('>');
    // Sixteen bytes are loaded only while that many remain, so the load does not read past size;
    // the loop below takes the last 15 or fewer. The lowest set bit of the mask is the earliest
    // hit: binary 1000 gives i + 3.
    while (size - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)),
                                         _mm_cmpeq_epi8(v, gt));
        if (const int mask = _mm_movemask_epi8(hit))
            return i + __builtin_ctz(unsigned(mask));
        i += 16;
    }
#endif
    for (; i < size; ++i) {
        if (TagBytes.Class[uchar(bytes[i])] == Quote || bytes[i] == '>')
            return i;
    }
    return size;
}

// The first c at or after i; size when there is none. The runs are
// short: inline beats a call.
qsizetype FindByte(const char* bytes, qsizetype i, qsizetype size, char c)
{
#if defined(__SSE2__)
    const __m128i vc = _mm_set1_epi8(c);
    while (size - i >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, vc)))
            return i + __builtin_ctz(unsigned(mask));
        i += 16;
    }
#endif
    for (; i < size; ++i) {
        if (bytes[i] == c)
            return i;
    }
    return size;
}

// The declaration passed over as the stream parser does, after "<!".
constexpr char Doctype[] = "DOCTYPE";
constexpr int DoctypeLength = sizeof(Doctype) - 1;

// The one element name that opens without closing at depth 0.
constexpr char StreamHeader[] = "stream:stream";
constexpr int StreamHeaderLength = sizeof(StreamHeader) - 1;

} // namespace

QString StanzaTooLargeText()
{
    return QStringLiteral("The server sent a stanza that is too large.");
}

QString NulByteText()
{
    return QStringLiteral("The server sent a NUL byte, which is not XML.");
}

QString TStreamFramer::ErrorText() const
{
    // The NUL is tested first, so its text wins when both flags are set.
    if (FNulByte)
        return NulByteText();
    if (FOverflow)
        return StanzaTooLargeText();
    return QString();
}

// Only the limit survives: buffers, parse state and both error flags return to their initial
// values.
void TStreamFramer::Reset()
{
    *this = TStreamFramer(FMaxPending);
}

void TStreamFramer::Release()
{
    // resize(0) keeps the allocation, which the swap in Take then passes to FBuffer, so ordinary
    // reads reuse memory.
    if (FTaken.capacity() > KeptCapacity)
        FTaken = QByteArray();
    else
        FTaken.resize(0);
}

QByteArrayView TStreamFramer::Take(QByteArrayView data)
{
    // FTaken has to be empty before the swap below; otherwise the old bytes would end up in
    // FBuffer ahead of the rest.
    Release();
    if (FBuffer.isEmpty()) {
        // With nothing kept, data is scanned in place and just its tail is copied: for
        // "<a><b/></a><c" the view covers 11 bytes and "<c" waits in FBuffer, already scanned.
        ScanToNul(data.data(), 0, data.size());
        const qsizetype boundary = FBoundary;
        FBuffer.append(data.sliced(boundary));
        FScanned = FBuffer.size();
        FBoundary = 0;
        // The limit applies to the rest alone, so a large read of complete stanzas does not trip
        // it. A rest of exactly FMaxPending bytes still passes.
        if (FBuffer.size() > FMaxPending)
            FOverflow = true;
        return data.first(boundary);
    }
    FBuffer.append(data);
    const qsizetype size = FBuffer.size();
    // Goes on at FScanned because the state already reflects the bytes before it; scanning them
    // again would count their tags twice.
    ScanToNul(FBuffer.constData(), FScanned, size);
    FScanned = size;
    const qsizetype boundary = FBoundary;
    if (boundary > 0) {
        // The whole buffer goes to FTaken; only the rest is copied back.
        FTaken.swap(FBuffer);
        FBuffer.append(QByteArrayView(FTaken).sliced(boundary));
        // Offsets now count from the new start: "<c" followed by "/><d" makes 6 scanned bytes with
        // the boundary at 4, which leaves "<d" and FScanned 2.
        FScanned -= boundary;
        FBoundary = 0;
    }
    if (FBuffer.size() > FMaxPending)
        FOverflow = true;
    return QByteArrayView(FTaken).first(boundary);
}

qsizetype TStreamFramer::Boundary(QByteArrayView data)
{
    const qsizetype boundary = ScanOnly(data);
    Passed(data.size(), boundary);
    return boundary;
}

qsizetype TStreamFramer::ScanOnly(QByteArrayView data)
{
    // Cleared before and after, so that a boundary of one call is not taken for one of the next.
    // Depth and state do carry over.
    FBoundary = 0;
    ScanToNul(data.data(), 0, data.size());
    const qsizetype boundary = FBoundary;
    FBoundary = 0;
    return boundary;
}

void TStreamFramer::Passed(qsizetype size, qsizetype boundary)
{
    // A boundary restarts the count: 100 bytes without one give 100, then 50 bytes with a boundary
    // at 20 give 30, not 150.
    FUnframed = boundary > 0 ? size - boundary : FUnframed + size;
    if (FUnframed > FMaxPending)
        FOverflow = true;
}

// Sets the parse state only. The kept bytes, the count toward the limit and both error flags stay
// as they are.
void TStreamFramer::Resume(int depth)
{
    FState = TState::Text;
    FDepth = depth;
    FEndTag = false;
    FNameDone = false;
    FNameLength = 0;
    FNameIsHeader = true;
    FQuote = 0;
    FLast = 0;
    FPrev1 = FPrev2 = 0;
    FBangCount = 0;
    FDeclBrackets = 0;
    FDoctype = -1;
    FSubset = false;
    FCommentOpen = 0;
    FInComment = false;
}

QByteArray TStreamFramer::Append(QByteArrayView data)
{
    return Take(data).toByteArray();
}

void TStreamFramer::ScanToNul(const char* bytes, qsizetype from, qsizetype size)
{
    // After a NUL nothing is scanned: no boundary lies beyond it.
    if (FNulByte)
        return;
    // size shrinks to the NUL's offset, so a boundary ahead of it is still found in this call,
    // while later calls return at once.
    if (from < size) {
        if (const void* nul = std::memchr(bytes + from, 0, size_t(size - from))) {
            FNulByte = true;
            size = static_cast<const char*>(nul) - bytes;
        }
    }
    Scan(bytes, from, size);
}

void TStreamFramer::Scan(const char* bytes, qsizetype i, qsizetype size)
{
    // Runs of text and of quoted values are skipped whole; the rest goes
    // byte by byte.
    while (i < size) {
        if (FState == TState::Text) {
            const qsizetype at = FindByte(bytes, i, size, '<');
            // Text at depth 0 is handed on up to the next "<", or to the end of the data, so a
            // keep-alive does not wait for a stanza.
            if (FDepth == 0 && at > i)
                FBoundary = at;
            if (at == size)
                return;
            FState = TState::TagOpen;
            i = at + 1;
        } else if (FState == TState::Quoted) {
            // A ">" or "/" inside the value has no effect, so <x a="/"> opens an element. A value
            // cut by the end of a read goes on here, since FQuote is kept.
            const qsizetype q = FindByte(bytes, i, size, FQuote);
            if (q == size)
                return;
            FState = TState::Tag;
            FLast = FQuote;
            i = q + 1;
        } else if (FState == TState::Tag && !FNameDone) {
            // Locals, not members, in the loops: the bytes could alias them.
            const qsizetype from = i;
            // Relies on the order of the classes: Plain and Quote belong to the name, the higher
            // ones end it.
            while (i < size && TagBytes.Class[uchar(bytes[i])] <= Quote)
                ++i;
            const qsizetype n = i - from;
            // The length test comes before memcmp and keeps the comparison within the header's 13
            // bytes. A name split over reads goes on at FNameLength: after "stream:" the next
            // bytes are compared from offset 7.
            if (n > 0) {
                // Only a name at depth 0 can be the header's.
                FNameIsHeader = FNameIsHeader && FDepth == 0 && FNameLength + n <= StreamHeaderLength
                                && std::memcmp(bytes + from, StreamHeader + FNameLength, size_t(n)) == 0;
                FNameLength += n;
                FLast = bytes[i - 1];
            }
            if (i < size)
                FNameDone = true; // the byte is read again below
        } else if (FState == TState::Tag) {
            // To the next quote or ">"; the last byte before it that is not
            // white space is the tag's last.
            const qsizetype from = i;
            i = TagStop(bytes, i, size);
            // When the run is empty or all white space, FLast keeps its earlier value; "<a/" in
            // one read and " >" in the next still make an empty element.
            for (qsizetype k = i - 1; k >= from; --k) {
                if (TagBytes.Class[uchar(bytes[k])] != Space) {
                    FLast = bytes[k];
                    break;
                }
            }
            // Zero means the data ran out inside the tag; it cannot be a byte of the data, because
            // ScanToNul ends the range before a NUL.
            const char stop = i < size ? bytes[i] : 0;
            if (stop == '>') {
                EndOfTag(i);
                ++i;
            } else if (stop) {
                FQuote = stop;
                FState = TState::Quoted;
                ++i;
            }
        } else {
            Step(bytes[i], i);
            ++i;
        }
    }
}

// One byte of a DOCTYPE after its keyword. The order of the tests matters: an open quote hides
// "<!--" and "]", and an open comment hides quotes, so an apostrophe in a comment opens nothing.
// In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is passed over and the last two bytes close
// subset and declaration.
void TStreamFramer::DoctypeStep(char c, qsizetype index)
{
    if (FQuote) {
        if (c == FQuote)
            FQuote = 0;
        return;
    }
    if (FInComment) {
        // It ends with the first "-->" after its "<!--".
        const bool done = c == '>' && FPrev1 == '-' && FPrev2 == '-';
        FPrev2 = FPrev1;
        FPrev1 = c;
        FInComment = !done;
        return;
    }
    if (c == '"' || c == '\'') {
        // Quotes count anywhere, in the subset or not.
        FQuote = c;
        FCommentOpen = 0;
        return;
    }
    if (!FSubset) {
        if (c == '[') {
            FSubset = true;
        } else if (c == '>') {
            FState = TState::Text;
            if (FDepth == 0)
                FBoundary = index + 1;
        }
        return;
    }
    // FCommentOpen stays within 0 to 3 here, as the fourth match sets it back.
    if (c == "<!--"[FCommentOpen]) {
        if (++FCommentOpen == 4) {
            FInComment = true;
            FCommentOpen = 0;
            FPrev1 = FPrev2 = 0;
        }
        return;
    }
    // The byte that breaks a match may start a new one: "<<!--" still opens a comment.
    FCommentOpen = c == '<' ? 1 : 0;
    if (c == ']')
        FSubset = false;
}

// In "<a><b/></a>" the depth goes 1, 1, 0, and the boundary lands at 11, past the last ">".
void TStreamFramer::EndOfTag(qsizetype index)
{
    if (FEndTag) {
        // The depth stops at 0, so the stream's own end tag, whose start tag was not counted,
        // leaves it there and gets a boundary.
        if (FDepth > 0)
            --FDepth;
    } else if (FLast == '/') {
        // empty element
    } else if (FDepth == 0 && FNameIsHeader && FNameLength == StreamHeaderLength) {
        // the stream header opens the stream and stays open
    } else {
        ++FDepth;
    }
    FState = TState::Text;
    FNameLength = 0;
    FNameIsHeader = true;
    FNameDone = false;
    FLast = 0;
    if (FDepth == 0)
        FBoundary = index + 1;
}

void TStreamFramer::Step(char c, qsizetype index)
{
    switch (FState) {
    case TState::Text:
        if (c == '<')
            FState = TState::TagOpen;
        else if (FDepth == 0)
            FBoundary = index + 1;
        return;

    case TState::TagOpen:
        FPrev1 = FPrev2 = 0;
        if (c == '?') {
            FState = TState::Instruction;
            return;
        }
        if (c == '!') {
            FState = TState::Bang;
            FBangCount = 0;
            return;
        }
        FState = TState::Tag;
        FEndTag = c == '/';
        FNameLength = 0;
        FNameIsHeader = true;
        FNameDone = false;
        FLast = 0;
        if (FEndTag)
            return;
        break; // the byte is the first of the name

    case TState::Quoted:
        if (c == FQuote) {
            FState = TState::Tag;
            FLast = c;
        }
        return;

    case TState::Bang:
        ++FBangCount;
        // "<![" is taken as CDATA without checking the letters after it; a comment needs both
        // hyphens.
        if (FBangCount == 1 && c == '[') {
            FState = TState::CData;
            FPrev1 = FPrev2 = 0;
        } else if (FBangCount == 1 && c == '-') {
            // maybe a comment
        } else if (FBangCount == 2 && c == '-') {
            FState = TState::Comment;
            // Cleared so that the opening hyphens cannot serve as closing ones: "<!-->" leaves the
            // comment open.
            FPrev1 = FPrev2 = 0;
        } else {
            FState = TState::Decl;
            FDeclBrackets = 0;
            FQuote = 0;
            // The first letter is matched here, so Decl goes on with the second.
            FDoctype = c == Doctype[0] ? 1 : -1;
            FSubset = false;
            FCommentOpen = 0;
            FInComment = false;
            if (c == '>') {
                FState = TState::Text;
                if (FDepth == 0)
                    FBoundary = index + 1;
            } else if (c == '[') {
                ++FDeclBrackets;
            }
        }
        return;

    case TState::Comment:
    case TState::CData:
    case TState::Instruction: {
        const char close = FState == TState::Comment ? '-' : FState == TState::CData ? ']' : '?';
        const bool done = c == '>' && FPrev1 == close && (FState == TState::Instruction || FPrev2 == close);
        FPrev2 = FPrev1;
        FPrev1 = c;
        if (done) {
            FState = TState::Text;
            if (FDepth == 0)
                FBoundary = index + 1;
        }
        return;
    }

    case TState::Decl:
        if (FDoctype >= 0 && FDoctype < DoctypeLength) {
            if (c == Doctype[FDoctype]) {
                ++FDoctype;
                return;
            }
            // The mismatching byte falls through to the general rules, so the ">" of "<!DOC>"
            // still ends the declaration.
            FDoctype = -1;
        }
        if (FDoctype == DoctypeLength) {
            DoctypeStep(c, index);
            return;
        }
        if (FQuote) {
            if (c == FQuote)
                FQuote = 0;
        } else if (c == '"' || c == '\'') {
            FQuote = c;
        } else if (c == '[') {
            // Brackets nest here, unlike in a DOCTYPE: after "[[" two "]" are needed before ">"
            // counts.
            ++FDeclBrackets;
        } else if (c == ']') {
            if (FDeclBrackets > 0)
                --FDeclBrackets;
        } else if (c == '>' && FDeclBrackets == 0) {
            FState = TState::Text;
            if (FDepth == 0)
                FBoundary = index + 1;
        }
        return;

    case TState::Tag:
        break;
    }

    // Inside a start or end tag.
    if (!FNameDone) {
        if (IsSpace(c) || c == '/' || c == '>') {
            FNameDone = true;
        } else {
            FNameIsHeader = FNameIsHeader && FNameLength < StreamHeaderLength
                            && c == StreamHeader[FNameLength];
            ++FNameLength;
            FLast = c;
            return;
        }
    }
    if (c == '"' || c == '\'') {
        FQuote = c;
        FState = TState::Quoted;
    } else if (c == '>') {
        EndOfTag(index);
    } else if (!IsSpace(c)) {
        FLast = c;
    }
}
