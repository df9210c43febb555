#pragma once
// A host without a session for a plug-in under test: it keeps what the
// plug-in sends and the menu item it adds, and shows it the contact list
// and local address the test sets.

#include "support/barehost.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace zirk::test {

class TRecordingHost : public TBareHost
{
public:
    struct TGroup
    {
        QString Name;
        QStringList Jids;
    };

    void SendXml(const ZWideString& xml) override { Sent << Text(xml); }
    std::int32_t AddMenuItem(std::int32_t flags, std::int32_t imageIndex, const ZWideString& caption,
                             IZIRKMenuItemPlugin* handler) override
    {
        MenuFlags = flags;
        MenuImage = imageIndex;
        MenuCaption = Text(caption);
        Menu = handler;
        return 0;
    }
    ZWideString GetLocalAddress() override { return Wide(LocalAddress); }
    std::int32_t GetRootNodeCount() override { return std::int32_t(Groups.size()); }
    void GetRootNode(std::int32_t index, ZWideString& name, ZWideString& text) override
    {
        name = Wide(Groups.value(index).Name);
        text = name;
    }
    std::int32_t GetChildNodeCount(std::int32_t index) override
    {
        return index >= 0 && index < Groups.size() ? std::int32_t(Groups[index].Jids.size()) : -1;
    }
    void GetChildNode(std::int32_t index, std::int32_t child, ZWideString& jid, ZWideString& text,
                      std::int32_t& status) override
    {
        jid = Wide(Groups.value(index).Jids.value(child));
        text = jid;
        status = 0;
    }

    QStringList Sent;
    QString LocalAddress;
    QList<TGroup> Groups;
    int MenuFlags = 0;
    int MenuImage = -1;
    QString MenuCaption;
    IZIRKMenuItemPlugin* Menu = nullptr;
};

} // namespace zirk::test
