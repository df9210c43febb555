// Normal messages and headlines between a signed-in main window and a second
// account through the real ejabberd: a message with subject opens in the
// reader and is answered from the composer; a burst of queued messages is
// read one after another in order; a headline is archived and shown.
#include "app/signinworld.h"
#include "conversations/createmessage.h"
#include "conversations/editortoolbar.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "core/headlinearchive.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "services/headlines.h"

#include <QLabel>
#include <QTest>

using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// Here the second account is a bare session that keeps what it receives as raw XML, so the tests
// can check the exact markup that the main window sent.
class MessagesOnServer : public SigninWorld
{
protected:
    // The second account goes online first, then the main window signs in. Each fatal failure ends
    // the set-up, as the tests need both sessions.
    void SetUp() override
    {
        SigninWorld::SetUp();
        // A fatal failure inside a called function only leaves that function, so it has to be
        // asked for here.
        if (HasFatalFailure())
            return;
        password = "pw&<msg";
        userA = UniqueName("msga");
        userB = UniqueName("msgb");
        jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
        AimAtServer(peer, ejabberd, userB, password, QStringLiteral("peer"));
        peer.ConnectTimeoutMs = kWaitMs;
        peer.OnLogin = [this](TZIRS*) { peerOnline = true; };
        // Stores the text of the whole stanza; the parsed message is dropped.
        peer.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage>, TXMLTag& tag) { received << tag.ToXml(); };
        peer.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return peerOnline; }, kWaitMs));
        peer.SendText(QStringLiteral("<presence/>"));
        StartAccount();
        UseServerAccount(userA, password);
        // Makes this sign-in register userA, which no other step does. It is set back to 0
        // afterwards, so that a later sign-in would use the existing account.
        SetOption("server/newaccount", QStringLiteral("1"));
        SignInMain();
        if (HasFatalFailure())
            return;
        SetOption("server/newaccount", QStringLiteral("0"));
    }
    // The main window goes first, while the server connection and the base class still stand, then
    // the second session. The history root is reset last, after the base class has finished.
    void TearDown() override
    {
        EndSession(true);
        delete Main;
        Main = nullptr;
        LeaveServer(peer);
        ClearHistoryKey();
        SigninWorld::TearDown();
        SetHistoryRoot(QString());
    }
    QString OwnJid() const { return Main->Session->GetMyJid(); }
    // Null as long as nothing was queued for the contact, and an empty queue after its messages
    // were read; the tests tell these two apart.
    TZIMessages* Queue() { return Main->UnreadQueue(jidB); }

    QByteArray password, userA, userB;
    QString jidB;
    TZIRS peer;
    bool peerOnline = false;
    QStringList received;
};

