#include "core/language.h"

#include "core/inifile32.h"
#include "core/zirkoptions.h"
#include "core/ziutil.h"
#include "platform/codepages.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <cstring>
#include <memory>

namespace {

// An entry's text as the file has it; turned into the text shown when it
// is first asked for.
struct TEntry
{
    QByteArrayView Raw;
    QString Text;
    bool Made = false;
};
// A section's entries by their case-folded keys. A section knows its lines
// when the file is loaded and reads them when it is first looked up: most
// windows never open, so most sections are never read.
using Entries = QHash<QString, TEntry>;
struct TSection
{
    qsizetype Begin = 0, End = 0;  // its entry lines
    std::atomic<bool> Read{false};
    Entries Keys;
};
// The loaded file, whose bytes the sections' lines and entries point into.
struct TLanguageFile
{
    QByteArray Data;
    QList<QByteArrayView> Lines;
    int CodePage = 0;
};
// Sections by their case-folded names; names that differ only after a NUL
// byte share one.
QHash<QString, std::shared_ptr<TSection>> g_table;
TLanguageFile g_file;
// Reading a section and making an entry's text happen under this lock: a
// window's texts may be looked up from more than one thread.
QMutex g_readLock;
QString g_current;
std::function<void()> g_applied;

// Names and keys are nearly always ASCII, where folding only lowers A to Z:
// those are folded here, the rest through the Unicode tables.
QString Fold(const QString& s)
{
    const qsizetype n = s.size();
    const auto* in = reinterpret_cast<const char16_t*>(s.constData());
    qsizetype i = 0;
    for (; i < n && in[i] < 0x80; ++i) {
        if (in[i] >= u'A' && in[i] <= u'Z')
            break;
    }
    if (i == n)
        return s;
    QString out = s;
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (; i < n; ++i) {
        if (o[i] >= 0x80)
            return s.toCaseFolded();
        if (o[i] >= u'A' && o[i] <= u'Z')
            o[i] = char16_t(o[i] + (u'a' - u'A'));
    }
    return out;
}

// Section "messages", and a count of table changes that tells each
// thread's last section lookup (windows translate all their parts in one
// section) that it is stale.
TSection* g_messages = nullptr;
std::atomic<quint64> g_generation{0};

void TableChanged()
{
    const auto it = g_table.constFind(QStringLiteral("messages"));
    g_messages = it == g_table.constEnd() ? nullptr : it->get();
    ++g_generation;
}

TSection* FindSection(const QByteArray& name)
{
    thread_local QByteArray lastName;
    thread_local TSection* lastSection = nullptr;
    thread_local quint64 lastGeneration = ~quint64(0);
    const quint64 generation = g_generation.load();
    if (generation == lastGeneration && name == lastName)
        return lastSection;
    const auto it = g_table.constFind(Fold(QString::fromUtf8(name)));
    lastSection = it == g_table.constEnd() ? nullptr : it->get();
    lastName = name;
    lastGeneration = generation;
    return lastSection;
}

QString LanguageFile(const QString& folder, const QString& name)
{
    return folder + QLatin1Char('/') + name + QStringLiteral(".lng");
}

}  // namespace

bool IsLanguageName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

