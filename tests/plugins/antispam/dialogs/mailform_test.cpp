// The mail composer window against a recording host.
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/mailform.h"
#include "plugins/antispam/xmlunit.h"

#include "gui/modaldriver.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

using namespace antispam;
using namespace zirk::test;

namespace {

// Runs the mail composer against a host that records instead of sending. A test fills the fields,
// sends, and then takes apart the stanzas in Sent or looks at the histories and settings kept in
// the store. A message leaves in its body, as a redirect that names a stored message, or as the
// address of a small server that hands it out. A form frees itself after a successful send or an
// accepted close, so the fixture holds it through a guarded pointer, while host and store stay for
// the next form of the same test.
struct RecordingHost : IMailFormHost
{
    void SendRequest(const QByteArray& stanza) override { Sent << stanza; }
    QByteArray CurrentMailbox() const override { return "7"; }
    QByteArray UserName() const override { return "me@example.test"; }
    TAntiSpamStore& Store() override { return S; }
    QByteArray LocalAddress() const override { return Address; }

    QByteArray Address = "127.0.0.1";
    QList<QByteArray> Sent;
    TAntiSpamStore S;
};

QByteArray Element(const QByteArray& stanza, const char* name)
{
    QByteArray out;
    // The output stays empty if the element isn't found, so a comparison with the expected text
    // fails for a missing element too.
    XMLGetElement(stanza, name, false, true, out);
    return out;
}

// Each test gets a fresh host and so an empty store. The form works on that host by reference,
// which is why TearDown() deletes a form that is still open before the members go.
class Composer : public ::testing::Test
{
protected:
    TMailForm* Open(const char* caption = ComposeCaption)
    {
        auto* form = new TMailForm(Host);
        form->setWindowTitle(QLatin1String(caption));
        // The pointer turns null when the form deletes itself, which the tests wait for as the
        // sign that the window has really closed.
        Form = form;
        return form;
    }
    void TearDown() override
    {
        if (Form) {
            // Clears the mark that leads to the question about unsent text, so a leftover window
            // can't bring up a box with nobody to answer it.
            Form->MessageEdit->document()->setModified(false);
            delete Form.data();
        }
    }

    RecordingHost Host;
    QPointer<TMailForm> Form;
};

} // namespace