TEST_F(MessagesOnServer, AMessageWithSubjectIsReadAndAnsweredFromTheComposer)
{
    // Gives the label a known pattern with a place for the subject. For this message it becomes
    // "Subject: Plans & <dates>".
    LoadLanguageText("[messages]\nmessageframeread_Subject___s=Subject: %s\n");
    // Plain and rich body say the same, so the check of the shown text holds whichever is
    // displayed, while the Html field shows that the rich one arrived.
    peer.SendText(QStringLiteral("<message to='%1'><subject>Plans &amp; &lt;dates&gt;</subject>"
                                 "<body>Shall we meet?\nSay when &amp; where.</body>"
                                 "<html xmlns='http://jabber.org/protocol/xhtml-im'><body xmlns='http://www.w3.org/1999/xhtml'>"
                                 "<p>Shall we <span style='font-weight: bold'>meet</span>?</p>"
                                 "<p>Say when &amp; <span style='font-style: italic'>where</span>.</p></body></html>"
                                 "</message>")
                      .arg(OwnJid()));
    // Pop-ups are allowed: the reader opens by itself.
    ASSERT_TRUE(WaitUntil([&] { return TXForm::FirstForm<TReadMessageForm>() != nullptr; }, kWaitMs));
    TReadMessageForm* reader = TXForm::FirstForm<TReadMessageForm>();
    // A reference into the reader, so the checks on it come while the reader still shows this
    // message.
    const TZIMessage& shown = reader->MsgReader->Message();
    EXPECT_EQ(shown.Subject, QStringLiteral("Plans & <dates>"));
    EXPECT_EQ(shown.Body, QStringLiteral("Shall we meet?\nSay when & where."));
    EXPECT_EQ(shown.From, peer.GetMyJid());
    EXPECT_TRUE(reader->MsgReader->SubjectLabel->text().contains(QStringLiteral("Plans & <dates>")));
    // The rich body is what shows; its text is the same.
    EXPECT_FALSE(shown.Html.isEmpty());
    EXPECT_TRUE(reader->MsgReader->ViewerText().contains(QStringLiteral("Shall we meet?")))
        << reader->MsgReader->ViewerText().toStdString();
    EXPECT_TRUE(reader->MsgReader->ViewerText().contains(QStringLiteral("Say when & where.")));
    // The queue was made when the message came and is now empty, so it can be used without a null
    // check.
    EXPECT_EQ(Queue()->Count(), 0);
    EXPECT_EQ(SpoolCount(), 0) << "read: its unread copy is gone";

    // The reply is addressed to the full address of the sender, and the composer is found by it.
    reader->ReplyButtonClick();
    TNewMessageForm* composer = FindComposer(peer.GetMyJid());
    ASSERT_NE(composer, nullptr);
    composer->Subject = QStringLiteral("Re: Plans & <dates>");
    const QString answer = QStringLiteral("Friday <8pm> & the usual place\nsee you");
    // Written in rich mode, "Friday" in bold.
    QTest::mouseClick(composer->Toolbar->RichButton, Qt::LeftButton);
    ASSERT_TRUE(composer->Toolbar->RichMode());
    // The shortcut switches bold on here and off again after the word, so only "Friday" is bold.
    QTest::keyClick(composer->MessageEditor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("Friday"));
    QTest::keyClick(composer->MessageEditor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(composer->MessageEditor, QStringLiteral(" <8pm> & the usual place"));
    // The Return key becomes the line break in the expected plain body, between "usual place" and
    // "see you".
    QTest::keyClick(composer->MessageEditor, Qt::Key_Return);
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("see you"));
    composer->SendMessageButton->Click();
    ASSERT_TRUE(WaitUntil([&] { return !received.isEmpty(); }, kWaitMs));
    const std::unique_ptr<TXMLTag> got = ParseXmlString(received.first().toUtf8());
    ASSERT_TRUE(got);
    // A message without a type counts as normal in XMPP, so both forms are right.
    EXPECT_TRUE(got->GetAttribute("type").isEmpty() || got->GetAttribute("type") == u"normal");
    EXPECT_EQ(got->ChildText("subject"), QStringLiteral("Re: Plans & <dates>"));
    EXPECT_EQ(got->ChildText("body"), answer);
    EXPECT_TRUE(SameBareJid(got->GetAttribute("from"), OwnJid()));
    // The XHTML-IM copy arrives beside the plain body, its text escaped.
    const TXMLTags html = got->ChildrenNamed("html");
    // Stops unless there is exactly one, since Tag(0) is read below.
    ASSERT_EQ(html.Count(), 1) << received.first().toStdString();
    EXPECT_EQ(html.Tag(0)->GetAttribute("xmlns"), QStringLiteral("http://jabber.org/protocol/xhtml-im"));
    const QString rich = html.Tag(0)->ToXml();
    EXPECT_TRUE(rich.contains(QStringLiteral("font-weight: bold;"))) << rich.toStdString();
    // The closing tag right after the word shows that the bold part ends there.
    EXPECT_TRUE(rich.contains(QStringLiteral(">Friday</span>"))) << rich.toStdString();
    // Escaped once: a second pass would give "&amp;lt;8pm" and fail here.
    EXPECT_TRUE(rich.contains(QStringLiteral("&lt;8pm&gt; &amp; the usual place"))) << rich.toStdString();
}

