// The room window with the main window behind it: the invite menu lists
// the contact list's groups with the contacts on line.
#include "conversations/groupchatform.h"
#include "conversations/windowfixtures.h"
#include "core/ziroster.h"
#include "mainwindow/messageworld.h"

#include <QMenu>

namespace {

// Checks that the invite menu is filled from the main window's roster when it is about to show,
// with contacts on line listed under their group, and that triggering an entry records an
// invitation in the contact's history.
class RoomCommandsTest : public TRoomCommandsFixture<MessageWorld>
{
};

TEST_F(RoomCommandsTest, TheInviteMenuListsContactsOnLineByGroup)
{
    AddContact(QStringLiteral("mercutio@example.org"), QStringLiteral("Mercutio"));
    AddContact(QStringLiteral("benvolio@example.org"), QStringLiteral("Benvolio"));
    Main->Session->Roster->Find(QStringLiteral("mercutio@example.org"))->Groups = QStringList{"Friends"};
    Main->Session->Roster->Find(QStringLiteral("benvolio@example.org"))->Groups = QStringList{"Friends"};
    // Mercutio alone gets a presence, so Benvolio stays in the same group but off line and must
    // not turn up in its submenu.
    SetPresence(QStringLiteral("mercutio@example.org/home"));
    Main->Contacts().BuildRosterTree();
    // Emitting the signal by hand fills the menu without opening a popup on the screen.
    emit W->InviteMenu->aboutToShow();
    ASSERT_EQ(W->InviteMenu->actions().size(), 1);
    QMenu* friends = W->InviteMenu->actions().at(0)->menu();
    ASSERT_TRUE(friends);
    EXPECT_EQ(W->InviteMenu->actions().at(0)->text(), u"Friends");
    ASSERT_EQ(friends->actions().size(), 1) << "benvolio is off line";
    EXPECT_TRUE(friends->actions().at(0)->text().startsWith(QStringLiteral("Mercutio")));
    friends->actions().at(0)->trigger();
    EXPECT_TRUE(InvitedInHistory(QStringLiteral("mercutio@example.org")));
    EXPECT_TRUE(W->InviteJids.isEmpty());
}

}  // namespace
