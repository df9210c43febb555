/*
 * Drives the contact tree and its model with rosters, pushes, presences, unread queues and waiting
 * requests, then reads the result as a text dump or node by node. Changes first mark contacts, and
 * a later pass brings them into the tree; PresenceOnly leaves that pass to FlushChanges or the
 * timer, while after Presence the tree is already up to date. BuildRosterTree makes the whole tree
 * at once and StartSlicedBuild over several event-loop turns. Many tests therefore compare a tree
 * changed in steps with the one a whole build gives.
 */
#include "mainwindow/contactlist.h"

#include "contactworld.h"
#include "core/jid.h"
#include "core/settings.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/xform.h"
#include "support/ziparchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>

namespace {

// The fixture roster: three friends, a contact without groups, a bookmark
// (an item with a type) and a gateway (no user part).
const QByteArray FixtureRoster =
    "<item jid='alice@example.org' name='Alice' subscription='both'><group>Friends</group></item>"
    "<item jid='bob@example.org' name='Bob' subscription='both'><group>Friends</group></item>"
    "<item jid='carol@example.org' name='Carol' subscription='both'><group>Friends</group></item>"
    "<item jid='dave@example.org' subscription='to'/>"
    "<item jid='lobby@rooms.example.org' name='Lobby' type='conference'/>"
    "<item jid='icq.example.org' name='ICQ' subscription='both'/>";

const QByteArray FixturePresences[] = {
    "<presence from='alice@example.org/pc'/>",
    "<presence from='bob@example.org/pc'><show>away</show><status>at lunch</status></presence>",
    "<presence from='carol@example.org/work'><show>dnd</show><status>meeting</status></presence>",
    "<presence from='carol@example.org/home'/>",
    "<presence from='dave@example.org' type='error'><error code='404'>Not here</error></presence>",
};

// Creating one is enough to be told of presences, as no test registers it anywhere. It keeps the
// calls in the order they came, so a test can check their number and order as well as their
// content.
class PresenceRecorder : public TXForm
{
public:
    void PresenceChanged(const QString& jid, int type, int show, const QString& status,
                         const QString& hash) override
    {
        Calls << QStringLiteral("%1 %2 %3 %4 %5").arg(jid).arg(type).arg(show).arg(status, hash);
    }
    QStringList Calls;
};

using ContactTreeTest = ContactWorld;

// Lets the event loop run until the entries of the turn are shown.
::testing::AssertionResult EndTurn(const TContactList& list)
{
    QElapsedTimer clock;
    clock.start();
    // The body runs before the test, so at least one turn is processed even when nothing is
    // queued. In a long list the entries wait a few milliseconds for a timer, so one turn may not
    // be enough; ten seconds is the limit that keeps a stuck queue from hanging the run.
    do
        QCoreApplication::processEvents();
    while (list.EntriesQueued() && !clock.hasExpired(10000));
    if (list.EntriesQueued())
        return ::testing::AssertionFailure() << "entries still queued";
    return ::testing::AssertionSuccess();
}

// One row of the golden-dump table: what is fed in before the build, and the text the tree must
// then give.
struct DumpCase
{
    // Also becomes part of the test's name, so two rows must still differ once their spaces have
    // been turned into underscores.
    const char* name;
    bool presences;
    // Runs after the roster and the presences and before the build; null when the row needs
    // nothing more.
    std::function<void(ContactWorld&)> setup;
    const char* expected;
};

// GoogleTest finds this overload through the argument's type and prints the name; without it a
// failure would show the bytes of the struct.
void PrintTo(const DumpCase& c, std::ostream* os) { *os << c.name; }

class ContactTreeDump : public ContactWorld, public ::testing::WithParamInterface<DumpCase>
{
};

TEST_P(ContactTreeDump, MatchesTheGoldenDump)
{
    const DumpCase& c = GetParam();
    SetRoster(FixtureRoster);
    // The presences arrive before there is a tree, so the build has to take them from the stored
    // presences and not from change marks.
    if (c.presences) {
        for (const QByteArray& p : FixturePresences)
            Presence(p);
    }
    if (c.setup)
        c.setup(*this);
    // One build after everything is set, so a row describes a tree made from scratch and not one
    // changed in steps.
    List.BuildRosterTree();
    EXPECT_EQ(Dump(), std::string(c.expected));
}

// In the expected texts, indentation is the depth, the number in brackets is the picture, and
// (1/3) means one of three contacts present. A ~ on a contact goes with its not counting as
// present, and (hidden) is added when the offline filter takes the row out of view. Carol, with
// two resources, gets picture 38 and a sub-row for each of them, while Alice with one resource has
// none.
const DumpCase DumpCases[] = {
    {"offline roster", false, nullptr,
     "Friends (0/3)\n"
     "  Alice [5] ~\n"
     "  Bob [5] ~\n"
     "  Carol [5] ~\n"
     "Unfiled (0/1)\n"
     "  dave [5] ~\n"
     "Bookmarks\n"
     "  Lobby [38]\n"
     "Services\n"
     "  example.org [106]\n"
     "  ICQ [5]"},
    {"presences", true, nullptr,
     "Friends (3/3)\n"
     "  Alice [0]\n"
     "  Bob [2]\n"
     "  Carol [38]\n"
     "    home [0]\n"
     "    work [4]\n"
     "Unfiled (0/1)\n"
     "  dave [108] ~\n"
     "Bookmarks\n"
     "  Lobby [38]\n"
     "Services\n"
     "  example.org [106]\n"
     "  ICQ [5]"},
    {"status lines", true,
     [](ContactWorld&) { ZIRKOptions->Preferences->WriteBool("roster/status", true); },
     "Friends (3/3)\n"
     "  Alice [0]\n"
     "  Bob | at lunch [2]\n"
     "  Carol [38]\n"
     "    home [0]\n"
     "    work | meeting [4]\n"
     "Unfiled (0/1)\n"
     "  dave [108] ~\n"
     "Bookmarks\n"
     "  Lobby [38]\n"
     "Services\n"
     "  example.org [106]\n"
     "  ICQ [5]"},
    {"offline filter", false,
     [](ContactWorld& w) {
         // The filter is set before the first build, which therefore has to apply it itself. Bob's
         // presence keeps Friends in view at 1/3 with the other two hidden, while Unfiled at 0/1
         // disappears as a whole.
         w.List.ShowOnlineUsersButtonClick(true);
         w.Presence("<presence from='bob@example.org/pc'/>");
     },
     "Friends (1/3)\n"
     "  Alice [5] ~ (hidden)\n"
     "  Bob [0]\n"
     "  Carol [5] ~ (hidden)\n"
     "Unfiled (0/1) ~ (hidden)\n"
     "  dave [5] ~ (hidden)\n"
     "Bookmarks\n"
     "  Lobby [38]\n"
     "Services\n"
     "  example.org [106]\n"
     "  ICQ [5]"},
    {"pseudo groups and notifiers", false,
     [](ContactWorld& w) {
         // Offline, the server's own row under Services shows picture 25 where the other cases
         // have 106.
         w.Online = false;
         w.AddUnread(QStringLiteral("stranger@else.org/x"));
         // Alice is in the roster, so her message adds no entry under Not in roster; the stranger
         // is the one entry there.
         w.AddUnread(QStringLiteral("alice@example.org/pc"));
         // A waiting request is one string, the JID and the message with an equals sign between
         // them.
         w.Waiting.append(QStringLiteral("eve@example.org=let me in"));
         w.Presence("<presence from='me@example.org/laptop'><show>xa</show></presence>");
         // The notifiers are sorted in among the gateways by name: Files, ICQ, Mail.
         w.Notifiers = {{QStringLiteral("Mail"), 130}, {QStringLiteral("Files"), 154}};
     },
     "Friends (0/3)\n"
     "  Alice [5] ~\n"
     "  Bob [5] ~\n"
     "  Carol [5] ~\n"
     "Unfiled (0/1)\n"
     "  dave [5] ~\n"
     "My resources\n"
     "  laptop [3]\n"
     "Not in roster\n"
     "  stranger [86]\n"
     "Waiting\n"
     "  eve [86]\n"
     "Bookmarks\n"
     "  Lobby [38]\n"
     "Services\n"
     "  example.org [25]\n"
     "  Files [154]\n"
     "  ICQ [5]\n"
     "  Mail [130]"},
    {"gateway pictures", true,
     [](ContactWorld& w) {
         // Replaces the roster after the presences have been taken, so those of Alice, Bob and
         // Carol must outlast it. With Pager they make four present out of five; Phone is the
         // absent one.
         w.SetRoster(FixtureRoster + "<item jid='555@sms.example.org' name='Phone'><group>Friends</group></item>"
                                     "<item jid='666@pager.example.org' name='Pager'><group>Friends</group></item>");
         w.Presence("<presence from='666@pager.example.org/p'/>");
         // Blocking changes Alice's picture from 0 to 51 but not the count: she is still one of
         // the four present.
         w.Blocked << QStringLiteral("alice@example.org");
     },
     "Friends (4/5)\n"
     "  Alice [51]\n"
     "  Bob [2]\n"
     "  Carol [38]\n"
     "    home [0]\n"
     "    work [4]\n"
     "  Pager [49]\n"
     "  Phone [155] ~\n"
     "Unfiled (0/1)\n"
     "  dave [108] ~\n"
     "Bookmarks\n"
     "  Lobby [38]\n"
     "Services\n"
     "  example.org [106]\n"
     "  ICQ [5]"},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, ContactTreeDump, ::testing::ValuesIn(DumpCases),
                         [](const ::testing::TestParamInfo<DumpCase>& info) {
                             // GoogleTest takes letters, digits and underscores in a parameter's
                             // name, so "offline roster" becomes offline_roster.
                             std::string n = info.param.name;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for a negative char.
                             for (char& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

TEST_F(ContactTreeTest, GroupsSortWithTheSpecialGroupsLast)
{
    // The groups arrive with beta first, so Alpha at the top shows that they are sorted and not
    // kept in roster order.
    SetRoster("<item jid='a@example.org'><group>beta</group></item>"
              "<item jid='b@example.org'><group>Alpha</group></item>"
              "<item jid='c@example.org'/>"
              "<item jid='d@example.org' name='Same'><group>Alpha</group></item>"
              "<item jid='e@example.org' name='same'><group>Alpha</group></item>"
              "<item jid='f@example.org' name='Same'><group>Alpha</group></item>");
    AddUnread(QStringLiteral("x@else.org"));
    Waiting.append(QStringLiteral("w@else.org=hi"));
    Presence("<presence from='me@example.org/other'/>");
    List.BuildRosterTree();
    QStringList roots;
    for (int i = 0; i < Tree.topLevelItemCount(); ++i)
        roots << Tree.topLevelItem(i)->text(0);
    // Groups with nothing to show are missing: the roster has no conference item, hence no
    // Bookmarks. Services is there even without a gateway, since the server has a row of its own
    // in it.
    EXPECT_EQ(roots, QStringList({"Alpha (0/4)", "beta (0/1)", "Unfiled (0/1)", "My resources", "Not in roster",
                                  "Waiting", "Services"}));
    // Equal names keep the roster order.
    TRosterNode* alpha = Tree.topLevelItem(0);
    QStringList jids;
    for (int i = 0; i < alpha->childCount(); ++i)
        jids << TContactList::NodeJid(alpha->child(i));
    // The contact b has no name and is shown by its user part, which sorts before the three called
    // Same. Those three tie once the case is ignored and stay in the order d, e, f.
    EXPECT_EQ(jids, QStringList({"b@example.org", "d@example.org", "e@example.org", "f@example.org"}));
}

// Contacts sort by their text in lower case, whatever letters it holds,
// and follow a new name; equal keys keep the roster order.
TEST_F(ContactTreeTest, ContactsSortByTheirTextInLowerCase)
{
    // Picked for places where a shortcut for lower case goes wrong. A[ and a{ differ by the same
    // bit as A and a, yet must not fall together. The long s (U+017F) is a lower-case letter
    // already, so it does not sort with Sam, while the Kelvin sign (U+212A) becomes a plain k.
    // Comparison is by UTF-16 unit, so x with U+1F600, whose first unit is 0xD83D, comes before x
    // with U+FF21, although its code point is higher.
    const std::vector<QString> names = {
        QStringLiteral("zoe"),  QStringLiteral("\u00C9mile"), QStringLiteral("\u00E9mile"),
        QStringLiteral("Adam"), QStringLiteral("adam"),        QStringLiteral("\u017Fam"),
        QStringLiteral("Sam"),  QStringLiteral("sam2"),        QStringLiteral("\u03A9"),
        QStringLiteral("\u03C9"), QStringLiteral("x\U0001F600"), QStringLiteral("x\uFF21"),
        QStringLiteral("XA"),   QStringLiteral("a\u00E9"),    QStringLiteral("A\u00C9"),
        QStringLiteral("a{"),   QStringLiteral("A["),          QStringLiteral("\u0130x"),
        QStringLiteral("i"),    QStringLiteral("\u212Aa"),    QStringLiteral("ka"),
        // Alike in their first eight units.
        QStringLiteral("Alexandra Z"), QStringLiteral("alexandra b"), QStringLiteral("ALEXANDRA \u00C4"),
        QStringLiteral("alexandr"), QStringLiteral("Alexandra"), QStringLiteral("\u00E4lexandra b"),
        QStringLiteral("\u00C4lexandra a"),
        // Next to the capitals: '@' and '`' are no letters.
        QStringLiteral("b`"), QStringLiteral("B@"), QStringLiteral("Z`"), QStringLiteral("z@"),
    };
    // The numbers start at 10 so that the JIDs of all 32 names have two digits, c10 to c41.
    // Counting from 0 would put c10 before c2 and break the match between the vector's order and
    // the roster's.
    const auto rosterOf = [](const std::vector<QString>& shown) {
        QByteArray items;
        for (size_t i = 0; i < shown.size(); ++i) {
            items += "<item jid='c" + QByteArray::number(qulonglong(i + 10)) + "@example.org' name='" +
                     shown[i].toUtf8() + "' subscription='both'><group>G</group></item>";
        }
        return items;
    };
    // The roster's order is the JIDs' order: c10, c11, ...
    const auto expected = [](std::vector<QString> shown) {
        // The plain definition of the order, used as the reference. It has to be a stable sort:
        // Adam (c13) and adam (c14) have the same key and must come out in that order.
        std::stable_sort(shown.begin(), shown.end(), [](const QString& a, const QString& b) {
            return a.toLower().compare(b.toLower(), Qt::CaseSensitive) < 0;
        });
        return QStringList(shown.begin(), shown.end()).join(u'|').toStdString();
    };
    const auto shownOrder = [this] {
        QStringList texts;
        TRosterNode* group = List.GroupNode(QStringLiteral("G"));
        // A missing group gives an empty string, so the comparison fails with a message instead of
        // following a null pointer.
        for (int i = 0; group && i < group->childCount(); ++i)
            texts << group->child(i)->text(0);
        return texts.join(u'|').toStdString();
    };
    SetRoster(rosterOf(names));
    List.BuildRosterTree();
    EXPECT_EQ(shownOrder(), expected(names));

    // Renames between plain ASCII and other text, moved one by one by a push.
    std::vector<QString> renamed = names;
    // An index here is the number in the JID less 10, so 0, 1, 3 and 8 are the contacts c10, c11,
    // c13 and c18 in the push below. Both places have to change together, or the expected order no
    // longer fits what was pushed.
    renamed[0] = QStringLiteral("\u00C0zoe");
    renamed[1] = QStringLiteral("Emile");
    renamed[3] = QStringLiteral("zz");
    renamed[8] = QStringLiteral("AAA");
    Push("<item jid='c10@example.org' name='" + renamed[0].toUtf8() +
         "' subscription='both'><group>G</group></item>"
         "<item jid='c11@example.org' name='Emile' subscription='both'><group>G</group></item>"
         "<item jid='c13@example.org' name='zz' subscription='both'><group>G</group></item>"
         "<item jid='c18@example.org' name='AAA' subscription='both'><group>G</group></item>");
    List.FlushChanges();
    EXPECT_EQ(shownOrder(), expected(renamed));
    // Moving four rows and building from nothing must lead to the same order, so the same text is
    // expected again.
    List.BuildRosterTree();
    EXPECT_EQ(shownOrder(), expected(renamed));

    // Contacts that come in their order but for two alike in their first
    // units, or in all but their last, end in order too.
    const std::vector<std::vector<QString>> nearlyInOrder = {
        {QStringLiteral("Anna"), QStringLiteral("Nurse Bella"), QStringLiteral("Nurse Anna"), QStringLiteral("Zoe")},
        {QStringLiteral("Alexandra Smith B"), QStringLiteral("alexandra smith a")},
        {QStringLiteral("\u00C9mile b"), QStringLiteral("\u00E9mile a")},
    };
    // In the first list Nurse Anna must move ahead of Nurse Bella although their first six
    // characters are the same. In the others the difference is in the last letter.
    for (const std::vector<QString>& shown : nearlyInOrder) {
        SetRoster(rosterOf(shown));
        List.BuildRosterTree();
        EXPECT_EQ(shownOrder(), expected(shown));
    }
}

// A contact's few resources are sorted in place during a build; they end
// in the order a stable sort of the presence's resources gives.
TEST_F(ContactTreeTest, AContactsResourcesEndSortedWhateverOrderTheyCameIn)
{
    // Above 16 resources the other path (a stable sort) takes them.
    std::vector<const char*> many;
    // Eighteen resources in reverse order, enough to pass the limit of 16 named above.
    for (const char* r : {"r", "q", "p", "o", "n", "m", "l", "k", "j", "i", "h", "g", "f", "e", "d", "c", "b", "a"})
        many.push_back(r);
    const std::vector<std::vector<const char*>> arrivals = {
        many,
        {"a", "b"}, {"b", "a"}, {"a", "b", "c"}, {"a", "c", "b"}, {"b", "a", "c"},
        {"b", "c", "a"}, {"c", "a", "b"}, {"c", "b", "a"}, {"pc", "Phone", "phone2"}, {"Phone", "pc", "Ab"},
    };
    for (const auto& arrival : arrivals) {
        SCOPED_TRACE(QStringList(arrival.begin(), arrival.end()).join(u',').toStdString());
        SetRoster("<item jid='zed@example.org' name='Zed' subscription='both'><group>Friends</group></item>");
        for (const char* resource : arrival)
            Presence(QByteArray("<presence from='zed@example.org/") + resource + "'/>");
        List.BuildRosterTree();
        TRosterNode* zed = NodeOf(QStringLiteral("zed@example.org"));
        ASSERT_TRUE(zed);
        // All resources get a row of their own here, since each arrival has at least two; a
        // contact with a single resource would have no children.
        ASSERT_EQ(zed->childCount(), int(arrival.size()));

        const TZIPresence* presence = Presences.Find(QStringLiteral("zed@example.org"));
        ASSERT_TRUE(presence);
        QStringList built;
        QHash<QString, TRosterNode*> nodes;
        for (int i = 0; i < zed->childCount(); ++i) {
            built << zed->child(i)->Data.Jid;
            nodes.insert(zed->child(i)->Data.Jid, zed->child(i));
        }
        QStringList expected;
        // Starts from the order in which the presence holds its resources, because that is the
        // order in which equal rows must stay.
        for (const auto& r : presence->Resources)
            expected << QStringLiteral("zed@example.org/") + r->Resource;
        // Compares with the nodes' own operator<, so the check is about sorting correctly and
        // stably and does not repeat the rule itself. Each JID must have a node, as a missing one
        // would be dereferenced as null; the count checked above stands for that.
        std::stable_sort(expected.begin(), expected.end(),
                         [&](const QString& a, const QString& b) { return *nodes.value(a) < *nodes.value(b); });
        EXPECT_EQ(built, expected);
        // Signs all of them off again, so that the next arrival starts with no resource of Zed's
        // left over.
        for (const char* resource : arrival)
            Presence(QByteArray("<presence from='zed@example.org/") + resource + "' type='unavailable'/>");
    }
}

TEST_F(ContactTreeTest, OnlineFirstPutsContactsWithPresenceFirst)
{
    SetRoster("<item jid='adam@example.org' name='Adam'/><item jid='zed@example.org' name='Zed'/>");
    const auto order = [this] {
        TRosterNode* group = List.GroupNode(QStringLiteral("Unfiled"));
        // Needs the group and both contacts to be there; it reads the two children without a
        // check.
        return QStringList{group->child(0)->text(0), group->child(1)->text(0)};
    };
    List.BuildRosterTree();
    Presence("<presence from='zed@example.org/r'/>");
    // With the option off, presence does not matter: Zed is online and still comes after Adam.
    EXPECT_EQ(order(), QStringList({"Adam", "Zed"}));
    // The presence change moves the contact without a rebuild.
    Model.SetOnlineFirst(true);
    // Remembered so that the check below can tell a moved row from one that was deleted and made
    // anew.
    TRosterNode* zed = NodeOf(QStringLiteral("zed@example.org"));
    Presence("<presence from='zed@example.org/r'><show>away</show></presence>");
    EXPECT_EQ(order(), QStringList({"Zed", "Adam"}));
    EXPECT_EQ(NodeOf(QStringLiteral("zed@example.org")), zed);
    List.BuildRosterTree();
    EXPECT_EQ(order(), QStringList({"Zed", "Adam"}));
}

// The focused contact stays focused, its group open, whether the whole
// tree is built again or a roster push moves it to another group.
TEST_F(ContactTreeTest, RebuildKeepsTheFocusedContact)
{
    struct Case
    {
        // Names the case in the trace of a failure.
        const char* name;
        const char* focused;
        // Must leave the tree up to date itself, which is why the cases with a push also call
        // FlushChanges.
        std::function<void()> change;
        const char* group;  // the focused contact's group afterwards
    } cases[] = {
        {"a whole build", "bob@example.org", [&] { List.BuildRosterTree(); }, "Friends"},
        {"moved to a group shown closed",
         "bob@example.org",
         [&] {
             Push("<item jid='bob@example.org' name='Bob' subscription='both'><group>Unfiled</group></item>");
             List.FlushChanges();
         },
         "Unfiled"},
        {"moved to a new group",
         "bob@example.org",
         [&] {
             Push("<item jid='bob@example.org' name='Bob' subscription='both'><group>Work</group></item>");
             List.FlushChanges();
         },
         "Work"},
        {"moved, then the whole tree built again",
         "bob@example.org",
         [&] {
             Push("<item jid='bob@example.org' name='Bob' subscription='both'><group>Work</group></item>");
             List.FlushChanges();
             List.BuildRosterTree();
         },
         "Work"},
        {"moved while one of its resources has the focus",
         "carol@example.org/work",
         [&] {
             Push("<item jid='carol@example.org' name='Carol' subscription='both'><group>Work</group></item>");
             List.FlushChanges();
         },
         "Work"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetRoster(FixtureRoster);
        // The cases run one after another on the same fixture, so presences of the case before are
        // dropped and the fixture's own sent again.
        Presences.Clear();
        for (const QByteArray& p : FixturePresences)
            Presence(p);
        List.BuildRosterTree();
        TRosterNode* focused = NodeOf(QString::fromLatin1(c.focused));
        ASSERT_TRUE(focused);
        // The group the contact will end in has to be closed or missing beforehand; otherwise
        // finding it open at the end would prove nothing.
        EXPECT_FALSE(List.GroupNode(QString::fromLatin1(c.group)) &&
                     List.GroupNode(QString::fromLatin1(c.group))->isExpanded());
        Tree.setCurrentItem(focused);
        c.change();
        TRosterNode* again = Tree.currentItem();
        ASSERT_TRUE(again) << Dump();
        EXPECT_EQ(TContactList::NodeJid(again), BareJid(QString::fromLatin1(c.focused)));
        ASSERT_TRUE(again->parent());
        EXPECT_EQ(again->parent()->Data.GroupKey, QString::fromLatin1(c.group));
        EXPECT_TRUE(again->parent()->isExpanded());
    }
}

TEST_F(ContactTreeTest, ExpandedStateIsStoredByEscapedGroupKey)
{
    SetRoster("<item jid='a@example.org'><group>Work Z</group></item>");
    List.BuildRosterTree();
    TRosterNode* group = List.GroupNode(QStringLiteral("Work Z"));
    ASSERT_TRUE(group);
    group->setExpanded(true);
    // In the key a space and a capital Z are written as Z and two hex digits: "Work Z" becomes
    // Work, Z20, Z5a. Z has to be escaped as well, since it introduces the escapes.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("groups/WorkZ20Z5a/expanded", 0, QString()), u"1");
    // Closing writes a 0 and does not remove the value, so a group the user has closed differs
    // from one never touched.
    group->setExpanded(false);
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("groups/WorkZ20Z5a/expanded", 0, QString()), u"0");

    // The stored state comes back with the next build, and building writes
    // nothing.
    ZIRKOptions->Options->WriteBool("groups/WorkZ20Z5a/expanded", true);
    List.BuildRosterTree();
    EXPECT_TRUE(List.GroupNode(QStringLiteral("Work Z"))->isExpanded());
}

TEST_F(ContactTreeTest, FilterHidesOfflineContactsAndEmptyGroups)
{
    SetRoster(FixtureRoster);
    // Written explicitly, so the click below is a real change from showing all contacts to hiding
    // the offline ones.
    ZIRKOptions->Options->WriteBool("roster/hideoffline", false);
    List.BuildRosterTree();
    TRosterNode* friends = List.GroupNode(QStringLiteral("Friends"));
    EXPECT_EQ(friends->text(0), u"Friends (0/3)");
    EXPECT_FALSE(friends->isHidden());
    List.ShowOnlineUsersButtonClick(true);
    // All three friends are offline, so the group has nothing left to show and is hidden together
    // with them.
    EXPECT_TRUE(friends->isHidden());
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("roster/hideoffline", 0, QString()), u"1");
    // A contact coming online brings its group back.
    Presence("<presence from='carol@example.org/home'/>");
    EXPECT_FALSE(friends->isHidden());
    // The counter still says 1 of 3: the second number counts the hidden friends too.
    EXPECT_EQ(friends->text(0), u"Friends (1/3)");
    EXPECT_FALSE(NodeOf(QStringLiteral("carol@example.org"))->isHidden());
    EXPECT_TRUE(NodeOf(QStringLiteral("alice@example.org"))->isHidden());
    // Special groups are never hidden by the counters.
    EXPECT_FALSE(List.GroupNode(QStringLiteral("agents"))->isHidden());
    // Turning the filter off brings back Alice, who is offline all through the test.
    List.ShowOnlineUsersButtonClick(false);
    EXPECT_FALSE(NodeOf(QStringLiteral("alice@example.org"))->isHidden());
}

TEST_F(ContactTreeTest, PseudoGroupsFollowTheQueuesAndTheWaitingList)
{
    SetRoster(FixtureRoster);
    AddUnread(QStringLiteral("stranger@else.org"));
    List.BuildRosterTree();
    ASSERT_TRUE(List.FindContactNode(QStringLiteral("stranger@else.org")));
    // A second pass keeps the sender (its old entry is gone with its node).
    List.AddPseudoGroups(true);
    TRosterNode* group = List.GroupNode(QStringLiteral("not_in_roster"));
    ASSERT_TRUE(group);
    // One and not two, so the second pass replaced the entry instead of adding another.
    EXPECT_EQ(group->childCount(), 1);
    EXPECT_EQ(List.FindContactNode(QStringLiteral("stranger@else.org")), group->child(0));
    // The last message read (its queue stays, empty): the group goes at the
    // next pass, and a full rebuild brings it not back.
    TZIMessages* queue = Unread.find(QStringLiteral("stranger@else.org"))->second.get();
    // Deletes the message but leaves the queue in the map: the passes must look at whether a queue
    // holds messages and not at whether it exists.
    queue->Delete(0);
    List.AddPseudoGroups(true);
    EXPECT_FALSE(List.GroupNode(QStringLiteral("not_in_roster")));
    EXPECT_FALSE(List.FindContactNode(QStringLiteral("stranger@else.org")));
    List.BuildRosterTree();
    EXPECT_FALSE(List.GroupNode(QStringLiteral("not_in_roster")));
    EXPECT_FALSE(List.FindContactNode(QStringLiteral("stranger@else.org")));

    Waiting.append(QStringLiteral("eve@example.org=hello"));
    List.AddPseudoGroups(true);
    ASSERT_TRUE(List.FindContactNode(QStringLiteral("eve@example.org")));
    // The entries follow the waiting list itself. Once the line is gone from it, the next pass
    // takes the entry and its group away.
    Waiting.clear();
    List.AddPseudoGroups(true);
    EXPECT_FALSE(List.FindContactNode(QStringLiteral("eve@example.org")));
}

// A stranger who wrote and then asks to subscribe moves from the
// not-in-roster group to the waiting one: shown once, and the emptied group
// goes.
TEST_F(ContactTreeTest, AStrangerWhoWroteAndThenAsksIsShownOnlyAsWaiting)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    AddUnread(QStringLiteral("stranger@else.org/x"));
    // The second argument says which kind of entry is meant: false for a stranger with a message,
    // true for one whose request is waiting.
    List.AddPseudoEntry(QStringLiteral("stranger@else.org/x"), false);
    TRosterNode* notInRoster = List.GroupNode(QStringLiteral("not_in_roster"));
    ASSERT_TRUE(notInRoster);
    EXPECT_EQ(notInRoster->childCount(), 1);

    Waiting.append(QStringLiteral("stranger@else.org=let me in"));
    // The message is still unread at this point, so being on the waiting list has to win over
    // having an unread queue.
    List.AddPseudoEntry(QStringLiteral("stranger@else.org"), true);
    EXPECT_FALSE(List.GroupNode(QStringLiteral("not_in_roster")));
    const std::string dump = Dump();
    EXPECT_NE(dump.find("Waiting\n  stranger"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("Not in roster"), std::string::npos) << dump;
    // When the first and the last place found are the same, the text occurs once; the checks above
    // have already shown that it occurs at all.
    EXPECT_EQ(dump.find("stranger"), dump.rfind("stranger")) << "one entry: " << dump;
}

// A stranger's presence redoes that stranger's entries as a whole build
// shows them: the one who wrote, the one who asks, one of two resources
// that leaves, and one whose messages were read, who leaves the list and
// stays out of it.
TEST_F(ContactTreeTest, AStrangersPresenceShowsOnItsEntriesAsABuildShowsIt)
{
    SetRoster(FixtureRoster);
    AddUnread(QStringLiteral("x@else.org/a"));
    // A second queue for the same stranger under another resource, so that one of the two can
    // leave later while the other stays.
    AddUnread(QStringLiteral("x@else.org/b"));
    AddUnread(QStringLiteral("r@else.org/p"));
    Waiting.append(QStringLiteral("w@else.org=let me in"));
    List.BuildRosterTree();
    // Empties the queue but keeps it in the map, as after the messages have been read.
    const auto read = [this](const char* jid) {
        TZIMessages* queue = Unread.find(QString::fromLatin1(jid))->second.get();
        while (queue->Count() > 0)
            queue->Delete(0);
    };
    // The steps run in order on one tree and build on each other. The fourth, for example, takes
    // away the resource a that the first had set to away, while b from the second stays.
    const struct
    {
        std::function<void()> before;
        QByteArray presence;
    } steps[] = {
        {nullptr, "<presence from='x@else.org/a'><show>away</show></presence>"},
        {nullptr, "<presence from='x@else.org/b'><show>dnd</show></presence>"},
        {nullptr, "<presence from='w@else.org/r'><show>xa</show></presence>"},
        {nullptr, "<presence from='x@else.org/a' type='unavailable'/>"},
        {nullptr, "<presence from='nobody@else.org/r'/>"},
        {[&] { read("r@else.org/p"); }, "<presence from='r@else.org/p'/>"},
        {nullptr, "<presence from='r@else.org/p'><show>away</show></presence>"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.presence.toStdString());
        if (step.before)
            step.before();
        const std::string before = Dump();
        Presence(step.presence);
        const std::string after = Dump();
        List.BuildRosterTree();
        // The text taken right after the presence must be what a whole build then makes of the
        // same data. The build also gives the next step a fresh tree to start from.
        EXPECT_EQ(Dump(), after) << "before the presence:\n" << before;
    }
    EXPECT_FALSE(List.FindContactNode(QStringLiteral("r@else.org/p"))) << Dump();
}

// The entries of a group are in the contact-list order.
::testing::AssertionResult InOrder(const TContactList& list, const TRosterNode* group)
{
    // Starts at the second child, so an empty group or one with a single entry counts as ordered.
    // Neighbours that compare equal are accepted.
    for (int i = 1; i < group->childCount(); ++i) {
        if (list.RosterCompareItems(*group->child(i - 1), *group->child(i)) > 0)
            return ::testing::AssertionFailure() << group->child(i - 1)->Text().toStdString() << " before "
                                                 << group->child(i)->Text().toStdString();
    }
    return ::testing::AssertionSuccess();
}

// A stranger's first message puts one entry at its place among the many
// there, told to the view as one inserted row there and nothing moved; a
// stranger already shown, in any case of letters, gets no second entry.
TEST_F(ContactTreeTest, AStrangerJoinsTheNotInRosterGroupAtItsPlaceInOneStep)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    for (int i = 0; i < 200; ++i) {
        // 37 and 200 share no factor, so i * 37 % 200 gives each number from 0 to 199 once but out
        // of order: 0, 37, 74, 111, 148, 185, 22 and so on.
        const QString jid = QStringLiteral("s%1@strangers.example").arg(i * 37 % 200);
        AddUnread(jid);
        List.AddPseudoEntry(jid, false);
    }
    // New entries are queued and join at the end of the turn, so the group cannot be counted
    // before this.
    ASSERT_TRUE(EndTurn(List));
    TRosterNode* group = List.GroupNode(QStringLiteral("not_in_roster"));
    ASSERT_TRUE(group);
    ASSERT_EQ(group->childCount(), 200);
    ASSERT_TRUE(InOrder(List, group));

    const QAbstractItemModel& model = Tree.TreeModel();
    const QModelIndex groupIndex = Tree.TreeModel().IndexOf(group);
    // The JIDs go to different places: ahead of the others, after them, in between, and outside
    // ASCII. The second spelling in a case may differ in letter case and must still be known as
    // the same stranger.
    struct Case
    {
        const char* jid;
        const char* again;  // the same stranger once more
    } cases[] = {
        {"a@strangers.example", "a@strangers.example"},
        {"zz@strangers.example", "ZZ@Strangers.example"},
        {"S150b@strangers.example", "s150b@strangers.example"},
        {"\xF0\x9F\x98\x80@strangers.example", "\xF0\x9F\x98\x80@strangers.example"},
    };
    for (const Case& c : cases) {
        const QString jid = QString::fromUtf8(c.jid);
        SCOPED_TRACE(jid.toStdString());
        const int before = group->childCount();
        // Made anew for each case, so the counts start from zero and the 200 entries above are not
        // in them.
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        AddUnread(jid);
        List.AddPseudoEntry(jid, false);
        ASSERT_TRUE(EndTurn(List));
        TRosterNode* entry = List.FindContactNode(jid);
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->parent(), group);
        ASSERT_EQ(group->childCount(), before + 1);
        EXPECT_TRUE(InOrder(List, group));
        ASSERT_EQ(inserted.count(), 1);
        // The signal carries the parent, the first row and the last row. First and last both equal
        // to the entry's index mean that exactly one row went in, at its final place.
        EXPECT_EQ(inserted[0][0].value<QModelIndex>(), groupIndex);
        EXPECT_EQ(inserted[0][1].toInt(), group->indexOfChild(entry));
        EXPECT_EQ(inserted[0][2].toInt(), group->indexOfChild(entry));
        EXPECT_EQ(moved.count(), 0);

        List.AddPseudoEntry(QString::fromUtf8(c.again), false);
        // A known stranger must not even be queued; otherwise the view would be told of a row that
        // is not new.
        EXPECT_FALSE(List.EntriesQueued());
        EXPECT_EQ(group->childCount(), before + 1);
        EXPECT_EQ(inserted.count(), 1);
    }
}

// A stranger's message (waiting: a subscription request) as the window
// hands it to the list.
struct TArrival
{
    const char* jid;
    bool waiting = false;
};

// Fills the queue or the waiting list before it tells the tree, because a later pass or build
// takes the entries from there and would drop one that has no source. The new entry is only queued
// on return; the caller decides when it is shown.
void Arrive(ContactWorld& world, const TArrival& arrival)
{
    const QString jid = QString::fromUtf8(arrival.jid);
    if (arrival.waiting) {
        // A request again replaces the one waiting.
        world.Waiting.removeIf([&](const QString& line) { return line.startsWith(BareJid(jid) + u'='); });
        // A request is kept and announced under the bare JID, whereas a message keeps the resource
        // it came from.
        world.Waiting.append(BareJid(jid) + QStringLiteral("=let me in"));
        world.List.AddPseudoEntry(BareJid(jid), true);
    } else {
        world.AddUnread(jid);
        world.List.AddPseudoEntry(jid, false);
    }
}

// The JIDs of a group's entries in the tree's order.
QStringList EntriesOf(const TContactList& list, int kind)
{
    QStringList jids;
    // A group that is not in the tree gives an empty list, so a test can expect "no entries"
    // without asking for the group first.
    if (const TRosterNode* group = list.GroupNode(SpecialGroupName(kind, false))) {
        for (int i = 0; i < group->childCount(); ++i)
            jids << TContactList::NodeJid(group->child(i));
    }
    return jids;
}

// The strangers of one event-loop turn join their groups at its end: the
// tree, its order, the current row and the row at the top of the view are
// those that showing each at once gives; the view hears of one insertion
// per run of neighbours, and of none when the turn leaves no new entry.
TEST_F(ContactTreeTest, StrangersOfOneTurnEndAsIfShownOneByOne)
{
    SetRoster(FixtureRoster);
    // Small enough that the sixty or more strangers do not fit, so the view is scrolled and the
    // row at its top can go wrong.
    Tree.resize(220, 180);
    Tree.show();
    struct Case
    {
        const char* name;
        bool filter;
        std::vector<TArrival> turn;
        int insertions;  // notices of inserted rows at the turn's end
        int shown = 60;  // strangers shown before the turn
        int joinMs = 0;  // how long the turn's entries wait to join
    } cases[] = {
        {"after those shown", false, {{"t1@s.example"}, {"t3@s.example"}, {"t2@s.example"}}, 1},
        {"between those shown, out of order",
         false,
         {{"s55b@s.example"}, {"a@s.example"}, {"s15b@s.example"}, {"s150@s.example"}},
         3},
        {"two resources of one stranger", false, {{"x@s.example/b"}, {"x@s.example/a"}}, 1},
        {"one who writes and then asks", false, {{"y@s.example/r"}, {"y@s.example", true}}, 2},
        {"with the offline filter on", true, {{"w3@s.example", true}, {"t9@s.example"}, {"w0@s.example", true}}, 3},
        {"nobody new", false, {{"s10@s.example"}, {"w1@s.example", true}}, 0},
        {"the last one shown asks while another's entry waits",
         false,
         {{"q@s.example"}, {"s0@s.example", true}},
         2,
         1},
        // So long a list that the turn's entries join a little later: a
        // millisecond per 400 rows shown (2 110 here).
        {"past two thousand shown", false, {{"t1@s.example"}, {"s150b@s.example"}, {"a@s.example"}}, 3, 2100, 5},
    };
    struct TResult
    {
        // What both ways of showing the strangers must have in common: the dump, the current row
        // and the top row.
        std::string dump;
        QString current, top;
        int insertions = 0;
        // Set when the queue's timer is running at the end of the arrivals, before any event is
        // processed.
        int joinMs = -1;  // -1: none waits
    };
    const auto run = [&](const Case& c, bool oneByOne) {
        // Each case runs twice on the same fixture, so the queues, the waiting list and the filter
        // are put back to a known state first.
        Unread.clear();
        Waiting.clear();
        List.ShowOnlineUsersButtonClick(false);
        for (int i = 0; i < c.shown; ++i)
            AddUnread(QStringLiteral("s%1@s.example").arg(i));
        Waiting.append(QStringLiteral("w1@s.example=hi"));
        List.BuildRosterTree();
        // Switched on after the build, so the filter is already at work when the turn's strangers
        // arrive.
        if (c.filter)
            List.ShowOnlineUsersButtonClick(true);
        // The groups must be open, since rows in a closed group take no place in the view and
        // could not shift its top row.
        for (const QString& key : {SpecialGroupName(SpecialGroupNotInRoster, false),
                                   SpecialGroupName(SpecialGroupWaiting, false), QStringLiteral("Friends")})
            List.GroupNode(key)->setExpanded(true);
        Tree.setCurrentItem(NodeOf(QStringLiteral("s0@s.example")));
        // Scrolls down to a stranger near the end, so rows added further up would push the view if
        // its top row were not held.
        Tree.scrollToItem(NodeOf(QStringLiteral("s%1@s.example").arg(c.shown - 1)));
        QCoreApplication::processEvents();
        // Created after the build and the scrolling, so it counts nothing but the insertions of
        // the turn.
        QSignalSpy inserted(&Tree.TreeModel(), &QAbstractItemModel::rowsInserted);
        for (const TArrival& arrival : c.turn) {
            Arrive(*this, arrival);
            // Here each arrival is shown before the next one comes; that is the reference the
            // single pass at the turn's end is measured against.
            if (oneByOne)
                List.ShowQueuedEntries();
        }
        // Has to be read before EndTurn, which lets the timer run out. An inactive timer gives -1,
        // as its interval alone would not tell whether anything waits.
        const int joinMs = List.JoinTimer()->isActive() ? List.JoinTimer()->interval() : -1;
        EXPECT_TRUE(EndTurn(List));
        for (const int kind : {SpecialGroupNotInRoster, SpecialGroupWaiting}) {
            if (const TRosterNode* group = List.GroupNode(SpecialGroupName(kind, false))) {
                EXPECT_TRUE(InOrder(List, group)) << kind;
                // Each entry is the one its JID finds.
                for (int i = 0; i < group->childCount(); ++i)
                    EXPECT_EQ(List.ContactNode(TContactList::NodeJid(group->child(i))), group->child(i));
            }
        }
        return TResult{Dump(), TContactList::NodeJid(Tree.currentItem()),
                       TContactList::NodeJid(TContactTreeModel::NodeAt(Tree.indexAt(QPoint(2, 2)))),
                       int(inserted.count()), joinMs};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TResult single = run(c, true);
        // The same arrivals, this time all queued first. The number of insertions is checked for
        // this run alone, since showing them one by one may well need more.
        const TResult turn = run(c, false);
        EXPECT_EQ(turn.dump, single.dump);
        EXPECT_EQ(turn.current, single.current);
        EXPECT_EQ(turn.top, single.top);
        // Of s55b, a, s15b and s150, the last and the last but one become neighbours between s15
        // and s16. The four entries thus form three runs and need three insertions. With the
        // filter on, w0 and w3 fall on either side of w1, and t9 goes to the other group, which
        // makes three as well.
        EXPECT_EQ(turn.insertions, c.insertions);
        // With nothing new, no timer may run, hence -1. A list of fewer than 400 rows comes to 0
        // milliseconds, the one of 2 110 rows to 5.
        EXPECT_EQ(turn.joinMs, c.insertions > 0 ? c.joinMs : -1);
        // The tree a whole build gives.
        List.BuildRosterTree();
        EXPECT_EQ(Dump(), turn.dump);
    }
}

// What reshapes the tree before the turn ends shows the turn's entries
// where they belong, each once.
TEST_F(ContactTreeTest, TheTurnsEntriesOutlastAChangeOfTheTreeBeforeItsEnd)
{
    SetRoster(FixtureRoster);
    struct Case
    {
        const char* name;
        // Runs while entries are still queued. It has to leave none of them behind, neither lost
        // nor shown a second time by the queue later.
        std::function<void()> change;
        QStringList notInRoster, waiting;
    } cases[] = {
        {"a pass over the pseudo groups",
         [&] { List.AddPseudoGroups(true); },
         {"a@s.example", "s0@s.example", "t@s.example"},
         {"u@s.example", "w1@s.example"}},
        {"a whole build",
         [&] { List.BuildRosterTree(); },
         {"a@s.example", "s0@s.example", "t@s.example"},
         {"u@s.example", "w1@s.example"}},
        {"a roster push of one of them",
         [&] {
             // Puts u into the roster while its request is still waiting, so its entry in the
             // waiting group has to stay.
             Push("<item jid='u@s.example' subscription='none'/>");
             List.FlushChanges();
         },
         {"a@s.example", "s0@s.example", "t@s.example"},
         {"u@s.example", "w1@s.example"}},
        {"the one shown before read and gone from the queues",
         [&] {
             // The queue is erased first and the entries refreshed afterwards; s0 leaves, while
             // the two strangers still queued must appear.
             Unread.erase(QStringLiteral("s0@s.example"));
             List.RefreshPseudoEntries(QStringLiteral("s0@s.example"));
         },
         {"a@s.example", "t@s.example"},
         {"u@s.example", "w1@s.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, as the fixture and its tree are shared by all of them.
        Unread.clear();
        Waiting.clear();
        AddUnread(QStringLiteral("s0@s.example"));
        Waiting.append(QStringLiteral("w1@s.example=hi"));
        List.BuildRosterTree();
        for (const TArrival& arrival : {TArrival{"t@s.example"}, TArrival{"a@s.example"}, TArrival{"u@s.example", true}})
            Arrive(*this, arrival);
        // Makes sure the change really meets a queue; with nothing waiting the case would pass
        // without testing anything.
        ASSERT_TRUE(List.EntriesQueued());
        c.change();
        // None waits for a group the change may have replaced.
        EXPECT_FALSE(List.EntriesQueued());
        // Another turn after the change, in case a timer is still due and would add the entries
        // again.
        EXPECT_TRUE(EndTurn(List));
        EXPECT_EQ(EntriesOf(List, SpecialGroupNotInRoster), c.notInRoster);
        EXPECT_EQ(EntriesOf(List, SpecialGroupWaiting), c.waiting);
    }
}

// The pass over the pseudo groups in a shown tree gives each group its
// entries in order, told to the view as one insertion per group.
TEST_F(ContactTreeTest, APassOverThePseudoGroupsShowsEachGroupsEntriesInOneStep)
{
    SetRoster(FixtureRoster);
    // 7 shares no factor with 300, nor 3 with 50 below, so every number comes once but not in
    // order, and the groups have something to sort.
    for (int i = 0; i < 300; ++i)
        AddUnread(QStringLiteral("s%1@strangers.example").arg(i * 7 % 300));
    for (int i = 0; i < 50; ++i)
        Waiting.append(QStringLiteral("w%1@strangers.example=hello").arg(i * 3 % 50));
    List.BuildRosterTree();
    const QAbstractItemModel& model = Tree.TreeModel();
    // Created after the build, so it records what the pass over a finished tree tells the view.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The groups are already filled at this point, so the pass has to replace 350 entries and not
    // merely add them.
    List.AddPseudoGroups(true);
    for (const auto& [kind, count] : {std::pair{SpecialGroupNotInRoster, 300}, std::pair{SpecialGroupWaiting, 50}}) {
        SCOPED_TRACE(kind);
        TRosterNode* group = List.GroupNode(SpecialGroupName(kind, false));
        ASSERT_TRUE(group);
        ASSERT_EQ(group->childCount(), count);
        EXPECT_TRUE(InOrder(List, group));
        const QModelIndex groupIndex = Tree.TreeModel().IndexOf(group);
        int notices = 0;
        // Other insertions, such as those of the group rows themselves, have a different parent
        // and are left out of the count.
        for (const QList<QVariant>& args : inserted) {
            if (args[0].value<QModelIndex>() == groupIndex)
                ++notices;
        }
        EXPECT_EQ(notices, 1);
        // The lookup must lead to the new nodes; an index still pointing at the replaced ones
        // would show up here.
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(List.FindContactNode(TContactList::NodeJid(group->child(i))), group->child(i)) << i;
    }
}

TEST_F(ContactTreeTest, FindContactNodeByBareJidWhenOnlyOneMatches)
{
    SetRoster(FixtureRoster);
    for (const QByteArray& p : FixturePresences)
        Presence(p);
    List.BuildRosterTree();
    // Carol has a node for the bare JID and one per resource.
    EXPECT_EQ(List.FindContactNode(QStringLiteral("Carol@Example.org/work")), NodeOf(QStringLiteral("carol@example.org/work")));
    // Carol has several rows, so an unknown resource cannot be taken to mean one of them and
    // nothing is found.
    EXPECT_EQ(List.FindContactNode(QStringLiteral("carol@example.org/gone")), nullptr);
    // Alice has a single resource and no sub-rows, so her one row answers for the full JID as
    // well.
    EXPECT_EQ(List.FindContactNode(QStringLiteral("alice@example.org/pc")), NodeOf(QStringLiteral("alice@example.org")));
    EXPECT_EQ(List.FindContactNode(QStringLiteral("nobody@example.org")), nullptr);
    EXPECT_EQ(List.NodeContactKind(NodeOf(QStringLiteral("alice@example.org"))), KindOneResource);
    EXPECT_EQ(List.NodeContactKind(NodeOf(QStringLiteral("carol@example.org"))), KindBareJid);
    EXPECT_EQ(List.NodeContactKind(List.GroupNode(QStringLiteral("Friends"))), KindGroup);
}

TEST_F(ContactTreeTest, ABuildFindsEveryContactWithSeveralResourcesByItsJid)
{
    // The group "m" sorts between the contacts: some of them come after
    // every key held so far, some before one.
    SetRoster("<item jid='ann@example.org' name='Ann' subscription='both'><group>m</group></item>"
              "<item jid='kim@example.org' name='Kim' subscription='both'><group>m</group></item>"
              "<item jid='max@example.org' name='Max' subscription='both'><group>Friends</group></item>"
              "<item jid='zoe@example.org' name='Zoe' subscription='both'><group>m</group></item>");
    const QStringList jids{QStringLiteral("ann@example.org"), QStringLiteral("kim@example.org"),
                           QStringLiteral("max@example.org"), QStringLiteral("zoe@example.org")};
    for (const QString& jid : jids) {
        // Two resources for each, as a contact gets sub-rows from the second one on, and is then
        // kept among the groups under its JID too.
        for (const char* resource : {"pc", "phone"})
            Presence("<presence from='" + jid.toUtf8() + "/" + resource + "'/>");
    }
    // Twice: the second build replaces the first one's nodes.
    for (int build = 0; build < 2; ++build) {
        SCOPED_TRACE(build);
        List.BuildRosterTree();
        // Gets rid of the first build's nodes at once, so that the lookups below cannot be
        // answered from them.
        List.DisposeReplacedNow();
        for (const QString& jid : jids) {
            TRosterNode* contact = NodeOf(jid);
            ASSERT_TRUE(contact) << jid.toStdString();
            // Found as a group and found as a contact, it must be one and the same node.
            EXPECT_EQ(List.GroupNode(jid), contact) << jid.toStdString();
            ASSERT_EQ(contact->childCount(), 2) << jid.toStdString();
            EXPECT_EQ(contact->child(0)->Data.Jid, jid + QStringLiteral("/pc"));
            EXPECT_EQ(contact->child(1)->Data.Jid, jid + QStringLiteral("/phone"));
            EXPECT_EQ(NodeOf(jid + QStringLiteral("/phone")), contact->child(1));
        }
        // Ann, Kim and Zoe make 3 of 3. Their two resources each do not count, and Max is in
        // another group.
        EXPECT_EQ(List.GroupNode(QStringLiteral("m"))->text(0), u"m (3/3)");
    }
    // A resource that goes takes the contact's sub-nodes and its group row.
    Presence("<presence from='kim@example.org/phone' type='unavailable'/>");
    List.FlushChanges();
    // With one resource left the sub-rows go altogether; the remaining one is shown by the
    // contact's own row.
    EXPECT_EQ(NodeOf(QStringLiteral("kim@example.org"))->childCount(), 0);
    EXPECT_FALSE(List.GroupNode(QStringLiteral("kim@example.org")));
    // Removing Kim's key must leave the other contacts' keys usable.
    EXPECT_EQ(List.GroupNode(QStringLiteral("zoe@example.org")), NodeOf(QStringLiteral("zoe@example.org")));
}

TEST_F(ContactTreeTest, ModelRowsDescribeWhatTheTreeShows)
{
    SetRoster(FixtureRoster);
    for (const QByteArray& p : FixturePresences)
        Presence(p);
    List.BuildRosterTree();

    const auto row = [this](const char* jid) {
        // Expects the JID to be known, as the row found is passed on unchecked. The text is made
        // of the JID, kind, group, the two pictures and the name, with ~ at the end for a row
        // marked hidden.
        TContactRowInfo r = Model.RowInfo(Model.FindRow(QString::fromUtf8(jid)));
        return QStringLiteral("%1 kind %2 in %3 [%4/%5] %6%7")
            .arg(r.Jid)
            .arg(r.Kind)
            .arg(r.Group)
            .arg(r.Picture)
            .arg(r.UnreadPicture)
            .arg(r.Text.replace(u'\n', u'|'), r.Hidden ? QStringLiteral(" ~") : QString());
    };
    // The lookup ignores letter case, and the full JID leads to the contact's row because Alice
    // has one resource. The -1 is the picture for unread messages, of which there are none.
    EXPECT_EQ(row("Alice@example.org/pc"), u"alice@example.org kind 1 in Friends [0/-1] Alice");
    EXPECT_EQ(row("carol@example.org"), u"carol@example.org kind 3 in Friends [38/-1] Carol");
    // A resource has the contact's bare JID as its group, and so it is found below Carol and not
    // below Friends.
    EXPECT_EQ(row("carol@example.org/work"), u"carol@example.org/work kind 2 in carol@example.org [4/-1] work");
    EXPECT_EQ(row("dave@example.org"), u"dave@example.org kind 0 in Unfiled [108/-1] dave ~");
    EXPECT_EQ(row("lobby@rooms.example.org"),
              QStringLiteral("lobby@rooms.example.org kind 5 in %1 [38/-1] Lobby").arg(SpecialGroupName(SpecialGroupBookmarks, false)));
    EXPECT_EQ(Model.FindRow(QStringLiteral("nobody@example.org")), nullptr);
    // The rows are the tree's nodes.
    EXPECT_EQ(TContactList::NodeOfRow(Model.FindRow(QStringLiteral("bob@example.org"))),
              NodeOf(QStringLiteral("bob@example.org")));

    const auto groups = [this] {
        QStringList out;
        for (const TContactGroupInfo& g : Model.Groups())
            out << QStringLiteral("%1=%2 %3/%4").arg(g.Key, g.Name).arg(g.Visible).arg(g.All);
        // Sorted here and in the expected list, so the check does not depend on the order in which
        // the model lists its groups.
        out.sort();
        return out;
    };
    // The special groups carry -1/-1 in place of counts, which fits their rows: those show no
    // numbers.
    QStringList expected{QStringLiteral("Friends=Friends 3/3"), QStringLiteral("Unfiled=Unfiled 0/1"),
                         SpecialGroupName(SpecialGroupBookmarks, false) + QStringLiteral("=Bookmarks -1/-1"),
                         SpecialGroupName(SpecialGroupAgents, false) + QStringLiteral("=Services -1/-1")};
    expected.sort();
    EXPECT_EQ(groups(), expected);

    // A presence change reaches the rows and the counters.
    Presence("<presence from='bob@example.org/pc' type='unavailable'/>");
    EXPECT_EQ(row("bob@example.org"), u"bob@example.org kind 0 in Friends [5/-1] Bob ~");
    // Changes the one line that may differ, so the comparison below also shows that the other
    // groups kept their counts.
    expected.replaceInStrings(QStringLiteral("Friends 3/3"), QStringLiteral("Friends 2/3"));
    EXPECT_EQ(groups(), expected);
}

// ---- presence changes ---------------------------------------------------------------

TEST_F(ContactTreeTest, PresenceChangeRefreshesOnlyThatContact)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    auto* recorder = new PresenceRecorder;
    // The nodes are remembered so that later checks can tell a row refreshed in place from one
    // made anew.
    TRosterNode* alice = NodeOf(QStringLiteral("alice@example.org"));
    TRosterNode* bob = NodeOf(QStringLiteral("bob@example.org"));

    Presence("<presence from='bob@example.org/pc'><show>dnd</show><status>busy</status></presence>");
    EXPECT_EQ(NodeOf(QStringLiteral("alice@example.org")), alice);
    EXPECT_EQ(NodeOf(QStringLiteral("bob@example.org")), bob);
    EXPECT_EQ(TContactList::Node(bob)->ImageIndex, 4);
    EXPECT_EQ(List.GroupNode(QStringLiteral("Friends"))->text(0), u"Friends (1/3)");
    // The roster item points at the stored presence itself; after the last resource has left, the
    // pointer must be null again, as checked further down.
    EXPECT_EQ(Roster.Find(QStringLiteral("bob@example.org"))->Presence,
              Presences.Find(QStringLiteral("bob@example.org")));

    // An error refreshes the node and tells the windows show 6.
    Presence("<presence from='alice@example.org' type='error'><error code='503'/></presence>");
    EXPECT_EQ(NodeOf(QStringLiteral("alice@example.org")), alice);
    EXPECT_EQ(TContactList::Node(alice)->ImageIndex, 108);

    // A second resource makes sub-nodes, losing it takes them away.
    Presence("<presence from='bob@example.org/phone'/>");
    // The row changes from the picture of its one resource (4) to 38, which stands for several,
    // and back to 4 when the phone leaves.
    EXPECT_EQ(TContactList::Node(bob)->ImageIndex, 38);
    EXPECT_EQ(bob->childCount(), 2);
    EXPECT_TRUE(List.GroupNode(QStringLiteral("bob@example.org")));
    Presence("<presence from='bob@example.org/phone' type='unavailable'/>");
    EXPECT_EQ(bob->childCount(), 0);
    EXPECT_EQ(TContactList::Node(bob)->ImageIndex, 4);
    EXPECT_FALSE(List.GroupNode(QStringLiteral("bob@example.org")));
    EXPECT_FALSE(NodeOf(QStringLiteral("bob@example.org/phone")));
    Presence("<presence from='bob@example.org/pc' type='unavailable'/>");
    EXPECT_EQ(TContactList::Node(bob)->ImageIndex, 5);
    EXPECT_EQ(Roster.Find(QStringLiteral("bob@example.org"))->Presence, nullptr);

    // One call for each of the five presences, in their order. Type 4 is an available resource,
    // type 5 one that left or an error; the error comes with show 6 and the status Error.
    EXPECT_EQ(recorder->Calls, QStringList({
                                   "bob@example.org/pc 4 4 busy ",
                                   "alice@example.org 5 6 Error ",
                                   "bob@example.org/phone 4 0  ",
                                   "bob@example.org/phone 5 5 Offline ",
                                   "bob@example.org/pc 5 5 Offline ",
                               }));
}

TEST_F(ContactTreeTest, PresencesOutsideTheRosterTouchOnlyThePseudoGroups)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    // Compared after each presence: the same address means that the roster part of the tree was
    // not built again.
    TRosterNode* alice = NodeOf(QStringLiteral("alice@example.org"));
    Presence("<presence from='me@example.org/laptop'/>");
    EXPECT_EQ(NodeOf(QStringLiteral("alice@example.org")), alice);
    ASSERT_TRUE(NodeOf(QStringLiteral("me@example.org/laptop")));
    Presence("<presence from='me@example.org/laptop' type='unavailable'/>");
    EXPECT_FALSE(NodeOf(QStringLiteral("me@example.org/laptop")));
    // The group was made for the one other resource and goes when that resource does.
    EXPECT_FALSE(List.GroupNode(QStringLiteral("my_own_resources")));
    // This stranger has neither a message nor a request, so the presence makes no row.
    Presence("<presence from='stranger@else.org/x'/>");
    EXPECT_EQ(NodeOf(QStringLiteral("alice@example.org")), alice);
    // An error from outside the roster rebuilds the whole tree.
    Presence("<presence from='stranger@else.org' type='error'/>");
    // After a rebuild Alice may have a new node, so this asks that she is there and no longer for
    // the old address.
    EXPECT_NE(NodeOf(QStringLiteral("alice@example.org")), nullptr);
    EXPECT_EQ(Model.ContactKind(QStringLiteral("stranger@else.org")), KindNone);
}

TEST_F(ContactTreeTest, OwnResourcesListOnlyTheOtherOnes)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    const QString ownKey = SpecialGroupName(SpecialGroupOwnResources, false);
    // The server reflects the presence of the resource signed in here.
    Presence("<presence from='me@example.org/home'/>");
    // The JID has the account's own resource, so the reflected presence makes no row and no group.
    EXPECT_FALSE(List.GroupNode(ownKey)) << Dump();
    EXPECT_FALSE(NodeOf(QStringLiteral("me@example.org/home")));
    Presence("<presence from='me@example.org/laptop'><show>away</show></presence>");
    TRosterNode* group = List.GroupNode(ownKey);
    ASSERT_TRUE(group);
    ASSERT_EQ(group->childCount(), 1);
    EXPECT_EQ(group->child(0)->text(0), u"laptop");
    // Own resources are found by their full JID, since the bare one is the account itself.
    EXPECT_EQ(NodeOf(QStringLiteral("me@example.org/laptop")), group->child(0));
    Presence("<presence from='me@example.org/laptop' type='unavailable'/>");
    EXPECT_FALSE(List.GroupNode(ownKey)) << Dump();
}

