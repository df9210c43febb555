#include "core/ziutil.h"

#include <QIODevice>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

// ---- JIDs ---------------------------------------------------------------

namespace {

// Position of the "@" that ends the user part: only one before the first
// "/" counts, since a resource may itself hold an "@".
qsizetype UserEnd(const QString& jid, qsizetype slash)
{
    const qsizetype at = jid.indexOf(u'@');
    if (at < 0 || (slash >= 0 && at > slash))
        return -1;
    return at;
}

} // namespace

TJidParts SplitJid(const QString& jid)
{
    TJidParts parts;
    SplitJid(jid, parts.User, parts.Host, parts.Resource);
    return parts;
}

void SplitJid(const QString& jid, QString& user, QString& host, QString& resource)
{
    const qsizetype slash = jid.indexOf(u'/');
    const qsizetype at = UserEnd(jid, slash);
    const qsizetype hostEnd = slash < 0 ? jid.size() : slash;
    user = at < 0 ? QString() : jid.left(at);
    host = jid.mid(at + 1, hostEnd - at - 1);
    resource = slash < 0 ? QString() : jid.mid(slash + 1);
}

QString BareJid(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    return slash < 0 ? jid : jid.left(slash);
}

QString JidUser(const QString& jid)
{
    const qsizetype at = UserEnd(jid, jid.indexOf(u'/'));
    return at < 0 ? QString() : jid.left(at);
}

QString JidHost(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    const qsizetype at = UserEnd(jid, slash);
    const qsizetype hostEnd = slash < 0 ? jid.size() : slash;
    return jid.mid(at + 1, hostEnd - at - 1);
}

QString JidResource(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    return slash < 0 ? QString() : jid.mid(slash + 1);
}

bool SameBareJid(const QString& a, const QString& b)
{
    const qsizetype sa = a.indexOf(u'/');
    const qsizetype sb = b.indexOf(u'/');
    return WideSameText(sa < 0 ? QStringView(a) : QStringView(a).left(sa),
                        sb < 0 ? QStringView(b) : QStringView(b).left(sb));
}

bool WideSameText(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const QChar* pa = a.data();
    const QChar* pb = b.data();
    for (qsizetype i = 0, n = a.size(); i < n; ++i) {
        if (pa[i] != pb[i] && pa[i].toLower() != pb[i].toLower())
            return false;
    }
    return true;
}

QString LastDomainLabel(const QString& host)
{
    const qsizetype dot = host.lastIndexOf(u'.');
    return dot < 0 ? host : host.mid(dot + 1);
}

// ---- Text ---------------------------------------------------------------

void SplitString(const QString& text, const QString& separator, QStringList& parts,
                 bool keepLast)
{
    parts.clear();
    if (text.isEmpty())
        return;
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

namespace {

// What the escaper does with a code unit below 0x40: 0 copy, 1 drop,
// otherwise the entity written in its place (apostrophe handled apart).
enum : quint8 { Copy = 0, Drop = 1, Amp, Quot, Apos, Lt, Gt };

constexpr std::array<quint8, 0x40> MakeEscapeTable()
{
    std::array<quint8, 0x40> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = Drop;
    t['\n'] = Copy;
    t['\r'] = Copy;
    t['&'] = Amp;
    t['"'] = Quot;
    t['\''] = Apos;
    t['<'] = Lt;
    t['>'] = Gt;
    return t;
}

constexpr std::array<quint8, 0x40> EscapeTable = MakeEscapeTable();

inline bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
inline bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

} // namespace

void XmlEscapeAppend(QString& out, QStringView text, bool escapeApostrophes)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    if (out.isEmpty())
        out.reserve(n + 16); // appending to a larger text grows it by blocks
    qsizetype run = 0; // start of the pending span of unchanged code units
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i];
        if (c < 0x40) {
            const quint8 action = EscapeTable[c];
            if (action == Copy || (action == Apos && !escapeApostrophes))
                continue;
            out.append(QStringView(p + run, i - run));
            run = i + 1;
            switch (action) {
            case Amp: out.append(u"&amp;"); break;
            case Quot: out.append(u"&quot;"); break;
            case Apos: out.append(u"&apos;"); break;
            case Lt: out.append(u"&lt;"); break;
            case Gt: out.append(u"&gt;"); break;
            default: break; // dropped
            }
        } else if (c >= 0xD800) {
            if (IsHighSurrogate(c) && i + 1 < n && IsLowSurrogate(p[i + 1])) {
                ++i; // a whole pair passes
                continue;
            }
            if (c <= 0xDFFF || c >= 0xFFFE) {
                out.append(QStringView(p + run, i - run));
                run = i + 1;
            }
        }
    }
    out.append(QStringView(p + run, n - run));
}

QString XmlEscape(QStringView text, bool escapeApostrophes)
{
    QString out;
    XmlEscapeAppend(out, text, escapeApostrophes);
    return out;
}

