#pragma once
// A host that records what the mail notifier asks of it: its notifier and
// the notifications posted (checked to arrive on the GUI thread).
#include "plugins/zirki/zirki.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

inline QString Text(const ZWideString& w) { return QString::fromUtf16(w.Data(), w.Length()); }
inline ZWideString Wide(const QString& s)
{
    return ZWideString(reinterpret_cast<const char16_t*>(s.utf16()), std::int32_t(s.size()));
}

class TRecordingMailHost final : public IZIRK
{
public:
    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = iid == IZIRK::IID || iid == IZUnknown::IID ? static_cast<IZIRK*>(this) : nullptr;
        return *object ? ZIRK_S_OK : ZIRK_E_NOINTERFACE;
    }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    ZWideString GetClientVersion() override { return {}; }
    ZWideString GetOwnJid() override { return Wide(OwnJid); }
    void SendXml(const ZWideString&) override {}
    ZWideString GetContactProperty(const ZWideString&, const ZWideString&) override { return {}; }
    bool SetContactProperty(const ZWideString&, const ZWideString&, const ZWideString&) override { return false; }
    std::int32_t AddMenuItem(std::int32_t, std::int32_t, const ZWideString&, IZIRKMenuItemPlugin*) override { return -1; }
    std::int32_t RegisterCallback(const ZWideString&, IZIRKCallbackPlugin*) override { return -1; }
    void UnregisterCallback(std::int32_t) override {}
    std::int32_t AddNotifier(const ZWideString& caption, std::int32_t image, IZIRKNotifierClickPlugin* handler) override
    {
        NotifierCaption = Text(caption);
        NotifierImage = image;
        Notifier = handler;
        return 3;
    }
    void PostNotification(std::int32_t index, const ZWideString& text, bool isHtml) override
    {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << "the host is called on its own thread";
        EXPECT_EQ(index, 3);
        EXPECT_FALSE(isHtml);
        Notifications << Text(text);
    }
    ZWideString GetPluginsFolder() override { return Wide(Folder); }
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
    std::int32_t ContactKind(const ZWideString&) override { return 0; }
    std::int32_t GetRootNodeCount() override { return 0; }
    void GetRootNode(std::int32_t, ZWideString&, ZWideString&) override {}
    std::int32_t GetChildNodeCount(std::int32_t) override { return -1; }
    void GetChildNode(std::int32_t, std::int32_t, ZWideString&, ZWideString&, std::int32_t&) override {}
    void SuppressPopups() override {}
    void AllowPopups() override {}
    std::int32_t AddToolButton(std::int32_t, std::int32_t, const ZWideString&, IZIRKToolButtonPlugin*) override { return -1; }
    void SetMenuItemEnabled(std::int32_t, bool) override {}
    void SetToolButtonEnabled(std::int32_t, bool) override {}
    std::int32_t AddImage(const ZVariant&) override { return -1; }
    std::intptr_t GetAppHandle() override { return 0; }

    QString OwnJid = QStringLiteral("romeo@example.org/Test");
    QString Folder;
    QString NotifierCaption;
    int NotifierImage = -1;
    IZIRKNotifierClickPlugin* Notifier = nullptr;
    QStringList Notifications;
};

