#pragma once
// Lists of "JID=value" entries (waiting requests, contact hot keys, avatar
// hashes). The user part of a JID may hold "=", its host never does, and
// the value is free text: an entry is split at the first "=" after the
// host.

#include <QString>

// Index of the "=" between JID and value; -1 when there is none.
qsizetype JidEntrySeparator(const QString& entry);
// The JID of an entry; the whole entry when it has no "=".
QString JidEntryJid(const QString& entry);
// The value of an entry; empty when it has no "=".
QString JidEntryValue(const QString& entry);
// Whether the entry belongs to jid (same text, any case).
bool JidEntryIs(const QString& entry, const QString& jid);