QString XmlEscapeWithApos(QStringView text)
{
    return XmlEscape(text, true);
}

namespace {

inline bool IsRefNameChar(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
        || c == u'#' || c == u'$' || c == u'+' || c == u'-' || c == u'_' || c == u'.'
        || c == u':';
}

// The number of a character reference ("65", "x41", "$41", "0x41", "-1").
// False when it is not a number.
bool ReadRefNumber(QStringView s, qint64& value)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i >= s.size())
        return false;
    constexpr qint64 Cap = qint64(1) << 40; // far beyond any code point
    qint64 v = 0;
    for (; i < s.size(); ++i) {
        const int d = base == 16 ? HexDigit(s[i].unicode())
                                 : (s[i] >= u'0' && s[i] <= u'9' ? s[i].unicode() - u'0' : -1);
        if (d < 0)
            return false;
        if (v < Cap)
            v = v * base + d;
    }
    value = negative ? -v : v;
    return true;
}

void AppendCharRef(QString& out, QStringView number)
{
    qint64 v = 0;
    if (!ReadRefNumber(number, v) || v < 0 || v > 0x10FFFF) {
        out.append(u'?');
        return;
    }
    if (v > 0xFFFF) {
        const char32_t cp = char32_t(v);
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
        return;
    }
    out.append(QChar(char16_t(v)));
}

} // namespace

QString XmlUnescape(QStringView text)
{
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    QString out;
    out.reserve(n);
    qsizetype run = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != u'&')
            continue;
        qsizetype end = i + 1;
        while (end < n && IsRefNameChar(p[end]))
            ++end;
        if (end == i + 1 || end >= n || p[end] != u';')
            continue; // not a reference: the "&" stays
        out.append(QStringView(p + run, i - run));
        const QStringView name(p + i + 1, end - i - 1);
        if (name == u"amp")
            out.append(u'&');
        else if (name == u"quot")
            out.append(u'"');
        else if (name == u"apos")
            out.append(u'\'');
        else if (name == u"lt")
            out.append(u'<');
        else if (name == u"gt")
            out.append(u'>');
        else if (name == u"nbsp")
            out.append(u' ');
        else if (name.size() >= 2 && name[0] == u'#')
            AppendCharRef(out, name.mid(1));
        // any other name gives nothing
        i = end;
        run = end + 1;
    }
    out.append(QStringView(p + run, n - run));
    return out;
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
            if (type == u'x')
                s = QString::number(qulonglong(value), 16).toUpper();
            else if (type == u'u')
                s = QString::number(qulonglong(value));
            else
                s = QString::number(value);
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
            s = QString::number(arg.toDouble(), type == u'n' ? 'f' : char(type),
                                precision < 0 ? (type == u'g' ? 15 : 2) : precision);
            break;
        default:
            fits = false;
            break;
        }
        if (!fits) {
            out.append(spec);
            continue;
        }
        next = argIndex + 1;
        AppendPadded(out, s, width, left);
    }
    return out;
}

QString WideFormatLines(const QString& format, const QVariantList& args)
{
    return ExpandNewlineEscapes(WideFormat(format, args));
}

// ---- Time stamps --------------------------------------------------------

QByteArray FormatStamp(const QDateTime& stamp)
{
    const QDate d = stamp.date();
    const QTime t = stamp.time();
    char buf[32];
    const int len = std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d:%02d:%02d", d.year(),
                                  d.month(), d.day(), t.hour(), t.minute(), t.second());
    return QByteArray(buf, std::clamp(len, 0, int(sizeof buf) - 1));
}

namespace {

bool ReadDigits(const QString& s, qsizetype from, qsizetype count, int& value)
{
    value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + (c - u'0');
    }
    return true;
}

bool ReadStamp(QAnyStringView text, QDateTime& result)
{
    const QString s = text.toString();
    if (s.size() < 17 || s[11] != u':' || s[14] != u':')
        return false;
    int year, month, day, hour, minute, second;
    if (!ReadDigits(s, 0, 4, year) || !ReadDigits(s, 4, 2, month) || !ReadDigits(s, 6, 2, day)
        || !ReadDigits(s, 9, 2, hour) || !ReadDigits(s, 12, 2, minute)
        || !ReadDigits(s, 15, 2, second))
        return false;
    const QDate date(year, month, day);
    const QTime time(hour, minute, second);
    if (!date.isValid() || !time.isValid())
        return false;
    result = QDateTime(date, time);
    return result.isValid();
}

} // namespace

QDateTime ParseStamp(QAnyStringView text)
{
    QDateTime result;
    return ReadStamp(text, result) ? result : QDateTime::currentDateTime();
}

QDateTime ParseStamp(QAnyStringView text, const QDateTime& fallback)
{
    QDateTime result;
    return ReadStamp(text, result) ? result : fallback;
}