TEST_F(ContactTreeTest, ContactWithAWaitingRequestKeepsTakingItsPresences)
{
    SetRoster(FixtureRoster);
    // Bob is a contact and also on the waiting list, so two rows in the tree stand for the same
    // JID.
    Waiting.append(QStringLiteral("bob@example.org=let me see"));
    List.BuildRosterTree();
    TRosterNode* friends = List.GroupNode(QStringLiteral("Friends"));
    TRosterNode* waiting = List.GroupNode(SpecialGroupName(SpecialGroupWaiting, false));
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->childCount(), 1);
    // The lookup finds the roster row, not the waiting entry.
    ASSERT_TRUE(NodeOf(QStringLiteral("bob@example.org")));
    EXPECT_EQ(NodeOf(QStringLiteral("bob@example.org"))->parent(), friends);

    Presence("<presence from='bob@example.org/pc'><show>dnd</show></presence>");
    // If the waiting entry had taken over the JID's place in the index, the presence would refresh
    // that row and the contact would stay offline.
    EXPECT_EQ(TContactList::Node(NodeOf(QStringLiteral("bob@example.org")))->ImageIndex, 4);
    EXPECT_EQ(friends->text(0), u"Friends (1/3)");
    // A second pass over the pseudo groups keeps it so.
    List.AddPseudoGroups(true);
    EXPECT_EQ(NodeOf(QStringLiteral("bob@example.org"))->parent(), friends);
    // The waiting entry shows the roster's name, Bob, and not the user part bob that a stranger
    // would get.
    EXPECT_EQ(List.GroupNode(SpecialGroupName(SpecialGroupWaiting, false))->child(0)->text(0), u"Bob");
    Presence("<presence from='bob@example.org/pc'><show>away</show></presence>");
    EXPECT_EQ(TContactList::Node(NodeOf(QStringLiteral("bob@example.org")))->ImageIndex, 2);
}

