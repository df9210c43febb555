#pragma once
// A recording host for the file-transfer plug-in. Two of them can be linked:
// what one side sends reaches the other side's plug-in with "from" set to
// the sender's JID, through the callback whose path fits, as a server would
// route it.
#include "support/recordinghost.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace cartwelltest {

using zirk::test::Text;
using zirk::test::Wide;

class TLinkedHost final : public zirk::test::TRecordingHost, public IZIRKHostExtras
{
public:
    // One group "Friends" with the roster, one "not_in_roster" with a stranger.
    explicit TLinkedHost(const QString& jid) : Jid(jid)
    {
        LocalAddress = QStringLiteral("127.0.0.1");
        Groups = {{QStringLiteral("Friends"), {}},
                  {QStringLiteral("not_in_roster"), {QStringLiteral("tybalt@example.org")}}};
    }

    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        if (iid != IZIRKHostExtras::IID)
            return TRecordingHost::QueryInterface(iid, object);
        *object = static_cast<IZIRKHostExtras*>(this);
        return ZIRK_S_OK;
    }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }

    // The bare JIDs in the roster.
    QStringList& Roster() { return Groups[0].Jids; }

    ZWideString GetOwnJid() override { return Wide(Jid); }
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) override
    {
        Handler = handler;
        Callbacks[++FNextId] = Text(xpath);
        return FNextId;
    }
    void UnregisterCallback(std::int32_t id) override { Callbacks.remove(id); }
    ZWideString NewRequestId() override { return Wide(QStringLiteral("req%1").arg(++FRequests)); }
    std::int32_t GetStatus() override { return Status; }
    std::int32_t ContactKind(const ZWideString& jid) override
    {
        return Roster().contains(Text(jid).section(u'/', 0, 0)) ? 1 : 0;
    }

    std::int32_t RegisterDropHandler(IZIRKDragDropPlugin* handler, std::int32_t flags) override
    {
        Drop = handler;
        DropFlags = flags;
        return 1;
    }
    void UnregisterDropHandler(std::int32_t) override {}
    bool SendSms(const ZWideString&, const ZWideString&, bool, bool) override { return false; }

    // The callback a stanza from outside reaches, or -1.
    std::int32_t Route(const QString& xml) const
    {
        for (auto it = Callbacks.begin(); it != Callbacks.end(); ++it) {
            const QString& path = it.value();
            if (path.contains(u"zirk:iq:ibb") && xml.contains(u"xmlns=\"zirk:iq:ibb\""))
                return it.key();
            if (path.contains(u"jabber:iq:oob") && xml.contains(u"jabber:iq:oob") && xml.startsWith(u"<iq type=\"set\""))
                return it.key();
            if (path.startsWith(u"/presence[@type=\"unavailable\"]") && xml.startsWith(u"<presence")
                && xml.contains(u"type=\"unavailable\""))
                return it.key();
            static const QRegularExpression idInPath(QStringLiteral("@id=\"([^\"]*)\""));
            const auto m = idInPath.match(path);
            if (m.hasMatch() && xml.contains(u"type=\"error\"") && xml.contains(u"<error ")
                && xml.contains(QStringLiteral("id=\"%1\"").arg(m.captured(1))))
                return it.key();
        }
        return -1;
    }
    // Hands one stanza to this side's plug-in as coming from `from`.
    bool Receive(const QString& from, const QString& xml)
    {
        QString stanza = xml;
        stanza.replace(QRegularExpression(QStringLiteral(" to=\"[^\"]*\"")), QString());
        const qsizetype nameEnd = stanza.indexOf(QRegularExpression(QStringLiteral("[ />]")));
        stanza.replace(0, nameEnd,
                       stanza.left(nameEnd) + QStringLiteral(" from=\"") + from + QStringLiteral("\" to=\"") + Jid + u'"');
        const std::int32_t id = Route(xml);
        if (id < 0 || !Handler)
            return false;
        return Handler->Callback(id, Wide(stanza));
    }
    // Delivers what this side sent to the other; the number delivered.
    int DeliverTo(TLinkedHost& other)
    {
        const QStringList out = Sent;
        Sent.clear();
        All << out;
        for (const QString& xml : out)
            other.Receive(Jid, xml);
        return int(out.size());
    }

    QString Jid;
    QStringList All;  // everything delivered so far
    std::int32_t Status = 0;
    QMap<std::int32_t, QString> Callbacks;
    IZIRKCallbackPlugin* Handler = nullptr;
    IZIRKDragDropPlugin* Drop = nullptr;
    int DropFlags = 0;

private:
    std::int32_t FNextId = 0;
    int FRequests = 0;
};

} // namespace cartwelltest
