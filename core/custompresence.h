#pragma once
// Custom presences: the stored own-presence choices of the account option
// "CP". An entry holds four fields joined with ":" (ID, show, status text,
// hot key); the entries are joined with ";". A field that holds ":", ";"
// or "%" has them written as "%3A", "%3B" and "%25", so any text reads
// back as it was written. Entries of older files have none of these codes
// and read as they stand.
#include <QString>
#include <QStringList>

struct TCustomPresence
{
    QString Id;
    // 0 to 4; 0 when the stored field is not a number.
    int Show = 0;
    // Whether the stored show field was a number.
    bool ShowValid = false;
    QString Status;
    // Shortcut text ("Ctrl+Alt+L"); empty for none.
    QString HotKey;
};

// One field as it is stored, and back. Unescaping turns only the three
// codes back (letter case of the hex digits ignored); any other "%" stays.
QString EscapeCustomPresenceField(const QString& text);
QString UnescapeCustomPresenceField(const QString& text);

// Takes an entry apart from the left: the ID before the first ":", the
// show before the next one, then the status text before the next ":" and
// the hot key after it (without a further ":" the rest is the status and
// there is no hot key). An entry without ":" gives an empty ID and status.
TCustomPresence ParseCustomPresence(const QString& entry);
// The entry of a custom presence (the show as a decimal number).
QString FormatCustomPresence(const TCustomPresence& presence);
