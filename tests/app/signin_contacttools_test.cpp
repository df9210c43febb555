// A contact's comment and code pages against the real ejabberd: the
// dialogs send them with the roster item, the server hands the item back
// without them, and the client keeps its own copy in the roster cache, so
// they are still there after the next log-in.
#include "app/signinworld.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contactmenus.h"
#include "services/comments.h"
#include "services/transcode.h"

#include <QComboBox>
#include <QCheckBox>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTreeWidget>

using zirk::test::UniqueName;
using zirk::test::VisibleWindow;
using zirk::test::WaitUntil;

namespace {

class ContactToolsOnServer : public SigninWorld
{
protected:
    void TearDown() override
    {
        EndSession(true);
        delete Main;
        Main = nullptr;
        SigninWorld::TearDown();
    }
    QAction* MenuItemOn(const QString& jid, const char* name)
    {
        TRosterNode* node = Main->FindContactNode(jid);
        EXPECT_TRUE(node) << jid.toStdString();
        if (!node)
            return nullptr;
        Main->RosterMouseDown(node, QPoint(10, 10));
        Main->Components().UserMenu->hide();
        return Main->Menus().Item(name);
    }
    QByteArray RosterCache() const
    {
        QFile f(Main->AccountFolder() + QStringLiteral("/roster.xml"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    TZIRosterItem* Contact(const QString& jid) const { return Main->Session->Roster->Find(jid); }
};

TEST_F(ContactToolsOnServer, CommentAndCodePagesOutliveTheNextLogIn)
{
    const QByteArray password = "pw<tools";
    const QByteArray user = UniqueName("tools");
    const QString friendJid = QString::fromUtf8(UniqueName("friend") + "@" + ejabberd.Domain());
    StartAccount();
    UseServerAccount(user, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    SetOption("server/newaccount", QStringLiteral("0"));

    Main->Session->SendText(
        QStringLiteral("<iq type='set' id='addfriend'><query xmlns='jabber:iq:roster'><item jid='%1' name='Friend'/>"
                       "</query></iq>")
            .arg(friendJid));
    ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(friendJid) != nullptr; }, kWaitMs));

    // The comment dialog from the contact menu.
    QAction* comments = MenuItemOn(friendJid, "UserCommentsItem");
    ASSERT_TRUE(comments && comments->isEnabled());
    comments->trigger();
    auto* commentForm = VisibleWindow<TCommentsForm>();
    ASSERT_TRUE(commentForm);
    const QString note = QStringLiteral("née <Capulet> & co");
    commentForm->Memo->insertPlainText(note);
    commentForm->OkButton->Click();
    // The server's push has been taken once the cache holds the comment.
    ASSERT_TRUE(WaitUntil([&] { return RosterCache().contains("Capulet"); }, kWaitMs));
    EXPECT_EQ(Contact(friendJid)->GetComments(), note);

    QAction* transcoding = MenuItemOn(friendJid, "UserTranscodingItem");
    ASSERT_TRUE(transcoding && transcoding->isEnabled());
    transcoding->trigger();
    auto* transcodeForm = VisibleWindow<TTranscodeForm>();
    ASSERT_TRUE(transcodeForm);
    transcodeForm->UseTranscodingBox->click();
    transcodeForm->FromBox->setCurrentIndex(13);  // CP866
    transcodeForm->ToBox->setCurrentIndex(21);    // CP1251
    transcodeForm->OkButton->Click();
    ASSERT_TRUE(WaitUntil([&] { return RosterCache().contains("866"); }, kWaitMs));
    EXPECT_EQ(Contact(friendJid)->GetComments(), note) << "the second push kept the comment";

    // Signed out and in again with a new main window: the server's roster
    // has neither, the client's copy has both.
    const QString cache = Main->AccountFolder() + QStringLiteral("/roster.xml");
    EndSession(true);
    delete Main;
    Main = nullptr;
    // The cache is written again once the server's roster has been taken.
    const QDateTime yesterday = QDateTime::currentDateTime().addDays(-1);
    {
        QFile f(cache);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(yesterday, QFileDevice::FileModificationTime));
    }
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(cache).lastModified() > yesterday.addSecs(3600); }, kWaitMs));
    ASSERT_TRUE(Contact(friendJid));
    EXPECT_EQ(Contact(friendJid)->GetComments(), note);
    EXPECT_EQ(Contact(friendJid)->GetCodePageFrom(), 866);
    EXPECT_EQ(Contact(friendJid)->GetCodePageTo(), 1251);
    EXPECT_EQ(Contact(friendJid)->Name, QStringLiteral("Friend"));
}

}  // namespace
