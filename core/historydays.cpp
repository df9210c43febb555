/*
 * Loads a contact's readable messages grouped by day, and deletes one by rewriting its day file.
 * Loading leaves parsing to ReadHistoryDay, while deletion parses the file itself because it needs
 * the stored entries beside their decrypted copies. A message's position in its day and its
 * HistoryMessageKey text link the two. Both need the history root set first, and encrypted entries
 * count only while the history key is ready.
 */
#include "core/historydays.h"

#include "core/historykey.h"
#include "core/xmltag.h"
#include "core/zimessage.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <memory>

namespace {

// Whether a stored entry is a message the key can read (as ReadHistoryDay
// decides); the entry itself is left as stored.
bool Readable(const TXMLTag& entry, std::unique_ptr<TXMLTag>& message)
{
    message = std::make_unique<TXMLTag>();
    // DecryptHistoryEntry overwrites the tag it is given, so it gets a copy.
    message->CopyFrom(entry);
    if (entry.Name() == "message")
        return true;
    if (entry.Name() == "encrypted")
        return DecryptHistoryEntry(*message);
    return false;
}

} // namespace

THistoryDays LoadHistoryDays(const QString& jid, QDate firstDay, const QDate& lastDay,
                             THistoryProgress* progress)
{
    THistoryDays days;
    firstDay = HistoryFirstDay(firstDay);
    if (!lastDay.isValid() || firstDay > lastDay || HistoryRoot().isEmpty())
        return days;
    WalkHistoryDayFiles(jid, firstDay, lastDay, progress, [&](const QString& path) {
        const QString folder = QFileInfo(path).dir().dirName();
        const QDate day = QDate::fromString(folder, QStringLiteral("dd.MM.yyyy"));
        // Deletion rebuilds the path from the date alone, so a folder name the date does not
        // reproduce exactly is skipped.
        if (!day.isValid() || HistoryDayFolderName(day) != folder)
            return;
        THistoryEntries messages = ReadHistoryDay(path);
        if (!messages.empty())
            days.push_back({day, std::move(messages)});
    });
    return days;
}

QString HistoryMessageKey(const TXMLTag& message)
{
    return TZIMessage::CreateFromTag(message, false)->ToXml(false);
}

bool DeleteHistoryMessage(const QString& jid, const QDate& day, int ordinal, const QString& key)
{
    if (HistoryRoot().isEmpty() || !day.isValid())
        return false;
    const QString path = HistoryDayFile(jid, day);
    // Appenders wait meanwhile.
    const THistoryDayLock lock(path, false);
    if (!lock.Locked())
        return false;
    QByteArray bytes;
    if (!ReadHistoryDayFile(path, bytes))
        return false;
    const THistoryEntries entries = HistoryElements(HistoryDayBody(bytes));

    // The readable messages, by their place among the entries.
    std::vector<size_t> readable;
    // keys[k] belongs to entries[readable[k]]: with a message, an unreadable entry and a message,
    // readable is {0, 2}, and ordinal 1 means entries[2].
    std::vector<QString> keys;
    for (size_t i = 0; i < entries.size(); ++i) {
        std::unique_ptr<TXMLTag> message;
        if (Readable(*entries[i], message)) {
            readable.push_back(i);
            keys.push_back(HistoryMessageKey(*message));
        }
    }
    // The file must read here as the store reads it, or a rewrite could
    // lose what the store would still show.
    if (readable.size() != ReadHistoryDay(path).size())
        return false;

    int chosen = -1;
    // Identical messages share a key, so the position decides first; the search by key covers
    // positions that have shifted since loading.
    if (ordinal >= 0 && size_t(ordinal) < keys.size() && keys[size_t(ordinal)] == key) {
        chosen = ordinal;
    } else {
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == key) {
                chosen = int(k);
                break;
            }
        }
    }
    if (chosen < 0)
        return false;

    QStringList kept;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i != readable[size_t(chosen)])
            kept << entries[i]->ToXml();
    }
    // kept is empty when the file's only entry was removed.
    return RewriteHistoryDay(jid, day, kept);
}
