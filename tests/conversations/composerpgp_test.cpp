// OpenPGP in the message composer and the received-message frame, with a
// real gpg and a throw-away key ring whose own key has a passphrase: what the
// composer sends protected, what a cancelled passphrase leaves, and how the
// frame decrypts and verifies with the report apart from the sender's text.
#include "conversations/chatpgp.h"
#include "conversations/createmessage.h"
#include "conversations/editortoolbar.h"
#include "conversations/messageframeread.h"
#include "core/armour.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/zimessage.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "conversationworld.h"
#include "support/gnupghome.h"

#include <QLabel>
#include <QTest>

using namespace zirk::platform;
using zirk::test::GnupgHome;
using zirk::test::TAnswerMessageBox;
using zirk::test::WaitUntil;

namespace {

const QString JulietJid = QStringLiteral("juliet@example.org");
const QByteArray RomeoPassphrase = "montague";

// The key ring is made once for the suite, while the passphrase callback, the contact's key and
// the signing key are set again for each case. A case steers the callback through answer and reads
// asked to see whether a question came.
class ComposerPgpTest : public ConversationWorld
{
protected:
    static void SetUpTestSuite()
    {
        // Making keys with a real gpg is slow, so all cases share these two. Romeo's needs the
        // passphrase, Juliet's has none.
        ring = new GnupgHome;
        romeoKey = ring->MakeKey(QStringLiteral("Romeo <romeo@example.org>"), RomeoPassphrase);
        julietKey = ring->MakeKey(QStringLiteral("Juliet <juliet@example.org>"));
    }
    static void TearDownTestSuite()
    {
        // The engine must stop naming the ring's path before the ring object goes.
        PgpService().Engine.HomeDir.clear();
        delete ring;
    }
    void SetUp() override
    {
        ConversationWorld::SetUp();
        ASSERT_FALSE(romeoKey.isEmpty());
        ASSERT_FALSE(julietKey.isEmpty());
        PgpService().Engine.HomeDir = ring->Path();
        PgpService().Enabled = true;
        // No passphrase remembered from an earlier case.
        ring->KillAgent();
        // The replacement captures this fixture, which lives for one case only, so the old
        // callback is kept for TearDown to put back.
        savedAsk = PgpService().AskPassphrase;
        PgpService().AskPassphrase = [this](const QString&, bool, QByteArray& passphrase) {
            // Counted before the answer is looked at, so a cancelled question counts too.
            ++asked;
            // Returning false plays the user who cancels; the passphrase argument stays untouched.
            if (!answer)
                return false;
            passphrase = RomeoPassphrase;
            return true;
        };
        AddContact(JulietJid, QStringLiteral("Juliet"));
        // The contact and the option hold only the last 16 characters of a key, while the engine
        // calls in the cases below pass the whole value.
        Account.Contacts.Find(JulietJid)->SetPgpKey(QString::fromLatin1(julietKey.right(16)));
        SetOption("pgp/signkey", QString::fromLatin1(romeoKey.right(16)));
    }
    void TearDown() override
    {
        for (TXForm* f : TXForm::Forms())
            delete f;
        PgpService().AskPassphrase = savedAsk;
        // Some cases switch OpenPGP off, and the service outlives the case.
        PgpService().Enabled = true;
        ConversationWorld::TearDown();
    }
    THistoryEntries Sent() { return DayEntries(JulietJid); }
    // A stanza can carry several x children that differ only in namespace, so the first with the
    // wanted one is taken. No match gives an empty string, which looks the same as an element
    // without text.
    static QString Child(const TXMLTag& tag, const char* xmlns)
    {
        for (const TXMLTag* x : tag.ChildrenNamed("x")) {
            if (x->GetAttribute("xmlns") == QLatin1String(xmlns))
                return x->GetText();
        }
        return QString();
    }
    // A rich composer to Juliet holding bold text, in the given mode (as a
    // restored rich state and the contact's default mode leave it).
    TNewMessageForm* RichComposer(int mode, const QString& text)
    {
        TNewMessageForm* composer = OpenComposer(JulietJid);
        composer->Toolbar->SetRichMode(true);
        // Bold is switched on before typing, so the whole text is formatted and a plain send would
        // have formatting to carry.
        QTest::keyClick(composer->MessageEditor, Qt::Key_B, Qt::ControlModifier);
        QTest::keyClicks(composer->MessageEditor, text);
        // Set directly because triggering a mode item leaves rich mode, and then bold text and a
        // protected mode would not meet.
        composer->SetPgpMode(mode);
        composer->Subject = QStringLiteral("balcony");
        return composer;
    }

