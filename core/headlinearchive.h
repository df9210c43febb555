#pragma once
// The headline archive: headlines are kept per day in the history's day
// folders, in the file of the pseudo-contact "headlines" (headlines.xml),
// and read back through the history store.
//
// Appending never shortens the archive: a damaged file is set aside by the
// history store and a new one holds what could be read and the new entry.
#include "core/history.h"

#include <QDate>

#include <memory>

class TZIMessage;
class TZIMessages;

inline constexpr auto HeadlinesContact = "headlines";

// The archive file of a day.
QString HeadlineArchiveFile(const QDate& day);
// Appends the headline to the archive of the day of its date-time (today
// without one); false when it could not be written.
bool ArchiveHeadline(const TZIMessage& message);
// The same on the store writer's thread, after what it was given before:
// the window does not wait for the disk. Every read of the archive waits
// for the writer, so it finds the headline there.
void ArchiveHeadlineLater(const TZIMessage& message);
// The archived headlines from firstDay to lastDay, oldest first.
std::unique_ptr<TZIMessages> LoadHeadlines(const QDate& firstDay, const QDate& lastDay,
                                           THistoryProgress* progress = nullptr);
// Deletes the archive files of every day up to lastDay.
void DeleteHeadlines(const QDate& lastDay, THistoryProgress* progress = nullptr);
