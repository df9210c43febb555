// The quarantine protocol: requests character for character, and replies.
#include "plugins/antispam/asprotocol.h"
#include "plugins/antispam/xmlunit.h"

#include <gtest/gtest.h>

using namespace antispam;

namespace {

struct Keep8Bit
{
    Keep8Bit() : Was(XMLKeep8Bit()) { SetXMLKeep8Bit(true); }
    ~Keep8Bit() { SetXMLKeep8Bit(Was); }
    bool Was;
};

const QByteArray Q = "<query xmlns='talom:iq:antispam'>";

} // namespace

TEST(AntispamProtocol, RequestsOnTheWire)
{
    Keep8Bit keep;
    const QByteArray long300(300, 'm');
    struct Case
    {
        const char* what;
        QByteArray got;
        QByteArray want;
    } cases[] = {
        {"reload, own mailbox, no folder", BuildReload("r1", {}, {}, false),
         "<iq type='get' id='r1'>" + Q + "<mailboxid/><messages/><folder/></query></iq>"},
        {"first reload after showing", BuildReload("r2", {}, {}, true),
         "<iq type='get' id='r2'>" + Q
             + "<mailboxid/><messages/><folder/><mailboxes/><folders/><rights/><filters/><username/></query></iq>"},
        {"reload of another mailbox's folder", BuildReload("r3", "post", "Old", false),
         "<iq type='get' id='r3'>" + Q + "<mailboxid>post</mailboxid><messages/><folder>Old</folder></query></iq>"},
        {"peek in Spam", BuildPeek("p1", {}, "a&b", 0, false, true, {}),
         "<iq type='get' id='p1'>" + Q
             + "<mailboxid/><messageitem><id>a&amp;b</id><maxsize>0</maxsize><bodypeek/><spam/></messageitem></query></iq>"},
        {"peek with Shift in a user folder", BuildPeek("p2", {}, "m", 4096, true, false, "Work"),
         "<iq type='get' id='p2'>" + Q
             + "<mailboxid/><messageitem><id>m</id><maxsize>4096</maxsize><body/><inbox/><source>Work</source>"
               "</messageitem></query></iq>"},
        {"saveattachment", BuildSaveAttachment("s1", "box", "m", 2, true, {}),
         "<iq type='get' id='s1'>" + Q
             + "<mailboxid>box</mailboxid><attachments><id>m</id><attachmentindex>2</attachmentindex><spam/>"
               "</attachments></query></iq>"},
        {"index", BuildIndex("i1", {}), "<iq type='set' id='i1'>" + Q + "<index/><mailboxid/></query></iq>"},
        {"delete from user folder Old", BuildMoveOrDelete("d1", false, {}, "m", "Old", {}, false),
         "<iq type='set' id='d1'>" + Q + "<mailboxid/><delete><id>m</id><source>Old</source><spam/></delete></query></iq>"},
        {"move from Spam", BuildMoveOrDelete("m1", true, {}, "m", {}, {}, true),
         "<iq type='set' id='m1'>" + Q + "<mailboxid/><move><id>m</id><spam/></move></query></iq>"},
        {"move from Inbox to a user folder", BuildMoveOrDelete("m2", true, {}, "m", {}, "Work", false),
         "<iq type='set' id='m2'>" + Q
             + "<mailboxid/><move><id>m</id><destination>Work</destination><inbox/></move></query></iq>"},
        {"move from a user folder while Spam was shown", BuildMoveOrDelete("m3", true, {}, "m", "A", {}, true),
         "<iq type='set' id='m3'>" + Q + "<mailboxid/><move><id>m</id><source>A</source><inbox/></move></query></iq>"},
        {"move between user folders", BuildMoveOrDelete("m4", true, {}, "m", "A", "B", true),
         "<iq type='set' id='m4'>" + Q
             + "<mailboxid/><move><id>m</id><source>A</source><destination>B</destination><spam/></move></query></iq>"},
        {"addfilter", BuildAddFilter("f1", "3:~From: <x>'"),
         "<iq type='set' id='f1'>" + Q
             + "<addfilter><filteritem>3:~From: &lt;x&gt;&apos;</filteritem></addfilter></query></iq>"},
        {"deletefilter", BuildDeleteFilter("f2", "bad@spam.example"),
         "<iq type='set' id='f2'>" + Q + "<deletefilter><filteritem>bad@spam.example</filteritem></deletefilter></query></iq>"},
        {"create folder", BuildFolderAction("c1", TFolderAction::Create, "New", {}),
         "<iq type='set' id='c1'>" + Q
             + "<folderaction><create/><source>New</source><destination/></folderaction></query></iq>"},
        {"rename folder", BuildFolderAction("c2", TFolderAction::Rename, "Old", "\"Older\""),
         "<iq type='set' id='c2'>" + Q
             + "<folderaction><rename/><source>Old</source><destination>&quot;Older&quot;</destination>"
               "</folderaction></query></iq>"},
        {"a message id cut to 255 characters", BuildPeek("p3", {}, long300, 0, false, false, {}),
         "<iq type='get' id='p3'>" + Q + "<mailboxid/><messageitem><id>" + QByteArray(255, 'm')
             + "</id><maxsize>0</maxsize><bodypeek/><inbox/></messageitem></query></iq>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(AntispamProtocol, CutsNeverSplitACharacter)
{
    const QByteArray text = QByteArray(254, 'a') + "\xc3\xbc" + "b"; // u-umlaut across the cut
    EXPECT_EQ(CutShortText(text), QByteArray(254, 'a'));
    EXPECT_EQ(CutShortText("short"), "short");
}

TEST(AntispamProtocol, StanzaHeadInEitherQuoteButNotInUpperCase)
{
    struct Case
    {
        QByteArray stanza;
        QByteArray id;
    } cases[] = {
        {"<iq type='result' id='x1'><query/></iq>", "x1"},
        {"<iq type=\"result\" id=\"x1\"><query/></iq>", "x1"},
        {"<iq type='result' ID='x1'><query/></iq>", ""},
        {"<iq type='result'><query id='inner'/></iq>", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadStanzaHead(c.stanza).Id, c.id) << c.stanza.constData();
    const TStanzaHead head = ReadStanzaHead("<iq from='localhost' type='error' id='e'/>");
    EXPECT_EQ(head.From, "localhost");
    EXPECT_EQ(head.Type, "error");
}

TEST(AntispamProtocol, ErrorText)
{
    EXPECT_EQ(ReadErrorText("<iq type='error'><error type='cancel'><item-not-found xmlns='x'/>"
                            "<text xmlns='x'>No such message</text></error></iq>"),
              "No such message");
    EXPECT_EQ(ReadErrorText("<iq type='error'><error type='auth'><forbidden xmlns='x'/></error></iq>"), "forbidden");
    EXPECT_EQ(ReadErrorText("<iq type='error'/>"), "unknown error");
}

TEST(AntispamProtocol, ReloadReply)
{
    const QByteArray stanza =
        "<iq type='result' id='r'><query xmlns='talom:iq:antispam'>"
        "<inbox><messageitem><id>a&amp;b</id><subject>Hi</subject><from>&quot;Ann&quot; &lt;ann@x&gt;</from>"
        "<to>u@x</to><date> 0x10</date><size>1536</size></messageitem></inbox>"
        "<spam><messageitem><id>s</id><subject/><from/><to/><date>junk</date><size>-7</size></messageitem></spam>"
        "<folders>work;;Zeta;Work\\Old;alpha</folders><username>me@x</username><filtersenabled></filtersenabled>"
        "<admin/><filters>3\nbad</filters>"
        "<mailboxes><mailbox><mailboxid>p</mailboxid><mailboxdisplay/><allowinbox>256</allowinbox></mailbox>"
        "<mailbox><mailboxid>q</mailboxid><mailboxdisplay>Q box</mailboxdisplay><allowinbox>1</allowinbox></mailbox>"
        "</mailboxes></query></iq>";
    const TReloadReply r = ParseReloadReply(stanza, false);
    ASSERT_EQ(r.Inbox.size(), 1);
    EXPECT_EQ(r.Inbox[0].Id, "a&b");
    EXPECT_EQ(r.Inbox[0].From, "\"Ann\" <ann@x>");
    EXPECT_EQ(r.Inbox[0].Date, 16);
    EXPECT_EQ(r.Inbox[0].Size, 1536);
    ASSERT_EQ(r.Spam.size(), 1);
    EXPECT_EQ(r.Spam[0].Date, 0);
    EXPECT_EQ(r.Spam[0].Size, -7);
    EXPECT_TRUE(r.Admin);
    EXPECT_TRUE(r.FiltersEnabled);
    EXPECT_EQ(r.UserName, "me@x");
    EXPECT_EQ(SplitFolders(r.Folders), (QList<QByteArray>{"alpha", "work", "Zeta"}));
    ASSERT_EQ(r.Mailboxes.size(), 2);
    EXPECT_FALSE(r.Mailboxes[0].HasInbox());
    EXPECT_TRUE(r.Mailboxes[1].HasInbox());
    EXPECT_EQ(r.Mailboxes[1].Display, "Q box");
    EXPECT_EQ(r.Filters, "3\nbad");

    // With a user folder current only <folder> is read; the list of folder
    // names is not mistaken for it.
    const TReloadReply f = ParseReloadReply(
        "<iq type='result' id='r'><query><folders>A</folders><folder><messageitem><id>w</id></messageitem>"
        "</folder><inbox><messageitem><id>i</id></messageitem></inbox></query></iq>",
        true);
    ASSERT_EQ(f.Folder.size(), 1);
    EXPECT_EQ(f.Folder[0].Id, "w");
    EXPECT_TRUE(f.Inbox.isEmpty());
    EXPECT_FALSE(f.Admin);
}

TEST(AntispamProtocol, PeekAndSaveReplies)
{
    const TPeekReply p = ParsePeekReply(
        "<iq type='result' id='p'><query><attachments><attachment>../x</attachment>"
        "<attachment>a &amp; b.txt</attachment></attachments><bodypeek>Subject: s\n\nbody &lt;3</bodypeek></query></iq>");
    EXPECT_EQ(p.Attachments, (QList<QByteArray>{"../x", "a & b.txt"}));
    EXPECT_EQ(p.Source, "Subject: s\n\nbody <3");
    EXPECT_TRUE(ParsePeekReply("<iq type='result' id='p'><query/></iq>").Source.isEmpty());
    EXPECT_EQ(ParseSaveAttachmentReply("<iq><query><url>http://h/a?x=1&amp;y=2</url></query></iq>"),
              "http://h/a?x=1&y=2");
    EXPECT_EQ(ParseSaveAttachmentReply("<iq><query/></iq>"), "");
}