    static inline GnupgHome* ring = nullptr;
    static inline QByteArray romeoKey, julietKey;
    std::function<bool(const QString&, bool, QByteArray&)> savedAsk;
    bool answer = true;
    int asked = 0;
};

// ---- the composer ------------------------------------------------------------------------

TEST_F(ComposerPgpTest, ModeItemsToggleAloneAndTheContactsDefaultApplies)
{
    // The default has to be stored before the composer opens, since the mode is checked straight
    // after opening.
    Account.Contacts.Find(JulietJid)->SetProperty(QStringLiteral("pgpdef"), QStringLiteral("2"));
    TNewMessageForm* composer = OpenComposer(JulietJid);
    EXPECT_EQ(composer->PgpMode, PgpSign);
    EXPECT_TRUE(composer->MessageSignMessage->isChecked());
    EXPECT_TRUE(composer->MessageEncryptMessage->isEnabled());
    struct Step
    {
        QAction* item;
        int mode;
    } steps[] = {{composer->MessageSignMessage, 0},
                 {composer->MessageEncryptMessage, 1},
                 {composer->MessageEncryptSignMessage, 3},
                 {composer->MessageEncryptSignMessage, 0}};
    // The steps build on each other, starting from the default, 2. Triggering the active item
    // switches it off (2 to 0), another item replaces the mode (1 to 3), and the last step goes
    // from 3 back to 0. Reordering them changes the expected modes.
    for (const Step& s : steps) {
        s.item->trigger();
        EXPECT_EQ(composer->PgpMode, s.mode);
        EXPECT_EQ(composer->MessageEncryptMessage->isChecked(), s.mode == 1);
        EXPECT_EQ(composer->MessageSignMessage->isChecked(), s.mode == 2);
        EXPECT_EQ(composer->MessageEncryptSignMessage->isChecked(), s.mode == 3);
        // Rich text and protection exclude each other, so the rich button is offered in mode 0
        // only.
        EXPECT_EQ(composer->Toolbar->RichButton->isEnabled(), s.mode == 0);
    }
    // In rich mode the items stay usable: a mode chosen there leaves rich
    // mode, and both switches can be turned back after typing.
    composer->Toolbar->SetRichMode(true);
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("x"));
    EXPECT_TRUE(composer->MessageEncryptMessage->isEnabled());
    composer->MessageSignMessage->trigger();
    // Typing again after the switch shows that an edit neither brings rich mode back nor greys the
    // items.
    QTest::keyClicks(composer->MessageEditor, QStringLiteral("y"));
    EXPECT_EQ(composer->PgpMode, PgpSign);
    EXPECT_FALSE(composer->Toolbar->RichMode());
    EXPECT_TRUE(composer->MessageSignMessage->isEnabled());
    composer->MessageSignMessage->trigger();
    EXPECT_TRUE(composer->Toolbar->RichButton->isEnabled());
    // The pointer turns null when the form is really destroyed, so the second composer opens only
    // after the first is gone.
    QPointer<TNewMessageForm> gone = composer;
    composer->close();
    WaitUntil([&] { return !gone; });
    // The contact's default is still 2 here, so a mode of 0 below can only come from OpenPGP being
    // off.
    PgpService().Enabled = false;
    TNewMessageForm* plain = OpenComposer(JulietJid);
    EXPECT_EQ(plain->PgpMode, 0) << "the default is ignored without OpenPGP";
    EXPECT_FALSE(plain->MessageSignMessage->isEnabled());
    EXPECT_EQ(plain->MessageSignMessage->toolTip(), Msg("chat_OpenPGP_is_not_available")) << "greyed, it says why";
}

