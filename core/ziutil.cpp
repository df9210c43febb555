/*
 * Splits, compares, filters and formats UTF-16 text. The formatter walks its format string once:
 * for each specifier it picks an argument, lets the type checks in the unnamed namespace decide
 * whether it fits, converts it and appends it padded. A specifier that cannot be served is copied
 * out as written, so a mistake shows in the text and is not reported to the caller.
 */
#include "core/ziutil.h"

#include <algorithm>

void SplitString(const QString& text, const QString& separator, QStringList& parts,
                 bool keepLast)
{
    parts.clear();
    if (text.isEmpty())
        return;
    // An empty separator would match at every position without moving from, so the loop below
    // would never end.
    if (separator.isEmpty()) {
        // No separator: the whole text is the trailing piece.
        if (keepLast)
            parts.append(text);
        return;
    }
    qsizetype from = 0;
    for (;;) {
        const qsizetype pos = text.indexOf(separator, from);
        if (pos < 0)
            break;
        parts.append(text.mid(from, pos - from));
        from = pos + separator.size();
    }
    if (keepLast)
        parts.append(text.mid(from));
}

bool WideSameText(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const QChar* pa = a.data();
    const QChar* pb = b.data();
    for (qsizetype i = 0, n = a.size(); i < n; ++i) {
        // Mapping works on single code units, so letters stored as surrogate pairs match only when
        // identical.
        if (pa[i] != pb[i] && pa[i].toLower() != pb[i].toLower())
            return false;
    }
    return true;
}

QString NewlinesToHtml(const QString& text)
{
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (c == u'\n')
            out.append(u"<br />");
        else if (c != u'\r')
            out.append(c);
    }
    return out;
}

QString ExpandNewlineEscapes(const QString& text)
{
    const QString escape = QStringLiteral("\\n");
    if (!text.contains(escape))
        return text;
    QString out = text;
    out.replace(escape, QStringLiteral("\r\n"));
    return out;
}

namespace {

bool IsIntegral(const QVariant& v)
{
    // Bool is not listed, so a bool argument fits no specifier and the specifier stays in the
    // output.
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool IsFloating(const QVariant& v)
{
    // Integers count as floating, so %f takes them; texts that hold a number do not.
    return v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float || IsIntegral(v);
}

bool IsText(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
        return true;
    default:
        return false;
    }
}

// Pads to width (left-aligned with "-").
void AppendPadded(QString& out, const QString& s, int width, bool left)
{
    // A width of -1, meaning none was given, pads nothing, and a text longer than width is not
    // cut.
    const qsizetype pad = width > s.size() ? width - s.size() : 0;
    if (!left)
        out.append(QString(pad, u' '));
    out.append(s);
    if (left)
        out.append(QString(pad, u' '));
}

// Widths and precisions above this are cut to it.
constexpr int MaxFieldWidth = 1024;

// Reads a decimal count; -1 when there are no digits.
int ReadCount(const QString& f, qsizetype& i)
{
    int v = -1;
    while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
        // Cutting at each digit keeps v * 10 from overflowing: "5000" goes 5, 50, 500, then 1024.
        v = std::min((v < 0 ? 0 : v * 10) + (f[i].unicode() - u'0'), MaxFieldWidth);
        ++i;
    }
    return v;
}

} // namespace

