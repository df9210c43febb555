#pragma once
// Searching the message history: the search pattern and the search over a
// contact's day files. A day file is parsed only when it may hold a hit.

#include "core/history.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringView>

// The search pattern: QRegularExpression with "." matching line breaks, a
// bounded match (a pattern that runs away counts as no match), and the
// error codes and message keys of the expression engine the history
// search has always reported.
class TZIRegExpr
{
public:
    static constexpr int MatchLimit = 1000000;
    static constexpr int UnknownError = -1;

    // Compiles pattern; false with ErrorCode() set when it does not compile.
    bool Compile(const QString& pattern);
    const QString& Pattern() const { return FPattern; }
    // 0 after a good compile; a code of ErrorKey's table otherwise, or
    // UnknownError.
    int ErrorCode() const { return FErrorCode; }
    bool IsValid() const { return FErrorCode == 0 && FExpression.isValid(); }
    const QRegularExpression& Expression() const { return FExpression; }

    // Whether the text holds a match.
    bool Exec(QStringView text) const;
    // False only when the text surely holds no match; a match that hit the
    // limit counts as possible.
    bool MightMatch(QStringView text) const;
    // Whether every match the pattern can make in a text fully depends on
    // the characters it consumes (no anchors, no look-around), and it
    // cannot match an empty text: a body inside a larger text then matches
    // there too.
    bool IsContextFree() const { return FContextFree; }
    // UTF-8 of a run of characters that every match holds (the longest
    // one found; none of "&<>\"'"), empty when none is known. With
    // IsLiteral() the pattern is just that run.
    const QByteArray& RequiredLiteral() const { return FLiteral; }
    bool IsLiteral() const { return FIsLiteral; }

    // The "messages" key of the language file for an error code; empty for
    // an unknown code.
    static QByteArray ErrorKey(int code);
    // The language text of the code's key ("messages" section; the key
    // itself when the language has none); "Unknown error" for an unknown
    // code.
    static QString ErrorMsg(int code);
    // The code for an error text of the engine (UnknownError when it has
    // none).
    static int CodeForEngineError(const QString& engineMessage);

private:
    QString FPattern;
    QRegularExpression FExpression;
    int FErrorCode = UnknownError;
    bool FContextFree = false;
    QByteArray FLiteral;
    bool FIsLiteral = false;
};

// ---- Search -------------------------------------------------------------

// A search for a pattern with a required text reads a day file in pieces
// and stops at the day's first hit: first this many bytes, then as many
// again as were read before, up to the end.
inline constexpr qsizetype HistorySearchFirstPiece = 32 * 1024;
// The first piece in use: HistorySearchFirstPiece unless set (the fuzz
// target reads small days in many pieces); 0 sets it back.
qsizetype HistorySearchFirstPieceSize();
void SetHistorySearchFirstPieceSize(qsizetype bytes);

// As LoadHistory, but per day only the first message whose body matches
// pattern. When the pattern does not compile the result is empty and
// *errorCode (when given) is the TZIRegExpr code; otherwise it is 0.
THistoryEntries SearchHistory(const QString& jid, const QString& pattern, QDate firstDay,
                              const QDate& lastDay, THistoryProgress* progress = nullptr,
                              int* errorCode = nullptr);
// The same with a compiled expression.
THistoryEntries SearchHistory(const QString& jid, const TZIRegExpr& expression,
                              QDate firstDay, const QDate& lastDay,
                              THistoryProgress* progress = nullptr);
