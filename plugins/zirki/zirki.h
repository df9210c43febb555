#pragma once
// The contract between the program and its plug-in libraries. The program
// and every plug-in include this header and nothing else of each other.
//
// Every interface derives from IZUnknown (query interface, add reference,
// release) and is named by a GUID; the methods follow in the order given,
// which is the layout of the interface. Strings are ZWideString (UTF-16),
// stanzas their XML text, integers 32-bit, Booleans bool. Calls in both
// directions happen on the GUI thread. No exception may leave a method:
// each side catches what its own code throws.
//
// A plug-in library exports
//   extern "C" void ZIRKPlugin(IZIRKPlugin** plugin)
// which fills *plugin with its main interface (one reference, which the
// program releases before it unloads the library), or with null. The
// program exports ZIRKMainModule(IZIRK** host) of the same form.

#include "plugins/zirki/zirkwide.h"

#include <cstdint>

struct ZGUID
{
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};

    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
    static constexpr ZGUID Parse(const char (&text)[39])
    {
        ZGUID g;
        int pos = 1;
        auto hex = [&](int digits) {
            std::uint32_t value = 0;
            for (int i = 0; i < digits; ++i) {
                char c = text[pos++];
                if (c == '-')
                    c = text[pos++];
                const int d = c >= '0' && c <= '9' ? c - '0'
                            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                            : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
                if (d < 0)
                    throw "bad GUID";
                value = value * 16 + std::uint32_t(d);
            }
            return value;
        };
        g.Data1 = hex(8);
        g.Data2 = std::uint16_t(hex(4));
        g.Data3 = std::uint16_t(hex(4));
        for (auto& b : g.Data4)
            b = std::uint8_t(hex(2));
        return g;
    }
    friend constexpr bool operator==(const ZGUID& a, const ZGUID& b)
    {
        if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
            return false;
        for (int i = 0; i < 8; ++i)
            if (a.Data4[i] != b.Data4[i])
                return false;
        return true;
    }
};

// Results of QueryInterface.
inline constexpr std::int32_t ZIRK_S_OK = 0;
inline constexpr std::int32_t ZIRK_E_NOINTERFACE = std::int32_t(0x80004002u);
inline constexpr std::int32_t ZIRK_E_POINTER = std::int32_t(0x80004003u);

// The base interface.
class IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{00000000-0000-0000-C000-000000000046}");
    // On success *object holds the interface with one reference added.
    virtual std::int32_t QueryInterface(const ZGUID& iid, void** object) = 0;
    virtual std::int32_t AddRef() = 0;
    virtual std::int32_t Release() = 0;

protected:
    ~IZUnknown() = default;
};

// A picture handed to the host: Null (no picture) or a one-dimensional
// array of bytes; anything else is refused.
struct ZVariant
{
    enum : std::int32_t { Null = 1, ByteArray = 0x2011 };
    std::int32_t Type = Null;
    const std::uint8_t* Bytes = nullptr;
    std::int32_t Count = 0;
};

class IZIRKMenuItemPlugin;
class IZIRKCallbackPlugin;
class IZIRKNotifierClickPlugin;
class IZIRKToolButtonPlugin;
class IZIRKDragDropPlugin;

// ---- the host --------------------------------------------------------------

