#pragma once
// A host that records what the mail notifier asks of it: its notifier and
// the notifications posted (checked to arrive on the GUI thread).
#include "support/barehost.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

class TRecordingMailHost final : public zirk::test::TBareHost
{
public:
    ZWideString GetOwnJid() override { return zirk::test::Wide(OwnJid); }
    std::int32_t AddNotifier(const ZWideString& caption, std::int32_t image, IZIRKNotifierClickPlugin* handler) override
    {
        NotifierCaption = zirk::test::Text(caption);
        NotifierImage = image;
        Notifier = handler;
        return 3;
    }
    void PostNotification(std::int32_t index, const ZWideString& text, bool isHtml) override
    {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread()) << "the host is called on its own thread";
        EXPECT_EQ(index, 3);
        EXPECT_FALSE(isHtml);
        Notifications << zirk::test::Text(text);
    }
    ZWideString GetPluginsFolder() override { return zirk::test::Wide(Folder); }

    QString OwnJid = QStringLiteral("romeo@example.org/Test");
    QString Folder;
    QString NotifierCaption;
    int NotifierImage = -1;
    IZIRKNotifierClickPlugin* Notifier = nullptr;
    QStringList Notifications;
};
