// Floods from strangers through a scripted server: one more subscription
// request or message costs the same however many came before (no build of
// the tree, no pass over the pseudo groups, no cache file looked up per
// entry already shown, one vCard request per JID), and every one of them
// is kept. A roster push redoes only the entries of its own contacts, and
// a hang-up does not read again the spool the queues already hold.
#include "core/vcardcache.h"
#include "core/zimessage.h"
#include "core/jid.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/contacttreemodel.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/loopbacksignin.h"
#include "mainwindow/mainworld.h"
#include "support/scriptedpeer.h"
#include "support/waituntil.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <functional>

#include <gtest/gtest.h>

namespace {

using zirk::test::WaitUntil;

class StrangerFloodTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        MakeMainOnLoopback(Peer.Port());
        // Nothing of this test opens a window: notices stay in the queues.
        for (const char* path : {"popup/normal", "popup/auth", "popup/chat", "misc/messagesriser"})
            ZIRKOptions->Preferences->WriteValue(path, 0, QStringLiteral("0"));
        SignInOnLoopback(Main, Peer);
        Peer.Received.clear();
    }

    struct TWork
    {
        int Builds;
        int Passes;
        quint64 Lookups;
    };
    TWork Work() const
    {
        return {Main->Contacts().Builds(), Main->Contacts().PseudoPasses(), TVCardCache::FileLookups()};
    }

    int GroupSize(int kind) const
    {
        const TRosterNode* group = Main->Contacts().GroupNode(SpecialGroupName(kind, false));
        return group ? group->childCount() : 0;
    }

    // Everything the program sends from now up to its answer to a version
    // query sent after stanzas (it answers in order, so after what is still
    // being handled: a generous wait).
    QByteArray SentAfter(const QByteArray& stanzas)
    {
        Peer.Received.clear();
        const QByteArray id = "probe" + QByteArray::number(++m_probes);
        EXPECT_TRUE(Peer.Send(stanzas + "<iq type='get' id='" + id +
                              "' from='localhost'><query xmlns='jabber:iq:version'/></iq>"));
        EXPECT_TRUE(Peer.ReadUntil("id=\"" + id + "\"", 120000));
        return Peer.Received;
    }

    zirk::test::TScriptedPeer Peer;

private:
    int m_probes = 0;
};

TEST_F(StrangerFloodTest, EachStrangerCostsTheSameAndNothingIsLost)
{
    constexpr int Count = 300;
    struct Case
    {
        const char* name;
        const char* stanza;  // %1: the stranger's number
        int group;
    } cases[] = {
        {"subscription requests", "<presence from='s%1@strangers.example' type='subscribe'/>", SpecialGroupWaiting},
        {"messages", "<message from='m%1@strangers.example/x'><body>hi %1</body></message>", SpecialGroupNotInRoster},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer.Received.clear();
        const TWork before = Work();
        // Each stranger twice: the second costs no new request.
        QByteArray flood;
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < Count; ++i)
                flood += QString::fromLatin1(c.stanza).arg(i).toUtf8();
        }
        ASSERT_TRUE(Peer.Send(flood));
        ASSERT_TRUE(WaitUntil([&] { return GroupSize(c.group) == Count; }, 60000)) << GroupSize(c.group);
        // The second round is handled too.
        ASSERT_TRUE(WaitUntil([&] {
            const TZIMessages* last = Main->UnreadQueue(QStringLiteral("m%1@strangers.example/x").arg(Count - 1));
            return c.group == SpecialGroupWaiting || (last && last->Count() == 2);
        }, 60000));
        const TWork after = Work();
        EXPECT_EQ(after.Builds, before.Builds) << "no build of the tree per stanza";
        EXPECT_LE(after.Passes - before.Passes, 2) << "no pass over the pseudo groups per stanza";
        EXPECT_LE(after.Lookups - before.Lookups, quint64(2 * Count)) << "no look-up per entry shown";
        EXPECT_FALSE(SentAfter(QByteArray()).contains("strangers.example\" id=\"vcard-caching\""))
            << "nothing goes back to a stranger";
    }
    // Every request waits and every message is queued.
    EXPECT_EQ(Main->Lists().WaitingList.size(), Count);
    for (const int i : {0, Count / 2, Count - 1}) {
        EXPECT_GE(Main->WaitingIndex(QStringLiteral("S%1@Strangers.example").arg(i)), 0) << i;
        const TZIMessages* queue = Main->UnreadQueue(QStringLiteral("m%1@strangers.example/x").arg(i));
        ASSERT_TRUE(queue) << i;
        EXPECT_EQ(queue->Count(), 2);
    }
}

