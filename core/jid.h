#pragma once
// JIDs: splitting and comparing. A JID is "user@host/resource"; user and
// resource are optional. Nothing here validates or normalises a JID.

#include <QString>

struct TJidParts
{
    QString User;
    QString Host;
    QString Resource;
};

// User: before the "@" of the bare part (empty without one); Resource:
// after the first "/"; Host: between them.
TJidParts SplitJid(const QString& jid);
void SplitJid(const QString& jid, QString& user, QString& host, QString& resource);

// The text before the first "/", or the whole JID.
QString BareJid(const QString& jid);
// The text before the "@" of the bare part, empty when there is none.
QString JidUser(const QString& jid);
// JidUser is not empty; builds no string.
bool JidHasUser(const QString& jid);
// The bare part after its "@", or the whole bare part without one.
QString JidHost(const QString& jid);
// The same without a copy: valid while jid is.
QStringView JidHostView(const QString& jid);
// What the host view of a JID (JidHostView(jid)) tells of the rest, with no
// second search: whether the JID has a user part (JidHasUser) and where its
// first "/" is (-1: none).
inline bool JidViewHasUser(const QString& jid, QStringView host)
{
    return !jid.isEmpty() && host.utf16() - QStringView(jid).utf16() >= 2;
}
inline qsizetype JidViewSlash(const QString& jid, QStringView host)
{
    if (jid.isEmpty())
        return -1;
    const qsizetype end = (host.utf16() - QStringView(jid).utf16()) + host.size();
    return end < jid.size() ? end : -1;
}
// The text after the first "/", empty when there is none.
QString JidResource(const QString& jid);
// Whether that text is there, with the first "/" known (-1: none).
inline bool JidHasResourceAt(const QString& jid, qsizetype slash)
{
    return slash >= 0 && slash + 1 < jid.size();
}
// Bare JIDs equal, ignoring case.
bool SameBareJid(const QString& a, const QString& b);
// The text after the last ".", or the whole text.
QString LastDomainLabel(const QString& host);
