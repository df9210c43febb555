// The headline archive.
#include "core/headlinearchive.h"

#include "core/historykey.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "platform/storefile.h"

#include <QDateTime>

namespace {

QString Contact() { return QString::fromLatin1(HeadlinesContact); }

}  // namespace

QString HeadlineArchiveFile(const QDate& day) { return HistoryDayFile(Contact(), day); }

bool ArchiveHeadline(const TZIMessage& message)
{
    if (HistoryRoot().isEmpty())
        return false;
    const QDate day = (message.DateTime.isValid() ? message.DateTime : QDateTime::currentDateTime()).date();
    if (!zirk::platform::EnsurePrivateFolder(HistoryDayFolder(day)))
        return false;
    // Under the day file's lock (another instance of the account).
    return AppendHistoryEntry(Contact(), day, message.ToXml(false));
}

std::unique_ptr<TZIMessages> LoadHeadlines(const QDate& firstDay, const QDate& lastDay, THistoryProgress* progress)
{
    return HistoryMessages(LoadHistory(Contact(), firstDay, lastDay, progress));
}

void DeleteHeadlines(const QDate& lastDay, THistoryProgress* progress)
{
    DeleteHistory(Contact(), HistoryEarliestDay(), lastDay, progress);
}
