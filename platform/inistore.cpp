/*
 * Keeps an INI file in memory as sections of entries and rewrites the whole file at each change.
 * Every lookup takes the mutex and calls Refresh, which parses the file again only when its stamp
 * differs from the remembered one. Changes go through Modify, which also holds a lock on the file
 * while it refreshes, applies the change, serializes and writes. Parse and Serialize are
 * counterparts and rely on Unescape and Escape, so what one writes the other must read back the
 * same. Pointers to sections and entries are valid only under the mutex and until their vector
 * changes.
 */
#include "platform/inistore.h"

#include "platform/storefile.h"

#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

#include <functional>
#include <optional>
#include <vector>

namespace zirk::platform {

namespace {

// A value, or a line kept as it stands (a comment, a line that holds no
// value) so that a rewrite does not lose it.
struct Entry
{
    // With kept set, only line is meaningful and ident and value are empty; otherwise line is
    // empty and the two hold unescaped text.
    QByteArray ident;
    QByteArray value;
    bool kept = false;
    QByteArray line;
};

struct Section
{
    QByteArray name;
    std::vector<Entry> entries;
};

bool IsAscii(const QByteArray& text)
{
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The first test folds ASCII letters only. Two ASCII names that fail it differ for certain, but
// "Ä" and "ä" differ in bytes beyond ASCII and match only after decoding. Unequal lengths are no
// proof either, as case variants can take different numbers of UTF-8 bytes.
bool SameName(const QByteArray& a, const QByteArray& b)
{
    if (a.size() == b.size() && qstrnicmp(a.constData(), b.constData(), a.size()) == 0)
        return true;
    // Other letters than ASCII ones need the text decoded.
    if (IsAscii(a) && IsAscii(b))
        return false;
    return QString::fromUtf8(a).compare(QString::fromUtf8(b), Qt::CaseInsensitive) == 0;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsComment(const QByteArray& trimmed)
{
    return trimmed.startsWith(';') || trimmed.startsWith('#');
}

// The lines of a text; CR LF, LF and CR all end a line.
QList<QByteArray> SplitLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n')
            continue;
        lines << text.mid(start, i - start);
        // Steps over the LF of a CR LF pair, which would otherwise add an empty line: "a\r\nb"
        // gives "a" and "b".
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A line end at the very end of the text adds no empty last line.
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

// The file's text as UTF-8: a UTF-8 byte order mark is dropped, UTF-16
// (with a mark, or without one when the first character is ASCII) is
// converted. False for what is no text: NUL bytes, broken UTF-16.
bool DecodeFile(const QByteArray& raw, QByteArray& text)
{
    std::optional<QStringConverter::Encoding> wide;
    qsizetype skip = 0;
    if (raw.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (raw.startsWith("\xFF\xFE")) {
        wide = QStringConverter::Utf16LE;
        skip = 2;
    } else if (raw.startsWith("\xFE\xFF")) {
        wide = QStringConverter::Utf16BE;
        // Without a mark, the place of the zero byte tells the order: "[" is 5B 00 in little
        // endian and 00 5B in big endian.
        skip = 2;
    } else if (raw.size() >= 2 && raw[0] != 0 && raw[1] == 0) {
        wide = QStringConverter::Utf16LE;
    } else if (raw.size() >= 2 && raw[0] == 0 && raw[1] != 0) {
        wide = QStringConverter::Utf16BE;
    }
    if (wide) {
        // UTF-16 units take two bytes, so an odd count means a cut or broken text.
        if ((raw.size() - skip) % 2 != 0)
            return false;
        QStringDecoder decoder(*wide, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder.decode(QByteArrayView(raw).sliced(skip));
        if (decoder.hasError() || !QStringView(decoded).isValidUtf16())
            return false;
        text = decoded.toUtf8();
    } else {
        // Other 8-bit text is taken as it is, without a check that it is valid UTF-8, so its bytes
        // survive a rewrite.
        text = raw.mid(skip);
    }
    return !text.contains('\0');
}

}  // namespace

struct IniStore::Data
{
    QString file;
    QByteArray encodedFile;
    // Guards the sections, head, stamp and loaded flag. The two file names are set in the
    // constructor and stay the same.
    mutable QMutex mutex;
    std::vector<Section> sections;
    std::vector<QByteArray> head;  // kept lines before the first section
    // The file's state when it was last read or written here; a different one makes Refresh read
    // again.
    StoreFileStamp stamp;
    bool loaded = false;

    Section* Find(const QByteArray& name)
    {
        for (auto& s : sections)
            if (SameName(s.name, name))
                return &s;
        return nullptr;
    }

    // Kept lines must be skipped: their ident is empty and would match a search for an empty
    // ident.
    static Entry* FindEntry(Section& s, const QByteArray& ident)
    {
        for (auto& e : s.entries)
            if (!e.kept && SameName(e.ident, ident))
                return &e;
        return nullptr;
    }

    void Parse(const QByteArray& text)
    {
        sections.clear();
        head.clear();
        // Points into sections. Adding a section may move them all, so it is set again right after
        // the push_back.
        Section* current = nullptr;
        const auto keep = [&](const QByteArray& line) {
            if (current)
                current->entries.push_back(Entry{{}, {}, true, line});
            else
                head.push_back(line);
        };
        for (const QByteArray& line : SplitLines(text)) {
            const QByteArray trimmed = line.trimmed();
            // Blank lines are dropped because Serialize adds its own, so they do not pile up over
            // rewrites.
            if (trimmed.isEmpty())
                continue;
            if (trimmed.size() >= 2 && trimmed.startsWith('[') && trimmed.endsWith(']')) {
                // Trimming comes before unescaping, so a blank written as "\x20" at an end of the
                // name survives. "[]" is a section with an empty name.
                const QByteArray name = Unescape(trimmed.mid(1, trimmed.size() - 2).trimmed());
                current = Find(name);  // a repeated section continues the first
                if (!current) {
                    sections.push_back(Section{name, {}});
                    current = &sections.back();
                }
                continue;
            }
            const int eq = line.indexOf('=');
            // The first "=" splits the line, so "a=b=c" gives the value "b=c". A comment is kept
            // whole even if it contains "=", and so is any line before the first section.
            if (!current || eq < 0 || IsComment(trimmed)) {
                keep(line);
                continue;
            }
            // Splitting before unescaping keeps an escaped "=" in the ident: "a\x3Db=1" gives
            // ident "a=b" with value "1".
            const QByteArray ident = Unescape(line.left(eq).trimmed());
            if (ident.isEmpty()) {
                keep(line);
                continue;
            }
            if (FindEntry(*current, ident))
                continue;  // the first of repeated idents counts
            current->entries.push_back(Entry{ident, Unescape(line.mid(eq + 1).trimmed())});
        }
    }

    // Writes LF line ends, with a blank line after the head and after each section. Kept lines go
    // out unescaped, since they were stored unparsed.
    QByteArray Serialize() const
    {
        QByteArray out;
        for (const auto& line : head)
            out += line + '\n';
        if (!head.empty())
            out += '\n';
        for (const auto& s : sections) {
            out += '[' + Escape(s.name, Field::Section) + "]\n";
            for (const auto& e : s.entries) {
                if (e.kept)
                    out += e.line + '\n';
                else
                    out += Escape(e.ident, Field::Ident) + '=' + Escape(e.value, Field::Value) + '\n';
            }
            out += '\n';
        }
        // A kept first line that starts like a byte order mark would be
        // read as one next time: a real mark in front keeps it text.
        if (out.startsWith("\xEF\xBB\xBF") || out.startsWith("\xFF\xFE") || out.startsWith("\xFE\xFF"))
            out.prepend("\xEF\xBB\xBF");
        return out;
    }

    void Refresh()
    {
        // Taken before the file is read. If the file changes in between, the stored stamp is the
        // older one and the next access reads again.
        const StoreFileStamp now = StoreFileStamp::Of(encodedFile);
        if (loaded && now == stamp)
            return;
        loaded = true;
        stamp = now;
        sections.clear();
        head.clear();
        // No file means an empty store, not an error.
        if (!now.exists)
            return;
        QByteArray raw, text;
        if (ReadStoreFile(file, raw) && DecodeFile(raw, text)) {
            Parse(text);
            return;
        }
        // Keep a file that is no INI text aside instead of overwriting it.
        SetAsideDamagedFile(file);
        // Moving the file away changes what the name stands for, so the stamp is taken anew; the
        // store goes on empty.
        stamp = StoreFileStamp::Of(encodedFile);
    }

    // The caller holds the mutex. The refresh under the file lock makes the change apply to the
    // latest contents, so another process's update is not overwritten by an old copy. When change
    // returns false nothing is written, so it must return false only if it altered nothing.
    bool Modify(const std::function<bool()>& change)
    {
        StoreFileLock lock(file);
        if (!lock.Locked())
            return false;
        Refresh();
        if (!change())
            return false;
        if (!WriteStoreFile(file, Serialize())) {
            // Memory already holds a change that did not reach the file. Clearing loaded forces a
            // reread, so later lookups do not return it.
            loaded = false;
            Refresh();
            return false;
        }
        // Remembers our own write, so that the next access does not parse the file again.
        stamp = StoreFileStamp::Of(encodedFile);
        return true;
    }
};

IniStore::IniStore(const QString& fileName) : d(std::make_unique<Data>())
{
    d->file = fileName;
    d->encodedFile = QFile::encodeName(fileName);
}

IniStore::~IniStore() = default;

QString IniStore::FileName() const
{
    return d->file;
}

QByteArray IniStore::ReadString(const QByteArray& section, const QByteArray& ident,
                                const QByteArray& def) const
{
    QMutexLocker lock(&d->mutex);
    d->Refresh();
    Section* s = d->Find(section);
    Entry* e = s ? Data::FindEntry(*s, ident) : nullptr;
    // The value is copied out while the mutex is still held, as e may not outlive it.
    return e ? e->value : def;
}

bool IniStore::ValueExists(const QByteArray& section, const QByteArray& ident) const
{
    QMutexLocker lock(&d->mutex);
    d->Refresh();
    Section* s = d->Find(section);
    return s && Data::FindEntry(*s, ident);
}

bool IniStore::WriteString(const QByteArray& section, const QByteArray& ident,
                           const QByteArray& value)
{
    // A line "=value" is kept as plain text when parsed, so a value without an ident could not be
    // found again.
    if (ident.isEmpty())
        return false;
    QMutexLocker lock(&d->mutex);
    return d->Modify([&] {
        Section* s = d->Find(section);
        if (!s) {
            d->sections.push_back(Section{section, {}});
            s = &d->sections.back();
        }
        // Replacing a value keeps the ident's stored spelling and place. New idents go to the end
        // of their section, new sections to the end of the file.
        if (Entry* e = Data::FindEntry(*s, ident))
            e->value = value;
        else
            s->entries.push_back(Entry{ident, value});
        return true;
    });
}

// False both when there is no such ident and when the file cannot be written; in the first case
// the file is not rewritten.
bool IniStore::DeleteKey(const QByteArray& section, const QByteArray& ident)
{
    QMutexLocker lock(&d->mutex);
    return d->Modify([&] {
        Section* s = d->Find(section);
        if (!s)
            return false;
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
            if (!it->kept && SameName(it->ident, ident)) {
                s->entries.erase(it);
                return true;
            }
        return false;
    });
}

QList<QByteArray> IniStore::ReadSections() const
{
    QMutexLocker lock(&d->mutex);
    d->Refresh();
    QList<QByteArray> names;
    for (const auto& s : d->sections)
        names << s.name;
    return names;
}

QList<QByteArray> IniStore::ReadSection(const QByteArray& section) const
{
    QMutexLocker lock(&d->mutex);
    d->Refresh();
    QList<QByteArray> idents;
    if (Section* s = d->Find(section))
        for (const auto& e : s->entries)
            if (!e.kept)
                idents << e.ident;
    return idents;
}

// The comments and other kept lines inside the section go with it.
bool IniStore::EraseSection(const QByteArray& section)
{
    QMutexLocker lock(&d->mutex);
    return d->Modify([&] {
        for (auto it = d->sections.begin(); it != d->sections.end(); ++it)
            if (SameName(it->name, section)) {
                d->sections.erase(it);
                return true;
            }
        return false;
    });
}

QByteArray IniStore::Escape(const QByteArray& text, Field field)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const auto u = static_cast<unsigned char>(c);
        // The backslash must be escaped itself, or a text that really contains "\x41" would read
        // back as "A".
        bool escape = u < 0x20 || u == 0x7F || c == '\\';
        // Only the outermost blanks need it: two blanks and "a" become "\x20 a", and trimming
        // stops at the backslash.
        if (IsBlank(c) && (i == 0 || i == text.size() - 1))
            escape = true;  // blanks at either end would be trimmed away
        switch (field) {
        case Field::Section:
            escape = escape || c == '[' || c == ']';
            break;
        case Field::Ident:
            // Unescaped, an ident "[a" with value "b]" would give the line "[a=b]" and read back
            // as a section. A leading ";" or "#" would turn the line into a comment.
            escape = escape || c == '=' || (i == 0 && (c == '[' || c == ';' || c == '#'));
            break;
        case Field::Value:
            break;
        }
        if (escape) {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

QByteArray IniStore::Unescape(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // All four characters must be there: in "\x3D" the last index is 3 and the size 4.
        // Anything else, such as the "\t" in "C:\tmp", passes through unchanged, so handwritten
        // paths mostly read as they look.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = HexDigit(text[i + 2]);
            const int lo = HexDigit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                // 3 and D give 3 * 16 + 13 = 61, which is "=". The loop then skips the three
                // characters used besides the backslash.
                out += static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace zirk::platform
