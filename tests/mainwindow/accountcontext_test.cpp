// The account the windows see: offline before the main window, the main
// window's own while it lives, offline again after it.
#include "mainwindow/accountcontext.h"

#include "mainwindow/contactmenus.h"
#include "mainwindow/mainworld.h"

#include <gtest/gtest.h>

#include <QMenu>

namespace {

// Checks what Account() answers as the main window comes and goes, and that the openers it hands
// out act on that window. One test puts the same questions before the window is made and after it
// is deleted, and in between compares the answers with the window's own members. The other calls
// the contact-menu opener for a contact and for a gateway. Both call StartAccount first and
// MakeMain before they read Main.
class AccountTest : public MainWorld
{
};

TEST_F(AccountTest, OfflineBeforeAndAfterTheMainWindow)
{
    StartAccount();
    // Returns the object's address, so that the second run can show it is the same offline account
    // and not a new one.
    const auto offline = [] {
        TAccount& account = Account();
        EXPECT_EQ(account.Session(), nullptr);
        EXPECT_EQ(account.Roster(), nullptr);
        EXPECT_FALSE(account.Online());
        EXPECT_FALSE(account.Present());
        EXPECT_TRUE(account.OwnJid().isEmpty());
        EXPECT_EQ(account.DisplayName(QStringLiteral("ann@example.org"), false), QStringLiteral("ann@example.org"));
        EXPECT_TRUE(account.PickerGroups().isEmpty());
        EXPECT_EQ(account.UnreadQueue(QStringLiteral("ann@example.org")), nullptr);
        EXPECT_FALSE(account.Openers().ShowVCard);
        return &account;
    };
    TAccount* before = offline();

    MakeMain();
    TAccount& account = Account();
    EXPECT_NE(&account, before);
    EXPECT_EQ(account.Session(), Main->Session);
    EXPECT_TRUE(account.Present());
    EXPECT_EQ(account.Online(), Main->Online);
    EXPECT_EQ(account.OwnBareJid(), Main->OwnBareJid());
    EXPECT_EQ(&account.Openers(), &Main->Menus().Windows);
    EXPECT_EQ(&account.NotesList(), &Main->Lists().NotesList);
    EXPECT_EQ(account.DisplayName(QStringLiteral("ann@example.org"), false),
              Main->DisplayName(QStringLiteral("ann@example.org"), false));

    delete Main;
    // Nulled with the delete, so the fixture is not left pointing at a freed window.
    Main = nullptr;
    EXPECT_EQ(offline(), before);
}

TEST_F(AccountTest, TheContactMenuOpensForTheJidAtThePoint)
{
    StartAccount();
    MakeMain();
    const TWindowOpeners& openers = Account().Openers();
    ASSERT_TRUE(openers.ShowContactMenu);
    ASSERT_TRUE(openers.InviteToRoom);
    ASSERT_TRUE(openers.ShowPreferences);
    ASSERT_TRUE(openers.AddPluginOccupantItems);
    struct Case
    {
        const char* Jid;
        bool Service;
    } cases[] = {{"ann@example.org", false}, {"icq.example.org", true}};
    for (const Case& c : cases) {
        const QString jid = QString::fromLatin1(c.Jid);
        openers.ShowContactMenu(jid, QPoint(10, 10));
        EXPECT_EQ(Main->ContactView().MenuJid, jid);
        // The JID without a user part must open AgentMenu, the other UserMenu.
        QMenu* shown = c.Service ? Main->Components().AgentMenu : Main->Components().UserMenu;
        EXPECT_TRUE(shown->isVisible()) << c.Jid;
        shown->hide();
    }
}

}  // namespace
