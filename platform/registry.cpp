#include "platform/registry.h"

#include "platform/storefile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zirk::platform {

namespace {

struct ValueData
{
    QString name;
    RegDataType type = RegDataType::None;
    QString text;
    qint32 integer = 0;
    QByteArray binary;
};

struct KeyNode
{
    QString name;
    std::vector<std::unique_ptr<KeyNode>> keys;  // kept in name order
    std::vector<ValueData> values;               // kept in creation order

    KeyNode* Child(QStringView n) const
    {
        for (const auto& k : keys)
            if (k->name.compare(n, Qt::CaseInsensitive) == 0)
                return k.get();
        return nullptr;
    }
    KeyNode* AddChild(const QString& n)
    {
        auto node = std::make_unique<KeyNode>();
        node->name = n;
        auto pos = keys.begin();
        while (pos != keys.end() && (*pos)->name.compare(n, Qt::CaseInsensitive) < 0)
            ++pos;
        return keys.insert(pos, std::move(node))->get();
    }
    bool RemoveChild(const QString& n)
    {
        for (auto it = keys.begin(); it != keys.end(); ++it)
            if ((*it)->name.compare(n, Qt::CaseInsensitive) == 0) {
                keys.erase(it);
                return true;
            }
        return false;
    }
    const ValueData* Value(QStringView n) const
    {
        for (const auto& v : values)
            if (v.name.compare(n, Qt::CaseInsensitive) == 0)
                return &v;
        return nullptr;
    }
    ValueData& SetValue(const QString& n)
    {
        for (auto& v : values)
            if (v.name.compare(n, Qt::CaseInsensitive) == 0) {
                const QString keep = v.name;
                v = ValueData();
                v.name = keep;
                return v;
            }
        values.emplace_back();
        values.back().name = n;
        return values.back();
    }
    bool RemoveValue(const QString& n)
    {
        for (auto it = values.begin(); it != values.end(); ++it)
            if (it->name.compare(n, Qt::CaseInsensitive) == 0) {
                values.erase(it);
                return true;
            }
        return false;
    }
};

// ---- file form: one JSON document per root ----

constexpr auto FormatTag = "zirk-registry";

// The text of a string in the file, escaped as QJsonDocument escapes it:
// UTF-8, with a code unit that is not (a lone surrogate) as \u escape.
void AppendJsonString(QByteArray& out, QStringView text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char16_t* p = text.utf16();
    const char16_t* const end = p + text.size();
    while (p != end) {
        const char16_t u = *p++;
        if (u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\') {
            out += char(u);
        } else if (u < 0x80) {
            out += '\\';
            switch (u) {
            case u'"': out += '"'; break;
            case u'\\': out += '\\'; break;
            case 0x8: out += 'b'; break;
            case 0xc: out += 'f'; break;
            case 0xa: out += 'n'; break;
            case 0xd: out += 'r'; break;
            case 0x9: out += 't'; break;
            default:
                out += "u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            }
        } else if (u < 0x800) {
            out += char(0xc0 | (u >> 6));
            out += char(0x80 | (u & 0x3f));
        } else if (!QChar::isSurrogate(u)) {
            out += char(0xe0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3f));
            out += char(0x80 | (u & 0x3f));
        } else if (QChar::isHighSurrogate(u) && p != end && QChar::isLowSurrogate(*p)) {
            const char32_t c = QChar::surrogateToUcs4(u, *p++);
            out += char(0xf0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3f));
            out += char(0x80 | ((c >> 6) & 0x3f));
            out += char(0x80 | (c & 0x3f));
        } else {
            out += "\\u";
            out += hex[u >> 12];
            out += hex[(u >> 8) & 0xf];
            out += hex[(u >> 4) & 0xf];
            out += hex[u & 0xf];
        }
    }
    out += '"';
}