namespace {

// The file's bytes as the INI reader of core/inifile32.h reads them (empty
// when the file is missing or unreadable, at most 16 MiB).
QByteArray ReadLanguageFile(const QString& path)
{
    constexpr qint64 MaxSize = 16 * 1024 * 1024;
    QFile f(path);
    if (!f.exists() || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    const qint64 left = f.isSequential() ? MaxSize : f.size() - f.pos();
    const QByteArray data = f.read(qBound<qint64>(0, left, MaxSize));
    if (data.isEmpty() && !f.atEnd())
        return QByteArray();
    return data;
}

// Lines end at CR LF, LF or a lone CR; they point into the file's bytes.
QList<QByteArrayView> SplitLines(const QByteArray& data)
{
    QList<QByteArrayView> lines;
    lines.reserve(data.count('\n') + 1);
    const char* p = data.constData();
    const qsizetype n = data.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.append(QByteArrayView(p + start, i - start));
        if (c == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(QByteArrayView(p + start, n - start));
    return lines;
}

bool IsSectionLine(QByteArrayView line)
{
    const QByteArrayView t = line.trimmed();
    return t.startsWith('[') && t.endsWith(']');
}

// The first line of each name a section is looked up by: "[" + name + "]"
// compared without regard to ASCII letter case, up to a NUL byte in both
// (where the comparison ends). A line is kept by its length and its text
// in lower case up to and with its first NUL byte, so that a look-up costs
// the same in a file of any length.
class TSectionLines
{
public:
    explicit TSectionLines(const QList<QByteArrayView>& lines)
    {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith('['))
                continue;  // a name in brackets matches only such a line
            QByteArray key = Key(lines[i]);
            if (!m_first.contains(key))
                m_first.insert(std::move(key), i);
        }
    }

    // The first line that is "[" + section + "]"; -1 when there is none.
    qsizetype Find(QByteArrayView section) const
    {
        QByteArray wanted;
        wanted.reserve(section.size() + 2);
        wanted.append('[').append(section).append(']');
        return m_first.value(Key(wanted), -1);
    }

private:
    static QByteArray Key(QByteArrayView line)
    {
        const qsizetype nul = line.indexOf('\0');
        const QByteArrayView compared = nul < 0 ? line : line.first(nul + 1);
        const qint64 size = line.size();
        QByteArray key(qsizetype(sizeof size) + compared.size(), Qt::Uninitialized);
        char* out = key.data();
        std::memcpy(out, &size, sizeof size);
        out += sizeof size;
        for (const char c : compared)
            *out++ = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        return key;
    }

    QHash<QByteArray, qsizetype> m_first;
};

// Key and value of an entry line: the trimmed texts around the first "=";
// the key is empty when the line has none.
void SplitEntry(QByteArrayView line, QByteArrayView& key, QByteArrayView& value)
{
    const qsizetype eq = line.indexOf('=');
    if (eq < 0) {
        key = value = QByteArrayView();
        return;
    }
    key = line.first(eq).trimmed();
    value = line.sliced(eq + 1).trimmed();
}

// "codepage" of section "general", read as the INI reader reads an integer.
int FileCodePage(const QList<QByteArrayView>& lines, const TSectionLines& sections)
{
    int codePage = zirk::platform::CodePageWestern;
    const qsizetype start = sections.Find("general");
    if (start < 0)
        return codePage;
    for (qsizetype i = start + 1; i < lines.size() && !IsSectionLine(lines[i]); ++i) {
        QByteArrayView key, value;
        SplitEntry(lines[i], key, value);
        if (key != QByteArrayView("codepage"))
            continue;
        // "0x" + hexadecimal digits; otherwise the platform's conversion.
        QByteArray number = value.toByteArray();
        if (number.size() > 2 && (number.startsWith("0x") || number.startsWith("0X")))
            number = '$' + number.mid(2);
        int v = 0;
        return !value.isEmpty() && TryStrToInt(QByteArrayView(number), v) ? v : codePage;
    }
    return codePage;
}

QString ToUnicode(QByteArrayView bytes, int codePage)
{
    if (codePage == zirk::platform::CodePageUtf8)
        return QString::fromUtf8(bytes);
    return zirk::platform::CodePageToUnicode(QByteArray::fromRawData(bytes.data(), bytes.size()), codePage);
}

// A key or section name as it is looked up: Fold(ToUnicode(bytes)). In
// UTF-8 and in the Western page ASCII stays as it is, and folding ASCII
// lowers A to Z: such names are made in one pass.
QString FoldedName(QByteArrayView bytes, int codePage)
{
    if (codePage != zirk::platform::CodePageUtf8 && codePage != zirk::platform::CodePageWestern)
        return Fold(ToUnicode(bytes, codePage));
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* o = reinterpret_cast<char16_t*>(out.data());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80)
            return Fold(ToUnicode(bytes, codePage));
        o[i] = c >= 'A' && c <= 'Z' ? char16_t(c + ('a' - 'A')) : char16_t(c);
    }
    return out;
}

// Reads the entries of a section from its lines (once; the caller holds
// the read lock).
void ReadSection(TSection& section)
{
    if (section.Read.load(std::memory_order_relaxed))
        return;
    section.Keys.reserve(section.End - section.Begin);
    for (qsizetype i = section.Begin; i < section.End; ++i) {
        QByteArrayView key, value;
        SplitEntry(g_file.Lines[i], key, value);
        if (key.isEmpty())
            continue;
        const QString k = FoldedName(key, g_file.CodePage);
        // An empty value takes back an earlier one of the same key.
        if (value.isEmpty())
            section.Keys.remove(k);
        else
            section.Keys.insert(k, TEntry{value, QString(), false});
    }
    section.Read.store(true, std::memory_order_release);
}