TEST_F(ContactTreeTest, RosterPushesChangeTheirContactsNodes)
{
    SetRoster(FixtureRoster);
    // Erin starts as a sender outside the roster, so the push has to take her out of one group and
    // put her into another.
    AddUnread(QStringLiteral("erin@example.org/x"));
    List.BuildRosterTree();
    TRosterNode* alice = NodeOf(QStringLiteral("alice@example.org"));
    ASSERT_TRUE(NodeOf(QStringLiteral("erin@example.org/x")));

    // A sender outside the roster is added, Bob moves to a new group, Carol
    // goes, Alice is renamed.
    Push("<item jid='erin@example.org' name='Erin' subscription='to'><group>Friends</group></item>"
         "<item jid='bob@example.org' name='Bob' subscription='both'><group>Work</group></item>"
         "<item jid='carol@example.org' subscription='remove'/>"
         "<item jid='alice@example.org' name='Alicia' subscription='both'><group>Friends</group></item>");
    // A push alone leaves the tree as it was; the four items are shown together by the flush.
    EXPECT_TRUE(List.ChangesPending());
    List.FlushChanges();
    EXPECT_EQ(Dump(),
              "Friends (0/2)\n"
              "  Alicia [5] ~\n"
              "  Erin [5] ~\n"
              "Unfiled (0/1)\n"
              "  dave [5] ~\n"
              "Work (0/1)\n"
              "  Bob [5] ~\n"
              "Bookmarks\n"
              "  Lobby [38]\n"
              "Services\n"
              "  example.org [106]\n"
              "  ICQ [5]");
    EXPECT_EQ(NodeOf(QStringLiteral("alice@example.org")), alice) << "refreshed in place";
    // Erin was the last one in it, so the group goes along with her entry.
    EXPECT_FALSE(List.GroupNode(SpecialGroupName(SpecialGroupNotInRoster, false)));
    // The last of a group takes the group with it.
    Push("<item jid='bob@example.org' subscription='remove'/>");
    List.FlushChanges();
    EXPECT_FALSE(List.GroupNode(QStringLiteral("Work")));
    EXPECT_FALSE(NodeOf(QStringLiteral("bob@example.org")));
}