// Members of a JSON object in the indented form: "name": value, one a line.
class JsonMembers
{
public:
    JsonMembers(QByteArray& out, int level) : m_out(out), m_level(level) { m_out += "{\n"; }
    // Starts a member; its value follows.
    QByteArray& Member(const char* name)
    {
        if (!m_first)
            m_out += ",\n";
        m_first = false;
        m_out.append(4 * m_level, ' ');
        m_out += '"';
        m_out += name;
        m_out += "\": ";
        return m_out;
    }
    void End()
    {
        if (!m_first)
            m_out += '\n';
        m_out.append(4 * (m_level - 1), ' ');
        m_out += '}';
    }

private:
    QByteArray& m_out;
    int m_level;
    bool m_first = true;
};

// An array of the items taken, objects one a line.
template <typename Items, typename Take, typename Write>
void AppendJsonArray(QByteArray& out, int level, const Items& items, Take take, Write write)
{
    out += "[\n";
    bool first = true;
    for (const auto& item : items) {
        if (!take(item))
            continue;
        if (!first)
            out += ",\n";
        first = false;
        out.append(4 * (level + 1), ' ');
        write(item, level + 1);
    }
    out += '\n';
    out.append(4 * level, ' ');
    out += ']';
}

void AppendValue(QByteArray& out, const ValueData& v, int level)
{
    // Members in name order, as a JSON object keeps them.
    JsonMembers m(out, level + 1);
    switch (v.type) {
    case RegDataType::Binary:
        m.Member("binary") += '"' + v.binary.toBase64() + '"';
        break;
    case RegDataType::Integer:
        m.Member("integer") += QByteArray::number(v.integer);
        break;
    case RegDataType::String:
    case RegDataType::None:
        break;
    }
    AppendJsonString(m.Member("name"), v.name);
    if (v.type == RegDataType::String)
        AppendJsonString(m.Member("string"), v.text);
    m.End();
}

// A key as a JSON object at the indentation level given; the root carries
// the format and version instead of a name. The text is what
// QJsonDocument::toJson(Indented) makes of the same document.
void AppendKey(QByteArray& out, const KeyNode& node, int level, bool root)
{
    JsonMembers m(out, level + 1);
    if (root)
        m.Member("format") += '"' + QByteArray(FormatTag) + '"';
    if (!node.keys.empty())
        AppendJsonArray(
            m.Member("keys"), level + 1, node.keys, [](const auto&) { return true; },
            [&out](const auto& k, int l) { AppendKey(out, *k, l, false); });
    if (!root)
        AppendJsonString(m.Member("name"), node.name);
    // An empty array is left out.
    const auto typed = [](const ValueData& v) { return v.type != RegDataType::None; };
    if (std::any_of(node.values.begin(), node.values.end(), typed))
        AppendJsonArray(m.Member("values"), level + 1, node.values, typed,
                        [&out](const ValueData& v, int l) { AppendValue(out, v, l); });
    if (root)
        m.Member("version") += '1';
    m.End();
}

bool KeyFromJson(const QJsonObject& o, KeyNode& node, int depth)
{
    if (depth > 512)
        return false;
    const auto values = o.value(QStringLiteral("values")).toArray();
    for (const auto& item : values) {
        const QJsonObject jv = item.toObject();
        const QString name = jv.value(QStringLiteral("name")).toString();
        ValueData& v = node.SetValue(name);
        if (jv.contains(QStringLiteral("string"))) {
            v.type = RegDataType::String;
            v.text = jv.value(QStringLiteral("string")).toString();
        } else if (jv.contains(QStringLiteral("integer"))) {
            v.type = RegDataType::Integer;
            v.integer = static_cast<qint32>(jv.value(QStringLiteral("integer")).toInteger());
        } else if (jv.contains(QStringLiteral("binary"))) {
            v.type = RegDataType::Binary;
            v.binary = QByteArray::fromBase64(jv.value(QStringLiteral("binary")).toString().toLatin1());
        } else {
            node.RemoveValue(name);
        }
    }
    const auto keys = o.value(QStringLiteral("keys")).toArray();
    for (const auto& item : keys) {
        const QJsonObject jk = item.toObject();
        const QString name = jk.value(QStringLiteral("name")).toString();
        if (name.isEmpty() || name.contains(QLatin1Char('\\')))
            continue;
        KeyNode* child = node.Child(name);
        if (!child)
            child = node.AddChild(name);
        if (!KeyFromJson(jk, *child, depth + 1))
            return false;
    }
    return true;
}