TEST_F(MessagesOnServer, TwentyQueuedMessagesAreReadInOrderWithNoneLost)
{
    // Keeps the messages in the queue; with the pop-up allowed the first one would open the reader
    // by itself.
    SetPref("popup/normal", QStringLiteral("0"));
    constexpr int count = 20;
    // The number goes into both subject and body, so message 3 has the subject "n3" and the body
    // "message 3 <&>" once unescaped.
    for (int i = 0; i < count; ++i)
        peer.SendText(QStringLiteral("<message to='%1'><subject>n%2</subject><body>message %2 &lt;&amp;&gt;</body>"
                                     "</message>")
                          .arg(OwnJid())
                          .arg(i));
    // The queue does not exist before the first message arrives, hence the null test.
    ASSERT_TRUE(WaitUntil([&] { return Queue() && Queue()->Count() == count; }, kWaitMs));
    // Each queued message also has an unread copy on disk, and the count drops to 0 again when all
    // are read.
    EXPECT_EQ(SpoolCount(), count);
    EXPECT_EQ(TXForm::FirstForm<TReadMessageForm>(), nullptr);

    Main->OpenMessageQueue(Queue());
    TReadMessageForm* reader = TXForm::FirstForm<TReadMessageForm>();
    ASSERT_NE(reader, nullptr);
    QStringList read;
    // Each message is noted before moving on, so 20 messages take 19 clicks. The button is enabled
    // for i from 0 to 18 and disabled at 19, the last one.
    for (int i = 0; i < count; ++i) {
        read << reader->MsgReader->Message().Body;
        EXPECT_EQ(reader->MsgReader->Message().Subject, QStringLiteral("n%1").arg(i));
        EXPECT_EQ(reader->NextButton->isEnabled(), i < count - 1);
        if (i < count - 1)
            reader->NextButtonClick();
    }
    QStringList expected;
    for (int i = 0; i < count; ++i)
        expected << QStringLiteral("message %1 <&>").arg(i);
    // Comparing the whole lists catches a lost, doubled or swapped message alike.
    EXPECT_EQ(read, expected);
    EXPECT_EQ(Queue()->Count(), 0);
    EXPECT_EQ(SpoolCount(), 0);
}

TEST_F(MessagesOnServer, AHeadlineIsArchivedAndShown)
{
    // The url and desc of the x element travel apart from the body: the viewer shows the
    // description, and the archive keeps the address in Url.
    peer.SendText(QStringLiteral("<message to='%1' type='headline'><subject>Breaking</subject>"
                                 "<body>Rain &amp; wind tonight</body>"
                                 "<x xmlns='jabber:x:oob'><url>http://news.example.org/1</url><desc>Weather</desc></x>"
                                 "</message>")
                      .arg(OwnJid()));
    ASSERT_TRUE(WaitUntil([&] { return TXForm::FirstForm<THeadlinesForm>() != nullptr; }, kWaitMs));
    THeadlinesForm* viewer = TXForm::FirstForm<THeadlinesForm>();
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("Rain & wind tonight")));
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("Weather")));
    // Headlines are grouped by the bare address of the sender, though the message came from a full
    // one.
    EXPECT_EQ(viewer->CurrentSource, BareJid(peer.GetMyJid()));
    const std::unique_ptr<TZIMessages> archived = LoadHeadlines(QDate::currentDate(), QDate::currentDate());
    // Has to hold before GetItem(0) is used below.
    ASSERT_EQ(archived->Count(), 1);
    EXPECT_EQ(archived->GetItem(0)->Body, QStringLiteral("Rain & wind tonight"));
    EXPECT_EQ(archived->GetItem(0)->Url, QStringLiteral("http://news.example.org/1"));
    EXPECT_EQ(archived->GetItem(0)->MsgType, MessageHeadline);
    EXPECT_EQ(Queue(), nullptr) << "headlines are not queued";

    // Reopened, the viewer finds it in the archive again.
    viewer->close();
    // Carries out pending deferred deletions now, so that FirstForm cannot find the closed viewer
    // again and the next check sees a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    Main->Components().HeadlinesButton->Click();
    viewer = TXForm::FirstForm<THeadlinesForm>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->View->PlainText().contains(QStringLiteral("Rain & wind tonight")));
}

}  // namespace