// A stranger's card is asked for only once the user opens what the
// stranger sent (a double click on the entry); a contact's at once.
TEST_F(StrangerFloodTest, AStrangersCardIsAskedForOnlyWhenTheUserOpensWhatTheySent)
{
    ASSERT_TRUE(Peer.Send("<iq type='set' id='p-friend'><query xmlns='jabber:iq:roster'>"
                          "<item jid='friend@example.org' subscription='both'/></query></iq>"));
    ASSERT_TRUE(WaitUntil([&] { return Main->Contacts().FindContactNode(QStringLiteral("friend@example.org")); },
                          20000));
    struct Case
    {
        const char* name;
        const char* stanza;
        const char* sender;  // the entry the user opens
        bool contact;
    } cases[] = {
        {"a stranger's message", "<message from='m@strangers.example/x'><body>hi</body></message>",
         "m@strangers.example/x", false},
        {"a stranger's chat", "<message type='chat' from='c@strangers.example/x'><body>hi</body></message>",
         "c@strangers.example/x", false},
        {"a stranger's subscription request", "<presence from='s@strangers.example' type='subscribe'/>",
         "s@strangers.example", false},
        {"a stranger's room invitation",
         "<message from='r@conference.strangers.example'><x xmlns='http://jabber.org/protocol/muc#user'>"
         "<invite from='i@strangers.example'><reason>come</reason></invite></x></message>",
         "r@conference.strangers.example", false},
        {"a stranger's direct invitation",
         "<message from='d@strangers.example/x'><body>come</body>"
         "<x xmlns='jabber:x:conference' jid='d@conference.strangers.example'/></message>",
         "d@strangers.example/x", false},
        {"a contact's message", "<message from='friend@example.org/home'><body>hi</body></message>",
         "friend@example.org/home", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString sender = QString::fromLatin1(c.sender);
        const QByteArray to = "to=\"" + BareJid(sender).toUtf8() + "\" id=\"vcard-caching\"";
        const QByteArray arrived = SentAfter(c.stanza);
        if (c.contact)
            EXPECT_TRUE(arrived.contains(to)) << arrived.toStdString();
        else
            EXPECT_FALSE(arrived.contains("strangers.example\" id=\"vcard-caching\"")) << arrived.toStdString();
        // The user opens the entry.
        Peer.Received.clear();
        ASSERT_TRUE(WaitUntil([&] { return Main->Contacts().FindContactNode(sender) != nullptr; }, 20000));
        Main->Menus().DefaultAction(Main->Contacts().FindContactNode(sender));
        const QByteArray opened = SentAfter(QByteArray());
        if (!c.contact) {
            EXPECT_TRUE(opened.contains(to)) << opened.toStdString();
        }
        EXPECT_LE(opened.count("vcard-caching"), 1);
        for (TXForm* form : TXForm::Forms()) {
            if (form != Main)
                form->close();
        }
    }
}

// What the waiting and not-in-roster groups show: per group, each entry's
// text and JID in order.
QStringList PseudoDump(const TContactList& list)
{
    QStringList dump;
    for (const int kind : {SpecialGroupNotInRoster, SpecialGroupWaiting}) {
        const TRosterNode* group = list.GroupNode(SpecialGroupName(kind, false));
        dump.append(QStringLiteral("group %1: %2").arg(kind).arg(group ? group->childCount() : -1));
        for (int i = 0; group && i < group->childCount(); ++i)
            dump.append(group->child(i)->Text() + u' ' + group->child(i)->Data.Jid);
    }
    return dump;
}

TEST_F(StrangerFloodTest, ARosterPushRedoesOnlyTheEntriesOfItsOwnContacts)
{
    QByteArray flood;
    for (int i = 0; i < 10; ++i)
        flood += QStringLiteral("<message from='m%1@strangers.example/x'><body>hi</body></message>").arg(i).toUtf8();
    // One stranger writes from two places; five ask to see the presence,
    // one of them after writing.
    flood += "<message from='m3@strangers.example/y'><body>again</body></message>"
             "<message from='s0@strangers.example/x'><body>may I</body></message>";
    for (int i = 0; i < 5; ++i)
        flood += QStringLiteral("<presence from='s%1@strangers.example' type='subscribe'/>").arg(i).toUtf8();
    // One asks under an address in capitals; the server's pushes name it in
    // small letters.
    flood += "<presence from='S5@Strangers.Example' type='subscribe'/>";
    ASSERT_TRUE(Peer.Send(flood));
    ASSERT_TRUE(WaitUntil([&] { return GroupSize(SpecialGroupNotInRoster) == 10 && GroupSize(SpecialGroupWaiting) == 6; },
                          20000));
    Main->Contacts().FlushChanges();
    const TRosterNode* untouched = Main->Contacts().FindContactNode(QStringLiteral("m7@strangers.example/x"));
    const TRosterNode* untouchedWaiting = Main->Contacts().ContactNode(QStringLiteral("s4@strangers.example"));
    ASSERT_TRUE(untouched && untouchedWaiting);
    const int passes = Main->Contacts().PseudoPasses();

    const auto push = [&](const QString& jid, const char* subscription) {
        return QStringLiteral("<iq type='set' id='p-%1'><query xmlns='jabber:iq:roster'><item jid='%1' "
                              "subscription='%2'/></query></iq>")
            .arg(jid, QLatin1String(subscription))
            .toUtf8();
    };
    // m1 joins the roster; m3 joins and leaves again; s1 is let in (its
    // request is answered), s2 and s5 only let in the other way, s0
    // dropped (its messages still wait with the request); a contact of the
    // roster changes.
    ASSERT_TRUE(Peer.Send(push(QStringLiteral("m1@strangers.example"), "none") +
                          push(QStringLiteral("m3@strangers.example"), "none") +
                          push(QStringLiteral("s1@strangers.example"), "from") +
                          push(QStringLiteral("s2@strangers.example"), "to") +
                          push(QStringLiteral("s5@strangers.example"), "to") +
                          push(QStringLiteral("s0@strangers.example"), "remove") +
                          push(QStringLiteral("m3@strangers.example"), "remove") +
                          push(QStringLiteral("friend@example.org"), "both")));
    ASSERT_TRUE(WaitUntil([&] { return Main->Contacts().FindContactNode(QStringLiteral("friend@example.org")) &&
                                       !Main->Contacts().ChangesPending(); },
                          20000));

    EXPECT_EQ(Main->Contacts().PseudoPasses(), passes) << "no pass over every entry";
    EXPECT_EQ(Main->Contacts().FindContactNode(QStringLiteral("m7@strangers.example/x")), untouched);
    EXPECT_EQ(Main->Contacts().ContactNode(QStringLiteral("s4@strangers.example")), untouchedWaiting);
    EXPECT_LT(Main->WaitingIndex(QStringLiteral("s1@strangers.example")), 0) << "answered by the push";
    EXPECT_GE(Main->WaitingIndex(QStringLiteral("s2@strangers.example")), 0) << "still waits";
    EXPECT_GE(Main->WaitingIndex(QStringLiteral("S5@Strangers.Example")), 0) << "still waits";
    EXPECT_EQ(GroupSize(SpecialGroupWaiting), 5);
    // m1 is a contact now; m3 is back among the strangers, as a whole pass
    // shows it.
    const QStringList shown = PseudoDump(Main->Contacts());
    EXPECT_FALSE(shown.join(u'\n').contains(QStringLiteral("m1@strangers.example")));
    EXPECT_TRUE(shown.join(u'\n').contains(QStringLiteral("m3@strangers.example")));
    EXPECT_FALSE(shown.join(u'\n').contains(QStringLiteral("s0@strangers.example/x")));
    EXPECT_EQ(shown.filter(QStringLiteral("s5@strangers.example"), Qt::CaseInsensitive).size(), 1)
        << shown.join(u'\n').toStdString();
    Main->Contacts().AddPseudoGroups(true);
    EXPECT_EQ(shown.join(u'\n').toStdString(), PseudoDump(Main->Contacts()).join(u'\n').toStdString());
}

// Entries come into the middle of the groups and leave them (a request
// moves a sender to the waiting group, a push takes one into the roster)
// in one flood: every row the view is told of is the entry's place, the
// rows lie in that order on the screen, the user's current entry stays
// the same, and the groups hold what a whole pass shows.
TEST_F(StrangerFloodTest, EntriesComingAndGoingInTheMiddleKeepTheirPlacesInTheView)
{
    Main->show();
    TContactTreeView* tree = Main->Components().Roster;
    ASSERT_TRUE(Peer.Send("<message from='m500@strangers.example/x'><body>first</body></message>"));
    ASSERT_TRUE(WaitUntil([&] { return GroupSize(SpecialGroupNotInRoster) == 1; }, 20000));
    TRosterNode* chosen = Main->Contacts().FindContactNode(QStringLiteral("m500@strangers.example/x"));
    ASSERT_TRUE(chosen);
    tree->setCurrentItem(chosen);

    constexpr int Count = 240;
    QByteArray flood;
    for (int n = 0; n < Count; ++n) {
        // Out of order: each lands somewhere inside the group.
        const int i = n * 97 % Count;
        flood += QStringLiteral("<message from='m%1@strangers.example/x'><body>hi</body></message>").arg(i).toUtf8();
        if (n % 7 == 6) {
            const int asks = n * 53 % Count;
            flood += QStringLiteral("<presence from='m%1@strangers.example' type='subscribe'/>").arg(asks).toUtf8();
        }
        if (n % 11 == 10) {
            const int joins = n * 31 % Count;
            flood += QStringLiteral("<iq type='set' id='j%1'><query xmlns='jabber:iq:roster'><item "
                                    "jid='m%1@strangers.example' subscription='none'/></query></iq>")
                         .arg(joins)
                         .toUtf8();
        }
    }
    SentAfter(flood);
    Main->Contacts().FlushChanges();
    ASSERT_TRUE(WaitUntil([&] { return !Main->Contacts().ChangesPending(); }, 20000));
    QCoreApplication::processEvents();

    EXPECT_EQ(tree->currentItem(), chosen) << "the current entry stays";
    const TContactTreeModel& model = tree->TreeModel();
    for (const int kind : {SpecialGroupNotInRoster, SpecialGroupWaiting}) {
        SCOPED_TRACE(kind);
        TRosterNode* group = Main->Contacts().GroupNode(SpecialGroupName(kind, false));
        ASSERT_TRUE(group);
        ASSERT_GT(group->childCount(), 20);
        const QModelIndex parent = tree->indexFromItem(group);
        ASSERT_TRUE(parent.isValid());
        int lastTop = -1;
        for (int i = 0; i < group->childCount(); ++i) {
            TRosterNode* node = group->child(i);
            const QModelIndex index = tree->indexFromItem(node);
            ASSERT_EQ(index.row(), i) << node->Text().toStdString();
            EXPECT_EQ(index.parent(), parent);
            EXPECT_EQ(group->indexOfChild(node), i);
            EXPECT_EQ(TContactTreeModel::NodeAt(model.index(i, 0, parent)), node);
            if (tree->isExpanded(parent)) {
                const QRect rect = tree->visualItemRect(node);
                ASSERT_TRUE(rect.isValid()) << node->Text().toStdString();
                EXPECT_GT(rect.top(), lastTop) << node->Text().toStdString();
                lastTop = rect.top();
            }
        }
    }
    const QStringList shown = PseudoDump(Main->Contacts());
    Main->Contacts().AddPseudoGroups(true);
    EXPECT_EQ(shown.join(u'\n').toStdString(), PseudoDump(Main->Contacts()).join(u'\n').toStdString());
}

// Each waiting message has a spool file of its own, made whole (mode 0600,
// nothing else left in the folder), that names its index and gives the
// message back as it was; names already taken on disk (a file, a link)
// are passed over and left as they are.
TEST_F(StrangerFloodTest, SpoolFilesOfAFloodHoldEachMessageAndPassOverTakenNames)
{
    QDir folder(UnreadSpoolFolder());
    ASSERT_TRUE(Peer.Send("<message from='a@strangers.example/x'><body>first</body></message>"));
    ASSERT_TRUE(WaitUntil([&] { return folder.entryList({QStringLiteral("*.msg")}, QDir::Files).size() == 1; },
                          20000));
    const TZIMessages* firstQueue = Main->UnreadQueue(QStringLiteral("a@strangers.example/x"));
    ASSERT_TRUE(firstQueue && firstQueue->Count() == 1);
    const qint64 first = firstQueue->GetItem(0)->Index;
    // The next names are taken: files of another run, and links (one to a
    // file elsewhere, one to nothing).
    constexpr int Taken = 40;
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString outside = elsewhere.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QFile(outside).open(QIODevice::WriteOnly));
    QMap<QString, QByteArray> planted;
    for (int k = 1; k <= Taken; ++k) {
        const QString name = folder.filePath(QString::number(first + k) + QStringLiteral(".msg"));
        if (k % 10 == 3) {
            ASSERT_TRUE(QFile::link(outside, name));
        } else if (k % 10 == 7) {
            ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("missing")), name));
        } else {
            QFile file(name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            planted.insert(name, "kept " + QByteArray::number(k));
            file.write(planted.value(name));
        }
    }

    constexpr int Count = 120;
    QByteArray flood;
    for (int i = 0; i < Count; ++i)
        flood += QStringLiteral("<message from='b%1@strangers.example/x'><body>note %1 &amp; more</body></message>"
                                "<message from='a@strangers.example/x' type='chat'><body>again %1</body></message>")
                     .arg(i)
                     .toUtf8();
    SentAfter(flood);

    // What the queues hold, by index.
    const auto queued = [&] {
        QMap<qint64, QString> held;
        for (int i = -1; i < Count; ++i) {
            const QString jid = i < 0 ? QStringLiteral("a@strangers.example/x")
                                      : QStringLiteral("b%1@strangers.example/x").arg(i);
            const TZIMessages* queue = Main->UnreadQueue(jid);
            for (int m = 0; queue && m < queue->Count(); ++m) {
                const TZIMessage* message = queue->GetItem(m);
                // The copy's name (and so its index) is settled once its
                // write is taken up, which may come after the read.
                (void)message->SpoolCopy();
                held.insert(message->Index, message->From + u' ' + QString::number(message->MsgType) + u' ' +
                                                message->Body);
            }
        }
        return held;
    };
    const QMap<qint64, QString> before = queued();
    ASSERT_EQ(before.size(), 2 * Count + 1);
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (it.key() != first) {
            EXPECT_GT(it.key(), first + Taken) << "a taken name passed over";
        }
    }
    for (auto it = planted.cbegin(); it != planted.cend(); ++it) {
        QFile file(it.key());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), it.value()) << it.key().toStdString();
    }
    QFile outsideFile(outside);
    ASSERT_TRUE(outsideFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(outsideFile.readAll().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(elsewhere.filePath(QStringLiteral("missing"))));

    // Exactly one file per message (and the ones planted), each private.
    const QStringList files = folder.entryList(QDir::Files | QDir::System | QDir::Hidden);
    EXPECT_EQ(files.size(), before.size() + Taken) << files.join(u' ').toStdString();
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString name = folder.filePath(QString::number(it.key()) + QStringLiteral(".msg"));
        EXPECT_EQ(QFileInfo(name).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser)
            << name.toStdString();
    }
    // Read back, the spool gives every message as it was queued.
    for (const QString& name : planted.keys())
        QFile::remove(name);
    Main->LoadUnreadSpool();
    EXPECT_EQ(queued(), before);
}