// One root held in memory, in step with its file.
class Hive
{
public:
    explicit Hive(QString file) : m_file(std::move(file)), m_encoded(QFile::encodeName(m_file)) {}

    // Runs a read on the current content.
    template <typename F>
    auto Read(F&& f)
    {
        QMutexLocker lock(&m_mutex);
        Refresh();
        return f(static_cast<const KeyNode&>(m_root));
    }

    // Runs a change on the newest content and saves it when the change says
    // so (a change that leaves the file's text as it is writes nothing).
    // False when the change refused or the file could not be written; then
    // the content stays as it was on disk.
    bool Modify(const std::function<bool(KeyNode&)>& change)
    {
        QMutexLocker lock(&m_mutex);
        // In a batch the batch holds the file's lock and saves at its end.
        const bool batched = m_batchLock && m_batchLock->Locked();
        std::unique_ptr<StoreFileLock> fileLock;
        if (!batched) {
            fileLock = std::make_unique<StoreFileLock>(m_file);
            if (!fileLock->Locked())
                return false;
        }
        Refresh();
        if (!change(m_root))
            return false;
        if (batched) {
            m_batchChanged = true;
            return true;
        }
        return Save();
    }

    void BeginBatch()
    {
        QMutexLocker lock(&m_mutex);
        if (m_batches++ > 0)
            return;
        m_batchLock = std::make_unique<StoreFileLock>(m_file);
        Refresh();
        m_batchOverMissing = !m_stamp.exists;
    }

    bool EndBatch()
    {
        QMutexLocker lock(&m_mutex);
        if (m_batches == 0 || --m_batches > 0)
            return true;
        // What a batch made of a missing file is all a crash could lose:
        // the disk need not be waited for now.
        const bool ok = !m_batchChanged || Save(!(m_batchOverMissing && m_batchLock->Locked()));
        m_batchChanged = false;
        m_batchLock.reset();
        return ok;
    }

    bool Sync()
    {
        QMutexLocker lock(&m_mutex);
        if (!m_syncPending)
            return true;
        m_syncPending = false;
        if (SyncStoreFile(m_file))
            return true;
        // The file stays as written; only its way to the disk is unsure.
        qWarning("The settings file %s could not be written to the disk", qPrintable(m_file));
        return false;
    }

    bool SyncPending()
    {
        QMutexLocker lock(&m_mutex);
        return m_syncPending;
    }

private:
    // Writes the content unless the file holds it already (the file's lock
    // is held); without sync the write does not wait for the disk.
    bool Save(bool sync = true)
    {
        QByteArray data;
        data.reserve(m_onDisk.size() + 256);
        AppendKey(data, m_root, 0, true);
        data += '\n';
        if (m_stamp.exists && data == m_onDisk)
            return true;
        StoreFileStamp written;
        if (!WriteLockedStoreFile(m_file, data, sync, &written)) {
            m_stamp = StoreFileStamp{};  // reread what is on disk next time
            Refresh();
            return false;
        }
        // A synced file replaces one still waiting.
        m_syncPending = !sync;
        m_stamp = written;
        m_onDisk = data;
        return true;
    }

    void Refresh()
    {
        const StoreFileStamp now = StoreFileStamp::Of(m_encoded);
        if (m_loaded && now == m_stamp)
            return;
        m_loaded = true;
        m_stamp = now;
        m_root = KeyNode{};
        m_onDisk.clear();
        if (!now.exists)
            return;
        QByteArray data;
        // The stamp of what was read, should the file have been replaced
        // since its look.
        if (!ReadStoreFile(m_encoded, data, &m_stamp))
            return;
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(data, &err);
        const QJsonObject o = doc.object();
        if (err.error != QJsonParseError::NoError || !doc.isObject()
            || o.value(QStringLiteral("format")).toString() != QLatin1String(FormatTag)
            || !KeyFromJson(o, m_root, 0)) {
            // Keep a damaged file aside instead of overwriting it later.
            m_root = KeyNode{};
            SetAsideDamagedFile(m_file);
            m_stamp = StoreFileStamp::Of(m_encoded);
            return;
        }
        m_onDisk = data;
    }

