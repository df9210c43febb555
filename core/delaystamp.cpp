#include "core/delaystamp.h"

#include "core/stamps.h"
#include "core/xmltag.h"



QDateTime LegacyDelayToLocal(const QString& stamp)
{
    const QDateTime read = ParseStamp(stamp, QDateTime());
    if (!read.isValid())
        return QDateTime();
    return QDateTime(read.date(), read.time(), Qt::UTC).toLocalTime();
}

QDateTime XmppDelayToLocal(const QString& stamp)
{
    QDateTime read = QDateTime::fromString(stamp.trimmed(), Qt::ISODateWithMs);
    if (!read.isValid())
        return QDateTime();
    // A stamp without a zone is UTC.
    if (read.timeSpec() == Qt::LocalTime)
        read = QDateTime(read.date(), read.time(), Qt::UTC);
    return read.toLocalTime();
}

bool ReadDelayElement(const TXMLTag& element, QDateTime& stamp)
{
    QDateTime local;
    if (element.Name() == "x" && element.GetAttribute("xmlns") == u"jabber:x:delay")
        local = LegacyDelayToLocal(element.GetAttribute("stamp"));
    else if (element.Name() == "delay" && element.GetAttribute("xmlns") == u"urn:xmpp:delay")
        local = XmppDelayToLocal(element.GetAttribute("stamp"));
    else
        return false;
    stamp = local.isValid() ? local : QDateTime::currentDateTime();
    return true;
}
