// The main window's history writer and event sounds.
//
// Entries go to the contact's day file through the history store. With
// "security/msgenc" on, an entry is written only in its encrypted form:
// while no history key is loaded (or the cipher gives nothing) entries wait
// in memory, in order, and are written encrypted as soon as a key is there;
// they are never written in clear text. Turning the option off writes the
// waiting ones as they stand.
#include "mainwindow/mainform.h"

#include "conversations/spool.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "platform/instancelock.h"
#include "platform/sound.h"
#include "platform/storefile.h"

#include <algorithm>

namespace {

TZIOptions& Options() { return *ZIRKOptions->Options; }

// How long an append waits for another instance writing the same day file.
constexpr int HistoryLockTimeoutMs = 2000;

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

}  // namespace

bool TZIRKMainForm::WriteHistoryEntry(const QString& contact, const QDate& day, const QString& entry)
{
    if (HistoryRoot().isEmpty())
        return false;
    const QString folder = HistoryDayFolder(day);
    EnsureFolder(folder, HomeDir);
    // Another instance of the same account appends under the same lock.
    zirk::platform::StoreFileLock lock(HistoryDayFile(contact, day), HistoryLockTimeoutMs);
    return AppendHistoryEntry(contact, day, entry);
}

void TZIRKMainForm::FlushPendingHistory()
{
    if (m_messages.PendingHistory.empty())
        return;
    const QString root = HistoryRoot();
    const bool encrypt = Options().ReadBool("security/msgenc", false);
    std::vector<THistoryPending> kept;
    for (THistoryPending& p : m_messages.PendingHistory) {
        if (p.Root != root) {
            kept.push_back(std::move(p));
            continue;
        }
        QString entry = p.Xml;
        if (encrypt) {
            entry = EncryptedEntry(p.Xml);
            if (entry.isEmpty()) {
                kept.push_back(std::move(p));
                continue;
            }
        }
        WriteHistoryEntry(p.Contact, p.Day, entry);
    }
    m_messages.PendingHistory = std::move(kept);
}

void TZIRKMainForm::SaveToHistory(const TZIMessage& message, bool incoming)
{
    // 1. Normal and chat messages outside rooms only.
    if (message.MsgType != MessageNormal && message.MsgType != MessageChat)
        return;
    for (const QString& jid : {message.From, message.To}) {
        if (IsRoomOccupant(jid) || IsRoom(jid))
            return;
    }
    // 2.
    const QString contact = BareJid(incoming ? message.From : message.To);
    if (contact.isEmpty() || HistoryRoot().isEmpty())
        return;
    // Entries waiting for the key keep their order before this one.
    FlushPendingHistory();
    // 4.-7.
    const QDate day = (message.DateTime.isValid() ? message.DateTime : QDateTime::currentDateTime()).date();
    const QString xml = message.ToXml(false);
    QString entry = xml;
    if (Options().ReadBool("security/msgenc", false)) {
        const bool waiting = std::any_of(m_messages.PendingHistory.begin(), m_messages.PendingHistory.end(),
                                         [&](const THistoryPending& p) { return p.Root == HistoryRoot(); });
        entry = waiting ? QString() : EncryptedEntry(xml);
        if (entry.isEmpty()) {
            m_messages.PendingHistory.push_back({HistoryRoot(), contact, day, xml});
            return;
        }
    }
    if (WriteHistoryEntry(contact, day, entry))
        AddHistoryMessage(FindHistoryWindow(contact), message, day);
}

void TZIRKMainForm::UserHistoryItemClick()
{
    if (!m_contactView.MenuJid.isEmpty())
        OpenHistoryWindow(m_contactView.MenuJid);
}

void TZIRKMainForm::UserSearchMessagesItemClick()
{
    if (!m_contactView.MenuJid.isEmpty())
        SearchHistoryWindow(m_contactView.MenuJid);
}

void TZIRKMainForm::PlayEventSound(const QString& event)
{
    // 1.
    if (m_status.OwnStatus == StatusDnd && Options().ReadBool("sounds/disableindnd", false))
        return;
    // 2.
    const QByteArray key = "sounds/" + event.toUtf8();
    const QString file = Options().ReadValue(key, 0, QString());
    if (file.isEmpty())
        return;
    // 3. Asynchronous; a new sound replaces one still playing.
    if (Options().ReadBool(key + "/enabled", false))
        zirk::platform::PlaySound(file);
}