TEST_F(ContactTreeTest, ABurstOfChangesUpdatesTheTreeInOnePass)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    TRosterNode* friends = List.GroupNode(QStringLiteral("Friends"));
    // Persistent: the rebuild below takes the group row away.
    const QPersistentModelIndex friendsIndex(Tree.indexFromItem(friends));
    int friendsChanges = 0, resets = 0, layouts = 0;
    // Counts the notices that cover the Friends row. A notice names a range of rows, so the
    // group's row has to lie between first and last, under the same parent.
    QObject::connect(Tree.model(), &QAbstractItemModel::dataChanged, &Tree,
                     [&](const QModelIndex& from, const QModelIndex& to) {
                         if (from.row() <= friendsIndex.row() && to.row() >= friendsIndex.row() &&
                             from.parent() == friendsIndex.parent())
                             ++friendsChanges;
                     });
    QObject::connect(Tree.model(), &QAbstractItemModel::modelReset, &Tree, [&] { ++resets; });
    QObject::connect(Tree.model(), &QAbstractItemModel::layoutChanged, &Tree, [&] { ++layouts; });

    // Each of the three friends comes and changes status many times.
    for (int round = 0; round < 50; ++round) {
        for (const char* who : {"alice", "bob", "carol"}) {
            // PresenceOnly leaves the tree alone, so the 150 changes pile up as marks.
            PresenceOnly(QByteArray("<presence from='") + who + "@example.org/pc'><show>" +
                         (round % 2 ? "away" : "dnd") + "</show><status>" + QByteArray::number(round) +
                         "</status></presence>");
        }
    }
    // Sounds and windows hear of each at once; the tree waits for its pass.
    EXPECT_EQ(Sounds.size(), 150);
    // Three contacts are online by now, yet the row still says 0 of 3: the count is brought up to
    // date by the pass too.
    EXPECT_EQ(friends->text(0), u"Friends (0/3)");
    EXPECT_EQ(friendsChanges, 0);
    ASSERT_TRUE(List.RefreshTimer()->isActive());
    EXPECT_EQ(List.RefreshTimer()->interval(), ContactRefreshDelayMs);
    EXPECT_TRUE(List.RefreshTimer()->isSingleShot());

    List.FlushChanges();
    EXPECT_FALSE(List.RefreshTimer()->isActive());
    EXPECT_EQ(friends->text(0), u"Friends (3/3)");
    EXPECT_EQ(friendsChanges, 1) << "the counter changes once";
    // The last round is 49, an odd number, so the last show sent was away and the picture is 2.
    // The dnd of round 48 must not be left standing.
    EXPECT_EQ(TContactList::Node(NodeOf(QStringLiteral("bob@example.org")))->ImageIndex, 2);
    EXPECT_EQ(resets, 0);

    // Errors from outside the roster rebuild the tree once per burst.
    for (int i = 0; i < 100; ++i)
        PresenceOnly("<presence from='stranger" + QByteArray::number(i) + "@else.org' type='error'/>");
    EXPECT_EQ(resets, 0);
    List.FlushChanges();
    // A hundred errors ask for a rebuild, and one reset does for all of them.
    EXPECT_EQ(resets, 1);
    // Nothing left to do.
    layouts = 0;
    List.FlushChanges();
    // A pass without marks must not announce a layout change, as that alone would make the view do
    // work.
    EXPECT_EQ(layouts, 0);
    EXPECT_EQ(resets, 1);
}

