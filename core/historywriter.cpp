#include "core/historywriter.h"

#include "core/history.h"
#include "core/historykey.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/zirkoptions.h"
#include "platform/instancelock.h"
#include "platform/registry.h"
#include "platform/storefile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

bool AppendLocked(const QString& root, const QString& contact, const QDate& day, const QString& entry)
{
    if (root.isEmpty())
        return false;
    // One writer at a time.
    TStoreWriter::Wait();
    // A plain file in the day folder's place goes; a folder is looked at
    // once a run, not at every entry.
    static QSet<QString> ensured;
    const QString folder = root + u'/' + HistoryDayFolderName(day);
    if (!ensured.contains(folder)) {
        EnsureFolder(folder, HomeDir);
        if (ensured.size() >= 64)
            ensured.clear();
        ensured.insert(folder);
    }
    // The append takes the day file's lock (another instance of the same
    // account, a rewrite).
    if (AppendHistoryEntryAt(root, contact, day, entry))
        return true;
    ensured.remove(folder);
    return false;
}

// The encrypted form of a stored message; empty while no key is held or
// when the cipher gives nothing.
QString EncryptedEntry(const QString& xml)
{
    if (HistoryKey().isEmpty())
        return QString();
    QString entry = EncryptHistoryEntry(xml);
    if (entry.isEmpty()) {
        // A key loaded without keying the cipher.
        InitHistoryCipher();
        entry = EncryptHistoryEntry(xml);
    }
    return entry;
}

// An entry stored in clear keeps no copy of an encrypted message's text:
// only an encrypted entry may hold it.
QString PlainEntry(const QString& xml)
{
    static const QRegularExpression sent(QStringLiteral("<x xmlns=\"zirk:x:sent\">[^<]*</x>"));
    if (!xml.contains(QLatin1String("zirk:x:sent")))
        return xml;
    QString entry = xml;
    entry.remove(sent);
    return entry;
}

// Bounds what an earlier run's file may hold.
constexpr qint64 KeptFileMaxBytes = 64 << 20;

QByteArray KeptText(const std::vector<THistoryPending>& entries)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("unstored"));
    for (const THistoryPending& p : entries) {
        w.writeStartElement(QStringLiteral("entry"));
        w.writeAttribute(QStringLiteral("root"), p.Root);
        w.writeAttribute(QStringLiteral("contact"), p.Contact);
        w.writeAttribute(QStringLiteral("day"), p.Day.toString(Qt::ISODate));
        w.writeCharacters(p.Xml);
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return data;
}

// The entries of a kept file that belong to root; a damaged file gives
// what it holds up to the damage.
std::vector<THistoryPending> ReadKept(const QString& file, const QString& root)
{
    std::vector<THistoryPending> out;
    QByteArray data;
    if (QFileInfo(file).size() > KeptFileMaxBytes || !zirk::platform::ReadStoreFile(file, data))
        return out;
    QXmlStreamReader r(data);
    while (r.readNextStartElement()) {
        if (r.name() != u"unstored")
            break;
        while (r.readNextStartElement()) {
            THistoryPending p;
            p.Root = r.attributes().value(QStringLiteral("root")).toString();
            p.Contact = r.attributes().value(QStringLiteral("contact")).toString();
            p.Day = QDate::fromString(r.attributes().value(QStringLiteral("day")).toString(), Qt::ISODate);
            p.Xml = r.readElementText();
            if (r.hasError())
                break;
            if (p.Root == root && !p.Contact.isEmpty() && p.Day.isValid() && !p.Xml.isEmpty())
                out.push_back(std::move(p));
        }
    }
    return out;
}

// One entry of a waiting file: a line of its own, so that an entry cut
// short (the program killed while it was written) spoils only itself. The
// file is in clear, as the end would write it: without the copy of an
// encrypted message's text.
QByteArray WaitingRecord(const THistoryPending& p)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.writeStartElement(QStringLiteral("entry"));
    w.writeAttribute(QStringLiteral("contact"), p.Contact);
    w.writeAttribute(QStringLiteral("day"), p.Day.toString(Qt::ISODate));
    w.writeCharacters(PlainEntry(p.Xml));
    w.writeEndElement();
    data += '\n';
    return data;
}

// The entries of a waiting file, up to an entry cut short.
std::vector<THistoryPending> ReadWaiting(const QString& file, const QString& root)
{
    std::vector<THistoryPending> out;
    if (!QFileInfo(file).isFile())
        return out;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    QXmlStreamReader r;
    r.addData(QByteArrayLiteral("<waiting>"));
    r.addData(f.readAll());
    r.addData(QByteArrayLiteral("</waiting>"));
    if (!r.readNextStartElement())
        return out;
    while (r.readNextStartElement()) {
        THistoryPending p;
        p.Root = root;
        p.Contact = r.attributes().value(QStringLiteral("contact")).toString();
        p.Day = QDate::fromString(r.attributes().value(QStringLiteral("day")).toString(), Qt::ISODate);
        p.Xml = r.readElementText();
        if (r.hasError())
            break;
        if (!p.Contact.isEmpty() && p.Day.isValid() && !p.Xml.isEmpty())
            out.push_back(std::move(p));
    }
    return out;
}

