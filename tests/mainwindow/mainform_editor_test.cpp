// The chat window's editor toolbar with the main window behind it: the
// smiley picker over the main window's smiley set, and dropped files handed
// to the plug-ins registered with the main window.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/editortoolbar.h"
#include "conversations/smilesform.h"
#include "gui/richviewwidget.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "conversations/windowfixtures.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/pluginhost.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QTest>

using namespace zirk::platform;

namespace {

// Opens a chat window on top of a main window and checks what its toolbar passes on. Each test
// first puts state into Main, the smiley list or the drop handlers, then acts through the chat's
// toolbar and reads the outcome from the editor's text or from recording handlers.
class EditorTest : public TEditorFixture<MessageWorld>
{
};

}  // namespace


TEST_F(EditorTest, SmileyButtonOpensThePickerAboveItAndAClickInsertsTheDefaultCode)
{
    const auto smile = Picture(16, 16, Qt::yellow);
    const auto wink = Picture(20, 18, Qt::green);
    // Two codes share one picture, so three entries give two cells; clicking the shared cell
    // inserts the code listed first.
    Main->Lists().SmileyNames = {{QStringLiteral(":-)"), smile}, {QStringLiteral(":)"), smile}, {QStringLiteral(";)"), wink}};
    TChatForm* chat = Open();
    chat->ApplyFont();
    ASSERT_TRUE(chat->SmilesButton->isEnabled());
    Type(chat, QStringLiteral("hi "));
    Press(chat->SmilesButton);
    TSmilesForm* picker = chat->Toolbar->SmilesForm;
    ASSERT_TRUE(picker);
    EXPECT_TRUE(picker->isVisible());
    ASSERT_EQ(picker->Cells().size(), 2u) << "each picture once";
    // QRect::bottom() is top + height - 1, so adding 1 gives the row just below the picker, which
    // has to be the button's top row.
    EXPECT_EQ(picker->geometry().bottom() + 1, chat->SmilesButton->mapToGlobal(QPoint(0, 0)).y());
    EXPECT_EQ(picker->geometry().left(), chat->SmilesButton->mapToGlobal(QPoint(0, 0)).x());
    QPointer<TSmilesForm> alive(picker);
    picker->SmilesPaintBoxMouseDown(picker->Cells()[0].Rect.center());
    QApplication::processEvents();
    // processEvents() alone does not carry out a deleteLater() made at this loop level, so
    // deferred deletes are sent explicitly before alive is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("hi :-) "));
    EXPECT_FALSE(alive) << "the picker closes and goes";
}

namespace {

// A plug-in's drop handler that records what it gets.
class TRecordingDrop final : public IZIRKDragDropPlugin
{
public:
    explicit TRecordingDrop(bool takes) : Takes(takes) {}
    std::int32_t QueryInterface(const ZGUID&, void** object) override
    {
        *object = nullptr;
        return -1;
    }
    // The counts are constant because the recorders live on the test's stack and a Release must
    // not delete them.
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    bool DropFiles(const ZWideString& jid, const ZWideString& files) override
    {
        // Recorded before the answer, so a handler that refuses would still show that it was
        // asked.
        Got << FromWide(jid) + u' ' + FromWide(files);
        return Takes;
    }
    bool DropText(const ZWideString&, const ZWideString&) override { return false; }

    bool Takes;
    QStringList Got;
};

}  // namespace

TEST_F(EditorTest, DroppedFilesGoToThePluginsNotIntoTheEditor)
{
    TChatForm* chat = Open();
    // All four would accept, so an empty Got means a handler was not called. Mask 2 keeps textOnly
    // out of file drops; the 4 added to 1 makes online depend on the contact's presence.
    TRecordingDrop textOnly(true), online(true), first(true), second(true);
    // The handlers go before the recorders do.
    std::vector<int> ids{Main->PluginRegisterDropHandler(&textOnly, 2), Main->PluginRegisterDropHandler(&online, 1 | 4),
                         Main->PluginRegisterDropHandler(&first, 1), Main->PluginRegisterDropHandler(&second, 1)};
    // Declared last and so destroyed first, also when an ASSERT leaves the test early.
    struct TUnregister
    {
        TZIRKMainForm* Main;
        std::vector<int>& Ids;
        ~TUnregister()
        {
            for (int id : Ids)
                Main->PluginUnregisterDropHandler(id);
        }
    } unregister{Main, ids};
    ASSERT_EQ(chat->Toolbar->ContactJid, QStringLiteral("juliet@example.org/balcony"));
    const QString a = m_root + QStringLiteral("/a \"quoted\".txt");
    const QString b = m_root + QStringLiteral("/b.txt");
    EXPECT_TRUE(chat->Toolbar->MessageEditorDropFiles({a, b}));
    EXPECT_TRUE(textOnly.Got.isEmpty());
    EXPECT_TRUE(online.Got.isEmpty()) << "the contact has no presence";
    ASSERT_EQ(first.Got.size(), 1);
    // Quotes are dropped from the names and the paths are joined with '|'.
    EXPECT_EQ(first.Got[0], QStringLiteral("juliet@example.org/balcony ") + m_root + QStringLiteral("/a quoted.txt|") + b);
    EXPECT_TRUE(second.Got.isEmpty()) << "the first that takes them ends the search";
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());
    // A service without a user part gets nothing.
    chat->Toolbar->ContactJid = QStringLiteral("example.org");
    EXPECT_FALSE(chat->Toolbar->MessageEditorDropFiles({b}));
    // Still the one entry from the earlier drop.
    EXPECT_EQ(first.Got.size(), 1);
}