TEST_F(ComposerPgpTest, ProtectedSendCarriesNoXhtmlAndEncryptedNoPlainCopy)
{
    for (int mode : {PgpEncrypt, PgpSign, PgpEncryptSign}) {
        SCOPED_TRACE(mode);
        const QString text = QStringLiteral("meet me at the well %1").arg(mode);
        // The three passes share one history, so each compares with the count before its own send.
        const size_t before = Sent().size();
        TNewMessageForm* composer = RichComposer(mode, text);
        composer->SendMessageButtonClick();
        // A form closed with a deferred delete lives until that event is delivered; this delivers
        // it at once, so the search below doesn't find a dying window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(FindComposer(JulietJid), nullptr) << "closed after sending";
        const THistoryEntries sent = Sent();
        ASSERT_EQ(sent.size(), before + 1);
        // This refers into an entry held by the local list, so the list must stay in scope as long
        // as the stanza is used.
        const TXMLTag& stanza = *sent.back();
        const QString xml = stanza.ToXml();
        EXPECT_FALSE(stanza.HasChild("html")) << xml.toStdString();
        EXPECT_EQ(stanza.ChildText("subject"), QStringLiteral("balcony")) << "the subject travels as it is";
        if (mode == PgpSign) {
            EXPECT_EQ(stanza.ChildText("body"), text);
            const QString signature = Child(stanza, "jabber:x:signed");
            ASSERT_FALSE(signature.isEmpty());
            // The stanza carries the signature without its armour lines, so they are put back
            // first. The check runs over the UTF-8 bytes of the text, and one changed byte would
            // make it fail.
            const PgpResult r = PgpService().Engine.VerifyDetached(text.toUtf8(), WrapPgpSignature(signature.toLatin1()));
            ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
            EXPECT_EQ(r.Signature.Status, 2);
            continue;
        }
        // The stanza as it goes out; a history stored in clear keeps no
        // copy of the text either.
        const QString out = TZIMessage::CreateFromTag(stanza, false)->ToXml(true);
        // The word is only in the typed text, not in the subject, so finding it anywhere means the
        // text leaked.
        EXPECT_FALSE(out.contains(QStringLiteral("well"))) << out.toStdString();
        EXPECT_FALSE(xml.contains(QStringLiteral("well"))) << xml.toStdString();
        EXPECT_EQ(stanza.ChildText("body"), Msg("createmessage_This_message_is_encrypted"));
        // When signing and encrypting together, the signature travels inside the encrypted data,
        // so it shows up only in the decrypt result below.
        EXPECT_TRUE(Child(stanza, "jabber:x:signed").isEmpty());
        const QString armour = Child(stanza, "jabber:x:encrypted");
        ASSERT_FALSE(armour.isEmpty());
        // Juliet's key has no passphrase, so the message opens without a question.
        const PgpResult r = PgpService().Engine.Decrypt(WrapPgpMessage(armour.toLatin1()), {});
        ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
        EXPECT_EQ(r.Output, text.toUtf8());
        // Status 2 is the good signature seen in the signed pass, 0 stands for no signature at
        // all.
        EXPECT_EQ(r.Signature.Status, mode == PgpEncryptSign ? 2 : 0);
    }
    // Two passes sign, but gpg's agent may remember the passphrase after the first, so only one
    // question is certain.
    EXPECT_GE(asked, 1) << "signing asked for the passphrase";
}

