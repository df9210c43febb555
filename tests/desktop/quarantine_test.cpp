// The spam filter's quarantine window under a real X server with a window
// manager: rows dragged with the mouse, the window minimised by the window
// manager, a long error on a screen of 1280 pixels.
#include "desktop/desktopworld.h"
#include "desktop/xdisplay.h"
#include "platform/registry.h"
#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/antispamplugin.h"
#include "plugins/antispam/xmlunit.h"
#include "support/barehost.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace antispam;

namespace {

// Records what the plug-in sends; the test answers as the server.
class TQuarantineHost final : public zirk::test::TBareHost
{
public:
    ZWideString GetOwnJid() override { return ZWideString(u"me@example.org/desk"); }
    void SendXml(const ZWideString& xml) override { Sent << zirk::test::Text(xml).toUtf8(); }
    std::int32_t RegisterCallback(const ZWideString&, IZIRKCallbackPlugin*) override { return 41; }

    QList<QByteArray> Sent;
};

class QuarantineOnDesktop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
        ASSERT_TRUE(settings.isValid());
        zirk::platform::SetRegistryFolder(settings.path());
        plugin = new TAntiSpamPlugin();
        plugin->AddRef();
        plugin->Init(&host);
        form = plugin->Form();
    }
    void TearDown() override
    {
        if (plugin)
            plugin->Release();
        zirk::platform::SetRegistryFolder(QString());
    }

    bool Answer(const QByteArray& body)
    {
        const QByteArray id = XMLGetAttribute(host.Sent.last(), "id");
        const QByteArray stanza = "<iq type=\"result\" id=\"" + id + "\"><query xmlns=\"talom:iq:antispam\">" + body
                                  + "</query></iq>";
        return plugin->Callback(41, zirk::test::Wide(QString::fromUtf8(stanza)));
    }
    static QByteArray Items(std::initializer_list<const char*> ids)
    {
        QByteArray out;
        int n = 0;
        for (const char* id : ids)
            out += QByteArray("<messageitem><id>") + id + "</id><from>" + id + "@x</from><date>"
                   + QByteArray::number(((2026 - 1980) << 25) | (1 << 21) | (1 << 16) | (++n << 11))
                   + "</date></messageitem>";
        return out;
    }
    // The window shown, framed and active, on Inbox and Spam listings.
    void Open(const QByteArray& inbox, const QByteArray& spam)
    {
        plugin->ToolButtonClick(nullptr, 1);
        ASSERT_TRUE(Answer("<inbox>" + inbox + "</inbox><spam>" + spam + "</spam><filtersenabled/>"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        const QString id = QString::number(form->winId());
        PumpUntil([&] { return !zirk::test::ReadXWindow(id).Frame.isEmpty(); }, 10000);
        zirk::test::RunXTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
        PumpUntil([&] { return form->isActiveWindow(); }, 5000);
    }
    static QString X(int logical) { return QString::number(qRound(logical * qApp->devicePixelRatio())); }
    static QPoint CentreOf(QTreeWidget* tree, QTreeWidgetItem* item)
    {
        return tree->viewport()->mapToGlobal(tree->visualItemRect(item).center());
    }

    QTemporaryDir settings;
    TQuarantineHost host;
    TAntiSpamPlugin* plugin = nullptr;
    TAntiSpamForm* form = nullptr;
};

}  // namespace

