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

// Under the day file's lock (another instance of the account), in a day
// folder only the user may read.
bool AppendHeadline(const QString& root, const QDate& day, const QString& entry)
{
    return zirk::platform::EnsurePrivateFolder(root + u'/' + HistoryDayFolderName(day))
           && AppendHistoryEntryAt(root, Contact(), day, entry);
}

}  // namespace

QString HeadlineArchiveFile(const QDate& day) { return HistoryDayFile(Contact(), day); }

bool ArchiveHeadline(const TZIMessage& message)
{
    const QString root = HistoryRoot();
    return !root.isEmpty() && AppendHeadline(root, HeadlineDay(message), message.ToXml(false));
}

void ArchiveHeadlineLater(const TZIMessage& message)
{
    const QString root = HistoryRoot();
    if (root.isEmpty())
        return;
    TStoreWriter::Post(
        [root, day = HeadlineDay(message), entry = message.ToXml(false)] {
            return AppendHeadline(root, day, entry) ? 0 : EIO;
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