class IZIRK : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{1C82EE77-A5B4-4D10-905B-DB4E2ED4687B}");
    virtual ZWideString GetClientVersion() = 0;
    virtual ZWideString GetOwnJid() = 0;
    virtual void SendXml(const ZWideString& xml) = 0;
    virtual ZWideString GetContactProperty(const ZWideString& jid, const ZWideString& name) = 0;
    virtual bool SetContactProperty(const ZWideString& jid, const ZWideString& name, const ZWideString& value) = 0;
    // Flags: 1 contact menu, 2 main menu, $10 shown while not signed in,
    // $20 while signed in, $40 (with $20) only for contacts with a presence,
    // $80 occupant menu of room windows.
    virtual std::int32_t AddMenuItem(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                                     IZIRKMenuItemPlugin* handler) = 0;
    virtual std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) = 0;
    virtual void UnregisterCallback(std::int32_t id) = 0;
    virtual std::int32_t AddNotifier(const ZWideString& caption, std::int32_t imageIndex,
                                     IZIRKNotifierClickPlugin* handler) = 0;
    virtual void PostNotification(std::int32_t index, const ZWideString& text, bool isHtml) = 0;
    virtual ZWideString GetPluginsFolder() = 0;
    virtual ZWideString DisplayName(const ZWideString& jid, bool withResource) = 0;
    virtual ZWideString NewRequestId() = 0;
    // 0 online, 1 free for chat, 2 away, 3 extended away, 4 do not disturb,
    // 5 offline, 6 invisible.
    virtual std::int32_t GetStatus() = 0;
    virtual ZWideString GetStatusMessage() = 0;
    virtual ZWideString GetLocalAddress() = 0;
    virtual ZWideString GetProxyHost() = 0;
    virtual ZWideString GetProxyPort() = 0;
    virtual ZWideString GetProxyUser() = 0;
    virtual ZWideString GetProxyPassword() = 0;
    // 0 none or other, 1 HTTP CONNECT, 2 SOCKS 4, 3 SOCKS 4a, 4 SOCKS 5.
    virtual std::int32_t GetProxyType() = 0;
    virtual bool IsRoomOccupant(const ZWideString& jid) = 0;
    virtual bool IsRoom(const ZWideString& jid) = 0;
    virtual std::int32_t ContactKind(const ZWideString& jid) = 0;
    virtual std::int32_t GetRootNodeCount() = 0;
    virtual void GetRootNode(std::int32_t index, ZWideString& name, ZWideString& text) = 0;
    virtual std::int32_t GetChildNodeCount(std::int32_t index) = 0;
    virtual void GetChildNode(std::int32_t index, std::int32_t childIndex, ZWideString& jid, ZWideString& text,
                              std::int32_t& status) = 0;
    virtual void SuppressPopups() = 0;
    virtual void AllowPopups() = 0;
    // Flags: 1 a button on the upper panel, 2 enabled while not signed in,
    // 4 enabled while signed in.
    virtual std::int32_t AddToolButton(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                                       IZIRKToolButtonPlugin* handler) = 0;
    virtual void SetMenuItemEnabled(std::int32_t id, bool enabled) = 0;
    virtual void SetToolButtonEnabled(std::int32_t id, bool enabled) = 0;
    virtual std::int32_t AddImage(const ZVariant& image) = 0;
    virtual std::intptr_t GetAppHandle() = 0;

protected:
    ~IZIRK() = default;
};

class IZIRKEncoder : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{343B6EE4-4BEE-4466-A564-44DF01345477}");
    virtual ZWideString Sha1Hex(const ZWideString& text) = 0;
    virtual ZWideString Base64Encode(const ZWideString& text) = 0;
    virtual ZWideString Base64Decode(const ZWideString& text) = 0;

protected:
    ~IZIRKEncoder() = default;
};

class IZIRKWindows : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{B8F16283-6CB0-4D47-940B-3C992656DD54}");
    virtual void ShowAddContact(const ZWideString& jid, const ZWideString& nick, const ZWideString& group,
                                bool noAutoAuth) = 0;
    virtual void OpenMessageTo(const ZWideString& jid) = 0;

protected:
    ~IZIRKWindows() = default;
};

class IZIRKHostExtras : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{68D89AA4-0E83-4D21-8BAD-F25BB604EF13}");
    // Flags: 1 files, 2 text, 4 only onto contacts with a presence.
    virtual std::int32_t RegisterDropHandler(IZIRKDragDropPlugin* handler, std::int32_t flags) = 0;
    virtual void UnregisterDropHandler(std::int32_t id) = 0;
    virtual bool SendSms(const ZWideString& phone, const ZWideString& text, bool unicode, bool showErrors) = 0;

protected:
    ~IZIRKHostExtras() = default;
};

// ---- a plug-in --------------------------------------------------------------

class IZIRKPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{E2D01F47-FEA0-4638-A5D9-3B331637FA3B}");
    virtual ZWideString GetName() = 0;
    virtual ZWideString GetVersion() = 0;
    virtual ZWideString GetAuthor() = 0;
    // Once after loading; the result is not looked at.
    virtual bool Init(IZIRK* host) = 0;
    virtual void AccountChanged() = 0;
    virtual void StatusChanged() = 0;

