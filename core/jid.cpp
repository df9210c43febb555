#include "core/jid.h"

#include "core/utf16units.h"
#include "core/ziutil.h"

namespace {

// Position of the "@" that ends the user part: only one before the first
// "/" counts, since a resource may itself hold an "@".
qsizetype UserEnd(const QString& jid, qsizetype slash)
{
    const qsizetype at = jid.indexOf(u'@');
    if (at < 0 || (slash >= 0 && at > slash))
        return -1;
    return at;
}

} // namespace

TJidParts SplitJid(const QString& jid)
{
    TJidParts parts;
    SplitJid(jid, parts.User, parts.Host, parts.Resource);
    return parts;
}

void SplitJid(const QString& jid, QString& user, QString& host, QString& resource)
{
    const qsizetype slash = jid.indexOf(u'/');
    const qsizetype at = UserEnd(jid, slash);
    const qsizetype hostEnd = slash < 0 ? jid.size() : slash;
    user = at < 0 ? QString() : jid.left(at);
    host = jid.mid(at + 1, hostEnd - at - 1);
    resource = slash < 0 ? QString() : jid.mid(slash + 1);
}

QString BareJid(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    return slash < 0 ? jid : jid.left(slash);
}

QString JidUser(const QString& jid)
{
    const qsizetype at = UserEnd(jid, jid.indexOf(u'/'));
    return at < 0 ? QString() : jid.left(at);
}

bool JidHasUser(const QString& jid)
{
    return UserEnd(jid, jid.indexOf(u'/')) > 0;
}

QString JidHost(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    const qsizetype at = UserEnd(jid, slash);
    const qsizetype hostEnd = slash < 0 ? jid.size() : slash;
    return jid.mid(at + 1, hostEnd - at - 1);
}

QStringView JidHostView(const QString& jid)
{
    // Asked for every contact of a list: the JID's units are read once at
    // most, four at a time, the "@" looked for before the first "/" only.
    const char16_t* p = QStringView(jid).utf16();
    const qsizetype hostEnd = zirk::utf16::FindUnit(p, 0, jid.size(), u'/');
    qsizetype at = zirk::utf16::FindUnit(p, 0, hostEnd, u'@');
    if (at == hostEnd)
        at = -1;
    return QStringView(jid).mid(at + 1, hostEnd - at - 1);
}

QString JidResource(const QString& jid)
{
    const qsizetype slash = jid.indexOf(u'/');
    return slash < 0 ? QString() : jid.mid(slash + 1);
}

bool SameBareJid(const QString& a, const QString& b)
{
    const qsizetype sa = a.indexOf(u'/');
    const qsizetype sb = b.indexOf(u'/');
    return WideSameText(sa < 0 ? QStringView(a) : QStringView(a).left(sa),
                        sb < 0 ? QStringView(b) : QStringView(b).left(sb));
}

QString LastDomainLabel(const QString& host)
{
    const qsizetype dot = host.lastIndexOf(u'.');
    return dot < 0 ? host : host.mid(dot + 1);
}
