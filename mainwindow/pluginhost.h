#pragma once
// What the plug-ins added to the main window: the loaded libraries and the
// registries of their menu items, stanza callbacks, notifiers, tool buttons
// and drop handlers; and the host object through which plug-ins reach the
// main window. Each list owns its records; a record releases the interface
// it holds when it goes. GUI thread only.

#include "plugins/zirki/zirkobject.h"
#include "plugins/zirki/zirkqt.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class QAction;
class TTeSpeedButtonX;
class TZIRKMainForm;

// Appends Text to the file, creating it when missing; false when it cannot
// be written.
bool AppendTextToFile(const QString& fileName, const QByteArray& text);
// Null gives an empty array, a byte array its bytes; anything else throws
// std::runtime_error("Bad variant type").
QByteArray VariantToBytes(const ZVariant& value);

// A list that owns its records; ids given out as indexes stay valid because
// records are only appended (except where a list says otherwise).
template <class T>
class TZIRKRecordList
{
public:
    int Count() const { return int(FItems.size()); }
    T* Item(int index) const
    {
        return index >= 0 && index < Count() ? FItems[std::size_t(index)].get() : nullptr;
    }
    T* Add(std::unique_ptr<T> record)
    {
        FItems.push_back(std::move(record));
        return FItems.back().get();
    }
    void Delete(int index)
    {
        if (index >= 0 && index < Count())
            FItems.erase(FItems.begin() + index);
    }
    // Frees the records in list order.
    void Clear()
    {
        for (auto& item : FItems)
            item.reset();
        FItems.clear();
    }
    ~TZIRKRecordList() { Clear(); }

private:
    std::vector<std::unique_ptr<T>> FItems;
};

class TZIRKPlugin
{
public:
    explicit TZIRKPlugin(void* module) : Module(module) {}
    TZIRKPlugin(const TZIRKPlugin&) = delete;
    TZIRKPlugin& operator=(const TZIRKPlugin&) = delete;
    // Releases the plug-in, then unloads its library.
    ~TZIRKPlugin();

    void* Module = nullptr;
    ZRef<IZIRKPlugin> Plugin;
};
class TZIRKPlugins : public TZIRKRecordList<TZIRKPlugin>
{
};

class TZIRKPluginMenuItem
{
public:
    QString Caption;
    int Flags = 0;
    int ImageIndex = 0;
    ZRef<IZUnknown> Handler;
    bool Enabled = true;
    // The items made in the contact menu and the main menu, if any.
    QAction* UserItem = nullptr;
    QAction* MainItem = nullptr;
};
class TZIRKPluginsMenuItems : public TZIRKRecordList<TZIRKPluginMenuItem>
{
};

class TZIRKPluginCallback
{
public:
    ZRef<IZUnknown> Handler;
    int Id = 0;
    int XPathHandle = -1;  // the session's entry; -1 when not registered
    QString XPath;
};
class TZIRKPluginsCallbacks : public TZIRKRecordList<TZIRKPluginCallback>
{
public:
    int NextId = 0;
    // Index of the first record with that id; -1 for none.
    int IndexOfId(int id) const;
};

class TZIRKPluginNotifier
{
public:
    ZRef<IZUnknown> Handler;
    int ImageIndex = 0;
    QString Caption;
};
class TZIRKPluginsNotifiers : public TZIRKRecordList<TZIRKPluginNotifier>
{
};

class TZIRKPluginToolButton
{
public:
    QString Caption;
    int Flags = 0;
    int ImageIndex = 0;
    ZRef<IZUnknown> Handler;
    TTeSpeedButtonX* Button = nullptr;
    bool Enabled = true;
};
class TZIRKPluginsToolButtons : public TZIRKRecordList<TZIRKPluginToolButton>
{
};

class TZIRKPluginDragDrop
{
public:
    int Flags = 0;
    int Id = 0;
    ZRef<IZIRKDragDropPlugin> Handler;
};
class TZIRKPluginsDragDrops : public TZIRKRecordList<TZIRKPluginDragDrop>
{
public:
    int NextId = 0;
    int IndexOfId(int id) const;
};

// The main window's side of the contract: the host interface and its three
// auxiliary interfaces. Part of the main window and not reference counted.
class TZIRKHost final : public ZInterfaces<IZIRK, IZIRKEncoder, IZIRKWindows, IZIRKHostExtras>
{
public:
    explicit TZIRKHost(TZIRKMainForm* form) : Form(form) {}

    // IZUnknown (shared by all four)
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }

    // IZIRK
    ZWideString GetClientVersion() override;
    ZWideString GetOwnJid() override;
    void SendXml(const ZWideString& xml) override;
    ZWideString GetContactProperty(const ZWideString& jid, const ZWideString& name) override;
    bool SetContactProperty(const ZWideString& jid, const ZWideString& name, const ZWideString& value) override;
    std::int32_t AddMenuItem(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                             IZIRKMenuItemPlugin* handler) override;
    std::int32_t RegisterCallback(const ZWideString& xpath, IZIRKCallbackPlugin* handler) override;
    void UnregisterCallback(std::int32_t id) override;
    std::int32_t AddNotifier(const ZWideString& caption, std::int32_t imageIndex,
                             IZIRKNotifierClickPlugin* handler) override;
    void PostNotification(std::int32_t index, const ZWideString& text, bool isHtml) override;
    ZWideString GetPluginsFolder() override;
    ZWideString DisplayName(const ZWideString& jid, bool withResource) override;
    ZWideString NewRequestId() override;
    std::int32_t GetStatus() override;
    ZWideString GetStatusMessage() override;
    ZWideString GetLocalAddress() override;
    ZWideString GetProxyHost() override;
    ZWideString GetProxyPort() override;
    ZWideString GetProxyUser() override;
    ZWideString GetProxyPassword() override;
    std::int32_t GetProxyType() override;
    bool IsRoomOccupant(const ZWideString& jid) override;
    bool IsRoom(const ZWideString& jid) override;
    std::int32_t ContactKind(const ZWideString& jid) override;
    std::int32_t GetRootNodeCount() override;
    void GetRootNode(std::int32_t index, ZWideString& name, ZWideString& text) override;
    std::int32_t GetChildNodeCount(std::int32_t index) override;
    void GetChildNode(std::int32_t index, std::int32_t childIndex, ZWideString& jid, ZWideString& text,
                      std::int32_t& status) override;
    void SuppressPopups() override;
    void AllowPopups() override;
    std::int32_t AddToolButton(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                               IZIRKToolButtonPlugin* handler) override;
    void SetMenuItemEnabled(std::int32_t id, bool enabled) override;
    void SetToolButtonEnabled(std::int32_t id, bool enabled) override;
    std::int32_t AddImage(const ZVariant& image) override;
    std::intptr_t GetAppHandle() override;

    // IZIRKEncoder
    ZWideString Sha1Hex(const ZWideString& text) override;
    ZWideString Base64Encode(const ZWideString& text) override;
    ZWideString Base64Decode(const ZWideString& text) override;

    // IZIRKWindows
    void ShowAddContact(const ZWideString& jid, const ZWideString& nick, const ZWideString& group,
                        bool noAutoAuth) override;
    void OpenMessageTo(const ZWideString& jid) override;

    // IZIRKHostExtras
    std::int32_t RegisterDropHandler(IZIRKDragDropPlugin* handler, std::int32_t flags) override;
    void UnregisterDropHandler(std::int32_t id) override;
    bool SendSms(const ZWideString& phone, const ZWideString& text, bool unicode, bool showErrors) override;

private:
    TZIRKMainForm* Form;
};