protected:
    ~IZIRKPlugin() = default;
};

class IZIRKMenuItemPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{83394EF7-AC51-4E18-B17C-7348DE2FBC3F}");
    virtual void MenuItemClick(IZUnknown* sender, const ZWideString& jid, std::int32_t itemId) = 0;

protected:
    ~IZIRKMenuItemPlugin() = default;
};

class IZIRKCallbackPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{F2590463-A3CF-45C7-A043-189E5CBBC596}");
    // True consumes the stanza.
    virtual bool Callback(std::int32_t id, const ZWideString& xml) = 0;

protected:
    ~IZIRKCallbackPlugin() = default;
};

class IZIRKNotifierClickPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{6721D4BD-139A-4FC1-88EE-C1B3BD46A554}");
    virtual void NotifierClick(std::int32_t index) = 0;

protected:
    ~IZIRKNotifierClickPlugin() = default;
};

class IZIRKToolButtonPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{CA2AAA47-C49F-4366-A0C5-FF2A5B4AED7E}");
    virtual void ToolButtonClick(IZUnknown* sender, std::int32_t buttonId) = 0;

protected:
    ~IZIRKToolButtonPlugin() = default;
};

class IZIRKDragDropPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{94308551-968E-4426-ADB0-29A28CE618A0}");
    // Files: the names joined by "|". True = handled.
    virtual bool DropFiles(const ZWideString& jid, const ZWideString& files) = 0;
    virtual bool DropText(const ZWideString& jid, const ZWideString& text) = 0;

protected:
    ~IZIRKDragDropPlugin() = default;
};

class IZIRKTimerPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{F34F86E2-E5EE-468E-863A-21184D0BA17A}");
    virtual void Tick() = 0;

protected:
    ~IZIRKTimerPlugin() = default;
};

class IZIRKSetupPlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{C39BFEDB-4193-4770-A6BD-9114FDAD18A1}");
    virtual void Setup() = 0;

protected:
    ~IZIRKSetupPlugin() = default;
};

class IZIRKSmsGatePlugin : public IZUnknown
{
public:
    static constexpr ZGUID IID = ZGUID::Parse("{56CA49C7-6E1C-4A71-8B09-F283029AD6F5}");
    // The host never calls these two.
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;
    virtual bool AcceptsNumber(const ZWideString& phone) = 0;
    virtual bool SendSms(const ZWideString& phone, const ZWideString& text, bool unicode, bool showErrors) = 0;

protected:
    ~IZIRKSmsGatePlugin() = default;
};

// ---- helpers for both sides ---------------------------------------------------

using TZIRKPluginProc = void (*)(IZIRKPlugin** plugin);
using TZIRKMainModuleProc = void (*)(IZIRK** host);

#define ZIRK_EXPORT extern "C" __attribute__((visibility("default")))

// Holds one reference to an interface.
template <class T>
class ZRef
{
public:
    ZRef() noexcept = default;
    // Takes over a reference the caller already holds.
    static ZRef Adopt(T* p) noexcept
    {
        ZRef r;
        r.FPtr = p;
        return r;
    }
    // Adds a reference of its own.
    explicit ZRef(T* p) noexcept : FPtr(p)
    {
        if (FPtr)
            FPtr->AddRef();
    }
    ZRef(const ZRef& o) noexcept : ZRef(o.FPtr) {}
    ZRef(ZRef&& o) noexcept : FPtr(o.FPtr) { o.FPtr = nullptr; }
    ZRef& operator=(ZRef o) noexcept
    {
        T* p = FPtr;
        FPtr = o.FPtr;
        o.FPtr = p;
        return *this;
    }
    ~ZRef() { Reset(); }
    void Reset() noexcept
    {
        T* p = FPtr;
        FPtr = nullptr;
        if (!p)
            return;
        try {
            p->Release();
        } catch (...) {
            // nothing may leave the other side
        }
    }
    T* Get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

// The object's interface I with a reference of its own; empty when the
// object does not answer I's GUID.
template <class I>
ZRef<I> ZQuery(IZUnknown* object)
{
    void* result = nullptr;
    if (!object || object->QueryInterface(I::IID, &result) != ZIRK_S_OK || !result)
        return {};
    return ZRef<I>::Adopt(static_cast<I*>(result));
}
