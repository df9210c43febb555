#include "core/historywriter.h"

#include "core/history.h"
#include "core/historykey.h"
#include "core/zirkoptions.h"
#include "platform/instancelock.h"
#include "platform/storefile.h"

#include <algorithm>

namespace {

// How long an append waits for another instance writing the same day file.
constexpr int HistoryLockTimeoutMs = 2000;

bool AppendLocked(const QString& root, const QString& contact, const QDate& day, const QString& entry)
{
    if (root.isEmpty())
        return false;
    const QString folder = root + u'/' + HistoryDayFolderName(day);
    // A plain file in the day folder's place goes.
    EnsureFolder(folder, HomeDir);
    const QString file = folder + u'/' + HistoryFileName(contact);
    zirk::platform::StoreFileLock lock(file, HistoryLockTimeoutMs);
    return AppendHistoryEntryAt(root, contact, day, entry);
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

THistoryWriter::THistoryWriter() : Append(AppendLocked) {}

QString THistoryWriter::EntryText(const THistoryPending& p, bool encrypt)
{
    return encrypt ? EncryptedEntry(p.Xml) : p.Xml;
}

void THistoryWriter::Flush(bool encrypt)
{
    // A key that arrives while an entry is encrypted calls here again.
    if (m_busy || m_pending.empty())
        return;
    TBusy busy(m_busy);
    const QString root = HistoryRoot();
    std::vector<THistoryPending> kept;
    bool blocked = false;  // an entry of the root stays: the later ones too
    for (THistoryPending& p : m_pending) {
        if (p.Root != root || blocked) {
            kept.push_back(std::move(p));
            continue;
        }
        const QString entry = EntryText(p, encrypt);
        if (entry.isEmpty() || !Append(p.Root, p.Contact, p.Day, entry)) {
            blocked = true;
            kept.push_back(std::move(p));
        }
    }
    m_pending = std::move(kept);
}

bool THistoryWriter::Save(const QString& contact, const QDate& day, const QString& xml, bool encrypt)
{
    const QString root = HistoryRoot();
    if (root.isEmpty())
        return false;
    Flush(encrypt);
    TBusy busy(m_busy);
    THistoryPending entry{root, contact, day, xml};
    // Entries that wait keep their order before this one.
    const bool waiting = std::any_of(m_pending.begin(), m_pending.end(),
                                     [&](const THistoryPending& p) { return p.Root == root; });
    if (!waiting) {
        const QString text = EntryText(entry, encrypt);
        if (!text.isEmpty() && Append(root, contact, day, text))
            return true;
    }
    m_pending.push_back(std::move(entry));
    return false;
}

void THistoryWriter::FlushAtExit(bool encrypt)
{
    if (m_busy)
        return;
    TBusy busy(m_busy);
    const QString root = HistoryRoot();
    int lost = 0;
    for (const THistoryPending& p : m_pending) {
        // Another account's key is not held: its entries go in clear.
        QString entry = p.Root == root ? EntryText(p, encrypt) : QString();
        if (entry.isEmpty())
            entry = p.Xml;
        if (!Append(p.Root, p.Contact, p.Day, entry))
            ++lost;
    }
    m_pending.clear();
    if (lost)
        qWarning("zirk: %d history entries could not be written and are lost", lost);
}