QByteArray FormatDuration(qint64 seconds)
{
    if (seconds <= 0)
        return QByteArrayLiteral("less than a second");
    const qint64 days = seconds / 86400;
    const qint64 hours = seconds % 86400 / 3600;
    const qint64 minutes = seconds % 3600 / 60;
    const qint64 secs = seconds % 60;
    QByteArray out;
    if (days > 0)
        out += QByteArray::number(days) + " day(s), ";
    if (hours > 0)
        out += QByteArray::number(hours) + " h ";
    if (minutes > 0)
        out += QByteArray::number(minutes).rightJustified(2, '0') + " m ";
    out += QByteArray::number(secs).rightJustified(2, '0') + " s";
    return out;
}

// ---- Operating system ---------------------------------------------------

int OsVersionText(QString& text)
{
    QString kernel = QSysInfo::kernelType();
    if (!kernel.isEmpty())
        kernel[0] = kernel[0].toUpper();
    const QString kernelText = (kernel + u' ' + QSysInfo::kernelVersion()).trimmed();
    const QString product = QSysInfo::prettyProductName();
    if (product.isEmpty() || product.contains(kernelText))
        text = kernelText;
    else
        text = product + QStringLiteral(", ") + kernelText;
    return OsVersionUnknown;
}

int OsVersion(QString& text)
{
    return OsVersionText(text);
}

// ---- OpenPGP armour -----------------------------------------------------

QByteArray ArmorBody(const QByteArray& armoured, const QByteArray& blockName)
{
    QByteArray body;
    bool inside = false;
    qsizetype from = 0;
    for (;;) {
        const qsizetype lf = armoured.indexOf('\n', from);
        if (lf < 0)
            break; // a last line without a line feed is not looked at
        const QByteArray line = armoured.mid(from, lf - from);
        from = lf + 1;
        if (!inside) {
            if (line.startsWith("-----BEGIN") && line.contains(blockName))
                inside = true;
            continue;
        }
        if (line.startsWith("-----END"))
            break;
        if (line.startsWith("-----BEGIN") || line.startsWith("Hash:")
            || line.startsWith("Version") || line.startsWith("Comment"))
            continue;
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        body += trimmed;
        body += "\r\n";
    }
    return body.trimmed();
}

QByteArray WrapPgpMessage(const QByteArray& body)
{
    return "-----BEGIN PGP MESSAGE-----\r\n\r\n" + body + "\r\n-----END PGP MESSAGE-----\r\n";
}

QByteArray WrapPgpSigned(const QByteArray& text, const QByteArray& signature)
{
    return "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\n" + text
        + "\r\n-----BEGIN PGP SIGNATURE-----\r\n" + signature + "\r\n-----END PGP SIGNATURE-----";
}

// ---- Streams ------------------------------------------------------------

bool WriteAnsiToStream(QIODevice& stream, const QByteArray& data, qint64 count)
{
    if (count < 0 || count > data.size())
        count = data.size();
    constexpr qint64 Block = 4096;
    for (qint64 done = 0; done < count;) {
        const qint64 chunk = std::min(Block, count - done);
        const qint64 written = stream.write(data.constData() + done, chunk);
        if (written <= 0)
            return false;
        done += written;
    }
    return true;
}

QByteArray ReadAnsiFromStream(QIODevice& stream, qint64 count, bool* ok)
{
    QByteArray data;
    if (ok)
        *ok = true;
    if (count <= 0)
        return data;
    // Reserve no more than the device can still hold, so a wrong count
    // cannot claim memory the data never fills.
    qint64 expected = count;
    if (!stream.isSequential())
        expected = std::min(count, std::max<qint64>(stream.size() - stream.pos(), 0));
    data.reserve(qsizetype(std::min<qint64>(expected, std::numeric_limits<qsizetype>::max())));
    constexpr qint64 Block = 65536;
    while (data.size() < count) {
        const qint64 want = std::min(Block, count - data.size());
        const qsizetype old = data.size();
        data.resize(old + want);
        const qint64 got = stream.read(data.data() + old, want);
        if (got <= 0) {
            data.resize(old);
            if (ok)
                *ok = false;
            break;
        }
        data.resize(old + got);
    }
    return data;
}

// ---- Stored secrets -----------------------------------------------------

QByteArray ScrambleText(const QString& text, quint16 key, quint16 m, quint16 a)
{
    QByteArray data = text.toUtf8();
    quint16 running = key;
    for (char& ch : data) {
        const quint8 out = quint8(ch) ^ quint8(running >> 8);
        ch = char(out);
        running = quint16((quint32(running) + out) * m + a);
    }
    return data;
}

QString UnscrambleText(const QByteArray& data, quint16 key, quint16 m, quint16 a)
{
    QByteArray plain = data;
    quint16 running = key;
    for (char& ch : plain) {
        const quint8 stored = quint8(ch);
        ch = char(stored ^ quint8(running >> 8));
        running = quint16((quint32(running) + stored) * m + a);
    }
    return QString::fromUtf8(plain);
}
