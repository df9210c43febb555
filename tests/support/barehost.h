#pragma once
// A plug-in host with nothing behind it: no session, no window, no contacts.
// Every call answers as such a host would; tests derive from it and
// override what their plug-in needs.

#include "plugins/zirki/zirki.h"

#include <QString>

#include <cstdint>

namespace zirk::test {

inline QString Text(const ZWideString& w) { return QString::fromUtf16(w.Data(), w.Length()); }
inline ZWideString Wide(const QString& s)
{
    return ZWideString(reinterpret_cast<const char16_t*>(s.utf16()), std::int32_t(s.size()));
}

class TBareHost : public IZIRK
{
public:
    virtual ~TBareHost() = default;

    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = iid == IZIRK::IID || iid == IZUnknown::IID ? static_cast<IZIRK*>(this) : nullptr;
        return *object ? ZIRK_S_OK : ZIRK_E_NOINTERFACE;
    }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    ZWideString GetClientVersion() override { return {}; }
    ZWideString GetOwnJid() override { return {}; }
    void SendXml(const ZWideString&) override {}
    ZWideString GetContactProperty(const ZWideString&, const ZWideString&) override { return {}; }
    bool SetContactProperty(const ZWideString&, const ZWideString&, const ZWideString&) override { return false; }
    std::int32_t AddMenuItem(std::int32_t, std::int32_t, const ZWideString&, IZIRKMenuItemPlugin*) override { return 0; }
    std::int32_t RegisterCallback(const ZWideString&, IZIRKCallbackPlugin*) override { return 1; }
    void UnregisterCallback(std::int32_t) override {}
    std::int32_t AddNotifier(const ZWideString&, std::int32_t, IZIRKNotifierClickPlugin*) override { return -1; }
    void PostNotification(std::int32_t, const ZWideString&, bool) override {}
    ZWideString GetPluginsFolder() override { return {}; }
    ZWideString DisplayName(const ZWideString& jid, bool) override { return jid; }
    ZWideString NewRequestId() override { return {}; }
    std::int32_t GetStatus() override { return 0; }
    ZWideString GetStatusMessage() override { return {}; }
    ZWideString GetLocalAddress() override { return {}; }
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
};

} // namespace zirk::test
