// Correspondents and unused contacts from the history's day files.
#include "core/historycontacts.h"

#include "core/headlinearchive.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/storewriter.h"
#include "core/ziroster.h"

#include <QCollator>
#include <QDir>

#include <algorithm>

namespace {

// The JIDs of the day files of one day folder (none when it is missing).
QStringList DayFileJids(const QDate& day)
{
    QStringList jids;
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    const QDir folder(HistoryDayFolder(day));
    if (HistoryRoot().isEmpty() || !folder.exists())
        return jids;
    const QStringList files =
        folder.entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
    for (const QString& file : files) {
        if (file.compare(HistoryFileName(QLatin1String(HeadlinesContact)), Qt::CaseInsensitive) == 0)
            continue;
        const QString jid = HistoryFileJid(file);
        if (!jid.isEmpty())
            jids << jid;
    }
    return jids;
}

// The days from first to last that have a folder, walked in order. Only
// the folders that exist are looked at, so a long range costs nothing.
QList<QDate> DayFolders(const QDate& first, const QDate& last)
{
    QList<QDate> days;
    for (const QByteArray& name : ListHistoryDays()) {
        const QDate day = QDate::fromString(QString::fromLatin1(name), QStringLiteral("dd.MM.yyyy"));
        if (day.isValid() && day >= first && day <= last && HistoryDayFolderName(day) == QLatin1String(name))
            days << day;
    }
    std::sort(days.begin(), days.end());
    return days;
}

// Sorted with the locale, letter case ignored; JIDs differing only in case
// once.
QStringList SortedUnique(QStringList jids)
{
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(jids.begin(), jids.end(), [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    QStringList out;
    for (const QString& jid : jids) {
        if (out.isEmpty() || out.last().compare(jid, Qt::CaseInsensitive) != 0)
            out << jid;
    }
    return out;
}

}  // namespace

void CorrespondentRangeDays(int range, const QDate& today, QDate& first, QDate& last)
{
    last = today;
    switch (range) {
    case RangeYesterday:
        first = last = today.addDays(-1);
        break;
    case RangeLast3Days:
        first = today.addDays(-3);
        break;
    case RangeLastWeek:
        first = today.addDays(-7);
        break;
    default:
        first = today;
        break;
    }
}

QStringList HistoryCorrespondents(const QDate& first, const QDate& last)
{
    QStringList jids;
    for (const QDate& day : DayFolders(first, last))
        jids << DayFileJids(day);
    return SortedUnique(jids);
}

QStringList UnusedCandidates(const TZIRoster& roster)
{
    QStringList jids;
    for (int i = 0; i < roster.Count(); ++i) {
        const TZIRosterItem* item = roster.GetItem(i);
        if (!item || !item->ItemType.isEmpty())
            continue;
        const QString bare = BareJid(item->Jid);
        if (!JidUser(bare).isEmpty())
            jids << bare;
    }
    return jids;
}

QStringList UnusedContacts(const QStringList& candidates, int days, const QDate& today)
{
    QStringList left = SortedUnique(candidates);
    const QDate first = today.addDays(-qMax(qint64(days), qint64(0)));
    for (const QDate& day : DayFolders(first.isValid() ? first : HistoryEarliestDay(), today)) {
        for (const QString& used : DayFileJids(day))
            left.removeIf([&](const QString& jid) { return jid.compare(used, Qt::CaseInsensitive) == 0; });
    }
    return left;
}
