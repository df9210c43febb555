// The spam filter's quarantine window under a real X server with a window
// manager: rows dragged with the mouse, the window minimised by the window
// manager, a long error on a screen of 1280 pixels, an administrator's tool
// bar and the values of the message header.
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
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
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
    void Open(const QByteArray& inbox, const QByteArray& spam, const QByteArray& extra = {})
    {
        plugin->ToolButtonClick(nullptr, 1);
        ASSERT_TRUE(Answer("<inbox>" + inbox + "</inbox><spam>" + spam + "</spam><filtersenabled/>" + extra));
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

// An administrator's tool bar, Index Now included, shows every button in
// the window: none is left behind the bar's extension button.
TEST_F(QuarantineOnDesktop, TheAdministratorsToolBarShowsEveryButton)
{
    Open(Items({"a"}), {}, "<admin/>");
    auto* bar = form->findChild<QToolBar*>(QStringLiteral("ToolPanel"));
    ASSERT_TRUE(bar);
    ASSERT_TRUE(form->ApplyAction->isVisible());
    const auto shown = [&] {
        for (QAction* action : bar->actions()) {
            QWidget* button = bar->widgetForAction(action);
            if (!button || !button->isVisible() || !bar->rect().contains(button->geometry()))
                return false;
        }
        return true;
    };
    PumpUntil(shown, 3000);
    for (QAction* action : bar->actions()) {
        QWidget* button = bar->widgetForAction(action);
        ASSERT_TRUE(button) << action->text().toStdString();
        EXPECT_TRUE(button->isVisible()) << action->text().toStdString();
        EXPECT_TRUE(bar->rect().contains(button->geometry())) << action->text().toStdString();
    }
    for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (!bar->actions().contains(button->defaultAction())) {
            EXPECT_FALSE(button->isVisible()) << "the extension button";
        }
    }
    const zirk::test::TXWindow x = zirk::test::ReadXWindow(QString::number(form->winId()));
    EXPECT_TRUE(zirk::test::XWorkArea().contains(x.Frame))
        << x.Frame.x() << "," << x.Frame.y() << " " << x.Frame.width() << "x" << x.Frame.height();
}

// The values of the message header share its row: ordinary ones show
// whole, also beside a long sender, which is cut to the room left, never to
// a sliver; in a pane made narrow each keeps a few characters. The row
// stays inside the pane and the window keeps its width.
TEST_F(QuarantineOnDesktop, TheHeaderValuesShareTheirRow)
{
    const QByteArray date =
        QByteArray::number(((2026 - 1980) << 25) | (1 << 21) | (1 << 16) | (1 << 11));
    const QByteArray longSender = "Sender " + QByteArray(160, 'w') + " <s@example.org>";
    ASSERT_EQ(longSender.size(), 183);
    const auto item = [&](const char* id, const QByteArray& from) {
        return "<messageitem><id>" + QByteArray(id) + "</id><from>" + XMLEncode(from)
               + "</from><to>Hostile names</to><subject>Your order</subject><date>" + date + "</date></messageitem>";
    };
    Open(item("plain", "Ann <ann@x.org>") + item("long", longSender), {});
    const int width = form->width();
    QWidget* header = form->findChild<QWidget*>(QStringLiteral("MessageHeaderPanel"));
    ASSERT_TRUE(header);
    QSplitter* panes = nullptr;
    for (QSplitter* split : form->findChildren<QSplitter*>())
        if (split->orientation() == Qt::Horizontal)
            panes = split;
    ASSERT_TRUE(panes);
    const auto whole = [](QLabel* value) { return value->width() >= value->sizeHint().width(); };
    const auto least = [](QLabel* value) {
        return value->width() >= qMin(value->sizeHint().width(), 4 * value->fontMetrics().averageCharWidth());
    };
    const struct
    {
        const char* id;
        bool narrow;       // the message pane made as narrow as it goes
        bool senderWhole;
        bool othersWhole;
    } cases[] = {
        {"plain", false, true, true},
        {"long", false, false, true},
        {"long", true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.narrow ? " narrow" : ""));
        if (c.narrow) {
            const QList<int> sizes = panes->sizes();
            panes->setSizes({sizes[0] + sizes[1] - 1, 1});
        }
        QTreeWidget* list = form->MessageList;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (form->MessageOfRow(i)->Id == c.id) {
                list->clearSelection();
                list->setCurrentItem(list->topLevelItem(i));
            }
        }
        form->MessageListDblClick();
        if (form->Quarantine.PendingCount() > 0) {
            ASSERT_TRUE(Answer("<attachments/><bodypeek>Subject: Your order\n\nHello</bodypeek>"));
        }
        // The row laid out for the new values before it is looked at.
        for (int n = 0; n < 5; ++n)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QLabel* from = form->FromValue;
        const auto settled = [&] {
            bool ok = whole(from) == c.senderWhole;
            for (QLabel* value : {form->FromValue, form->ToValue, form->SubjectValue}) {
                ok = ok && least(value) && value->geometry().right() <= header->contentsRect().right()
                     && (value == from || !c.othersWhole || whole(value));
            }
            return ok;
        };
        PumpUntil(settled, 3000);
        EXPECT_EQ(whole(from), c.senderWhole) << from->width() << " of " << from->sizeHint().width();
        // Cut no further than the row needs: no room is left over in it.
        if (!c.senderWhole) {
            EXPECT_LE(header->layout()->contentsRect().right() - form->SubjectValue->geometry().right(), 1);
        }
        for (QLabel* value : {form->ToValue, form->SubjectValue}) {
            if (c.othersWhole) {
                EXPECT_TRUE(whole(value)) << value->width() << " of " << value->sizeHint().width();
            }
        }
        for (QLabel* value : {form->FromValue, form->ToValue, form->SubjectValue}) {
            SCOPED_TRACE(value->objectName().toStdString());
            EXPECT_TRUE(least(value)) << value->width() << " of " << value->sizeHint().width() << ": a sliver";
            EXPECT_LE(value->geometry().right(), header->contentsRect().right());
        }
        EXPECT_EQ(form->width(), width);
    }
}
