#pragma once
// A recording host for the file-transfer plug-in. Two of them can be linked:
// what one side sends reaches the other side's plug-in with "from" set to
// the sender's JID, through the callback whose path fits, as a server would
// route it.
#include "plugins/zirki/zirki.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace cartwelltest {

inline QString Text(const ZWideString& w) { return QString::fromUtf16(w.Data(), w.Length()); }
inline ZWideString Wide(const QString& s)
{
    return ZWideString(reinterpret_cast<const char16_t*>(s.utf16()), std::int32_t(s.size()));
}

class TLinkedHost final : public IZIRK, public IZIRKHostExtras
{
public:
    explicit TLinkedHost(const QString& jid) : Jid(jid) {}

    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = nullptr;
        if (iid == IZIRK::IID || iid == IZUnknown::IID)
            *object = static_cast<IZIRK*>(this);
        else if (iid == IZIRKHostExtras::IID)
            *object = static_cast<IZIRKHostExtras*>(this);
        return *object ? ZIRK_S_OK : ZIRK_E_NOINTERFACE;
    }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }

    ZWideString GetClientVersion() override { return {}; }
    ZWideString GetOwnJid() override { return Wide(Jid); }
    void SendXml(const ZWideString& xml) override { Sent << Text(xml); }
    ZWideString GetContactProperty(const ZWideString&, const ZWideString&) override { return {}; }
    bool SetContactProperty(const ZWideString&, const ZWideString&, const ZWideString&) override { return false; }
    std::int32_t AddMenuItem(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                             IZIRKMenuItemPlugin* handler) override
    {
        MenuFlags = flags;
        MenuImage = imageIndex;
        MenuCaption = Text(caption);
        Menu = handler;
        return 0;
    }
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) override
    {
        Handler = handler;
        Callbacks[++FNextId] = Text(xpath);
        return FNextId;
    }
    void UnregisterCallback(std::int32_t id) override { Callbacks.remove(id); }
    std::int32_t AddNotifier(const ZWideString&, std::int32_t, IZIRKNotifierClickPlugin*) override { return -1; }
    void PostNotification(std::int32_t, const ZWideString&, bool) override {}
    ZWideString GetPluginsFolder() override { return {}; }
    ZWideString DisplayName(const ZWideString& jid, bool) override { return jid; }
    ZWideString NewRequestId() override { return Wide(QStringLiteral("req%1").arg(++FRequests)); }
    std::int32_t GetStatus() override { return Status; }
    ZWideString GetStatusMessage() override { return {}; }
    ZWideString GetLocalAddress() override { return Wide(LocalAddress); }
    ZWideString GetProxyHost() override { return {}; }
    ZWideString GetProxyPort() override { return {}; }
    ZWideString GetProxyUser() override { return {}; }
    ZWideString GetProxyPassword() override { return {}; }
    std::int32_t GetProxyType() override { return 0; }
    bool IsRoomOccupant(const ZWideString&) override { return false; }
    bool IsRoom(const ZWideString&) override { return false; }
    std::int32_t ContactKind(const ZWideString& jid) override
    {
        return Roster.contains(Text(jid).section(u'/', 0, 0)) ? 1 : 0;
    }
    // One group "Friends" with the roster, one "not_in_roster" with a stranger.
    std::int32_t GetRootNodeCount() override { return 2; }
    void GetRootNode(std::int32_t index, ZWideString& name, ZWideString& text) override
    {
        name = index == 0 ? ZWideString(u"Friends") : ZWideString(u"not_in_roster");
        text = name;
    }
    std::int32_t GetChildNodeCount(std::int32_t index) override
    {
        return index == 0 ? std::int32_t(Roster.size()) : index == 1 ? 1 : -1;
    }
    void GetChildNode(std::int32_t index, std::int32_t child, ZWideString& jid, ZWideString& text,
                      std::int32_t& status) override
    {
        jid = index == 0 ? Wide(Roster.value(child)) : ZWideString(u"tybalt@example.org");
        text = jid;
        status = 0;
    }
    void SuppressPopups() override {}
    void AllowPopups() override {}
    std::int32_t AddToolButton(std::int32_t, std::int32_t, const ZWideString&, IZIRKToolButtonPlugin*) override
    {
        return -1;
    }
    void SetMenuItemEnabled(std::int32_t, bool) override {}
    void SetToolButtonEnabled(std::int32_t, bool) override {}
    std::int32_t AddImage(const ZVariant&) override { return -1; }
    std::intptr_t GetAppHandle() override { return 0; }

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
            static const QRegularExpression idInPath(QStringLiteral("@id=\"([^\"]*)\""));
            const auto m = idInPath.match(path);
            if (m.hasMatch() && xml.contains(u"type=\"error\"") && xml.contains(u"code=\"406\"")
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
        stanza.replace(0, 3, QStringLiteral("<iq from=\"") + from + QStringLiteral("\" to=\"") + Jid + u'"');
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
    QStringList Roster;
    QStringList Sent;
    QStringList All;  // everything delivered so far
    QString LocalAddress = QStringLiteral("127.0.0.1");
    std::int32_t Status = 0;
    QMap<std::int32_t, QString> Callbacks;
    IZIRKCallbackPlugin* Handler = nullptr;
    IZIRKMenuItemPlugin* Menu = nullptr;
    IZIRKDragDropPlugin* Drop = nullptr;
    int MenuFlags = 0;
    int MenuImage = -1;
    int DropFlags = 0;
    QString MenuCaption;

private:
    std::int32_t FNextId = 0;
    int FRequests = 0;
};

} // namespace cartwelltest