TEST_F(ComposerPgpTest, CancelledPassphraseSendsNothingAndKeepsTheText)
{
    answer = false;
    // Plain encryption is left out: it uses only the recipient's public key, so there is no
    // passphrase to cancel.
    for (int mode : {PgpSign, PgpEncryptSign}) {
        SCOPED_TRACE(mode);
        TNewMessageForm* composer = OpenComposer(JulietJid);
        composer->SetPgpMode(mode);
        QTest::keyClicks(composer->MessageEditor, QStringLiteral("secret"));
        const int before = asked;
        composer->SendMessageButtonClick();
        // Had the send closed the window, it would be destroyed here and the search below would
        // notice.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_GT(asked, before) << "the passphrase was asked";
        EXPECT_TRUE(Sent().empty()) << "nothing went, neither protected nor plain";
        // Fatal on a mismatch, because the lines after it use the pointer.
        ASSERT_EQ(FindComposer(JulietJid), composer) << "the window stays";
        EXPECT_EQ(composer->MessageEditor->PlainText(), QStringLiteral("secret"));
        EXPECT_TRUE(composer->SignatureArmour.isEmpty());
        EXPECT_TRUE(composer->EncryptedArmour.isEmpty());
        // Nor does a send without the armour of its mode.
        composer->SendComposed();
        EXPECT_TRUE(Sent().empty());
        // Closed and destroyed so that the next mode starts with an empty composer.
        composer->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- the received-message frame -----------------------------------------------------------------

TEST_F(ComposerPgpTest, FrameDecryptsOnRequestWithTheReportApartFromTheText)
{
    // The sender writes something that looks like a report into the text.
    const QByteArray plain = "by moonlight\r\n\r\nSigned by Juliet, Status Good";
    // Encrypted to Romeo and signed by Juliet, so reading it needs Romeo's passphrase and yields a
    // signature to report.
    const PgpResult m = PgpService().Engine.Encrypt(plain, {romeoKey}, julietKey, {});
    ASSERT_TRUE(m.Ok) << m.ErrorText.toStdString();
    TReadMessageFrame frame;
    frame.Message().From = QStringLiteral("juliet@example.org/balcony");
    frame.Message().Body = Msg("createmessage_This_message_is_encrypted");
    frame.Message().Encrypted = QString::fromLatin1(ArmorBody(m.Output, "MESSAGE"));
    frame.ShowMessageInFrame();
    EXPECT_TRUE(frame.ViewerText().contains(Msg("createmessage_This_message_is_encrypted")));
    const RVDocument& doc = frame.MessageViewer->Document();
    // A shared copy keeps the button alive even if the viewer rebuilds its document between the
    // two clicks.
    std::shared_ptr<RVControl> button;
    for (int i = 0; i < doc.ItemCount(); ++i) {
        if (doc.Item(i).Control)
            button = doc.Item(i).Control;
    }
    ASSERT_TRUE(button) << "the decrypt button";
    EXPECT_EQ(button->Size(), QSize(22, 22));

    // A cancelled passphrase changes nothing and says nothing.
    answer = false;
    button->Click();
    ASSERT_TRUE(WaitUntil([&] { return asked > 0; }));
    // Lets whatever the cancelled attempt still has queued reach the frame before the text is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.ViewerText().contains(Msg("createmessage_This_message_is_encrypted")));

    answer = true;
    // The same button again: a cancel must leave it usable.
    button->Click();
    ASSERT_TRUE(WaitUntil([&] { return frame.ViewerText().contains(QStringLiteral("by moonlight")); }));
    // Equality, not a search: the imitation report belongs to the sender's text and stays, but
    // nothing may be added to it. The viewer breaks lines with a bare newline, so the expected
    // text is converted.
    EXPECT_EQ(frame.ViewerText().trimmed(), QString::fromUtf8(plain).replace(QStringLiteral("\r\n"), QStringLiteral("\n")))
        << "the text alone";
    // The frame is never shown, so plain visibility would be false; this asks whether the label
    // would appear along with the frame.
    EXPECT_TRUE(frame.SignatureLabel->isVisibleTo(&frame));
    // The label is cut before the validity part, so only signer and status are compared. Without
    // that part the index is -1 and left returns the whole label.
    EXPECT_EQ(frame.SignatureLabel->text().left(frame.SignatureLabel->text().indexOf(QStringLiteral(", ") + Msg("pgp_Validity"))),
              Msg("pgp_SignedBy") + QStringLiteral(" Juliet <juliet@example.org>, ") + Msg("pgp_Status")
                  + QStringLiteral(" Good"));

    // The next message starts without a report.
    frame.Message().Encrypted.clear();
    // The same frame is used again, so a report left from the previous message would show up here.
    frame.Message().Body = QStringLiteral("plain");
    frame.ShowMessageInFrame();
    EXPECT_FALSE(frame.SignatureLabel->isVisibleTo(&frame));
}

TEST_F(ComposerPgpTest, FrameVerifiesASignedMessageBeforeShowingIt)
{
    // One signature over "harmless" serves both cases: it fits the first body and fails on the
    // second.
    const PgpResult sig = PgpService().Engine.SignDetached("harmless", julietKey, {});
    ASSERT_TRUE(sig.Ok);
    const struct
    {
        const char* body;
        const char* status;
    } cases[] = {{"harmless", "Good"}, {"send money\r\n\r\nSigned by Juliet, Status Good", "Bad signature"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        TReadMessageFrame frame;
        frame.Message().From = QStringLiteral("juliet@example.org/balcony");
        frame.Message().Body = QString::fromLatin1(c.body);
        frame.Message().Signed = QString::fromLatin1(ArmorBody(sig.Output, "SIGNATURE"));
        frame.ShowMessageInFrame();
        // Eight characters are enough to tell the bodies apart, "harmless" from "send mon", and
        // stop before any line break.
        EXPECT_TRUE(frame.ViewerText().startsWith(QString::fromLatin1(c.body).left(8)));
        // The second body claims a good status itself, so the verdict is read from the label and
        // not from the text.
        EXPECT_TRUE(frame.SignatureLabel->text().contains(Msg("pgp_Status") + u' ' + QLatin1String(c.status)))
            << frame.SignatureLabel->text().toStdString();
    }
}

TEST_F(ComposerPgpTest, FrameWithoutOpenPgpOffersNoButtonAndSaysSoWhenAsked)
{
    PgpService().Enabled = false;
    // A known wording is loaded so the box can be compared with a fixed string.
    LoadLanguageText("[messages]\nmessageframeread_PGP_init_failed=No OpenPGP\n");
    TReadMessageFrame frame;
    frame.Message().Body = QStringLiteral("This message is encrypted");
    frame.Message().Encrypted = QStringLiteral("hQEMA");
    frame.ShowMessageInFrame();
    const RVDocument& doc = frame.MessageViewer->Document();
    for (int i = 0; i < doc.ItemCount(); ++i)
        EXPECT_FALSE(doc.Item(i).Control);
    EXPECT_EQ(frame.ViewerText().trimmed(), QStringLiteral("This message is encrypted"));
    // Must exist before the call, because a modal box would otherwise wait for an answer.
    TAnswerMessageBox ok(QMessageBox::Ok);
    // Called directly, since there is no button to click.
    frame.WMStartDecode();
    EXPECT_TRUE(ok.Seen());
    EXPECT_EQ(ok.Text(), QStringLiteral("No OpenPGP"));
}

}  // namespace
