// The quarantine window's state and requests, without the window.
#include "plugins/antispam/quarantine.h"
#include "plugins/antispam/textutil.h"
#include "plugins/antispam/xmlunit.h"

#include <gtest/gtest.h>

using namespace antispam;

namespace {

// A quarantine wired to recording ends, signed in as me@example.org.
class QuarantineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The 8-bit switch and the tick clock are set through free functions and live outside Q,
        // so whatever is set here lasts into later tests unless TearDown puts it back.
        SetXMLKeep8Bit(true);
        // Time stands still unless a test adds to Now, which lets the time-out tests hit a limit
        // to the millisecond.
        SetTickClock([this] { return Now; });
        Q.Send = [this](const QByteArray& s) { Sent << s; };
        // Mixed case and a resource are deliberate: an answer from "EXAMPLE.ORG" must still match
        // this account's domain.
        Q.OwnJid = [] { return QByteArray("Me@Example.org/desk"); };
        Q.OnError = [this](const QString& e) { Errors << e; };
        Q.OnBusy = [this](bool b) { Busy = b; };
        Q.OnReloaded = [this](bool full) { Reloads << full; };
        Q.OnPeeked = [this](const TPeekReply& r) { Peeks << r.Source; };
        Q.OnSaveUrl = [this](const QByteArray& url, const TSaveJob& job) { Urls << url + " " + job.Name; };
    }
    void TearDown() override
    {
        // The clock function holds a pointer to this fixture, so it has to go before the fixture
        // is destroyed.
        SetTickClock({});
        SetXMLKeep8Bit(false);
    }
    // Needs at least one stanza in Sent, since last() may not be called on an empty list.
    QByteArray LastId() const { return XMLGetAttribute(Sent.last(), "id"); }
    // With an empty sender the from attribute is left out altogether, which HandleStanza takes as
    // an answer from the account's own server.
    static QByteArray Answer(const QByteArray& id, const QByteArray& body, const QByteArray& from = {})
    {
        return "<iq " + (from.isEmpty() ? QByteArray() : "from='" + from + "' ") + "type='result' id='" + id
               + "'><query xmlns='talom:iq:antispam'>" + body + "</query></iq>";
    }
    // The items come without an enclosing element; the caller puts them inside <inbox> or <spam>
    // to choose the list they land in.
    static QByteArray Items(std::initializer_list<const char*> ids)
    {
        QByteArray out;
        for (const char* id : ids)
            out += QByteArray("<messageitem><id>") + id + "</id><from>f</from></messageitem>";
        return out;
    }

    TQuarantine Q;
    QList<QByteArray> Sent;
    QStringList Errors;
    QList<bool> Reloads;
    QList<QByteArray> Peeks;
    QList<QByteArray> Urls;
    bool Busy = false;
    qint64 Now = 1000;
};

} // namespace

