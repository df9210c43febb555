#include "core/xmpplink.h"

#include <QByteArray>
#include <QStringList>

namespace {

QString Decoded(const QString& text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

bool Fits(const QString& part) { return part.toUtf8().size() <= 1023; }

bool WellFormedDomain(const QString& domain)
{
    if (domain.isEmpty() || !Fits(domain))
        return false;
    for (const QString& label : domain.split(u'.')) {
        if (label.isEmpty())
            return false;
        for (const QChar c : label) {
            if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
                return false;
        }
    }
    return true;
}

}  // namespace

bool WellFormedLinkJid(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    const QString bare = slash < 0 ? jid : jid.left(slash);
    const qsizetype at = bare.indexOf(u'@');
    if (at >= 0) {
        const QString user = bare.left(at);
        if (user.isEmpty() || !Fits(user))
            return false;
        for (const QChar c : user) {
            if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format
                || QStringView(u"\"&'/:<>@").contains(c))
                return false;
        }
    }
    if (!WellFormedDomain(bare.mid(at + 1)))
        return false;
    if (slash < 0)
        return true;
    const QString resource = jid.mid(slash + 1);
    if (resource.isEmpty() || !Fits(resource))
        return false;
    for (const QChar c : resource) {
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

TXmppLink ParseXmppLink(const QString& text)
{
    TXmppLink link;
    QString rest = text.left(MaxXmppLinkLength).trimmed();
    if (rest.startsWith(QLatin1String("xmpp:"), Qt::CaseInsensitive))
        rest.remove(0, 5);
    if (rest.startsWith(QLatin1String("//")))
        rest.remove(0, 2);
    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype mark = rest.indexOf(u'?');
    const QString path = mark < 0 ? rest : rest.left(mark);
    link.Jid = Decoded(path);
    if (link.Jid.endsWith(u'/'))
        link.Jid.chop(1);
    if (mark < 0)
        return link;
    // query type, then ";key=value" pairs
    const QStringList parts = rest.mid(mark + 1).split(u';');
    const QString type = parts.value(0).toLower();
    if (type == u"join")
        link.Action = TXmppLinkAction::Join;
    else if (type == u"message")
        link.Action = TXmppLinkAction::Message;
    else if (!type.isEmpty())
        link.Action = TXmppLinkAction::Other;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype eq = parts[i].indexOf(u'=');
        if (eq <= 0)
            continue;
        const QString key = parts[i].left(eq).toLower();
        const QString value = Decoded(parts[i].mid(eq + 1));
        if (key == u"password" && link.Action == TXmppLinkAction::Join)
            link.Password = value;
        else if (key == u"body" && link.Action == TXmppLinkAction::Message)
            link.Body = value;
    }
    return link;
}
