// The JID prompt's contacts menu, filled from the main window's contact
// tree: ordinary and default groups with their direct children.
#include "gui/jidqueryform.h"

#include "account/account.h"
#include "gui/guiutils.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

namespace {

// The contacts of a tree, as the main window's account offers them.
class TTreeDirectory final : public TOfflineAccount
{
public:
    explicit TTreeDirectory(const TContactTreeView* tree) : m_tree(tree) {}
    QList<TPickerGroup> PickerGroups() override { return TContactList::PickerGroups(m_tree); }

private:
    const TContactTreeView* m_tree;
};

class JidPromptMenu : public ::testing::Test
{
protected:
    TRosterNode* Group(const QString& key, const QString& name)
    {
        auto* node = new TRosterNode(nullptr);
        node->IsGroupNode = true;
        node->Data.GroupKey = key;
        node->Data.GroupName = name;
        Tree.addTopLevelItem(node);
        return node;
    }
    TRosterNode* Contact(TRosterNode* parent, const QString& text, const QString& jid)
    {
        auto* node = new TRosterNode(nullptr);
        node->SetText(text);
        node->Data.Jid = jid;
        parent->addChild(node);
        return node;
    }
    TContactTreeView Tree;
    TTreeDirectory Directory{&Tree};
};

TEST_F(JidPromptMenu, OrdinaryAndDefaultGroupsWithTheirDirectChildren)
{
    TRosterNode* friends = Group(QStringLiteral("Friends"), QStringLiteral("Friends"));
    TRosterNode* ann = Contact(friends, QStringLiteral("Ann\nout for lunch"), QStringLiteral("ann@example.org"));
    Contact(ann, QStringLiteral("laptop"), QStringLiteral("ann@example.org/laptop"));
    Contact(friends, QStringLiteral("Bob"), QStringLiteral("bob@example.org"));
    TRosterNode* general = Group(SpecialGroupName(SpecialGroupDefault, false), QStringLiteral("General"));
    Contact(general, QStringLiteral("Carl"), QStringLiteral("carl@example.org"));
    for (int kind : {SpecialGroupOwnResources, SpecialGroupBookmarks, SpecialGroupAgents, SpecialGroupNotInRoster,
                     SpecialGroupWaiting}) {
        TRosterNode* special = Group(SpecialGroupName(kind, false), QStringLiteral("special"));
        Contact(special, QStringLiteral("hidden"), QStringLiteral("hidden@example.org"));
    }
    Group(QString(), QStringLiteral("no key"));
    auto* plain = new TRosterNode(nullptr);
    plain->SetText(QStringLiteral("plain item"));
    Tree.addTopLevelItem(plain);

    TJidQueryForm form;
    form.Directory = &Directory;
    form.UsersMenuPopup();
    // Built twice: the second build replaces the first.
    form.UsersMenuPopup();
    const QList<QAction*> groups = form.UsersMenu->actions();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->text(), QStringLiteral("Friends"));
    EXPECT_EQ(groups[1]->text(), QStringLiteral("General"));
    ASSERT_TRUE(groups[0]->menu());
    const QList<QAction*> entries = groups[0]->menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Ann"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Bob"));
    EXPECT_EQ(form.MenuJids, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org"),
                                          QStringLiteral("carl@example.org")}));

    // Picking an entry fills the edit; Ok then gives the JID alone.
    entries[1]->trigger();
    EXPECT_EQ(form.JidEdit->text(), QStringLiteral("Bob <bob@example.org>"));
    EXPECT_TRUE(form.MenuJids.isEmpty());
    EXPECT_EQ(JidFromQueryText(form.JidEdit->text()), QStringLiteral("bob@example.org"));
    // A stale entry after the list was emptied changes nothing.
    entries[0]->trigger();
    EXPECT_EQ(form.JidEdit->text(), QStringLiteral("Bob <bob@example.org>"));
}

TEST_F(JidPromptMenu, WithoutContactListTheMenuIsEmpty)
{
    TJidQueryForm form;
    form.Directory = nullptr;
    form.UsersMenuPopup();
    EXPECT_TRUE(form.UsersMenu->actions().isEmpty());
    EXPECT_TRUE(form.MenuJids.isEmpty());
}

}  // namespace
