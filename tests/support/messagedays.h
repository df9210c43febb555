#pragma once
// What the message tests share, whichever object the messages are handed
// to: stanzas from text, the program's preferences, and today's history
// day file of a contact.
#include "core/history.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"

#include <QDate>
#include <QFile>

#include <memory>

class TMessageDays
{
public:
    static void SetPref(const QByteArray& path, const QString& value)
    {
        ZIRKOptions->Preferences->WriteValue(path, 0, value);
    }

    static std::unique_ptr<TXMLTag> Stanza(const QString& xml) { return ParseXmlString(xml.toUtf8()); }

    QString DayFile(const QString& jid) const { return HistoryDayFile(jid, Today); }
    QByteArray DayBytes(const QString& jid) const
    {
        QFile f(DayFile(jid));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The day file's messages (plain ones and those the key decrypts).
    THistoryEntries DayEntries(const QString& jid) const { return ReadHistoryDay(DayFile(jid)); }

    QDate Today;
};
