#pragma once
// Who the message history shows, by which day files exist: the contacts
// written with in a range of days, and the roster contacts written with in
// none of the last days. No file is read; encrypted days count the same.
#include <QDate>
#include <QString>
#include <QStringList>

class TZIRoster;

// The ranges of the correspondents window: today, yesterday, today and the
// three days before, today and the seven days before.
enum TCorrespondentRange : int { RangeToday = 0, RangeYesterday = 1, RangeLast3Days = 2, RangeLastWeek = 3 };

// First and last day (both included) of a range seen from today.
void CorrespondentRangeDays(int range, const QDate& today, QDate& first, QDate& last);

// The bare JIDs with a day file from first to last, headlines left out;
// sorted with the locale, letter case ignored, each once. Missing day
// folders give nothing.
QStringList HistoryCorrespondents(const QDate& first, const QDate& last);

// The roster contacts that may be unused: items without a type whose JID
// has a user part (services are left out), as bare JIDs.
QStringList UnusedCandidates(const TZIRoster& roster);
// Those of candidates with no day file from today - days to today (days + 1
// folders); sorted and unique as above. Letter case is ignored.
QStringList UnusedContacts(const QStringList& candidates, int days, const QDate& today);
