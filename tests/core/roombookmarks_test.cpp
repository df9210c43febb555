// Room bookmarks: the stored list is read and written back whole, with the
// room's entry in place of an older one.
#include "core/roombookmarks.h"

#include "modelsupport.h"

namespace {

// Add only sends the read; the write follows once the answer to that read is dispatched. The tests
// therefore go through Add, Answer and Dispatch in that order.
class RoomBookmarksTest : public ::testing::Test
{
protected:
    // Replies to the last stanza sent, so it must be called before anything else goes out. Both
    // placeholders are filled in one pass, which leaves a percent sign in the storage text alone.
    QString Answer(const char* storage)
    {
        const QString id = Xml(Session.Last().toUtf8().constData())->GetAttribute("id");
        return QStringLiteral("<iq type='result' id='%1'><query xmlns='jabber:iq:private'>%2</query></iq>")
            .arg(id, QString::fromUtf8(storage));
    }

    TFakeSession Session;
    TRoomBookmarks Bookmarks{[this] { return &Session; }};
};

TEST_F(RoomBookmarksTest, TheRoomJoinsTheStoredListInPrivateStorage)
{
    bool done = false;
    Bookmarks.OnDone = [&](bool stored) { done = stored; };
    // The resource /me is not part of the bookmark: the entry written below has the bare address,
    // with its capital L kept.
    Bookmarks.Add(QStringLiteral("Lobby@conf.example.org/me"), QStringLiteral("The <lobby>"), QStringLiteral("romeo"));
    ASSERT_EQ(Session.Sent.size(), 1);
    EXPECT_TRUE(Session.Last().contains(u"<query xmlns=\"jabber:iq:private\"><storage xmlns=\"storage:bookmarks\"/>"));
    // The stored lobby entry differs from the added room in case only and still counts as the same
    // room, so it is replaced and not doubled.
    const QString answer = Answer("<storage xmlns='storage:bookmarks'>"
                                  "<conference jid='other@conf.example.org' name='Other'/>"
                                  "<conference jid='lobby@conf.example.org' name='Old'/>"
                                  "<url name='site' url='http://example.org'/></storage>");
    EXPECT_TRUE(Session.Dispatch(answer.toUtf8().constData()));
    EXPECT_TRUE(done);
    ASSERT_EQ(Session.Sent.size(), 2);
    const QString set = Session.Last();
    EXPECT_TRUE(set.contains(u"type=\"set\""));
    EXPECT_TRUE(set.contains(u"other@conf.example.org"));
    // Entries that are not rooms must survive too, since the set overwrites the whole stored list.
    EXPECT_TRUE(set.contains(u"http://example.org"));
    EXPECT_FALSE(set.contains(u"Old")) << "the older entry of the room goes";
    EXPECT_TRUE(set.contains(u"<conference jid=\"Lobby@conf.example.org\" name=\"The &lt;lobby&gt;\" "
                             u"autojoin=\"false\"><nick>romeo</nick></conference>"))
        << set.toStdString();
    EXPECT_FALSE(set.contains(u"roster"));
}

TEST_F(RoomBookmarksTest, AnEmptyStoreAndARefusedReadAreHandled)
{
    Bookmarks.Add(QStringLiteral("lobby@conf.example.org"), QStringLiteral("Lobby"), QString());
    // The answer has no storage element at all, so the write has to create one around the new
    // entry.
    EXPECT_TRUE(Session.Dispatch(Answer("").toUtf8().constData()));
    EXPECT_TRUE(Session.Last().contains(u"<storage xmlns=\"storage:bookmarks\"><conference jid=\"lobby@conf.example.org\""));
    // Starts as true, so that only the callback can turn it to false.
    bool result = true;
    Bookmarks.OnDone = [&](bool stored) { result = stored; };
    // From here the count covers the second Add alone: its read and, if the refusal were ignored,
    // a write.
    Session.Sent.clear();
    Bookmarks.Add(QStringLiteral("lobby@conf.example.org"), QStringLiteral("Lobby"), QString());
    const QString id = Xml(Session.Last().toUtf8().constData())->GetAttribute("id");
    Session.Dispatch(QStringLiteral("<iq type='error' id='%1'><error code='503'/></iq>").arg(id).toUtf8().constData());
    EXPECT_FALSE(result);
    EXPECT_EQ(Session.Sent.size(), 1) << "nothing is written over a list that could not be read";
}

}  // namespace
