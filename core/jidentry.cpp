#include "core/jidentry.h"

namespace {

// Characters a JID's user part never holds (besides "@").
bool UserPartChar(QChar c)
{
    if (c.isSpace() || c.unicode() < 0x20)
        return false;
    switch (c.unicode()) {
    case '"':
    case '&':
    case '\'':
    case '/':
    case ':':
    case '<':
    case '>':
        return false;
    default:
        return true;
    }
}

}  // namespace

qsizetype JidEntrySeparator(const QString& entry)
{
    // The text before the first "@" is a user part when it can be one;
    // the host follows the "@" then. Otherwise the JID is a bare host (or
    // the "@" belongs to the value).
    const qsizetype at = entry.indexOf(u'@');
    qsizetype from = 0;
    if (at > 0) {
        bool user = true;
        for (qsizetype i = 0; i < at && user; ++i)
            user = UserPartChar(entry.at(i));
        if (user)
            from = at + 1;
    }
    return entry.indexOf(u'=', from);
}

QString JidEntryJid(const QString& entry)
{
    const qsizetype eq = JidEntrySeparator(entry);
    return eq < 0 ? entry : entry.left(eq);
}

QString JidEntryValue(const QString& entry)
{
    const qsizetype eq = JidEntrySeparator(entry);
    return eq < 0 ? QString() : entry.mid(eq + 1);
}

bool JidEntryIs(const QString& entry, const QString& jid)
{
    return JidEntryJid(entry).compare(jid, Qt::CaseInsensitive) == 0;
}