TEST_F(ContactTreeTest, PopUpsStayQuietRightAfterTheLogIn)
{
    Now = 1000;
    // References to the fixture's lists, so they fill up as the presences come in.
    const QStringList& sounds = Sounds;
    QStringList& riser = Risers;
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    List.LoggedIn();

    Presence("<presence from='alice@example.org/pc'/>");
    // 15000 after the log-in is still within the quiet time; with the further 1000 added below it
    // is over.
    Now += 15000;
    Presence("<presence from='bob@example.org/pc'><show>xa</show></presence>");
    // The sounds are not held back in the quiet time, the pop-ups are.
    EXPECT_EQ(sounds, QStringList({"online", "xa"}));
    EXPECT_TRUE(riser.isEmpty());

    Now += 1000;
    Presence("<presence from='alice@example.org/pc'><show>chat</show><status>hi\nthere</status></presence>");
    Presence("<presence from='alice@example.org/pc' type='unavailable'/>");
    // Not for JIDs outside the roster.
    Presence("<presence from='stranger@else.org/x'/>");
    // A pop-up's text is the contact's name and then the status, which may have several lines.
    // Without a status the name of the show stands in, here Offline.
    EXPECT_EQ(riser, QStringList({"alice@example.org/pc Alice\nhi\nthere", "alice@example.org/pc Alice\nOffline"}));
    // The fifth sound belongs to the stranger, for whom there was no pop-up.
    EXPECT_EQ(sounds, QStringList({"online", "xa", "chat", "offline", "online"}));

    // Only the notify list, when the preference says so; none when off.
    ZIRKOptions->Preferences->WriteBool("roster/showrisersel", true);
    // Written with a capital letter on purpose of the check: the list must match whatever the
    // letter case.
    Notify.append(QStringLiteral("Bob@example.org"));
    riser.clear();
    Presence("<presence from='carol@example.org/pc'/>");
    Presence("<presence from='bob@example.org/pc'/>");
    // Carol came online as well but is not on the list, so Bob's is the one pop-up.
    EXPECT_EQ(riser, QStringList({"bob@example.org/pc Bob\nOnline"}));
    // Bob is still on the notify list, so an empty result means that this switch overrides the
    // list.
    ZIRKOptions->Preferences->WriteBool("roster/showriser", false);
    riser.clear();
    Presence("<presence from='bob@example.org/pc'><show>away</show></presence>");
    EXPECT_TRUE(riser.isEmpty());
}