// A drag that enters the tree over the folder shown, which takes no drop,
// and goes on to Spam is dropped there: the row is moved.
TEST_F(QuarantineOnDesktop, RowsDraggedOverANodeThatTakesNoneStillDropFurtherOn)
{
    Open(Items({"a", "b"}), Items({"s"}));
    QTreeWidget* list = form->MessageList;
    QTreeWidgetItem* row = list->topLevelItem(0);
    ASSERT_TRUE(row);
    ASSERT_EQ(row->text(0), QStringLiteral("b@x"));
    list->setCurrentItem(row);
    QApplication::processEvents();
    const QPoint from = CentreOf(list, row);
    const QPoint inbox = CentreOf(form->TreeView, form->FindNode(NodeInbox));
    const QPoint spam = CentreOf(form->TreeView, form->FindNode(NodeSpam));
    const int before = host.Sent.size();
    // Pressed on the row, over Inbox (no drop there) into the tree, then
    // down to Spam, and let go.
    QStringList steps = {QStringLiteral("mousemove"), X(from.x()), X(from.y()), QStringLiteral("mousedown"),
                         QStringLiteral("1")};
    const auto to = [&](const QPoint& at) {
        steps << QStringLiteral("sleep") << QStringLiteral("0.2") << QStringLiteral("mousemove") << X(at.x())
              << X(at.y());
    };
    to(from + QPoint(0, 20));
    to(from + QPoint(-60, 20));
    to(inbox + QPoint(6, 0));
    to(inbox);
    to(spam + QPoint(6, 0));
    to(spam);
    steps << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
    QProcess xdo;
    xdo.start(QStringLiteral("xdotool"), steps);
    ASSERT_TRUE(xdo.waitForStarted(5000));
    PumpUntil([&] { return xdo.state() == QProcess::NotRunning; }, 20000);
    PumpUntil([&] { return host.Sent.size() > before; }, 3000);
    ASSERT_EQ(host.Sent.size(), before + 1);
    EXPECT_TRUE(host.Sent.last().contains("<move><id>b</id><inbox/></move>")) << host.Sent.last().constData();
    EXPECT_EQ(form->FindNode(NodeSpam)->text(0), QStringLiteral("Spam (2)"));
    EXPECT_EQ(list->topLevelItemCount(), 1);
}

// The window the window manager minimised comes back, mapped and in front,
// when the tool button is clicked.
TEST_F(QuarantineOnDesktop, TheToolButtonBringsBackAMinimisedWindow)
{
    Open(Items({"a"}), {});
    const QString id = QString::number(form->winId());
    zirk::test::RunXTool(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QStringLiteral("--sync"), id});
    ASSERT_TRUE(PumpUntil([&] { return form->isMinimized(); }, 5000));
    const int sent = host.Sent.size();
    plugin->ToolButtonClick(nullptr, 1);
    const auto viewable = [&] {
        return zirk::test::RunXTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
            .contains(QStringLiteral("IsViewable"));
    };
    EXPECT_TRUE(PumpUntil([&] { return viewable() && !form->isMinimized(); }, 5000));
    EXPECT_TRUE(PumpUntil([&] { return form->isActiveWindow(); }, 5000));
    EXPECT_EQ(host.Sent.size(), sent) << "no new full refresh";
}

// An error naming a long attachment wraps: the window keeps its width and
// its frame, title bar included, stays on the screen.
TEST_F(QuarantineOnDesktop, ALongErrorKeepsTheWindowOnTheScreen)
{
    Open(Items({"a"}), {});
    const QString id = QString::number(form->winId());
    const QRect area = zirk::test::XWorkArea();
    ASSERT_FALSE(area.isEmpty());
    const int width = form->width();
    form->MessageList->setCurrentItem(form->MessageList->topLevelItem(0));
    form->MessageListDblClick();
    ASSERT_TRUE(Answer("<attachments><attachment>" + QByteArray(300, 'n') + ".txt</attachment></attachments>"
                       "<bodypeek>Subject: s\n\nx</bodypeek>"));
    form->AskSaveFile = [this](const QString& proposed) { return settings.filePath(proposed); };
    form->SaveAttachmentItemClick(1);
    // Nothing listens there: the attachment cannot be fetched.
    ASSERT_TRUE(Answer("<url>http://127.0.0.1:1/gone</url>"));
    ASSERT_TRUE(PumpUntil([&] { return !form->LastError.isEmpty(); }, 10000));
    PumpUntil([] { return false; }, 500);
    EXPECT_EQ(form->width(), width);
    const zirk::test::TXWindow x = zirk::test::ReadXWindow(id);
    EXPECT_TRUE(area.contains(x.Frame)) << x.Frame.x() << "," << x.Frame.y() << " " << x.Frame.width() << "x"
                                        << x.Frame.height();
    // Its lines, long name included, as wide as the label at most, and all in view.
    const QRect inside = form->ErrorLabel->contentsRect();
    const QRect needed = form->ErrorLabel->fontMetrics().boundingRect(QRect(0, 0, inside.width(), 100000),
                                                                      Qt::TextWordWrap, form->ErrorLabel->text());
    EXPECT_LE(needed.width(), inside.width());
    EXPECT_LE(needed.height(), inside.height());
}
