#pragma once
// The protocol's time stamps and durations.

#include <QAnyStringView>
#include <QByteArray>
#include <QDateTime>

// "yyyymmddThh:nn:ss" of the value as given (no zone conversion).
QByteArray FormatStamp(const QDateTime& stamp);
// Reads "yyyymmddThh:nn:ss" (characters beyond the 17th are ignored) as
// local time; anything unreadable gives the fallback (by default the
// current local time).
QDateTime ParseStamp(QAnyStringView text);
QDateTime ParseStamp(QAnyStringView text, const QDateTime& fallback);
// "1 day(s), 1 h 01 m 01 s"; "less than a second" for 0 or less.
QByteArray FormatDuration(qint64 seconds);
