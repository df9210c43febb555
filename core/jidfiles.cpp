#include "core/jidfiles.h"

#include "core/jid.h"
#include "core/zirkoptions.h"

QString JidFileName(const QString& jid)
{
    QString name = BareJid(jid).toLower();
    for (QChar& c : name) {
        if (c == u'/' || c == u'\\' || c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u'_';
    }
    for (QChar& c : name) {
        if (c != u'.')
            break;
        c = u'_';
    }
    if (name.isEmpty())
        name = QStringLiteral("_");
    return name;
}

QString AccountFolder(const QString& ownJid)
{
    return HomeDir + QStringLiteral("/Spool/") + JidFileName(ownJid);
}
