#include "core/inifile32.h"

#include <QFile>

#include <limits>

namespace {

// Language files and icon-pack descriptions are small; a larger file is
// read only up to here.
constexpr qint64 MaxIniFileSize = 16 * 1024 * 1024;

template <typename Text, typename CharAt>
bool ParseInt(const Text& text, CharAt at, int& value)
{
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && at(i) == ' ')
        ++i;
    bool negative = false;
    if (i < n && (at(i) == '-' || at(i) == '+')) {
        negative = at(i) == '-';
        ++i;
    }
    bool hex = false;
    if (i < n && at(i) == '$') {
        hex = true;
        ++i;
    } else if (i < n && (at(i) == 'x' || at(i) == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && at(i) == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
        hex = true;
        i += 2;
    }
    if (i >= n)
        return false;
    quint64 acc = 0;
    const quint64 limit = hex ? 0xFFFFFFFFull : quint64(std::numeric_limits<int>::max()) + (negative ? 1 : 0);
    for (; i < n; ++i) {
        const char16_t c = at(i);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        acc = acc * (hex ? 16 : 10) + digit;
        if (acc > limit)
            return false;
    }
    if (hex) {
        const auto bits = static_cast<quint32>(acc);
        const auto v = static_cast<qint32>(negative ? (0u - bits) : bits);
        value = v;
    } else {
        value = negative ? static_cast<int>(-static_cast<qint64>(acc)) : static_cast<int>(acc);
    }
    return true;
}

}  // namespace

bool TryStrToInt(QByteArrayView text, int& value)
{
    return ParseInt(text, [&](qsizetype i) { return char16_t(static_cast<unsigned char>(text[i])); }, value);
}

bool TryStrToInt(QStringView text, int& value)
{
    return ParseInt(text, [&](qsizetype i) { return text[i].unicode(); }, value);
}

TIniFile32::TIniFile32(const QString& fileName) : m_fileName(fileName)
{
    if (QFile::exists(fileName))
        LoadFile();
}

std::unique_ptr<TIniFile32> TIniFile32::CreateFromStream(QIODevice* stream)
{
    auto ini = std::make_unique<TIniFile32>();
    if (stream)
        ini->LoadFrom(*stream);
    return ini;
}

void TIniFile32::LoadFile()
{
    QFile f(m_fileName);
    if (f.open(QIODevice::ReadOnly))
        LoadFrom(f);
}

void TIniFile32::LoadFrom(QIODevice& device)
{
    // Known sizes are read as they are; only a stream of unknown length
    // reads up to the limit.
    const qint64 left = device.isSequential() ? MaxIniFileSize : device.size() - device.pos();
    const QByteArray data = device.read(qBound<qint64>(0, left, MaxIniFileSize));
    if (data.isEmpty() && !device.atEnd())
        return;  // a read error leaves the lines as they were
    // Lines end at CR LF, LF or a lone CR.
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        lines << data.mid(start, i - start);
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < data.size())
        lines << data.mid(start);
    m_lines = std::move(lines);
    BuildIndex();
}

namespace {

char AsciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The text with its ASCII letters in lower case, between before and after
// when they are given.
QByteArray AsciiLower(QByteArrayView text, char before = 0, char after = 0)
{
    QByteArray lower(text.size() + (before != 0) + (after != 0), Qt::Uninitialized);
    char* out = lower.data();
    if (before)
        *out++ = before;
    for (const char c : text)
        *out++ = AsciiLower(c);
    if (after)
        *out = after;
    return lower;
}

}  // namespace