// The waiting file is gone: a write of it that failed no longer counts.
void RemoveWaitingFile(const QString& file)
{
    if (QFile::remove(file) || !QFileInfo::exists(file))
        zirk::platform::NoteStoreWrite(file, 0);
}

// Takes up what the writer thread did, within a batch: what that stores
// (an entry that begins to wait, a spool copy's name) reaches the disk with
// the rest, before anything that waits for it.
void CollectWriter()
{
    if (TStoreWriter::Queued() == 0)
        return;
    const TStoreBatchScope batch;
    TStoreWriter::Collect();
}

// Keeps a flag set while it lives.
class TBusy
{
public:
    explicit TBusy(bool& flag) : m_flag(flag) { m_flag = true; }
    ~TBusy() { m_flag = false; }

private:
    bool& m_flag;
};

}  // namespace

struct THistoryWriter::TRefusing
{
    std::mutex Lock;
    QStringList Roots;

    bool Has(const QString& root)
    {
        std::lock_guard lock(Lock);
        return Roots.contains(root);
    }
    void Set(const QString& root, bool refusing)
    {
        std::lock_guard lock(Lock);
        Roots.removeAll(root);
        if (refusing)
            Roots << root;
    }
};

THistoryWriter::THistoryWriter() : Append(AppendLocked), m_refusing(std::make_shared<TRefusing>()) {}

THistoryWriter::~THistoryWriter()
{
    // What the writer thread refused comes back here.
    CollectWriter();
}

void THistoryWriter::SaveLater(THistoryPending entry, std::function<QString()> text, std::function<QString()> xml)
{
    std::function<int()> work = [append = Append, refusing = m_refusing, root = entry.Root,
                                 contact = entry.Contact, day = entry.Day, text = std::move(text)] {
        if (refusing->Has(root))
            return EAGAIN;
        if (append(root, contact, day, text()))
            return 0;
        refusing->Set(root, true);
        return EIO;
    };
    TStoreWriter::Post(std::move(work), [this, entry = std::move(entry), xml = std::move(xml)](int error) mutable {
        if (error == 0)
            return;
        if (entry.Xml.isEmpty() && xml)
            entry.Xml = xml();
        // The writer has run all it was given: the root's refused entries
        // all come back here, in order, and the next ones are tried again.
        m_refusing->Set(entry.Root, false);
        NoteWaiting(entry);
        m_pending.push_back(std::move(entry));
    });
}

QString THistoryWriter::EntryText(const THistoryPending& p, bool encrypt)
{
    return encrypt ? EncryptedEntry(p.Xml) : PlainEntry(p.Xml);
}

QString THistoryWriter::WaitingFile(const QString& root)
{
    return root.isEmpty() ? QString() : root + QStringLiteral("/Waiting.xml");
}

void THistoryWriter::NoteWaiting(const THistoryPending& p)
{
    const QString file = WaitingFile(p.Root);
    const bool made = !QFileInfo::exists(file);
    // On disk before anything that counts on it goes out (the end of the
    // stanzas' batch), or at once outside a batch.
    TStoreBatchScope batch;
    if (zirk::platform::AppendPrivateFile(file, WaitingRecord(p)))
        TStoreBatch::Written(file, made);
}

void THistoryWriter::RewriteWaiting(const QString& root)
{
    if (!m_waitingRoots.contains(root))
        return;
    QByteArray data;
    for (const THistoryPending& p : m_pending) {
        if (p.Root == root)
            data += WaitingRecord(p);
    }
    const QString file = WaitingFile(root);
    if (data.isEmpty())
        RemoveWaitingFile(file);
    else
        zirk::platform::WriteStoreFile(file, data);
}

int THistoryWriter::TakeUpWaiting(const QString& root)
{
    // Once a run: from then on the file holds what waits here.
    if (root.isEmpty() || m_waitingRoots.contains(root))
        return 0;
    m_waitingRoots << root;
    std::vector<THistoryPending> taken = ReadWaiting(WaitingFile(root), root);
    const int count = int(taken.size());
    if (count == 0)
        return 0;
    for (THistoryPending& p : m_pending) {
        if (p.Root == root)
            taken.push_back(std::move(p));
    }
    std::vector<THistoryPending> others;
    for (THistoryPending& p : m_pending) {
        if (p.Root != root)
            others.push_back(std::move(p));
    }
    m_pending = std::move(others);
    for (THistoryPending& p : taken)
        m_pending.push_back(std::move(p));
    return count;
}