TEST_F(ContactTreeTest, LastAvatarHashIsKeptForOfflineDisplay)
{
    SetRoster(FixtureRoster);
    List.BuildRosterTree();
    const QString hash(40, u'a');
    // Sent with a capital letter and a resource; the entry must be kept under the lower-case bare
    // JID, so the next presence finds it again.
    Presence("<presence from='Alice@example.org/pc'><x xmlns='jabber:x:avatar'><hash>" + hash.toLatin1() +
             "</hash></x></presence>");
    EXPECT_EQ(Model.OfflineAvatars(), QStringList({"alice@example.org=" + hash}));
    Presence("<presence from='alice@example.org/pc' type='unavailable'/>");
    // Going offline carries no hash either, but must not be taken for a contact without a picture.
    EXPECT_EQ(Model.OfflineAvatars(), QStringList({"alice@example.org=" + hash}));
    // A presence without a picture forgets it.
    Presence("<presence from='alice@example.org/pc'/>");
    EXPECT_TRUE(Model.OfflineAvatars().isEmpty());
}

TEST_F(ContactTreeTest, RoomPresencesGoToTheRoomWindow)
{
    auto* room = new TJidForm;
    room->SetJid(QStringLiteral("lobby@rooms.example.org"));
    Room = room;
    const QStringList& handed = RoomPresences;
    const std::unique_ptr<TXMLTag> tag = ParseXmlString("<presence from='LOBBY@rooms.example.org/nick'/>");
    List.HandleSessionPresence(*tag);
    // The first part is the window's JID, the second the sender as written. They differ in letter
    // case, so the room was found by ignoring it.
    EXPECT_EQ(handed, QStringList({"lobby@rooms.example.org LOBBY@rooms.example.org/nick"}));
    // A presence handed to a room window must not be stored among the contacts' presences as well.
    EXPECT_EQ(Presences.Count(), 0);
    const std::unique_ptr<TXMLTag> other = ParseXmlString("<presence from='alice@example.org/pc'/>");
    List.HandleSessionPresence(*other);
    EXPECT_EQ(Presences.Count(), 1);
}