TEST_F(Composer, InlineMessageGoesOutAndTheWindowCloses)
{
    TMailForm* f = Open();
    f->ShowAtAddress();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->ToEdit->setEditText(QStringLiteral("a@x.test, b@y.test"));
    f->SubjectEdit->setText(QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e"));
    f->MessageEdit->setPlainText(QStringLiteral("Hello\n.sig"));
    EXPECT_TRUE(f->Modified());
    f->SendMailButton->click();

    ASSERT_EQ(Host.Sent.size(), 1);
    const QByteArray stanza = Host.Sent.first();
    EXPECT_TRUE(stanza.startsWith("<iq type='set'><query xmlns='talom:iq:antispam'><sendmsg><to>"));
    // In the stanza each recipient ends with a semicolon. The To header below and the history keep
    // the text as it was typed.
    EXPECT_EQ(Element(stanza, "to"), QByteArray("a@x.test; b@y.test;"));
    EXPECT_FALSE(stanza.contains("<urlhostless>"));
    const QByteArray body = Element(stanza, "body");
    EXPECT_TRUE(body.contains("From: me@example.test\r\n"));
    EXPECT_TRUE(body.contains("To: a@x.test, b@y.test\r\n"));
    // A subject with characters beyond ASCII goes out as a Base64 encoded word, built from its
    // UTF-8 bytes.
    EXPECT_TRUE(body.contains("Subject: =?UTF-8?B?" + QByteArray("Gr\xC3\xBC\xC3\x9F" "e").toBase64() + "?=\r\n"));
    // Line breaks become CR LF and a leading dot is doubled, so ".sig" turns into "..sig". A line
    // with a single dot marks the end of the mail, and text that starts with one must not be taken
    // for it.
    EXPECT_TRUE(body.contains("\r\n\r\nHello\r\n..sig\r\n\r\n.\r\n"));
    EXPECT_TRUE(body.endsWith("\r\n\r\n.\r\n"));
    // Sent means closed (and freed), with no question.
    EXPECT_TRUE(WaitUntil([this] { return Form.isNull(); }));
    EXPECT_EQ(Host.S.ToHistory, QByteArray("a@x.test, b@y.test"));
}

TEST_F(Composer, NothingHappensWithoutRecipients)
{
    TMailForm* f = Open();
    f->show();
    f->SubjectEdit->setText(QStringLiteral("x"));
    // The result tells whether the message went out. On false the window stays open with its
    // content.
    EXPECT_FALSE(f->SendMailButtonClick());
    EXPECT_TRUE(Host.Sent.isEmpty());
    EXPECT_TRUE(f->isVisible());

    // Cc alone is enough.
    f->CcEdit->setEditText(QStringLiteral("\"Doe, J\" <j@x.test>"));
    EXPECT_TRUE(f->SendMailButtonClick());
    ASSERT_EQ(Host.Sent.size(), 1);
    // The empty To field still leaves its semicolon in front. The comma inside the quotes doesn't
    // split the recipient, and only the address in angle brackets is passed on.
    EXPECT_EQ(Element(Host.Sent.first(), "to"), QByteArray(";<j@x.test>"));
}

TEST_F(Composer, CaptionFollowsTheSubject)
{
    TMailForm* f = Open();
    f->show();
    f->SubjectEdit->setText(QStringLiteral("Hi"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Hi - Compose a new message"));
    f->SubjectEdit->setText(QStringLiteral("Hi again"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Hi again - Compose a new message"));
    f->SubjectEdit->clear();
    // An empty subject doesn't touch the caption, so the last one stays.
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Hi again - Compose a new message"));
}

TEST_F(Composer, ClosingAsksOnlyAfterTextEdits)
{
    TMailForm* f = Open();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->SubjectEdit->setText(QStringLiteral("only the subject"));
    f->ToEdit->setEditText(QStringLiteral("a@x.test"));
    {
        // The helper would answer a question with Cancel and so keep the window. It must not see
        // one, as only the message text counts as an edit.
        TAnswerMessageBox none(QMessageBox::Cancel, 300);
        f->close();
        EXPECT_FALSE(none.Seen());
    }
    EXPECT_TRUE(WaitUntil([this] { return Form.isNull(); }));

    f = Open();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->MessageEdit->setPlainText(QStringLiteral("typed"));
    {
        TAnswerMessageBox cancel(QMessageBox::Cancel);
        // Cancel gives up the closing as well as the sending.
        f->close();
        EXPECT_TRUE(cancel.Seen());
        EXPECT_EQ(cancel.Text(), QStringLiteral("Message was not sent. Would you like to send the message now?"));
    }
    EXPECT_TRUE(f->isVisible());
    {
        // Yes without recipients sends nothing and keeps the window.
        TAnswerMessageBox yes(QMessageBox::Yes);
        // The answer Yes takes the same path as the send button, so missing recipients stop it and
        // the close with it.
        f->close();
        EXPECT_TRUE(yes.Seen());
    }
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(Host.Sent.isEmpty());
    {
        f->ToEdit->setEditText(QStringLiteral("b@y.test"));
        TAnswerMessageBox yes(QMessageBox::Yes);
        f->close();
        EXPECT_TRUE(yes.Seen());
    }
    // One stanza in total shows that the earlier attempts sent nothing.
    EXPECT_EQ(Host.Sent.size(), 1);
    EXPECT_TRUE(WaitUntil([this] { return Form.isNull(); }));
}

TEST_F(Composer, RedirectSendsNoText)
{
    TMailForm* f = Open(RedirectCaption);
    // The flag picks where the stored message lies: false gives the spam element, true the inbox
    // element followed by the source folder.
    f->SetRedirect(false, "m42", QByteArray());
    // The message is known by its id alone, so neither text nor attachments could travel with it
    // and both are locked.
    EXPECT_TRUE(f->MessageEdit->isReadOnly());
    EXPECT_FALSE(f->AttachmentAction->isEnabled());
    f->show();
    f->ToEdit->setEditText(QStringLiteral("c@z.test"));
    f->SubjectEdit->setText(QStringLiteral("  Fwd: offer  "));
    ASSERT_TRUE(f->SendMailButtonClick());
    ASSERT_EQ(Host.Sent.size(), 1);
    // The subject is trimmed, and the mailbox number 7 comes from the host. No body element
    // appears between them.
    EXPECT_TRUE(Host.Sent.first().endsWith(
        "<sendmsg><to>c@z.test;</to><mailboxid>7</mailboxid><subject>Fwd: offer</subject><id>m42</id>"
        "<spam/></sendmsg></query></iq>"));

    f = Open(RedirectCaption);
    f->SetRedirect(true, "m43", "Work");
    f->show();
    f->ToEdit->setEditText(QStringLiteral("c@z.test"));
    ASSERT_TRUE(f->SendMailButtonClick());
    EXPECT_TRUE(Host.Sent.last().endsWith("<id>m43</id><inbox/><source>Work</source></sendmsg></query></iq>"));
}

TEST_F(Composer, AttachmentsGoInlineOrThroughTheOneShotServer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString kept = dir.path() + QStringLiteral("/kept.txt");
    const QString dropped = dir.path() + QStringLiteral("/dropped.txt");
    for (const QString& name : {kept, dropped}) {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 2000 bytes divided by 1024 are 1.95, the size shown in the label below.
        file.write(QByteArray(2000, 'k'));
    }

    // The store outlives the first form, so the second round opens with the setting that the first
    // one left behind.
    for (bool asXml : {true, false}) {
        TMailForm* f = Open();
        f->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
        EXPECT_FALSE(f->AttachPanel->isVisible());
        f->AddAttachment(kept);
        f->AddAttachment(dropped);
        EXPECT_TRUE(f->AttachPanel->isVisible());
        // The labels are named by their index from 0, so this is the second file.
        auto* second = f->AttachPanel->findChild<QLabel*>(QStringLiteral("Attachment1"));
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->text(), QStringLiteral("dropped.txt (1.95kB)"));
        f->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(f));
        QTest::mouseClick(second, Qt::LeftButton);
        ASSERT_EQ(f->SelectedAttachment(), second);
        f->DeleteItem->trigger();
        EXPECT_FALSE(second->isVisible());
        // A deleted attachment is only marked and keeps its place in the list, so index 1 still
        // means the same file. Sending has to skip the marked ones.
        ASSERT_EQ(f->Attachments().size(), 2);
        EXPECT_TRUE(f->Attachments().at(1).Removed);

        // trigger() flips the action, so it may be called only when the state differs from the one
        // wanted.
        if (f->SendXML->isChecked() != asXml)
            f->SendXML->trigger();
        EXPECT_EQ(Host.S.Settings.SendXML, asXml);
        f->ToEdit->setEditText(QStringLiteral("a@x.test"));
        ASSERT_TRUE(f->SendMailButtonClick());
        const QByteArray stanza = Host.Sent.last();
        if (asXml) {
            const QByteArray body = Element(stanza, "body");
            EXPECT_TRUE(body.contains("multipart/mixed"));
            EXPECT_TRUE(body.contains("name=\"kept.txt\""));
            EXPECT_FALSE(body.contains("dropped.txt"));
            EXPECT_FALSE(stanza.contains("<urlhostless>"));
        } else {
            EXPECT_FALSE(stanza.contains("<body>"));
            const QByteArray url = Element(stanza, "urlhostless");
            // The address comes without a host, as a colon, the port and a file name. For
            // ":4321/a.tmp" the slash is at 5, and the 4 characters from 1 on are the port.
            ASSERT_TRUE(url.startsWith(':')) << url.toStdString();
            const int slash = url.indexOf('/');
            const int port = url.mid(1, slash - 1).toInt();
            EXPECT_GT(port, 0);
            EXPECT_TRUE(url.endsWith(".tmp"));
            // The server hands the message out once.
            QByteArray fetched;
            // The last argument receives the name of the file that holds the download, and it
            // stays empty when nothing was fetched. The test has to remove that file itself.
            HttpGetToFile("http://127.0.0.1:" + url.mid(1), false, QByteArray(), QByteArray(), 0, fetched);
            ASSERT_FALSE(fetched.isEmpty());
            QFile file(QString::fromLocal8Bit(fetched));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray mail = file.readAll();
            EXPECT_TRUE(mail.contains("name=\"kept.txt\""));
            // The closing boundary ends in two dashes and the lone dot follows, so the message
            // arrived whole.
            EXPECT_TRUE(mail.endsWith("--\r\n.\r\n"));
            file.remove();
            QByteArray again;
            HttpGetToFile("http://127.0.0.1:" + url.mid(1), false, QByteArray(), QByteArray(), 0, again);
            EXPECT_TRUE(again.isEmpty());
        }
    }
    // Stops the servers that sending started, so none is left running for the tests that follow.
    StopFileServers();
}

// Serving a message needs an address that others can reach it by, and the host supplies that. A
// message sent as XML carries everything itself, so the same form can still go out that way.
TEST_F(Composer, WithoutAnAddressToServeFromTheUserIsToldAndNothingIsSent)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString attached = dir.path() + QStringLiteral("/a.txt");
    QFile file(attached);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("text");
    file.close();
    Host.Address.clear(); // the session has no address of its own
    TMailForm* f = Open();
    f->AddAttachment(attached);
    // The switch has to be off here, or the message would go inline and never need the address.
    if (f->SendXML->isChecked())
        f->SendXML->trigger();
    f->ToEdit->setEditText(QStringLiteral("a@x.test"));
    {
        // Set up before the send, since the box opens inside that call and blocks it until
        // answered.
        TAnswerMessageBox box(QMessageBox::Ok, 5000);
        EXPECT_FALSE(f->SendMailButtonClick());
        EXPECT_TRUE(box.Seen());
        EXPECT_TRUE(box.Text().contains(QStringLiteral("not sent"))) << box.Text().toStdString();
    }
    EXPECT_TRUE(Host.Sent.isEmpty()) << "no mail without body or address";
    EXPECT_TRUE(Form) << "the message stays for another try";
    // As XML it goes.
    f->SendXML->trigger();
    EXPECT_TRUE(f->SendMailButtonClick());
    ASSERT_EQ(Host.Sent.size(), 1);
    EXPECT_TRUE(Element(Host.Sent[0], "body").contains("name=\"a.txt\""));
}

TEST_F(Composer, SettingsHistoriesAndPlacement)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString sig = dir.path() + QStringLiteral("/sig.txt");
    {
        QFile file(sig);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Blank lines and spaces around the whole signature are dropped, but the blank after the
        // two dashes is inside it and has to survive, as the text checked below shows.
        file.write("\n  -- \nMe  \n\n");
    }
    // Signature, placement and histories are set before the form is made, because it takes them
    // over while opening.
    Host.S.Settings.SignatureFile = sig.toLocal8Bit();
    Host.S.Settings.ComposerLeft = 30;
    Host.S.Settings.ComposerTop = 40;
    Host.S.Settings.ComposerWidth = 500;
    Host.S.Settings.ComposerHeight = 300;
    Host.S.Settings.SendXML = true;
    // A history is one text with entries split by CR LF, the latest first.
    Host.S.ToHistory = "first@x.test\r\nsecond@x.test";
    Host.S.CcHistory = "cc@x.test";

    TMailForm* f = Open();
    EXPECT_EQ(f->geometry().size(), QSize(500, 300));
    EXPECT_TRUE(f->SendXML->isChecked());
    ASSERT_EQ(f->ToEdit->count(), 2);
    EXPECT_EQ(f->ToEdit->itemText(1), QStringLiteral("second@x.test"));
    EXPECT_EQ(f->CcEdit->count(), 1);
    // The entries are only offered in the list. A new message must not start with an old
    // recipient.
    EXPECT_TRUE(f->ToEdit->currentText().isEmpty());
    f->MessageEdit->setPlainText(QStringLiteral("Text"));
    f->ShowAtText();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    // The signature follows the text; showing is no edit.
    EXPECT_EQ(f->MessageEdit->toPlainText(), QStringLiteral("Text\n\n-- \nMe"));
    EXPECT_FALSE(f->Modified());
    // The cursor stands before the text, so a reply is typed above it and the signature.
    EXPECT_EQ(f->MessageEdit->textCursor().position(), 0);

    f->ToEdit->setEditText(QStringLiteral("SECOND@x.test"));
    f->resize(520, 310);
    ASSERT_TRUE(f->SendMailButtonClick());
    EXPECT_TRUE(WaitUntil([this] { return Form.isNull(); }));
    // Entries are compared without regard to case. The new spelling replaces the old entry and
    // moves to the front, so the list still has two.
    EXPECT_EQ(Host.S.ToHistory, QByteArray("SECOND@x.test\r\nfirst@x.test"));
    // The Cc field was left empty, and an empty field adds nothing to its history.
    EXPECT_EQ(Host.S.CcHistory, QByteArray("cc@x.test"));
    // The size after resizing is stored, not the one the form was opened with.
    EXPECT_EQ(Host.S.Settings.ComposerWidth, 520);
    EXPECT_EQ(Host.S.Settings.ComposerHeight, 310);
    EXPECT_FALSE(Host.S.Settings.ComposerMaximized);
}

TEST_F(Composer, ForwardedHeadersAndReplyTo)
{
    Host.S.Settings.ReplyTo = "replies@example.test";
    TMailForm* f = Open(ForwardCaption);
    EXPECT_EQ(f->ReplyTo, QByteArray("replies@example.test"));
    // A line break in the sender would start a header of its own, here a Bcc. The check below
    // finds CR and LF each turned into a blank, which keeps all of it in the From line.
    f->ForwardedFrom = "orig@sender.test\r\nBcc: x@y";
    f->ForwardedTo = "  first@rcpt.test  ";
    f->show();
    f->ToEdit->setEditText(QStringLiteral("next@rcpt.test"));
    ASSERT_TRUE(f->SendMailButtonClick());
    const QByteArray body = Element(Host.Sent.first(), "body");
    EXPECT_TRUE(body.contains("\r\nFrom: orig@sender.test  Bcc: x@y\r\n"));
    EXPECT_TRUE(body.contains("\r\nReply-To: replies@example.test\r\n"));
    EXPECT_TRUE(body.contains("\r\nTo: first@rcpt.test\r\n"));
    // The headers show the sender and recipient of the original message, so the new recipient must
    // not appear in the body.
    EXPECT_FALSE(body.contains("next@rcpt.test"));
    // The server still sends to the recipients typed.
    EXPECT_EQ(Element(Host.Sent.first(), "to"), QByteArray("next@rcpt.test;"));
}