void THistoryWriter::EndWaiting(const QStringList& lostRoots)
{
    CollectWriter();
    QStringList still = lostRoots;
    for (const QString& root : std::as_const(m_waitingRoots)) {
        if (lostRoots.contains(root))
            continue;
        const bool waits = std::any_of(m_pending.begin(), m_pending.end(),
                                       [&](const THistoryPending& p) { return p.Root == root; });
        if (waits) {
            RewriteWaiting(root);
            still << root;
        } else {
            RemoveWaitingFile(WaitingFile(root));
        }
    }
    m_waitingRoots = still;
}

void THistoryWriter::Flush(bool encrypt)
{
    // What the writer thread refused waits too.
    if (!m_busy)
        CollectWriter();
    FlushPending(encrypt);
}

void THistoryWriter::FlushPending(bool encrypt)
{
    // A key that arrives while an entry is encrypted calls here again.
    if (m_busy || m_pending.empty())
        return;
    TBusy busy(m_busy);
    const QString root = HistoryRoot();
    std::vector<THistoryPending> kept;
    bool blocked = false;  // an entry of the root stays: the later ones too
    bool wrote = false;
    for (THistoryPending& p : m_pending) {
        if (p.Root != root || blocked) {
            kept.push_back(std::move(p));
            continue;
        }
        const QString entry = EntryText(p, encrypt);
        if (entry.isEmpty() || !Append(p.Root, p.Contact, p.Day, entry)) {
            blocked = true;
            kept.push_back(std::move(p));
        } else {
            wrote = true;
        }
    }
    m_pending = std::move(kept);
    if (wrote)
        RewriteWaiting(root);
}

bool THistoryWriter::Save(const QString& contact, const QDate& day, const QString& xml, bool encrypt)
{
    return SaveEntry(contact, day, &xml, nullptr, encrypt);
}

bool THistoryWriter::Save(const QString& contact, const QDate& day, const TMessageXml& xml, bool encrypt)
{
    return SaveEntry(contact, day, nullptr, &xml, encrypt);
}

bool THistoryWriter::SaveEntry(const QString& contact, const QDate& day, const QString* whole,
                               const TMessageXml* parts, bool encrypt)
{
    const QString root = HistoryRoot();
    if (root.isEmpty())
        return false;
    // What waits comes first: what the writer thread refused, and what an
    // earlier run left waiting.
    if (!m_pending.empty())
        CollectWriter();
    TakeUpWaiting(root);
    FlushPending(encrypt);
    TBusy busy(m_busy);
    // Entries that wait keep their order before this one.
    const bool waiting = std::any_of(m_pending.begin(), m_pending.end(),
                                     [&](const THistoryPending& p) { return p.Root == root; });
    if (parts && !waiting && !encrypt && TStoreBatch::Open()) {
        // In clear, the entry is made on the writer thread. The copy of an
        // encrypted message's text can only stand before the body, whose
        // markup is escaped: the head alone is cleaned.
        SaveLater(THistoryPending{root, contact, day, QString()},
                  [plain = TMessageXml{PlainEntry(parts->Head), parts->Body}] { return plain.Text(); },
                  [xml = *parts] { return xml.Text(); });
        return true;
    }
    THistoryPending entry{root, contact, day, whole ? *whole : parts->Text()};
    if (!waiting) {
        const QString text = EntryText(entry, encrypt);
        if (!text.isEmpty() && TStoreBatch::Open()) {
            SaveLater(std::move(entry), [text] { return text; });
            return true;
        }
        if (!text.isEmpty() && Append(root, contact, day, text))
            return true;
    }
    NoteWaiting(entry);
    m_pending.push_back(std::move(entry));
    return false;
}

void THistoryWriter::SetKeyUnreadable(const QString& root, bool unreadable)
{
    if (root.isEmpty())
        return;
    m_keyUnreadable.removeAll(root);
    if (unreadable)
        m_keyUnreadable << root;
}

std::vector<THistoryPending> THistoryWriter::FlushAtExit(bool encrypt)
{
    std::vector<THistoryPending> refused;
    if (m_busy)
        return refused;
    CollectWriter();
    TBusy busy(m_busy);
    const QString root = HistoryRoot();
    // Once a root's entry is refused, its later ones are kept with it, in
    // order; so are those that wait for a key that cannot be read.
    QStringList blocked, waiting;
    std::vector<THistoryPending> held;
    for (THistoryPending& p : m_pending) {
        // Another account's key is not held: its entries go in clear.
        QString entry = p.Root == root ? EntryText(p, encrypt) : QString();
        const bool keyMissing = entry.isEmpty() && (p.Root != root || encrypt) && m_keyUnreadable.contains(p.Root);
        if (keyMissing || waiting.contains(p.Root)) {
            if (!waiting.contains(p.Root))
                waiting << p.Root;
            held.push_back(std::move(p));
            continue;
        }
        if (entry.isEmpty())
            entry = PlainEntry(p.Xml);
        if (blocked.contains(p.Root) || !Append(p.Root, p.Contact, p.Day, entry)) {
            if (!blocked.contains(p.Root))
                blocked << p.Root;
            p.Xml = entry;
            refused.push_back(std::move(p));
        }
    }
    m_pending = std::move(held);
    return refused;
}

