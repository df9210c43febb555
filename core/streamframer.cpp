#include "core/streamframer.h"

#include <cstring>

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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
    if (FNulByte)
        return NulByteText();
    if (FOverflow)
        return StanzaTooLargeText();
    return QString();
}

void TStreamFramer::Reset()
{
    *this = TStreamFramer(FMaxPending);
}

QByteArrayView TStreamFramer::Take(QByteArrayView data)
{
    // Buffers that a large stanza grew are let go; smaller ones are kept
    // for the next reads.
    constexpr qsizetype KeptCapacity = 64 * 1024;
    if (FTaken.capacity() > KeptCapacity)
        FTaken = QByteArray();
    else
        FTaken.resize(0);
    if (FBuffer.isEmpty()) {
        ScanToNul(data.data(), 0, data.size());
        const qsizetype boundary = FBoundary;
        FBuffer.append(data.sliced(boundary));
        FScanned = FBuffer.size();
        FBoundary = 0;
        if (FBuffer.size() > FMaxPending)
            FOverflow = true;
        return data.first(boundary);
    }
    FBuffer.append(data);
    const qsizetype size = FBuffer.size();
    ScanToNul(FBuffer.constData(), FScanned, size);
    FScanned = size;
    const qsizetype boundary = FBoundary;
    if (boundary > 0) {
        // The whole buffer goes to FTaken; only the rest is copied back.
        FTaken.swap(FBuffer);
        FBuffer.append(QByteArrayView(FTaken).sliced(boundary));
        FScanned -= boundary;
        FBoundary = 0;
    }
    if (FBuffer.size() > FMaxPending)
        FOverflow = true;
    return QByteArrayView(FTaken).first(boundary);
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
            const void* lt = std::memchr(bytes + i, '<', size_t(size - i));
            const qsizetype at = lt ? static_cast<const char*>(lt) - bytes : size;
            if (FDepth == 0 && at > i)
                FBoundary = at;
            if (!lt)
                return;
            FState = TState::TagOpen;
            i = at + 1;
        } else if (FState == TState::Quoted) {
            const void* q = std::memchr(bytes + i, FQuote, size_t(size - i));
            if (!q)
                return;
            FState = TState::Tag;
            FLast = FQuote;
            i = static_cast<const char*>(q) - bytes + 1;
        } else if (FState == TState::Tag && !FNameDone) {
            for (; i < size; ++i) {
                const char c = bytes[i];
                if (IsSpace(c) || c == '/' || c == '>') {
                    FNameDone = true;
                    break; // the byte is read again below
                }
                FNameIsHeader = FNameIsHeader && FNameLength < StreamHeaderLength
                                && c == StreamHeader[FNameLength];
                ++FNameLength;
                FLast = c;
            }
        } else if (FState == TState::Tag) {
            for (; i < size; ++i) {
                const char c = bytes[i];
                if (c == '"' || c == '\'') {
                    FQuote = c;
                    FState = TState::Quoted;
                    ++i;
                    break;
                }
                if (c == '>') {
                    EndOfTag(i);
                    ++i;
                    break;
                }
                if (!IsSpace(c))
                    FLast = c;
            }
        } else {
            Step(bytes[i], i);
            ++i;
        }
    }
}

void TStreamFramer::EndOfTag(qsizetype index)
{
    if (FEndTag) {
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
        if (FBangCount == 1 && c == '[') {
            FState = TState::CData;
            FPrev1 = FPrev2 = 0;
        } else if (FBangCount == 1 && c == '-') {
            // maybe a comment
        } else if (FBangCount == 2 && c == '-') {
            FState = TState::Comment;
            FPrev1 = FPrev2 = 0;
        } else {
            FState = TState::Decl;
            FDeclBrackets = 0;
            FQuote = 0;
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
        if (FQuote) {
            if (c == FQuote)
                FQuote = 0;
        } else if (c == '"' || c == '\'') {
            FQuote = c;
        } else if (c == '[') {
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