// The text of key in section; empty when there is none.
QString EntryText(TSection& section, const QString& key)
{
    const QMutexLocker lock(&g_readLock);
    ReadSection(section);
    const auto it = section.Keys.find(Fold(key));
    if (it == section.Keys.end())
        return QString();
    if (!it->Made) {
        it->Text = ExpandNewlineEscapes(ToUnicode(it->Raw, g_file.CodePage));
        it->Made = true;
    }
    return it->Text;
}

}  // namespace


void LoadLanguageFrom(const QString& folder, const QString& name)
{
    {
        const QMutexLocker lock(&g_readLock);
        g_table.clear();
        TableChanged();
        g_file.Data = IsLanguageName(name) ? ReadLanguageFile(LanguageFile(folder, name)) : QByteArray();
        g_file.Lines = SplitLines(g_file.Data);
        const QList<QByteArrayView>& lines = g_file.Lines;
        const TSectionLines sectionLines(lines);
        int codePage = FileCodePage(lines, sectionLines);
        // -1 means UTF-8; a page this system does not know reads as 1252.
        if (codePage == -1)
            codePage = zirk::platform::CodePageUtf8;
        else if (!zirk::platform::CodePageAvailable(codePage))
            codePage = zirk::platform::CodePageWestern;
        g_file.CodePage = codePage;

        // Names that differ only after a NUL byte share their first line,
        // and so their entries.
        QHash<qsizetype, std::shared_ptr<TSection>> byLine;
        for (const QByteArrayView& sectionLine : lines) {
            if (!IsSectionLine(sectionLine))
                continue;
            const QByteArrayView trimmed = sectionLine.trimmed();
            const QByteArrayView rawSection = trimmed.sliced(1, trimmed.size() - 2).trimmed();
            const QString sectionName = FoldedName(rawSection, codePage);
            if (g_table.contains(sectionName))
                continue;  // only the first occurrence of a section counts
            // The entries below the first line that names the section exactly.
            const qsizetype start = sectionLines.Find(rawSection);
            std::shared_ptr<TSection>& section = byLine[start];
            if (!section) {
                section = std::make_shared<TSection>();
                qsizetype end = start < 0 ? start : start + 1;
                while (start >= 0 && end < lines.size() && !IsSectionLine(lines[end]))
                    ++end;
                section->Begin = start + 1;
                section->End = start < 0 ? start + 1 : end;
            }
            g_table.insert(sectionName, section);
        }
        TableChanged();
        g_current = name;
    }
    if (g_applied)
        g_applied();
}

void LoadLanguage(const QString& name)
{
    LoadLanguageFrom(ProgramDir(), name);
}

void InitLanguage()
{
    {
        const QMutexLocker lock(&g_readLock);
        g_table.clear();
        TableChanged();
    }
    const QString english = QStringLiteral("english");
    QString name = english;
    if (ZIRKOptions && ZIRKOptions->Options)
        name = ZIRKOptions->Options->ReadValue("DefaultLanguage", 0, english);
    if (!IsLanguageName(name) || !QFileInfo(LanguageFile(ProgramDir(), name)).isFile()) {
        name = english;
        if (ZIRKOptions && ZIRKOptions->Options)
            ZIRKOptions->Options->WriteValue("DefaultLanguage", 0, english);
    }
    LoadLanguage(name);
}

QString CurrentLanguage()
{
    return g_current;
}

void FinishLanguage()
{
    const QMutexLocker lock(&g_readLock);
    g_table.clear();
    TableChanged();
    g_file = TLanguageFile();
    g_current.clear();
}

QString Msg(const QByteArray& key)
{
    const QString k = QString::fromUtf8(key);
    if (g_messages) {
        const QString v = EntryText(*g_messages, k);
        if (!v.isEmpty())
            return v;
    }
    return k;
}

QString Translate(const QByteArray& section, const QString& key, const QString& def)
{
    TSection* s = FindSection(section);
    if (!s)
        return def;
    const QString v = EntryText(*s, key);
    return v.isEmpty() ? def : v;
}

void SetLanguageAppliedHandler(std::function<void()> handler)
{
    g_applied = std::move(handler);
}
