#include "core/streamframer.h"

namespace {

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

constexpr qsizetype MaxNameBytes = 64;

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

QByteArray TStreamFramer::Append(QByteArrayView data)
{
    FBuffer.append(data);
    const qsizetype size = FBuffer.size();
    const char* bytes = FBuffer.constData();
    // After a NUL nothing is scanned: no boundary lies beyond it.
    for (qsizetype i = FScanned; i < size && !FNulByte; ++i) {
        if (bytes[i] == 0)
            FNulByte = true;
        else
            Step(bytes[i], i);
    }
    FScanned = size;
    QByteArray ready;
    if (FBoundary > 0) {
        ready = FBuffer.left(FBoundary);
        FBuffer.remove(0, FBoundary);
        FScanned -= FBoundary;
        FBoundary = 0;
    }
    if (FBuffer.size() > FMaxPending)
        FOverflow = true;
    return ready;
}

void TStreamFramer::EndOfTag(qsizetype index)
{
    if (FEndTag) {
        if (FDepth > 0)
            --FDepth;
    } else if (FLast == '/') {
        // empty element
    } else if (FDepth == 0 && FName == "stream:stream") {
        // the stream header opens the stream and stays open
    } else {
        ++FDepth;
    }
    FState = TState::Text;
    FName.clear();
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
        FName.clear();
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
            if (FName.size() < MaxNameBytes)
                FName.append(c);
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
