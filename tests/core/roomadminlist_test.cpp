// The administration lists of a room: the request, the answer, and the
// changes sent one item per request in the admin namespace.
#include "core/roomadminlist.h"

#include "core/mucroom.h"
#include "modelsupport.h"

namespace {

// Each test gets a fresh list talking to a fake session that records what is sent. Request has to
// come before Add, Remove and Submit, because the attribute and the two values given there decide
// how the later items are written.
class RoomAdminListTest : public ::testing::Test
{
protected:
    // The index is not range-checked, so callers keep to 0 to 5, the order of the expected tables
    // in the tests. Kind 2, for instance, gives the attribute affiliation, the listed value member
    // and the removed value none.
    void Request(int kind)
    {
        const TRoomListKind& k = RoomListKinds()[size_t(kind)];
        List.Request(QStringLiteral("lobby@conf.example.org"), QString::fromLatin1(k.Attribute),
                     QString::fromLatin1(k.ListedValue), QString::fromLatin1(k.RemovedValue));
    }
    // The item of each request sent.
    QStringList SentItems() const
    {
        QStringList items;
        for (const QString& text : Session.Sent) {
            auto iq = Xml(text.toUtf8().constData());
            EXPECT_EQ(iq->GetAttribute("type"), u"set");
            EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), MucAdminNamespace);
            EXPECT_EQ(iq->Child(0)->ChildCount(), 1);
            // The item is cut from the raw text, not taken from the parsed tree, so the
            // comparisons also cover attribute order and quoting. The slice ends at the closing
            // query tag and therefore holds a single item only when the child count above is 1.
            const qsizetype from = text.indexOf(QStringLiteral("<item"));
            items << text.mid(from, text.indexOf(QStringLiteral("</query>")) - from);
        }
        return items;
    }

    TFakeSession Session;
    // Declared after Session, so it is destroyed first: a list that still waits for an answer
    // withdraws its entry from the session when it goes, and the session must exist then.
    TRoomAdminList List{[this] { return &Session; }};
};

TEST_F(RoomAdminListTest, EveryListIsAskedForInTheAdminNamespace)
{
    // The order follows RoomListKinds(), since the loop uses one index for both.
    const char* expected[] = {"<item role=\"participant\"/>", "<item affiliation=\"outcast\"/>",
                              "<item affiliation=\"member\"/>", "<item role=\"moderator\"/>",
                              "<item affiliation=\"admin\"/>", "<item affiliation=\"owner\"/>"};
    for (int kind = 0; kind < 6; ++kind) {
        // Without this the count of 1 below would hold for the first kind only.
        Session.Sent.clear();
        Request(kind);
        ASSERT_EQ(Session.Sent.size(), 1);
        auto iq = Xml(Session.Last().toUtf8().constData());
        EXPECT_EQ(iq->GetAttribute("type"), u"get");
        EXPECT_EQ(iq->GetAttribute("to"), u"lobby@conf.example.org");
        EXPECT_EQ(iq->Child(0)->GetAttribute("xmlns"), MucAdminNamespace);
        EXPECT_TRUE(Session.Last().contains(QString::fromLatin1(expected[kind]))) << kind;
    }
}

TEST_F(RoomAdminListTest, TheAnswerListsItemsWithAJidOnly)
{
    // The separate flag tells an answer with no entries from a callback that never ran.
    QList<TRoomListEntry> got;
    bool answered = false;
    List.OnList = [&](const QList<TRoomListEntry>& entries) {
        got = entries;
        answered = true;
    };
    Request(2);
    // The session matches an answer to its waiting request by id, so the id is read back from the
    // stanza just sent.
    const QString id = Xml(Session.Last().toUtf8().constData())->GetAttribute("id");
    // Two of the four items are kept: a@x, and b@x although it states no affiliation. The second
    // item has no jid and falls out; c@x has one but states admin where member was asked for, so
    // it falls out too.
    const QByteArray answer = "<iq type='result' from='lobby@conf.example.org' id='" + id.toUtf8()
                              + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                                "<item affiliation='member' jid='a@x' nick='ann'/><item affiliation='member' nick='n'/>"
                                "<item jid='b@x'/><item affiliation='admin' jid='c@x'/></query></iq>";
    EXPECT_TRUE(Session.Dispatch(answer.constData()));
    ASSERT_TRUE(answered);
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].Jid, u"a@x");
    EXPECT_EQ(got[0].Nick, u"ann");
    EXPECT_EQ(got[1].Jid, u"b@x");
    // The answer uses up the waiting entry, so nothing stays registered for this id.
    EXPECT_TRUE(Session.Entries.empty());
}

TEST_F(RoomAdminListTest, AnErrorAnswerIsReportedAndLeftForTheRoomWindow)
{
    bool error = false;
    List.OnError = [&] { error = true; };
    Request(5);
    const QString id = Xml(Session.Last().toUtf8().constData())->GetAttribute("id");
    const QByteArray answer = "<iq type='error' from='lobby@conf.example.org' id='" + id.toUtf8()
                              + "'><error code='403'/></iq>";
    // False means the error still counts as unhandled although OnError has run; the result answer
    // in the test above gives true. Code that claims the stanza here would keep it from the room
    // window.
    EXPECT_FALSE(Session.Dispatch(answer.constData()));
    EXPECT_TRUE(error);
}

