#pragma once
// A contact's history as the history window edits it: messages loaded day
// by day, each day knowing the day file it came from, and the removal of
// one stored message from its day file. Every other entry of that file is
// kept in the form it is stored in: encrypted entries stay encrypted, and
// entries the key cannot read are kept too.
// Everything here runs on the GUI thread.

#include "core/history.h"

#include <QDate>
#include <QString>

#include <vector>

class TXMLTag;

struct THistoryDay
{
    QDate Day;
    // Readable messages of the day file, in file order.
    THistoryEntries Messages;
};
using THistoryDays = std::vector<THistoryDay>;

// The contact's stored messages from firstDay to lastDay (an invalid or
// earlier first day means HistoryEarliestDay()), one entry per day file
// that holds a readable message, oldest day first.
THistoryDays LoadHistoryDays(const QString& jid, QDate firstDay, const QDate& lastDay,
                             THistoryProgress* progress = nullptr);

// The text by which a loaded message is recognised in its day file: its
// stored form as the writer makes it.
QString HistoryMessageKey(const TXMLTag& message);

// Removes one message from the contact's day file: the readable message
// at position ordinal (counting the messages ReadHistoryDay returns) when
// its key is key, otherwise the first readable one with that key. The file
// is rewritten under the writer's lock with every other entry as stored.
// False, leaving the file alone, when no such message is there or the file
// cannot be read or written as a whole.
bool DeleteHistoryMessage(const QString& jid, const QDate& day, int ordinal, const QString& key);