    QString m_file;
    QByteArray m_encoded;  // m_file as the system takes it
    QMutex m_mutex;
    KeyNode m_root;
    StoreFileStamp m_stamp;
    // The text of the file as last read or written.
    QByteArray m_onDisk;
    bool m_loaded = false;
    // Open batches, the file's lock they hold, and whether they changed
    // something not yet written.
    int m_batches = 0;
    std::unique_ptr<StoreFileLock> m_batchLock;
    bool m_batchChanged = false;
    // The batch began without a file; the file written since not synced.
    bool m_batchOverMissing = false;
    bool m_syncPending = false;
};

QMutex g_hivesMutex;
QString g_folder;                                        // empty = default
std::map<QString, std::unique_ptr<Hive>> g_hives;        // by file name

Hive& HiveOfFile(const QString& file)
{
    QMutexLocker lock(&g_hivesMutex);
    auto& slot = g_hives[file];
    if (!slot)
        slot = std::make_unique<Hive>(file);
    return *slot;
}

// The hive of a root as last found, with what its file name came from: the
// chosen folder (by generation) or the two variables of the default one.
struct LastHive
{
    Hive* hive = nullptr;
    int generation = 0;
    std::optional<std::string> xdg, home;
};
int g_folderGeneration = 0;
LastHive g_lastHives[2];

std::optional<std::string> Variable(const char* name)
{
    const char* value = ::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Whether the variable still stands as kept (no copy made to compare).
bool SameVariable(const std::optional<std::string>& kept, const char* name)
{
    const char* value = ::getenv(name);
    return value ? kept && *kept == value : !kept;
}

// Variables compared as they stand: the file name is made again only when
// the folder or one of them changed.
Hive& HiveOf(RegRoot root)
{
    LastHive& last = g_lastHives[root == RegRoot::CurrentUser ? 0 : 1];
    {
        QMutexLocker lock(&g_hivesMutex);
        if (last.hive && last.generation == g_folderGeneration && SameVariable(last.xdg, "XDG_CONFIG_HOME")
            && SameVariable(last.home, "HOME"))
            return *last.hive;
    }
    LastHive found;
    {
        QMutexLocker lock(&g_hivesMutex);
        found.generation = g_folderGeneration;
        found.xdg = Variable("XDG_CONFIG_HOME");
        found.home = Variable("HOME");
    }
    found.hive = &HiveOfFile(RegistryFile(root));
    QMutexLocker lock(&g_hivesMutex);
    last = found;
    return *found.hive;
}

// The key at a backslash path, without copies of its parts.
const KeyNode* WalkPath(const KeyNode& root, QStringView path)
{
    const KeyNode* node = &root;
    for (qsizetype start = 0; node && start < path.size();) {
        qsizetype end = path.indexOf(u'\\', start);
        if (end < 0)
            end = path.size();
        if (end > start)
            node = node->Child(path.sliced(start, end - start));
        start = end + 1;
    }
    return node;
}

const KeyNode* Walk(const KeyNode& root, const QStringList& path)
{
    const KeyNode* node = &root;
    for (const auto& part : path) {
        node = node->Child(part);
        if (!node)
            return nullptr;
    }
    return node;
}

KeyNode* WalkCreate(KeyNode& root, const QStringList& path, bool create)
{
    KeyNode* node = &root;
    for (const auto& part : path) {
        KeyNode* next = node->Child(part);
        if (!next) {
            if (!create)
                return nullptr;
            next = node->AddChild(part);
        }
        node = next;
    }
    return node;
}

bool SamePrefix(const QStringList& prefix, const QStringList& path)
{
    if (prefix.size() > path.size())
        return false;
    for (int i = 0; i < prefix.size(); ++i)
        if (prefix[i].compare(path[i], Qt::CaseInsensitive) != 0)
            return false;
    return true;
}

}  // namespace

