/*
 * Parses, cuts and formats 8-bit text, and holds the two replaceable clocks behind the plug-in's
 * dates and deadlines. GetFieldSqueezed only prepares its text and leaves the cutting to GetField.
 * StripComments runs StripComment for each line-comment sign before it looks for a block comment,
 * and SizeText leaves its decimals to FloatToFixed. Deadlines are plain TickNow values, so one has
 * a meaning only while the same tick clock stays in place.
 */
#include "plugins/antispam/textutil.h"

#include <QElapsedTimer>

#include <cmath>
#include <limits>
#include <mutex>

namespace antispam {

namespace {

std::mutex clockMutex;
std::function<QDateTime()> localClock;
std::function<qint64()> tickClock;

bool IsBlank(char c)
{
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there, and
    // Trim would cut them off as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

// 1-based position of the first occurrence of `sub` at or after `from`, 0 when none.
int Pos(const QByteArray& sub, const QByteArray& text, int from = 1)
{
    const qsizetype i = text.indexOf(sub, from - 1);
    return i < 0 ? 0 : int(i + 1);
}

} // namespace

std::uint8_t HexDigitValue(char ch)
{
    if (ch >= '0' && ch <= '9')
        return std::uint8_t(ch - '0');
    if (ch >= 'A' && ch <= 'F')
        return std::uint8_t(ch - 'A' + 10);
    if (ch >= 'a' && ch <= 'f')
        return std::uint8_t(ch - 'a' + 10);
    // Other characters count as 0, just like the digit '0', so a caller that must stop at them
    // tests first, as StrToIntLoose does.
    return 0;
}

std::int32_t HexToInt(const QByteArray& text)
{
    std::uint32_t value = 0;
    for (char c : text.left(255))
        value = value * 16 + HexDigitValue(c);
    return std::int32_t(value);
}

QByteArray IntToHexText(std::uint32_t value, bool oddAllowed)
{
    QByteArray text = QByteArray::number(value, 16).toUpper();
    if (!oddAllowed && text.size() % 2 != 0)
        text.prepend('0');
    return text;
}

QByteArray PadLeft(const QByteArray& text, int width, char fill)
{
    if (width < 0)
        width = 0;
    // Text that is too long keeps its left end: "1234" at width 3 gives "123".
    if (text.size() > width)
        return text.left(width);
    return QByteArray(width - text.size(), fill) + text;
}

std::int32_t PowerOfTen(int n)
{
    std::int32_t value = 1;
    // From n = 10 on the result stays at the wrapped product, 1410065408; a negative n gives 1.
    for (int i = 0; i < n && i < 10; ++i)
        value = std::int32_t(std::uint32_t(value) * 10u);
    return value;
}

QByteArray FloatToFixed(int digits, double value)
{
    if (!std::isfinite(value))
        return "0";
    if (digits <= 0) {
        const double t = std::trunc(value);
        // double(max) rounds up to 2^63, which no longer fits, so equality is refused before the
        // cast.
        if (t >= double(std::numeric_limits<qint64>::max()) || t <= double(std::numeric_limits<qint64>::min()))
            return "0";
        return QByteArray::number(qint64(t));
    }
    if (digits > 9)
        digits = 9;
    const double a = std::fabs(value);
    if (a >= 9e15)
        return "0";
    const double whole = std::trunc(a);
    // The decimals, truncated; a small allowance keeps 1.15 from reading 1.14.
    double frac = (a - whole) * double(PowerOfTen(digits));
    qint64 decimals = qint64(std::floor(frac + 1e-7));
    // The allowance can lift 99.99999999 to 100, which would need an extra digit; the cap makes
    // 1.9999999999 read "1.99".
    if (decimals >= PowerOfTen(digits))
        decimals = PowerOfTen(digits) - 1;
    QByteArray text = QByteArray::number(qint64(whole)) + '.' +
                      PadLeft(QByteArray::number(decimals), digits, '0');
    if (value < 0)
        text.prepend('-');
    return text;
}

// Reads an optional sign, an optional hex prefix and then digits up to the first foreign
// character: "-$1F" gives -31, "12abc" 12, and text without digits 0. Overflow wraps in 32 bits.
std::int32_t StrToIntLoose(const QByteArray& text)
{
    int i = 0;
    const int n = int(text.size());
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    std::uint32_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            d = HexDigitValue(c);
        else
            break;
        value = value * std::uint32_t(base) + std::uint32_t(d);
    }
    if (negative)
        value = 0u - value;
    return std::int32_t(value);
}

QByteArray Trim(const QByteArray& text)
{
    qsizetype b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

QByteArray GetField(const QByteArray& text, int index, char sep, bool raw, bool withRest)
{
    if (index < 0)
        return {};
    // The added separator closes the last field too, so an index past the end finds none and gives
    // an empty text.
    QByteArray work = (raw ? text : Trim(text)) + sep;
    QByteArray field;
    for (int i = 0; i <= index; ++i) {
        const qsizetype p = work.indexOf(sep);
        if (p < 0)
            return {};
        field = work.left(p);
        work.remove(0, p + 1);
    }
    QByteArray result = raw ? field : Trim(field);
    if (withRest) {
        // The rest still ends in the added separator, which has to go: field 1 of "a;b;c" becomes
        // "b;c;" and then "b;c".
        result += sep + work;
        if (result.endsWith(sep))
            result.chop(1);
    }
    return result;
}

// Runs of spaces shrink to one, so with a space as separator field 1 of "a   b" is "b" and not
// empty. Tabs stay as they are.
QByteArray GetFieldSqueezed(const QByteArray& text, int index, char sep, bool raw, bool withRest)
{
    QByteArray squeezed;
    squeezed.reserve(text.size());
    for (char c : text) {
        if (c == ' ' && squeezed.endsWith(' '))
            continue;
        squeezed += c;
    }
    return GetField(squeezed, index, sep, raw, withRest);
}

void ReplaceAll(QByteArray& text, const QByteArray& oldText, const QByteArray& newText,
                bool caseSensitive)
{
    if (oldText.isEmpty())
        return;
    QByteArray out;
    // Lower-casing changes bytes one for one, so positions found in hay also hold in text.
    // Inserted text is never searched again, even when it contains oldText.
    const QByteArray hay = caseSensitive ? text : text.toLower();
    const QByteArray needle = caseSensitive ? oldText : oldText.toLower();
    qsizetype from = 0;
    for (;;) {
        const qsizetype p = hay.indexOf(needle, from);
        if (p < 0)
            break;
        out += text.mid(from, p - from);
        out += newText;
        from = p + oldText.size();
    }
    out += text.mid(from);
    text = out;
}

int LastCharPos(char ch, const QByteArray& text)
{
    return int(text.lastIndexOf(ch) + 1);
}

// The range limits where a match may start, not where it ends: "bc" in "abcd" from 2 to 2 is found
// at 2. A `to` of 0 means the end of the text.
int PosRange(const QByteArray& sub, const QByteArray& text, int from, int to)
{
    if (sub.isEmpty() || text.isEmpty())
        return 0;
    if (from < 1)
        from = 1;
    if (to == 0 || to > text.size())
        to = int(text.size());
    if (to < from)
        return 0;
    for (int p = from; p <= to; ++p) {
        if (p - 1 + sub.size() > text.size())
            break;
        if (text[p - 1] != sub[0])
            continue;
        if (QByteArrayView(text).sliced(p - 1, sub.size()) == sub)
            return p;
    }
    return 0;
}

QByteArray CopyRange(const QByteArray& text, int from, int to)
{
    if (from < 1)
        from = 1;
    if (to > text.size())
        to = int(text.size());
    // A `to` of 0 ends here with an empty text, unlike in PosRange.
    if (to < from)
        return {};
    return text.mid(from - 1, to - from + 1);
}

void SetDeadline(qint64 milliseconds, qint64& deadline)
{
    deadline = TickNow() + milliseconds;
}

bool DeadlinePassed(qint64 deadline)
{
    return TickNow() >= deadline;
}

// A doubled sign stands for the sign itself: with "#", "a##b # c" first becomes "a#b # c", the
// search goes on behind the kept sign, and the result is "a#b". The line is trimmed only when a
// comment was cut off.
void StripComment(QByteArray& line, const QByteArray& commentSign)
{
    if (commentSign.isEmpty())
        return;
    int from = 1;
    for (;;) {
        const int p = Pos(commentSign, line, from);
        if (p == 0)
            return;
        const int after = p + int(commentSign.size()); // 1-based
        if (after <= line.size() && line[after - 1] == commentSign[0]) {
            line.remove(p - 1, commentSign.size());
            from = p + 1;
            continue;
        }
        line = Trim(line.left(p - 1));
        return;
    }
}

QByteArray StripComments(const QByteArray& line)
{
    QByteArray text = line;
    if (text.contains('#'))
        StripComment(text, "#");
    if (text.contains("//"))
        StripComment(text, "//");
    const qsizetype open = text.indexOf("/*");
    if (open >= 0) {
        const qsizetype close = text.indexOf("*/", open + 2);
        // An unclosed block is left as it stands.
        if (close >= 0) {
            text.remove(open, close + 2 - open);
            text = Trim(text);
        }
    }
    return text;
}

QByteArray SizeText(qint64 size, qint64 threshold)
{
    if (threshold == 0)
        threshold = 1048576;
    // A size equal to the threshold still reads in kB: by default 1048576 gives "1024.00kB" and
    // 1572864 "1.50MB".
    if (size > threshold)
        return FloatToFixed(2, double(size) / 1048576.0) + "MB";
    return FloatToFixed(2, double(size) / 1024.0) + "kB";
}

void SetLocalClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(clockMutex);
    localClock = std::move(clock);
}

void SetTickClock(std::function<qint64()> clock)
{
    std::lock_guard lock(clockMutex);
    tickClock = std::move(clock);
}

QDateTime LocalNow()
{
    {
        std::lock_guard lock(clockMutex);
        // The clock runs under the lock, so it must not call LocalNow, TickNow or a clock setter:
        // the mutex is not recursive.
        if (localClock)
            return localClock();
    }
    return QDateTime::currentDateTime();
}

qint64 TickNow()
{
    {
        std::lock_guard lock(clockMutex);
        if (tickClock)
            return tickClock();
    }
    // Counts from the first call that gets here, so the values mean nothing outside this process.
    static const QElapsedTimer start = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return start.elapsed();
}

} // namespace antispam