TEST_F(StrangerFloodTest, AHangUpKeepsTheQueuesOnlyWhenTheSpoolHoldsJustThem)
{
    struct Case
    {
        const char* name;
        // What happens to the spool folder before the hang-up.
        std::function<void(const QString& folder, const QString& first)> change;
        bool kept;   // the queues stay as they are in memory
        int count;   // messages queued after the hang-up
    } cases[] = {
        {"the folder as the queues left it", [](const QString&, const QString&) {}, true, 3},
        {"a file gone", [](const QString&, const QString& first) { QFile::remove(first); }, false, 2},
        {"a file renamed",
         [](const QString& folder, const QString& first) { QFile::rename(first, folder + QStringLiteral("/999999.msg")); },
         false, 2},
        {"a file more",
         [](const QString& folder, const QString& first) { QFile::copy(first, folder + QStringLiteral("/999998.msg")); },
         false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!Main->Online) {
            Peer.Received.clear();
            SignInOnLoopback(Main, Peer);
        }
        QDir folder(UnreadSpoolFolder());
        for (const QString& name : folder.entryList({QStringLiteral("*.msg")}, QDir::Files))
            folder.remove(name);
        Main->LoadUnreadSpool();
        ASSERT_TRUE(Peer.Send("<message from='w@strangers.example/x'><body>one</body></message>"
                              "<message from='w@strangers.example/x'><body>two</body></message>"
                              "<message from='v@strangers.example/x'><body>three</body></message>"));
        ASSERT_TRUE(WaitUntil([&] { return folder.entryList({QStringLiteral("*.msg")}, QDir::Files).size() == 3; },
                              20000));
        TZIMessages* queue = Main->UnreadQueue(QStringLiteral("w@strangers.example/x"));
        ASSERT_TRUE(queue && queue->Count() == 2);
        // A mark the files do not hold: it stays only if they are not read.
        queue->GetItem(1)->Body = QStringLiteral("marked in memory");
        c.change(folder.absolutePath(), queue->GetItem(0)->SpoolCopy());

        Peer.Close();
        ASSERT_TRUE(WaitUntil([&] { return !Main->Online; }, 20000));
        // The countdown to the reconnect is not waited for.
        Main->Components().IdleTimer->stop();
        int count = 0;
        bool marked = false;
        for (const char* jid : {"w@strangers.example/x", "v@strangers.example/x"}) {
            const TZIMessages* q = Main->UnreadQueue(QString::fromLatin1(jid));
            for (int i = 0; q && i < q->Count(); ++i) {
                ++count;
                marked = marked || q->GetItem(i)->Body == QStringLiteral("marked in memory");
            }
        }
        EXPECT_EQ(marked, c.kept);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(GroupSize(SpecialGroupNotInRoster), 2);
    }
}

}  // namespace
