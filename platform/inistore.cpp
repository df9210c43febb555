#include "platform/inistore.h"

#include "platform/storefile.h"

#include <QMutex>
#include <QMutexLocker>

#include <functional>
#include <vector>

namespace zirk::platform {

namespace {

struct Entry
{
    QByteArray ident;
    QByteArray value;
};

struct Section
{
    QByteArray name;
    std::vector<Entry> entries;
};

bool SameName(const QByteArray& a, const QByteArray& b)
{
    if (a.size() == b.size() && qstrnicmp(a.constData(), b.constData(), a.size()) == 0)
        return true;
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

}  // namespace

struct IniStore::Data
{
    QString file;
    mutable QMutex mutex;
    std::vector<Section> sections;
    StoreFileStamp stamp;
    bool loaded = false;

    Section* Find(const QByteArray& name)
    {
        for (auto& s : sections)
            if (SameName(s.name, name))
                return &s;
        return nullptr;
    }

    static Entry* FindEntry(Section& s, const QByteArray& ident)
    {
        for (auto& e : s.entries)
            if (SameName(e.ident, ident))
                return &e;
        return nullptr;
    }

    void Parse(const QByteArray& text)
    {
        sections.clear();
        Section* current = nullptr;
        for (QByteArray line : text.split('\n')) {
            if (line.endsWith('\r'))
                line.chop(1);
            const QByteArray trimmed = line.trimmed();
            if (trimmed.size() >= 2 && trimmed.startsWith('[') && trimmed.endsWith(']')) {
                const QByteArray name = Unescape(trimmed.mid(1, trimmed.size() - 2).trimmed());
                current = Find(name);  // a repeated section continues the first
                if (!current) {
                    sections.push_back(Section{name, {}});
                    current = &sections.back();
                }
                continue;
            }
            const int eq = line.indexOf('=');
            if (!current || eq < 0)
                continue;
            const QByteArray ident = Unescape(line.left(eq).trimmed());
            if (ident.isEmpty() || FindEntry(*current, ident))
                continue;  // the first of repeated idents counts
            current->entries.push_back(Entry{ident, Unescape(line.mid(eq + 1).trimmed())});
        }
    }

    QByteArray Serialize() const
    {
        QByteArray out;
        for (const auto& s : sections) {
            out += '[' + Escape(s.name, Field::Section) + "]\n";
            for (const auto& e : s.entries)
                out += Escape(e.ident, Field::Ident) + '=' + Escape(e.value, Field::Value) + '\n';
            out += '\n';
        }
        return out;
    }

    void Refresh()
    {
        const StoreFileStamp now = StoreFileStamp::Of(file);
        if (loaded && now == stamp)
            return;
        loaded = true;
        stamp = now;
        sections.clear();
        QByteArray text;
        if (now.exists && ReadStoreFile(file, text))
            Parse(text);
    }

    bool Modify(const std::function<bool()>& change)
    {
        StoreFileLock lock(file);
        if (!lock.Locked())
            return false;
        Refresh();
        if (!change())
            return false;
        if (!WriteStoreFile(file, Serialize())) {
            loaded = false;
            Refresh();
            return false;
        }
        stamp = StoreFileStamp::Of(file);
        return true;
    }
};

IniStore::IniStore(const QString& fileName) : d(std::make_unique<Data>())
{
    d->file = fileName;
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
    if (ident.isEmpty())
        return false;
    QMutexLocker lock(&d->mutex);
    return d->Modify([&] {
        Section* s = d->Find(section);
        if (!s) {
            d->sections.push_back(Section{section, {}});
            s = &d->sections.back();
        }
        if (Entry* e = Data::FindEntry(*s, ident))
            e->value = value;
        else
            s->entries.push_back(Entry{ident, value});
        return true;
    });
}

bool IniStore::DeleteKey(const QByteArray& section, const QByteArray& ident)
{
    QMutexLocker lock(&d->mutex);
    return d->Modify([&] {
        Section* s = d->Find(section);
        if (!s)
            return false;
        for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
            if (SameName(it->ident, ident)) {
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
            idents << e.ident;
    return idents;
}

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
        bool escape = u < 0x20 || u == 0x7F || c == '\\';
        if (IsBlank(c) && (i == 0 || i == text.size() - 1))
            escape = true;  // blanks at either end would be trimmed away
        switch (field) {
        case Field::Section:
            escape = escape || c == '[' || c == ']';
            break;
        case Field::Ident:
            escape = escape || c == '=' || (i == 0 && c == '[');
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
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = HexDigit(text[i + 2]);
            const int lo = HexDigit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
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