TEST_F(ContactTreeTest, OfflineRuleCountsInStepsOfSixFromTheFirstPack)
{
    // Picture 5 means offline for a JID with a user part and not for one without, such as a
    // gateway.
    EXPECT_TRUE(Model.IsOfflineImage(5, QStringLiteral("a@b")));
    EXPECT_FALSE(Model.IsOfflineImage(5, QStringLiteral("b")));
    for (int p : {36, 108, 155, 156})
        EXPECT_TRUE(Model.IsOfflineImage(p, QStringLiteral("a@b"))) << p;
    // 11 is 5 + 6, but without a loaded pack the steps of six do not apply.
    EXPECT_FALSE(Model.IsOfflineImage(11, QStringLiteral("a@b")));

    const QString folder = m_root + QStringLiteral("/packs");
    QDir().mkpath(folder);
    // A pack in its smallest form: the definition file and the strip of status pictures it names.
    ASSERT_TRUE(WriteZipFixture(folder + QStringLiteral("/a.zip"),
                                {{"icondef", "[icondef]\r\nfile=s.bmp\r\n"},
                                 {"s.bmp", EncodeImage(StatusStrip({Qt::green, Qt::red}), "BMP")}}));
    LoadIconPacksFrom(folder);
    ASSERT_EQ(IconPacks.size(), 1u);
    // Fixes the base for the numbers below: 160 + 5 = 165 is offline, so is 165 + 6 = 171, and 166
    // is not.
    IconPacks[0]->FirstImage = 160;
    EXPECT_TRUE(Model.IsOfflineImage(165, QStringLiteral("a@b")));
    EXPECT_TRUE(Model.IsOfflineImage(171, QStringLiteral("a@b")));
    EXPECT_FALSE(Model.IsOfflineImage(166, QStringLiteral("a@b")));
    // Pictures below the pack's first one never count.
    EXPECT_FALSE(Model.IsOfflineImage(155 - 6, QStringLiteral("a@b")));
    EXPECT_FALSE(Model.IsOfflineImage(11, QStringLiteral("a@b")));
}

}  // namespace

namespace {

// A roster push of 200 000 items and then a burst of 100 000 presences:
// the tree shows every contact in its group once the push's pass ran, and
// after the burst's single pass every contact shows its last presence.
TEST_F(ContactTreeTest, AHugePushAndPresenceBurstAreShownCompletely)
{
    constexpr int contacts = 200000;
    constexpr int burst = 100000;
    constexpr int groups = 50;
    const auto jidOf = [](int i) { return QStringLiteral("c%1@example.org").arg(i); };
    QByteArray items;
    // An estimate of an item's length; reserving once saves copying the growing text again and
    // again.
    items.reserve(qsizetype(contacts) * 96);
    for (int i = 0; i < contacts; ++i) {
        items += "<item jid='c" + QByteArray::number(i) + "@example.org' name='C" + QByteArray::number(i) +
                 "' subscription='both'><group>G" + QByteArray::number(i % groups) + "</group></item>";
    }
    Push(items);
    ASSERT_EQ(Roster.Count(), contacts);
    List.FlushChanges();
    for (int g = 0; g < groups; ++g) {
        TRosterNode* group = List.GroupNode(QStringLiteral("G%1").arg(g));
        ASSERT_TRUE(group) << g;
        // Contact i goes to group i % 50, so each group gets 200 000 / 50 = 4 000.
        EXPECT_EQ(group->childCount(), contacts / groups);
        EXPECT_EQ(group->text(0), QStringLiteral("G%1 (0/%2)").arg(g).arg(contacts / groups));
    }
    for (int i = 0; i < contacts; ++i) {
        // Asks for each contact by its JID, which checks the index along with the tree.
        const TRosterNode* node = TContactList::Node(NodeOf(jidOf(i)));
        ASSERT_TRUE(node) << i;
        ASSERT_EQ(node->ParentRow->Data.GroupKey, QStringLiteral("G%1").arg(i % groups));
        ASSERT_EQ(node->ImageIndex, Pic::StatusOffline) << i;
    }

    // Every presence goes to a contact of its own (7 and the roster size
    // share no factor); the last one of each contact is what counts, so a
    // few contacts hear twice: available, then gone.
    QByteArray text = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";
    text.reserve(qsizetype(burst) * 110);
    // Offline until a presence says otherwise, which also covers the contacts that are never sent
    // one.
    std::vector<int> expected(contacts, Pic::StatusOffline);
    std::vector<QString> status(contacts);
    // Goes with the pictures below by index: no show gives 0, away 2 and dnd 4. The two arrays
    // have to be changed together.
    const char* const shows[] = {"", "away", "dnd"};
    const int pictures[] = {0, 2, 4};
    for (int k = 0; k < burst; ++k) {
        // The product wraps round at the roster's size: k = 1 gives contact 7, k = 28572 gives
        // 200004 and so contact 4.
        const int i = int((qint64(k) * 7) % contacts);
        const QByteArray from = "c" + QByteArray::number(i) + "@example.org/pc";
        // True for 100 of the 100 000 values of k. Those contacts keep the expected picture for
        // offline, as nothing is entered for them.
        if (k % 1000 == 999) {
            // Gone again: first available, then unavailable.
            text += "<presence from='" + from + "'/><presence from='" + from + "' type='unavailable'/>";
            continue;
        }
        text += "<presence from='" + from + "'>";
        if (k % 3)
            text += QByteArray("<show>") + shows[k % 3] + "</show>";
        // Each with a picture of its own, kept for the offline display.
        text += "<status>s" + QByteArray::number(k) + "</status><x xmlns='jabber:x:avatar'><hash>" +
                QByteArray::number(k).rightJustified(40, '0') + "</hash></x></presence>";
        expected[size_t(i)] = pictures[k % 3];
        status[size_t(i)] = QStringLiteral("s%1").arg(k);
    }
    TXMLStream stream;
    int stanzas = 0;
    // The stream calls this for each complete presence; the opening stream tag does not count as
    // one.
    stream.OnTag = [&](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
        ++stanzas;
        Presences.ParsePresence(*tag);
    };
    stream.Parse(QString::fromUtf8(text));
    // 99 900 contacts send one presence and 100 send two, which makes 100 100.
    EXPECT_EQ(stanzas, burst + burst / 1000);
    // The tree waits for its one pass.
    ASSERT_TRUE(List.RefreshTimer()->isActive());
    // Contact 7 was sent away as k = 1, so the picture for offline shows that the tree has not
    // been touched yet.
    EXPECT_EQ(TContactList::Node(NodeOf(jidOf(7)))->ImageIndex, Pic::StatusOffline);
    List.FlushChanges();
    EXPECT_FALSE(List.ChangesPending());

    std::vector<int> visible(groups, 0);
    for (int i = 0; i < contacts; ++i) {
        const TRosterNode* node = TContactList::Node(NodeOf(jidOf(i)));
        ASSERT_TRUE(node) << i;
        ASSERT_EQ(node->ImageIndex, expected[size_t(i)]) << i;
        const TZIPresence* presence = Presences.Find(jidOf(i));
        // Covers both the contacts without any presence and those that left again; either no
        // record or one without resources will do.
        if (expected[size_t(i)] == Pic::StatusOffline) {
            ASSERT_TRUE(!presence || presence->Resources.empty()) << i;
            continue;
        }
        // Counted from the expected pictures and not from the tree, so the group rows below are
        // compared with an independent number.
        ++visible[size_t(i % groups)];
        ASSERT_TRUE(presence && presence->Resources.size() == 1) << i;
        ASSERT_EQ(presence->Resources.front()->Status, status[size_t(i)]) << i;
    }
    for (int g = 0; g < groups; ++g) {
        EXPECT_EQ(List.GroupNode(QStringLiteral("G%1").arg(g))->text(0),
                  QStringLiteral("G%1 (%2/%3)").arg(g).arg(visible[size_t(g)]).arg(contacts / groups));
    }
    // One picture per contact that sent one.
    const QStringList& avatars = Model.OfflineAvatars();
    // The 100 contacts that came and went sent no picture, which leaves 99 900.
    EXPECT_EQ(avatars.size(), burst - burst / 1000);
    const QSet<QString> distinct(avatars.cbegin(), avatars.cend());
    EXPECT_EQ(distinct.size(), avatars.size());
    // A spot check: contact 7 was k = 1, so its hash is that 1 padded with zeros to 40 digits.
    EXPECT_TRUE(distinct.contains(QStringLiteral("c7@example.org=") + QString::number(1).rightJustified(40, u'0')));
}

}  // namespace