QString RegistryFolder()
{
    {
        QMutexLocker lock(&g_hivesMutex);
        if (!g_folder.isEmpty())
            return g_folder;
    }
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/zirk");
}

void SetRegistryFolder(const QString& folder)
{
    QMutexLocker lock(&g_hivesMutex);
    g_folder = folder;
    ++g_folderGeneration;
}

QString RegistryFile(RegRoot root)
{
    return RegistryFolder()
        + (root == RegRoot::CurrentUser ? QStringLiteral("/user.reg") : QStringLiteral("/machine.reg"));
}

QStringList SplitRegistryPath(const QString& path)
{
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

Registry::Registry(RegRoot root) : m_root(root) {}
Registry::~Registry() = default;

bool Registry::OpenKey(const QString& path, bool canCreate)
{
    CloseKey();
    const QStringList parts = SplitRegistryPath(path);
    Hive& hive = HiveOf(m_root);
    bool exists = hive.Read([&](const KeyNode& root) { return Walk(root, parts) != nullptr; });
    if (!exists) {
        if (!canCreate)
            return false;
        exists = hive.Modify([&](KeyNode& root) { return WalkCreate(root, parts, true) != nullptr; });
        if (!exists)
            return false;
    }
    m_path = parts;
    m_open = true;
    m_readOnly = false;
    return true;
}

bool Registry::OpenKeyReadOnly(const QString& path)
{
    if (!OpenKey(path, false))
        return false;
    m_readOnly = true;
    return true;
}

void Registry::CloseKey()
{
    m_open = false;
    m_readOnly = false;
    m_path.clear();
}

QString Registry::CurrentPath() const
{
    if (!m_open)
        return QString();
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        QStringList stored;
        const KeyNode* node = &root;
        for (const auto& part : m_path) {
            node = node ? node->Child(part) : nullptr;
            stored << (node ? node->name : part);
        }
        return stored.join(QLatin1Char('\\'));
    });
}

bool Registry::KeyExists(const QString& path) const
{
    const QStringList parts = SplitRegistryPath(path);
    return HiveOf(m_root).Read([&](const KeyNode& root) { return Walk(root, parts) != nullptr; });
}

bool Registry::DeleteKey(const QString& path)
{
    const QStringList parts = SplitRegistryPath(path);
    if (parts.isEmpty())
        return false;
    const bool done = HiveOf(m_root).Modify([&](KeyNode& root) {
        KeyNode* parent = WalkCreate(root, parts.mid(0, parts.size() - 1), false);
        return parent && parent->RemoveChild(parts.last());
    });
    if (done && m_open && SamePrefix(parts, m_path))
        CloseKey();
    return done;
}

QStringList Registry::GetKeyNames() const
{
    if (!m_open)
        return {};
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        QStringList names;
        if (const KeyNode* node = Walk(root, m_path))
            for (const auto& k : node->keys)
                names << k->name;
        return names;
    });
}

QStringList Registry::GetValueNames() const
{
    if (!m_open)
        return {};
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        QStringList names;
        if (const KeyNode* node = Walk(root, m_path))
            for (const auto& v : node->values)
                names << v.name;
        return names;
    });
}

bool Registry::HasSubKeys() const
{
    return !GetKeyNames().isEmpty();
}

bool Registry::ValueExists(const QString& name) const
{
    return GetDataType(name) != RegDataType::None;
}

RegDataType Registry::GetDataType(const QString& name) const
{
    if (!m_open)
        return RegDataType::None;
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        const KeyNode* node = Walk(root, m_path);
        const ValueData* v = node ? node->Value(name) : nullptr;
        return v ? v->type : RegDataType::None;
    });
}

