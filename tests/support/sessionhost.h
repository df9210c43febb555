#pragma once
// The host side of a bare session for a plug-in under test: its stanzas go
// out through the session, its own JID, request ids and local address come
// from it; everything else answers as a host with no window would. Tests
// override what their plug-in needs beyond that.

#include "core/zirs.h"
#include "plugins/zirki/zirki.h"

#include <QString>

namespace zirk::test {

class TBareSessionHost : public IZIRK
{
public:
    explicit TBareSessionHost(TZIRS& session) : S(session) {}
    virtual ~TBareSessionHost() = default;

    static ZWideString ToWide(const QString& s)
    {
        return ZWideString(reinterpret_cast<const char16_t*>(s.utf16()), std::int32_t(s.size()));
    }
    static QString FromWide(const ZWideString& w) { return QString::fromUtf16(w.Data(), w.Length()); }

    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = iid == IZIRK::IID || iid == IZUnknown::IID ? static_cast<IZIRK*>(this) : nullptr;
        return *object ? ZIRK_S_OK : ZIRK_E_NOINTERFACE;
    }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    ZWideString GetClientVersion() override { return {}; }
    ZWideString GetOwnJid() override { return ToWide(S.GetMyJid()); }
    void SendXml(const ZWideString& xml) override { S.SendText(FromWide(xml)); }
    ZWideString GetContactProperty(const ZWideString&, const ZWideString&) override { return {}; }
    bool SetContactProperty(const ZWideString&, const ZWideString&, const ZWideString&) override { return false; }
    std::int32_t AddMenuItem(std::int32_t, std::int32_t, const ZWideString&, IZIRKMenuItemPlugin*) override { return 0; }
    std::int32_t RegisterCallback(const ZWideString&, IZIRKCallbackPlugin*) override { return 1; }
    void UnregisterCallback(std::int32_t) override {}
    std::int32_t AddNotifier(const ZWideString&, std::int32_t, IZIRKNotifierClickPlugin*) override { return -1; }
    void PostNotification(std::int32_t, const ZWideString&, bool) override {}
    ZWideString GetPluginsFolder() override { return {}; }
    ZWideString DisplayName(const ZWideString& jid, bool) override { return jid; }
    ZWideString NewRequestId() override { return ToWide(S.NewRequestId()); }
    std::int32_t GetStatus() override { return 0; }
    ZWideString GetStatusMessage() override { return {}; }
    ZWideString GetLocalAddress() override { return ToWide(QString::fromLatin1(S.GetLocalAddress())); }
    ZWideString GetProxyHost() override { return {}; }
    ZWideString GetProxyPort() override { return {}; }
    ZWideString GetProxyUser() override { return {}; }
    ZWideString GetProxyPassword() override { return {}; }
    std::int32_t GetProxyType() override { return 0; }
    bool IsRoomOccupant(const ZWideString&) override { return false; }
    bool IsRoom(const ZWideString&) override { return false; }
    std::int32_t ContactKind(const ZWideString&) override { return 1; }
    std::int32_t GetRootNodeCount() override { return 0; }
    void GetRootNode(std::int32_t, ZWideString&, ZWideString&) override {}
    std::int32_t GetChildNodeCount(std::int32_t) override { return -1; }
    void GetChildNode(std::int32_t, std::int32_t, ZWideString&, ZWideString&, std::int32_t&) override {}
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

    TZIRS& S;
};

} // namespace zirk::test