namespace {

// A build spread over event-loop turns, two contacts per turn.
class SlicedBuildTest : public ContactWorld
{
protected:
    void SetUp() override
    {
        ContactWorld::SetUp();
        SetRoster(FixtureRoster);
        for (const QByteArray& p : FixturePresences)
            Presence(p);
        // A finished tree has to be there first, so the slices have something to replace.
        List.BuildRosterTree();
        // So small a share that the six items of the fixture's roster already take several turns.
        List.SetSliceContacts(2);
    }

    // Runs the turns of the build in progress; their count.
    int Drain()
    {
        // The limit of 1000 turns lets a build that does not end fail in the checks after it
        // instead of hanging the run.
        int turns = 0;
        while (List.BuildInProgress() && turns < 1000) {
            QCoreApplication::processEvents();
            ++turns;
        }
        return turns;
    }

    // The tree a synchronous build shows now.
    std::string SynchronousDump()
    {
        // This replaces the tree being shown, so a test has to take the dump of its sliced build
        // before calling it.
        List.BuildRosterTree();
        return Dump();
    }
};

// The view keeps the old tree, complete, until the new one takes its
// place; the new one is the one a synchronous build makes, and changes
// marked meanwhile are shown by the pass that follows.
TEST_F(SlicedBuildTest, TheOldTreeStaysUntilTheNewOneIsCompleteAndEqualsASynchronousBuild)
{
    const std::string old = Dump();
    SetRoster(FixtureRoster + "<item jid='erin@example.org' name='Zoe' subscription='both'><group>Work</group>"
                              "</item><item jid='frank@example.org' name='Adam' subscription='both'>"
                              "<group>Work</group></item>");
    List.StartSlicedBuild();
    ASSERT_TRUE(List.BuildInProgress());
    int turns = 0;
    while (List.BuildInProgress() && turns < 1000) {
        // Taking the dump does not finish the build, unlike a lookup by JID, so the old tree can
        // be read in every turn.
        ASSERT_EQ(Dump(), old) << turns;
        QCoreApplication::processEvents();
        ++turns;
    }
    // Six items of the fixture and two new ones, at two per turn, need at least four turns.
    EXPECT_GE(turns, 4);
    ASSERT_FALSE(List.BuildInProgress());
    const std::string sliced = Dump();
    EXPECT_NE(sliced, old);
    // They are sorted by name, so frank, called Adam, comes before erin, called Zoe.
    EXPECT_NE(sliced.find("Work (0/2)\n  Adam [5] ~\n  Zoe [5] ~"), std::string::npos) << sliced;
    EXPECT_EQ(sliced, SynchronousDump());

    // A presence during the slices: the pass after the build shows it.
    List.StartSlicedBuild();
    QCoreApplication::processEvents();
    ASSERT_TRUE(List.BuildInProgress());
    PresenceOnly("<presence from='erin@example.org/pc'/>");
    Drain();
    ASSERT_FALSE(List.BuildInProgress());
    // The mark made during the slices must outlast the change of trees, or Erin's presence would
    // be lost.
    EXPECT_TRUE(List.RefreshTimer()->isActive());
    List.FlushChanges();
    EXPECT_EQ(TContactList::Node(NodeOf(QStringLiteral("erin@example.org")))->ImageIndex, 0);
    EXPECT_EQ(Dump(), SynchronousDump());
}

// Whoever looks up a node while the build runs gets the node of the new,
// complete tree: the lookup finishes the build.
TEST_F(SlicedBuildTest, ALookupDuringTheSlicesFinishesTheBuild)
{
    const std::string expected = SynchronousDump();
    // The different ways to reach a row, each of which has to end the build by itself.
    const std::vector<std::pair<const char*, std::function<TRosterNode*(TContactList&)>>> lookups = {
        {"ContactNode", [](TContactList& l) { return l.ContactNode(QStringLiteral("icq.example.org")); }},
        {"FindContactNode", [](TContactList& l) { return l.FindContactNode(QStringLiteral("carol@example.org/work")); }},
        {"GroupNode", [](TContactList& l) { return l.GroupNode(QStringLiteral("Friends")); }},
        {"model row", [](TContactList& l) { return TContactList::NodeOfRow(l.Model().FindRow(QStringLiteral("ICQ.example.org"))); }},
    };
    for (const auto& [name, lookup] : lookups) {
        List.StartSlicedBuild();
        // One turn is enough to be in the middle of the build, as the check that follows confirms.
        QCoreApplication::processEvents();
        ASSERT_TRUE(List.BuildInProgress()) << name;
        TRosterNode* node = lookup(List);
        EXPECT_FALSE(List.BuildInProgress()) << name;
        ASSERT_TRUE(node) << name;
        // A node that belongs to the shown tree widget cannot come from a tree that is still being
        // put together.
        EXPECT_EQ(node->treeWidget(), &Tree) << name;
        EXPECT_EQ(Dump(), expected) << name;
    }
}

// A change of the roster while the build runs starts it again: the tree
// ends with every contact once.
TEST_F(SlicedBuildTest, ARosterChangeDuringTheSlicesStartsTheBuildAgain)
{
    List.StartSlicedBuild();
    QCoreApplication::processEvents();
    ASSERT_TRUE(List.BuildInProgress());
    // Arrives after part of the contacts have been taken, so merely going on could miss Aaron or
    // enter him twice.
    Push("<item jid='aaron@example.org' name='Aaron' subscription='both'><group>Friends</group></item>");
    Drain();
    ASSERT_FALSE(List.BuildInProgress());
    const std::string sliced = Dump();
    // Aaron is offline, so Friends goes from 3/3 to 3/4, and he sorts before Alice.
    EXPECT_NE(sliced.find("Friends (3/4)\n  Aaron"), std::string::npos) << sliced;
    EXPECT_EQ(sliced.find("Aaron"), sliced.rfind("Aaron")) << sliced;
    EXPECT_EQ(sliced, SynchronousDump());

    // A synchronous build in the middle replaces the one in slices.
    List.StartSlicedBuild();
    QCoreApplication::processEvents();
    List.BuildRosterTree();
    EXPECT_FALSE(List.BuildInProgress());
    // Turns left over from the abandoned build must not change the tree any more.
    Drain();
    EXPECT_EQ(Dump(), sliced);
}

// The refresh pass from its timer shows a share of the changed contacts
// per turn and goes on in the next; in the end the tree is the one a
// synchronous build makes.
TEST_F(SlicedBuildTest, ARefreshPassGoesOverSeveralTurns)
{
    // Makes the timer due at the next turn, so that the pass starts from the timer and not from a
    // call to FlushChanges, which would do it all at once.
    List.RefreshTimer()->setInterval(0);
    PresenceOnly("<presence from='alice@example.org/pc' type='unavailable'/>");
    PresenceOnly("<presence from='bob@example.org/pc'><show>dnd</show></presence>");
    PresenceOnly("<presence from='carol@example.org/home' type='unavailable'/>");
    PresenceOnly("<presence from='dave@example.org/x'/>");
    ASSERT_TRUE(List.ChangesPending());
    int turns = 0;
    while (List.ChangesPending() && turns < 1000) {
        QCoreApplication::processEvents();
        ++turns;
    }
    EXPECT_FALSE(List.ChangesPending());
    // Four contacts are marked, and at two per turn that takes at least two turns.
    EXPECT_GE(turns, 2);
    const std::string sliced = Dump();
    EXPECT_NE(sliced.find("Bob [4]"), std::string::npos) << sliced;
    EXPECT_EQ(sliced, SynchronousDump());
}

// A replaced tree large enough to go over several turns: while and after
// it goes, every row the model lists is a node of the tree shown, and the
// lookups find the new nodes, however the new tree was made.
TEST_F(SlicedBuildTest, ReplacedTreesGoWithoutLeavingRowsBehind)
{
    QByteArray items;
    // Ninety contacts in as many groups, so both the contacts and the group rows are numerous
    // enough to be taken away in portions.
    for (int i = 0; i < 90; ++i) {
        items += "<item jid='u" + QByteArray::number(i) + "@example.org' name='U" + QByteArray::number(i) +
                 "' subscription='both'><group>G" + QByteArray::number(i) + "</group></item>";
    }
    SetRoster(items);
    // Every third contact is online, and 15 of those 30, the ones with an even number, have a
    // second resource. That puts sub-rows and contacts kept as groups into the replaced tree too.
    for (int i = 0; i < 90; i += 3) {
        PresenceOnly("<presence from='u" + QByteArray::number(i) + "@example.org/pc'/>");
        if (i % 2 == 0)
            PresenceOnly("<presence from='u" + QByteArray::number(i) + "@example.org/phone'/>");
    }
    const std::string expected = SynchronousDump();
    // Asks for every row the model lists and not just the known contacts, since a row left behind
    // would be one that no longer belongs to the shown tree.
    const auto rowsAreShown = [this](const char* name) {
        const auto shown = [name, this](const QString& key, TContactRow* row) {
            ASSERT_EQ(TContactList::NodeOfRow(row)->treeWidget(), &Tree) << name << ' ' << key.toStdString();
        };
        Model.ContactRows().ForEach(shown);
        // Holds the contacts with several resources besides the real groups.
        const TContactRowMap& groups = Model.GroupRows();
        for (auto it = groups.cbegin(); it != groups.cend(); ++it)
            shown(it.key(), it.value());
        for (int i = 0; i < 90; ++i) {
            const QString jid = QStringLiteral("u%1@example.org").arg(i);
            ASSERT_TRUE(NodeOf(jid)) << name << ' ' << i;
            ASSERT_EQ(NodeOf(jid)->treeWidget(), &Tree) << name << ' ' << i;
        }
        // u0 is one of the contacts with two resources, so this covers the lookup of a sub-row.
        ASSERT_TRUE(List.FindContactNode(QStringLiteral("u0@example.org/phone"))) << name;
        ASSERT_EQ(List.FindContactNode(QStringLiteral("u0@example.org/phone"))->treeWidget(), &Tree) << name;
    };
    // Each of these replaces the tree that the one before it made, so the old nodes come from all
    // three ways of building.
    const std::vector<std::pair<const char*, std::function<void()>>> rebuilds = {
        {"synchronous", [this] { List.BuildRosterTree(); }},
        {"in slices",
         [this] {
             List.StartSlicedBuild();
             Drain();
         }},
        {"in slices, replaced by a synchronous build",
         [this] {
             List.StartSlicedBuild();
             QCoreApplication::processEvents();
             List.BuildRosterTree();
         }},
    };
    for (const auto& [name, rebuild] : rebuilds) {
        rebuild();
        ASSERT_FALSE(List.BuildInProgress()) << name;
        rowsAreShown(name);
        // The old nodes go over the next turns.
        for (int turn = 0; turn < 50; ++turn) {
            QCoreApplication::processEvents();
            rowsAreShown(name);
        }
        EXPECT_EQ(Dump(), expected) << name;
    }
}

}  // namespace