TEST_F(QuarantineTest, AnswersOnlyFromTheOwnServerForAWaitingRequest)
{
    Q.RequestReload({});
    const QByteArray id = LastId();
    EXPECT_EQ(id.size() > 12, true);
    // The first request is still waiting here, so two reloads are open and only the later one may
    // fill the lists.
    Q.RequestReload({});
    EXPECT_NE(LastId(), id) << "every request gets a fresh id";
    const QByteArray latest = LastId();
    EXPECT_TRUE(Busy);

    const QByteArray listing = "<inbox>" + Items({"i1"}) + "</inbox><spam/>";
    // The order of the rows matters. The refused stanzas come first and must leave the request
    // waiting, or the own-domain row would find nothing to answer. The last row repeats the
    // accepted answer to show that a request can be answered once only.
    struct Case
    {
        const char* what;
        QByteArray stanza;
        bool taken;
    } cases[] = {
        {"another account with the right id", Answer(latest, listing, "mallory@example.org/x"), false},
        {"another server", Answer(latest, listing, "example.net"), false},
        {"the fixed id of old", Answer("reload", listing), false},
        {"a get, not an answer", "<iq type='get' id='" + latest + "'/>", false},
        {"the own domain", Answer(latest, listing, "EXAMPLE.ORG"), true},
        {"the same answer again", Answer(latest, listing), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Q.HandleStanza(c.stanza), c.taken) << c.what;
    EXPECT_EQ(Reloads, QList<bool>{true});
    ASSERT_EQ(Q.Inbox.size(), 1);

    // The older reload's answer is taken (no sender: the server) but not applied.
    EXPECT_TRUE(Q.HandleStanza(Answer(id, "<inbox>" + Items({"old"}) + "</inbox>")));
    EXPECT_EQ(Q.Inbox[0]->Id, "i1");
    // Busy ends only now that both reload ids have been answered, the outdated one included.
    EXPECT_FALSE(Busy);
    EXPECT_TRUE(Errors.isEmpty());
}

TEST_F(QuarantineTest, ErrorsAndTimeOutsEndTheWaitAndReachTheUser)
{
    Q.RequestPeek("m", false);
    const QByteArray peek = LastId();
    Q.RequestIndex();
    EXPECT_EQ(Q.PendingCount(), 2);
    // The error carries the id of the peek, so it ends that request alone; the index request keeps
    // Busy true. The user's message includes the name of the condition element, item-not-found.
    EXPECT_TRUE(Q.HandleStanza("<iq type='error' id='" + peek
                               + "'><error type='cancel'><item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                 "</error></iq>"));
    ASSERT_EQ(Errors.size(), 1);
    EXPECT_TRUE(Errors[0].contains(QStringLiteral("item-not-found")));
    EXPECT_TRUE(Busy);

    // Both requests were sent at 1000. One millisecond short of the limit the index request still
    // waits; at exactly RequestTimeoutMs it expires and adds the second error.
    Now += Q.RequestTimeoutMs - 1;
    Q.ExpireRequests();
    EXPECT_TRUE(Busy);
    Now += 1;
    Q.ExpireRequests();
    EXPECT_FALSE(Busy);
    EXPECT_EQ(Errors.size(), 2);
    EXPECT_EQ(Q.PendingCount(), 0);
}

TEST_F(QuarantineTest, MovingFromSpamPutsTheMessageAtTheEndOfTheInbox)
{
    Q.RequestReload({});
    Q.HandleStanza(Answer(LastId(), "<inbox>" + Items({"i1"}) + "</inbox><spam>" + Items({"s1", "s2"}) + "</spam>"));
    // Holding the shared pointer lets the test check below that the same object changes lists, not
    // a copy of it.
    const TMessagePtr s1 = Q.Spam[0];
    Q.SpamView = true;
    // True asks for a move and false for a deletion. With no destination, a message moved out of
    // the spam view goes to the inbox. The lists change at once: no answer to the move is fed in
    // before they are checked.
    Q.MoveOrDelete(s1, true, {});
    EXPECT_TRUE(Sent.last().contains("<move><id>s1</id><spam/></move>"));
    EXPECT_EQ(Q.Spam.size(), 1);
    ASSERT_EQ(Q.Inbox.size(), 2);
    EXPECT_EQ(Q.Inbox.last(), s1);
    EXPECT_EQ(Q.Counts().Inbox, 2);

    Q.SpamView = false;
    // With a destination given, the message leaves the inbox and joins neither list, so Spam stays
    // at 1. The marker in the request follows the view: <inbox/> here, <spam/> above.
    Q.MoveOrDelete(Q.Inbox[0], true, "Work");
    EXPECT_TRUE(Sent.last().contains("<destination>Work</destination><inbox/>"));
    EXPECT_EQ(Q.Inbox.size(), 1);
    EXPECT_EQ(Q.Spam.size(), 1);

    Q.CurrentFolder = "Old";
    // The folder is filled by hand, without a listing. Its name travels in <source>, and the
    // request carries <spam/> even though SpamView is off.
    Q.Folder = {std::make_shared<TMessageItem>(TMessageItem{"w", {}, {}, {}, 0, 0})};
    Q.MoveOrDelete(Q.Folder[0], false, {});
    EXPECT_TRUE(Sent.last().contains("<mailboxid/><delete><id>w</id><source>Old</source><spam/></delete>"));
    EXPECT_TRUE(Q.Folder.isEmpty());
}

TEST_F(QuarantineTest, FullRefreshReadsFoldersMailboxesAndFilters)
{
    // The first reload is a full one and asks for <username/>. Once its answer has cleared
    // FullRefreshDue, the next reload leaves that element out.
    Q.RequestReload({});
    EXPECT_TRUE(Sent.last().contains("<username/>"));
    Q.HandleStanza(Answer(LastId(), "<inbox/><spam/><folders>Work;Work\\Old</folders><admin/><filtersenabled/>"
                                    "<filters>3\nbad@spam.example\n~From: x\n2:~From: y\n3:~From: z</filters>"
                                    "<mailboxes><mailbox><mailboxid>p</mailboxid><allowinbox>256</allowinbox>"
                                    "</mailbox></mailboxes>"));
    EXPECT_EQ(Reloads, QList<bool>{true});
    EXPECT_FALSE(Q.FullRefreshDue);
    EXPECT_TRUE(Q.Administrator);
    // Of the two names sent, "Work" and "Work\Old", the one with a backslash is not listed.
    EXPECT_EQ(Q.Folders, QList<QByteArray>{"Work"});
    EXPECT_EQ(Q.Counts().Black, 3);
    EXPECT_EQ(Q.Counts().White, 0);
    Q.RequestReload({});
    EXPECT_FALSE(Sent.last().contains("<username/>"));

    // An administrator's mailbox without an Inbox: nothing to move to.
    Q.MailboxView = true;
    // A plain test for nonzero would not do: 256 counts as having no Inbox and blocks Move, while
    // 1 allows it. Delete does not depend on this value.
    Q.MailboxHasInbox = 256;
    EXPECT_FALSE(ActionStates(Q, 3, 0).Move);
    EXPECT_TRUE(ActionStates(Q, 3, 0).Delete);
    Q.MailboxHasInbox = 1;
    EXPECT_TRUE(ActionStates(Q, 3, 0).Move);
    Q.MessagePanelActive = false;
    EXPECT_FALSE(ActionStates(Q, 3, 0).Delete);
}

TEST_F(QuarantineTest, FiltersAddedAndDeleted)
{
    // An empty filter text gives a null pointer, and no request goes out.
    EXPECT_FALSE(Q.AddFilter(true, "From:", ""));
    EXPECT_TRUE(Sent.isEmpty());
    const TFilterPtr item = Q.AddFilter(false, "From:", "friend@example.org");
    ASSERT_TRUE(item);
    EXPECT_TRUE(Sent.last().contains("<addfilter><filteritem>1:~From: friend@example.org</filteritem></addfilter>"));
    EXPECT_EQ(Q.Counts().White, 1);
    Q.DeleteFilter(item);
    EXPECT_TRUE(Sent.last().contains("<deletefilter><filteritem>1:~From: friend@example.org</filteritem>"));
    EXPECT_TRUE(Q.Filters.isEmpty());
}

TEST_F(QuarantineTest, SaveAllAsksForOneAttachmentAtATime)
{
    const TSaveSnapshot snap{"", "m1", true, ""};
    QList<TSaveJob> jobs;
    // Four jobs, one for each way a save can end: a URL fetched, an error answer, a time-out and a
    // cancellation.
    for (int i = 0; i < 4; ++i)
        jobs.append(TSaveJob{i, "n" + QByteArray::number(i), {}, "/tmp"});
    Q.SaveAll(snap, jobs);
    ASSERT_EQ(Sent.size(), 1);
    EXPECT_TRUE(Sent.last().contains("<attachments><id>m1</id><attachmentindex>0</attachmentindex><spam/>"));

    // The URL goes to the window; the next request waits until it is done.
    EXPECT_TRUE(Q.HandleStanza(Answer(LastId(), "<url>http://h/0</url>")));
    EXPECT_EQ(Urls, QList<QByteArray>{"http://h/0 n0"});
    EXPECT_EQ(Sent.size(), 1);
    // Receiving the URL does not finish a job. The queue stands still until the window reports the
    // download done through SaveDone, and only then is index 1 requested.
    Q.SaveDone();
    ASSERT_EQ(Sent.size(), 2);
    EXPECT_TRUE(Sent.last().contains("<attachmentindex>1</attachmentindex>"));

    // An error answer moves on to the next attachment.
    Q.HandleStanza("<iq type='error' id='" + LastId() + "'><error><bad-request/></error></iq>");
    ASSERT_EQ(Sent.size(), 3);
    EXPECT_TRUE(Sent.last().contains("<attachmentindex>2</attachmentindex>"));
    EXPECT_EQ(Errors.size(), 1);

    // So does an answer that does not come.
    Now += Q.RequestTimeoutMs;
    Q.ExpireRequests();
    ASSERT_EQ(Sent.size(), 4);
    EXPECT_TRUE(Sent.last().contains("<attachmentindex>3</attachmentindex>"));

    // Cancelled: the late answer is taken but fetches nothing.
    const QByteArray last = LastId();
    // The request for index 3 is still open at this point, so HandleStanza recognises its answer
    // and returns true, but no URL reaches OnSaveUrl and Urls stays at 1.
    Q.CancelSaves();
    EXPECT_TRUE(Q.HandleStanza(Answer(last, "<url>http://h/3</url>")));
    EXPECT_EQ(Urls.size(), 1);
    EXPECT_FALSE(Q.Saving());
}

TEST(AntispamQuarantine, DisplayAddress)
{
    // A name is preferred over the address and loses its quotes, and a run of blanks within it
    // shrinks to one. Without a name, the address is shown without its angle brackets.
    struct Case
    {
        QByteArray address;
        QByteArray shown;
    } cases[] = {
        {"\"Ann Example\" <ann@example.org>", "Ann Example"},
        {"<user@localhost>", "user@localhost"},
        {"Carl   Smith <carl@example.org>", "Carl Smith"},
        {"plain@example.org", "plain@example.org"},
        {"\"Quoted only\"", "Quoted only"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayAddress(c.address), c.shown) << c.address.constData();
}

TEST(AntispamQuarantine, TimeText)
{
    // 3 December 2026 11:11:10
    const std::int32_t date = ((2026 - 1980) << 25) | (12 << 21) | (3 << 16) | (11 << 11) | (11 << 5) | 5;
    EXPECT_EQ(TimeText(date, QDateTime(QDate(2026, 12, 3), QTime(18, 0))), QStringLiteral("11:11:10"));
    // Less than 14 hours have passed, yet the date appears: the calendar day decides, not the time
    // elapsed.
    EXPECT_EQ(TimeText(date, QDateTime(QDate(2026, 12, 4), QTime(1, 0))), QStringLiteral("03/12/2026 11:11:10"));
    // Not a date: the current time.
    EXPECT_EQ(TimeText(0, QDateTime(QDate(2026, 12, 4), QTime(1, 2, 3))), QStringLiteral("01:02:03"));
}
