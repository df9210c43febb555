#pragma once
// Small routines on 8-bit text, numbers and deadlines shared by the
// plug-in's modules. They keep no state, never fail on bad input and give
// an empty text or 0 where nothing fits. Positions are 1-based.

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <functional>

namespace antispam {

// Numbers.
std::uint8_t HexDigitValue(char ch);
std::int32_t HexToInt(const QByteArray& text);
QByteArray IntToHexText(std::uint32_t value, bool oddAllowed);
QByteArray PadLeft(const QByteArray& text, int width, char fill);
std::int32_t PowerOfTen(int n);
QByteArray FloatToFixed(int digits, double value);
std::int32_t StrToIntLoose(const QByteArray& text);

// Texts.
QByteArray GetField(const QByteArray& text, int index, char sep, bool raw, bool withRest);
QByteArray GetFieldSqueezed(const QByteArray& text, int index, char sep, bool raw, bool withRest);
void ReplaceAll(QByteArray& text, const QByteArray& oldText, const QByteArray& newText,
                bool caseSensitive);
int LastCharPos(char ch, const QByteArray& text);
int PosRange(const QByteArray& sub, const QByteArray& text, int from, int to);
QByteArray CopyRange(const QByteArray& text, int from, int to);
// Blanks and control characters off both ends.
QByteArray Trim(const QByteArray& text);

// Deadlines run on a monotonic clock (milliseconds), so that a change of
// the wall clock neither shortens nor stretches a wait.
void SetDeadline(qint64 milliseconds, qint64& deadline);
bool DeadlinePassed(qint64 deadline);

// Comments and sizes.
void StripComment(QByteArray& line, const QByteArray& commentSign);
QByteArray StripComments(const QByteArray& line);
QByteArray SizeText(qint64 size, qint64 threshold);

// The clocks the plug-in reads: local time (for names and dates) and a
// monotonic millisecond count (for deadlines). Tests put their own in
// place; an empty function restores the system's.
void SetLocalClock(std::function<QDateTime()> clock);
void SetTickClock(std::function<qint64()> clock);
QDateTime LocalNow();
qint64 TickNow();

} // namespace antispam