void TIniFile32::BuildIndex()
{
    m_sectionLines.clear();
    m_entryLines.clear();
    // The section being walked; -1 in a section that an earlier line of the
    // same name owns, and before the first.
    int owner = -1;
    for (int i = 0; i < m_lines.size(); ++i) {
        const QByteArray& line = m_lines[i];
        if (IsSectionLine(line)) {
            owner = -1;
            // Only a line that is "[...]" as it stands can be looked up.
            if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
                const QByteArray name = AsciiLower(line);
                if (!m_sectionLines.contains(name)) {
                    m_sectionLines.insert(name, i);
                    owner = i;
                }
            }
            continue;
        }
        if (owner < 0)
            continue;
        std::pair<int, QByteArray> key(owner, LineKey(line));
        if (!key.second.isEmpty() && !m_entryLines.contains(key))
            m_entryLines.insert(std::move(key), i);
    }
}

int TIniFile32::SectionIndex(const QByteArray& section) const
{
    if (!section.contains('\0'))
        return m_sectionLines.value(AsciiLower(section, '[', ']'), -1);
    // The comparison ends at a NUL byte, so a line need not end as the
    // name does: such names are looked for line by line.
    const QByteArray wanted = '[' + section + ']';
    for (int i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].size() == wanted.size() && qstrnicmp(m_lines[i].constData(), wanted.constData(), wanted.size()) == 0)
            return i;
    return -1;
}

bool TIniFile32::IsSectionLine(const QByteArray& line)
{
    const QByteArrayView t = QByteArrayView(line).trimmed();
    return t.startsWith('[') && t.endsWith(']');
}

QByteArray TIniFile32::LineKey(const QByteArray& line)
{
    const int eq = line.indexOf('=');
    return eq < 0 ? QByteArray() : QByteArrayView(line).first(eq).trimmed().toByteArray();
}

QByteArray TIniFile32::LineValue(const QByteArray& line, const QByteArray& key)
{
    if (line.isEmpty() || key.isEmpty())
        return QByteArray();
    const int eq = line.indexOf('=');
    if (eq < 0 || !QByteArrayView(line).first(eq).contains(key))
        return QByteArray();
    return QByteArrayView(line).sliced(eq + 1).trimmed().toByteArray();
}

QByteArray TIniFile32::ReadString(const QByteArray& section, const QByteArray& key,
                                  const QByteArray& def) const
{
    // An empty key stands for no entry's.
    const int start = key.isEmpty() ? -1 : SectionIndex(section);
    if (start < 0)
        return def;
    int line = -1;
    if (!section.contains('\0')) {
        line = m_entryLines.value({start, key}, -1);
    } else {
        for (int i = start + 1; i < m_lines.size() && !IsSectionLine(m_lines[i]); ++i)
            if (LineKey(m_lines[i]) == key) {
                line = i;
                break;
            }
    }
    if (line < 0)
        return def;
    const QByteArray value = LineValue(m_lines[line], key);
    return value.isEmpty() ? def : value;
}

int TIniFile32::ReadInteger(const QByteArray& section, const QByteArray& key, int def) const
{
    const QByteArray text = ReadString(section, key, QByteArray());
    int value = 0;
    // "0x" + hexadecimal digits; otherwise the platform's conversion.
    const QByteArray number =
        text.size() > 2 && (text.startsWith("0x") || text.startsWith("0X")) ? '$' + text.mid(2) : text;
    return TryStrToInt(QByteArrayView(number), value) ? value : def;
}

void TIniFile32::ReadSections(QList<QByteArray>& list) const
{
    list.clear();
    for (const auto& line : m_lines)
        if (IsSectionLine(line)) {
            const QByteArray t = line.trimmed();
            list << t.mid(1, t.size() - 2).trimmed();
        }
}

void TIniFile32::ReadSectionValues(const QByteArray& section, QList<QByteArray>& list) const
{
    list.clear();
    const int start = SectionIndex(section);
    if (start < 0)
        return;
    for (int i = start + 1; i < m_lines.size() && !IsSectionLine(m_lines[i]); ++i) {
        const QByteArray key = LineKey(m_lines[i]);
        if (!key.isEmpty())
            list << key + '=' + LineValue(m_lines[i], key);
    }
}