QStringList THistoryWriter::KeptFiles(const QString& root)
{
    if (root.isEmpty())
        return {};
    const QByteArray tag = QCryptographicHash::hash(QFileInfo(root).absoluteFilePath().toUtf8(),
                                                    QCryptographicHash::Sha1).toHex().left(16);
    const QString name = QStringLiteral("/unstored-") + QString::fromLatin1(tag) + QStringLiteral(".xml");
    return {root + QStringLiteral("/Unstored.xml"), zirk::platform::RegistryFolder() + name,
            zirk::platform::RuntimeFolderPath() + name};
}

namespace {

// The folder of a kept file or note, made when missing; the run-time
// folder only when it is a private folder of ours.
bool KeepFolderReady(const QString& file)
{
    const QString folder = QFileInfo(file).absolutePath();
    if (folder == QFileInfo(zirk::platform::RuntimeFolderPath()).absoluteFilePath())
        return !zirk::platform::RuntimeFolder().isEmpty();
    return zirk::platform::EnsurePrivateFolder(folder);
}

QStringList NoteFiles(const QString& root)
{
    QStringList files = THistoryWriter::KeptFiles(root);
    for (QString& f : files)
        f.replace(f.size() - 4, 4, QStringLiteral(".txt"));
    return files;
}

}  // namespace

bool THistoryWriter::NoteForNextStart(const QString& root, const QString& text)
{
    const QStringList files = NoteFiles(root);
    QByteArray old;
    for (const QString& file : files) {
        QByteArray data;
        if (zirk::platform::ReadStoreFile(file, data))
            old += data;
    }
    const QByteArray data = old + text.toUtf8() + '\n';
    for (int i = 0; i < files.size(); ++i) {
        if (KeepFolderReady(files[i]) && zirk::platform::WriteStoreFile(files[i], data)) {
            for (int j = 0; j < files.size(); ++j) {
                if (j != i)
                    QFile::remove(files[j]);
            }
            return true;
        }
    }
    return false;
}

QString THistoryWriter::TakeNotes(const QString& root)
{
    QByteArray all;
    for (const QString& file : NoteFiles(root)) {
        QByteArray data;
        if (zirk::platform::ReadStoreFile(file, data))
            all += data;
        QFile::remove(file);
    }
    return QString::fromUtf8(all).trimmed();
}

QString THistoryWriter::KeepUnstored(const std::vector<THistoryPending>& entries)
{
    if (entries.empty())
        return QString();
    // One file per root; entries kept before stay in front.
    QString written;
    std::vector<QString> roots;
    for (const THistoryPending& p : entries) {
        if (std::find(roots.begin(), roots.end(), p.Root) == roots.end())
            roots.push_back(p.Root);
    }
    for (const QString& root : roots) {
        std::vector<THistoryPending> all;
        for (const QString& file : KeptFiles(root)) {
            for (THistoryPending& p : ReadKept(file, root))
                all.push_back(std::move(p));
        }
        for (const THistoryPending& p : entries) {
            if (p.Root == root)
                all.push_back(p);
        }
        const QByteArray data = KeptText(all);
        const QStringList files = KeptFiles(root);
        for (int i = 0; i < files.size(); ++i) {
            if (KeepFolderReady(files[i]) && zirk::platform::WriteStoreFile(files[i], data)) {
                // Nothing stays twice.
                for (int j = 0; j < files.size(); ++j) {
                    if (j != i)
                        QFile::remove(files[j]);
                }
                written = files[i];
                break;
            }
        }
        if (written.isEmpty())
            return QString();
    }
    return written;
}

int THistoryWriter::StoreKept(const QString& root)
{
    int stored = 0;
    for (const QString& file : KeptFiles(root)) {
        if (!QFileInfo::exists(file))
            continue;
        std::vector<THistoryPending> left;
        for (THistoryPending& p : ReadKept(file, root)) {
            // In order: once one is refused, the later ones wait too.
            if (left.empty() && Append(p.Root, p.Contact, p.Day, p.Xml))
                ++stored;
            else
                left.push_back(std::move(p));
        }
        if (left.empty())
            QFile::remove(file);
        else
            zirk::platform::WriteStoreFile(file, KeptText(left));
    }
    return stored;
}