QString WideFormat(const QString& format, const QVariantList& args)
{
    QString out;
    out.reserve(format.size() + 32);
    qsizetype next = 0; // next argument taken in order
    qsizetype i = 0;
    const qsizetype n = format.size();
    while (i < n) {
        const QChar c = format[i];
        if (c != u'%') {
            out.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i++;
        if (i < n && format[i] == u'%') {
            out.append(u'%');
            ++i;
            continue;
        }
        // [index ":"] ["-"] [width] ["." precision] type
        qsizetype index = -1;
        {
            // Leading digits may be an index or a width, so they are read on a copy of i, which
            // counts only if a colon follows. "%1:5d" is the second argument at width 5; the
            // digits of "%12d" are read again below as width 12.
            qsizetype j = i;
            const int v = ReadCount(format, j);
            if (v >= 0 && j < n && format[j] == u':') {
                index = v;
                i = j + 1;
            }
        }
        bool left = false;
        if (i < n && format[i] == u'-') {
            left = true;
            ++i;
        }
        const int width = ReadCount(format, i);
        int precision = -1;
        if (i < n && format[i] == u'.') {
            ++i;
            precision = ReadCount(format, i);
            if (precision < 0)
                precision = 0;
        }
        // The format ended inside a specifier, as in "50%"; the piece is kept from its percent
        // sign.
        if (i >= n) {
            out.append(QStringView(format).mid(start));
            break;
        }
        const char16_t type = format[i].toLower().unicode();
        ++i;
        const QStringView spec = QStringView(format).mid(start, i - start);
        const qsizetype argIndex = index >= 0 ? index : next;
        if (argIndex >= args.size()) {
            out.append(spec);
            continue;
        }
        const QVariant& arg = args.at(argIndex);
        QString s;
        bool fits = true;
        switch (type) {
        case u'd':
        case u'u':
        case u'x': {
            // Integers, or texts that hold one (an error code kept as text).
            bool isNumber = IsIntegral(arg);
            qlonglong value = 0;
            if (isNumber)
                value = arg.toLongLong();
            else if (IsText(arg))
                value = arg.toString().trimmed().toLongLong(&isNumber);
            if (!isNumber) {
                fits = false;
                break;
            }
            // %x and %u show the 64-bit pattern, so -1 becomes sixteen F digits under %x.
            if (type == u'x')
                s = QString::number(qulonglong(value), 16).toUpper();
            else if (type == u'u')
                s = QString::number(qulonglong(value));
            else
                s = QString::number(value);
            // Precision counts digits only and the zeros go after the sign: -7 with "%.4d" becomes
            // "-0007".
            if (precision > 0) {
                const bool negative = s.startsWith(u'-');
                const qsizetype digits = s.size() - (negative ? 1 : 0);
                if (digits < precision)
                    s.insert(negative ? 1 : 0, QString(precision - digits, u'0'));
            }
            break;
        }
        case u's':
            if (!IsText(arg) && !IsIntegral(arg) && !IsFloating(arg)) {
                fits = false;
                break;
            }
            s = arg.toString();
            if (precision >= 0 && s.size() > precision)
                s.truncate(precision);
            break;
        case u'f':
        case u'e':
        case u'g':
        case u'n':
            if (!IsFloating(arg)) {
                fits = false;
                break;
            }
            // Without a precision, 2.5 under %f gives "2.50"; %n formats like %f, without digit
            // grouping.
            s = QString::number(arg.toDouble(), type == u'n' ? 'f' : char(type),
                                precision < 0 ? (type == u'g' ? 15 : 2) : precision);
            break;
        default:
            fits = false;
            break;
        }
        // Here next stays where it was, so the following specifier tries the same argument: "%d
        // %s" with the one text "abc" gives "%d abc".
        if (!fits) {
            out.append(spec);
            continue;
        }
        // An explicit index also moves the running position: after "%1:s" a plain "%s" takes the
        // third argument.
        next = argIndex + 1;
        AppendPadded(out, s, width, left);
    }
    return out;
}

QStringList NamesWithSuffix(const QStringList& names, QLatin1StringView suffix)
{
    QStringList kept;
    for (const QString& name : names) {
        // For "photo.PNG" and "png", dot is 9 - 3 - 1 = 5. A name too short for the suffix gives a
        // negative dot and is passed over before at() is called.
        const qsizetype dot = name.size() - suffix.size() - 1;
        if (dot >= 0 && name.at(dot) == u'.'
            && QStringView(name).sliced(dot + 1).compare(suffix, Qt::CaseInsensitive) == 0)
            kept.append(name);
    }
    return kept;
}

QString WideFormatLines(const QString& format, const QVariantList& args)
{
    // Escapes are expanded after formatting, so a backslash and "n" inside an argument turn into a
    // line break too.
    return ExpandNewlineEscapes(WideFormat(format, args));
}