bool Registry::DeleteValue(const QString& name)
{
    if (!m_open || m_readOnly)
        return false;
    return HiveOf(m_root).Modify([&](KeyNode& root) {
        KeyNode* node = WalkCreate(root, m_path, false);
        return node && node->RemoveValue(name);
    });
}

bool Registry::ReadString(const QString& name, QString& value) const
{
    if (!m_open)
        return false;
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        const KeyNode* node = Walk(root, m_path);
        const ValueData* v = node ? node->Value(name) : nullptr;
        if (!v || v->type != RegDataType::String)
            return false;
        value = v->text;
        return true;
    });
}

QString Registry::ReadString(const QString& name, const QString& def) const
{
    QString value;
    return ReadString(name, value) ? value : def;
}

bool Registry::ReadStringOf(const QString& path, const QString& name, QString& value) const
{
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        const KeyNode* node = WalkPath(root, path);
        const ValueData* v = node ? node->Value(name) : nullptr;
        if (!v || v->type != RegDataType::String)
            return false;
        value = v->text;
        return true;
    });
}

bool Registry::ReadInteger(const QString& name, qint32& value) const
{
    if (!m_open)
        return false;
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        const KeyNode* node = Walk(root, m_path);
        const ValueData* v = node ? node->Value(name) : nullptr;
        if (!v || v->type != RegDataType::Integer)
            return false;
        value = v->integer;
        return true;
    });
}

bool Registry::ReadBinary(const QString& name, QByteArray& value) const
{
    if (!m_open)
        return false;
    return HiveOf(m_root).Read([&](const KeyNode& root) {
        const KeyNode* node = Walk(root, m_path);
        const ValueData* v = node ? node->Value(name) : nullptr;
        if (!v || v->type != RegDataType::Binary)
            return false;
        value = v->binary;
        return true;
    });
}

bool Registry::WriteString(const QString& name, const QString& value)
{
    if (!m_open || m_readOnly)
        return false;
    // A key deleted meanwhile by another process is made again, as the
    // open handle of the old platform would have kept it writable.
    return HiveOf(m_root).Modify([&](KeyNode& root) {
        ValueData& v = WalkCreate(root, m_path, true)->SetValue(name);
        v.type = RegDataType::String;
        v.text = value;
        return true;
    });
}

bool Registry::WriteInteger(const QString& name, qint32 value)
{
    if (!m_open || m_readOnly)
        return false;
    return HiveOf(m_root).Modify([&](KeyNode& root) {
        ValueData& v = WalkCreate(root, m_path, true)->SetValue(name);
        v.type = RegDataType::Integer;
        v.integer = value;
        return true;
    });
}

bool Registry::WriteBinary(const QString& name, const QByteArray& value)
{
    if (!m_open || m_readOnly)
        return false;
    return HiveOf(m_root).Modify([&](KeyNode& root) {
        ValueData& v = WalkCreate(root, m_path, true)->SetValue(name);
        v.type = RegDataType::Binary;
        v.binary = value;
        return true;
    });
}

RegistryBatch::RegistryBatch(RegRoot root) : m_file(RegistryFile(root))
{
    HiveOfFile(m_file).BeginBatch();
}

RegistryBatch::~RegistryBatch()
{
    Finish();
}

bool RegistryBatch::Finish()
{
    if (!m_open)
        return true;
    m_open = false;
    return HiveOfFile(m_file).EndBatch();
}

bool SyncRegistry()
{
    std::vector<Hive*> hives;
    {
        QMutexLocker lock(&g_hivesMutex);
        for (const auto& [file, hive] : g_hives)
            hives.push_back(hive.get());
    }
    bool ok = true;
    for (Hive* hive : hives)
        ok = hive->Sync() && ok;
    return ok;
}

bool RegistrySyncPending()
{
    QMutexLocker lock(&g_hivesMutex);
    for (const auto& [file, hive] : g_hives)
        if (hive->SyncPending())
            return true;
    return false;
}

}  // namespace zirk::platform
