// The headline archive.
#include "core/headlinearchive.h"

#include "core/historykey.h"
#include "core/storewriter.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "platform/storefile.h"

#include <QDateTime>

#include <cerrno>

namespace {

QString Contact() { return QString::fromLatin1(HeadlinesContact); }

QDate HeadlineDay(const TZIMessage& message)
{
    return (message.DateTime.isValid() ? message.DateTime : QDateTime::currentDateTime()).date();
}

}  // namespace

QString HeadlineArchiveFile(const QDate& day) { return HistoryDayFile(Contact(), day); }

bool ArchiveHeadline(const TZIMessage& message)
{
    if (HistoryRoot().isEmpty())
        return false;
    const QDate day = HeadlineDay(message);
    if (!zirk::platform::EnsurePrivateFolder(HistoryDayFolder(day)))
        return false;
    // Under the day file's lock (another instance of the account).
    return AppendHistoryEntry(Contact(), day, message.ToXml(false));
}

void ArchiveHeadlineLater(const TZIMessage& message)
{
    const QString root = HistoryRoot();
    if (root.isEmpty())
        return;
    TStoreWriter::Post(
        [root, day = HeadlineDay(message), entry = message.ToXml(false)] {
            if (!zirk::platform::EnsurePrivateFolder(root + u'/' + HistoryDayFolderName(day)))
                return EIO;
            return AppendHistoryEntryAt(root, Contact(), day, entry) ? 0 : EIO;
        },
        {});
}

std::unique_ptr<TZIMessages> LoadHeadlines(const QDate& firstDay, const QDate& lastDay, THistoryProgress* progress)
{
    return HistoryMessages(LoadHistory(Contact(), firstDay, lastDay, progress));
}

void DeleteHeadlines(const QDate& lastDay, THistoryProgress* progress)
{
    DeleteHistory(Contact(), HistoryEarliestDay(), lastDay, progress);
}