TEST_F(RoomAdminListTest, ChangesGoOneItemPerRequestAddedFirstEachSorted)
{
    // The request fixes the room and the member and none values; its own get is then cleared,
    // because SentItems accepts sets only.
    Request(2);
    Session.Sent.clear();
    List.Remove(QStringLiteral("z@x"));
    // The blanks around the address are dropped: it is sent as c@x and sorts as such.
    List.Add(QStringLiteral(" c@x "));
    List.Add(QStringLiteral("a@x"));
    List.Remove(QStringLiteral("b@x"));
    // Removed and added again: added once; added and removed: removed once.
    List.Remove(QStringLiteral("q@x"));
    List.Add(QStringLiteral("q@x"));
    List.Add(QStringLiteral("r@x"));
    List.Remove(QStringLiteral("r@x"));
    // The last call for an address wins, so q@x ends among the added and r@x among the removed.
    // That leaves a, c, q to add and b, r, z to remove: 3 + 3 = 6 requests.
    EXPECT_EQ(List.Submit(), 6);
    EXPECT_EQ(SentItems(), (QStringList{
                               "<item jid=\"a@x\" affiliation=\"member\"/>",
                               "<item jid=\"c@x\" affiliation=\"member\"/>",
                               "<item jid=\"q@x\" affiliation=\"member\"/>",
                               "<item jid=\"b@x\" affiliation=\"none\"/>",
                               "<item jid=\"r@x\" affiliation=\"none\"/>",
                               "<item jid=\"z@x\" affiliation=\"none\"/>",
                           }));
    Session.Sent.clear();
    // Submitting empties both sets of changes, so a second call has nothing to send and returns 0.
    EXPECT_EQ(List.Submit(), 0);
    EXPECT_TRUE(Session.Sent.isEmpty());
}

TEST_F(RoomAdminListTest, EveryListAddsWithItsValueAndRemovesWithTheOneBelow)
{
    // In each pair the first item is the addition, the second the removal. Only the two role lists
    // step down by one, moderator to participant and participant to visitor; the four affiliation
    // lists all remove to none, even owner and admin.
    const char* expected[][2] = {
        {"<item jid=\"a@x\" role=\"participant\"/>", "<item jid=\"b@x\" role=\"visitor\"/>"},
        {"<item jid=\"a@x\" affiliation=\"outcast\"/>", "<item jid=\"b@x\" affiliation=\"none\"/>"},
        {"<item jid=\"a@x\" affiliation=\"member\"/>", "<item jid=\"b@x\" affiliation=\"none\"/>"},
        {"<item jid=\"a@x\" role=\"moderator\"/>", "<item jid=\"b@x\" role=\"participant\"/>"},
        {"<item jid=\"a@x\" affiliation=\"admin\"/>", "<item jid=\"b@x\" affiliation=\"none\"/>"},
        {"<item jid=\"a@x\" affiliation=\"owner\"/>", "<item jid=\"b@x\" affiliation=\"none\"/>"},
    };
    for (int kind = 0; kind < 6; ++kind) {
        // Names the list in failures raised inside SentItems, which does not know the kind.
        SCOPED_TRACE(RoomListKinds()[size_t(kind)].CaptionKey);
        // The same list object is asked again for each kind, so the new attribute and values must
        // replace those of the round before.
        Request(kind);
        Session.Sent.clear();
        List.Add(QStringLiteral("a@x"));
        List.Remove(QStringLiteral("b@x"));
        EXPECT_EQ(List.Submit(), 2);
        EXPECT_EQ(SentItems(), (QStringList{QString::fromLatin1(expected[kind][0]), QString::fromLatin1(expected[kind][1])}));
        Session.Sent.clear();
    }
}

TEST_F(RoomAdminListTest, RolesChangeWithTheNickOfTheListedOccupant)
{
    Request(0);
    const QString id = Xml(Session.Last().toUtf8().constData())->GetAttribute("id");
    // Remove is given the jid alone; the nick in the item sent comes from this answer. Addresses
    // that were not listed, as in the tests above, go without a nick.
    const QByteArray answer = "<iq type='result' from='lobby@conf.example.org' id='" + id.toUtf8()
                              + "'><query xmlns='http://jabber.org/protocol/muc#admin'>"
                                "<item role='participant' jid='a@x/pc' nick='ann'/></query></iq>";
    Session.Dispatch(answer.constData());
    Session.Sent.clear();
    List.Remove(QStringLiteral("a@x/pc"));
    List.Submit();
    EXPECT_EQ(SentItems(), QStringList{"<item jid=\"a@x/pc\" nick=\"ann\" role=\"visitor\"/>"});
}

TEST_F(RoomAdminListTest, ALateAnswerAfterTheListIsGoneReachesNobody)
{
    {
        // A list of its own in an inner scope, so that it is destroyed while the session lives on.
        TRoomAdminList list{[this] { return &Session; }};
        list.Request(QStringLiteral("r@c"), QStringLiteral("role"), QStringLiteral("moderator"),
                     QStringLiteral("participant"));
        EXPECT_EQ(Session.Entries.size(), 1u);
    }
    // The destructor has withdrawn the entry; left in place, it would let a late answer call into
    // a destroyed list.
    EXPECT_TRUE(Session.Entries.empty());
}

}  // namespace
