// OpenPGP between the signed-in main window and a second client through
// the real ejabberd, each with its own key ring: encrypted and signed
// messages both ways, a tampered signature, signed presence both ways, and
// a cancelled passphrase that sends nothing.
#include "app/signinworld.h"
#include "conversations/chatform.h"
#include "conversations/chatpgp.h"
#include "conversations/chatutils.h"
#include "conversations/pgpkeyform.h"
#include "core/armour.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "mainwindow/modaldriver.h"
#include "mainwindow/richviewwidget.h"
#include "mainwindow/te_controlsx.h"
#include "support/gnupghome.h"

#include <QComboBox>
#include <QMenu>
#include <QTest>

using namespace zirk::platform;
using zirk::test::GnupgHome;
using zirk::test::Peer;
using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// The second client: a bare session with its own key ring.
struct TPgpPeer
{
    // Received stanzas are parsed again into copies of their own, since the handler only borrows
    // the tag for the call.
    TPgpPeer(const Peer& peer, const QByteArray& user, const QByteArray& password)
    {
        AimAtServer(s, peer, user, password, QStringLiteral("peer"));
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { online = true; };
        s.OnDisconnect = [this](TZIRS*) { online = false; };
        s.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage>, TXMLTag& tag) {
            messages.push_back(ParseXmlString(tag.ToXml().toUtf8()));
        };
        s.OnPresence = [this](TZIRS*, TXMLTag& tag) { presences.push_back(ParseXmlString(tag.ToXml().toUtf8())); };
    }
    // Ends the session before the lists that its handlers fill are destroyed.
    ~TPgpPeer() { LeaveServer(s); }
    QString Jid() const { return s.GetMyJid(); }
    // The first message or presence with an x element of that namespace.
    static const TXMLTag* WithX(const std::vector<std::unique_ptr<TXMLTag>>& list, const QString& xmlns)
    {
        // Goes through the list in order of arrival, so the earliest match wins; null means none
        // has come yet, which is what the waits poll for.
        for (const auto& t : list) {
            for (const TXMLTag* x : t->ChildrenNamed("x")) {
                if (x->GetAttribute("xmlns") == xmlns)
                    return t.get();
            }
        }
        return nullptr;
    }
    // Gives the text of the first matching x element, or an empty string if there is none.
    static QString XText(const TXMLTag& tag, const QString& xmlns)
    {
        for (const TXMLTag* x : tag.ChildrenNamed("x")) {
            if (x->GetAttribute("xmlns") == xmlns)
                return x->GetText();
        }
        return QString();
    }

    TZIRS s;
    // Works on the ring that the fixture sets in HomeDir, so it stands apart from the engine of
    // the main window.
    Pgp pgp;
    bool online = false;
    // The vector holds pointers, so a tag returned by WithX stays valid when more stanzas arrive
    // and the vector grows.
    std::vector<std::unique_ptr<TXMLTag>> messages;
    std::vector<std::unique_ptr<TXMLTag>> presences;
};

const QString Encrypted = QStringLiteral("jabber:x:encrypted");
const QString Signed = QStringLiteral("jabber:x:signed");

// Two key rings stand for two machines: what one side encrypts or signs is read with the other
// ring, so a key that was never exchanged could not slip in.
class PgpOnServer : public SigninWorld
{
protected:
    // Keys and service settings come before both sign-ins, so the main window starts with OpenPGP
    // ready.
    void SetUp() override
    {
        SigninWorld::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(Pgp::Available());
        password = "pw&<pgp";
        userA = UniqueName("pgpa");
        userB = UniqueName("pgpb");
        jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
        jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
        // Each side its own ring, holding the other's public key.
        annKey = ownRing.MakeKey(QStringLiteral("Ann <%1>").arg(jidA));
        // A second key for the same address, in the same ring but locked with a passphrase. Only
        // the test of the cancelled passphrase signs with it, and its public part is not given to
        // the peer.
        patKey = ownRing.MakeKey(QStringLiteral("Pat <%1>").arg(jidA), "locked away");
        bobKey = peerRing.MakeKey(QStringLiteral("Bob <%1>").arg(jidB));
        ASSERT_FALSE(annKey.isEmpty());
        ASSERT_FALSE(patKey.isEmpty());
        ASSERT_FALSE(bobKey.isEmpty());
        // Only public keys cross over: enough to encrypt to the other side and to verify its
        // signatures, but not to decrypt or sign for it.
        ASSERT_TRUE(ownRing.Import(peerRing.ExportPublic(bobKey)));
        ASSERT_TRUE(peerRing.Import(ownRing.ExportPublic(annKey)));
        // Pat's passphrase is not remembered from making the key.
        ownRing.KillAgent();
        PgpService().Engine.HomeDir = ownRing.Path();
        PgpService().Enabled = true;

        peer = std::make_unique<TPgpPeer>(ejabberd, userB, password);
        peer->pgp.HomeDir = peerRing.Path();
        peer->s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return peer->online; }, kWaitMs));
        peer->s.SendText(QStringLiteral("<presence/>"));
        StartAccount();
        UseServerAccount(userA, password);
        // Lets the main window register its account on this sign-in, and is taken back once it has
        // succeeded.
        SetOption("server/newaccount", QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(SignInMain());
        SetOption("server/newaccount", QStringLiteral("0"));
        // The last 16 digits of a fingerprint form the long key ID. A fingerprint of 40 digits
        // thus loses its first 24.
        SetOption("pgp/signkey", QString::fromLatin1(annKey.right(16)));
    }
    // The service outlives a single test, so its ring and its Enabled flag are put back here, also
    // for a test that ended early after switching OpenPGP off. The sessions that use the rings are
    // closed before that.
    void TearDown() override
    {
        EndSession(true);
        delete Main;
        Main = nullptr;
        peer.reset();
        PgpService().Engine.HomeDir.clear();
        PgpService().Enabled = true;
        SigninWorld::TearDown();
    }

    QString OwnFullJid() const { return Main->Session->GetMyJid(); }
    static QString View(TChatForm* chat) { return chat->ChatView->PlainText(); }
    // Sends a body with an OpenPGP x element beside it. The armour header, footer and checks
    // around the data are no part of the stanza, so ArmorBody takes out the inner text. The body
    // is escaped, while armoured data has no characters that XML reserves.
    void PeerSends(const QString& body, const QString& xmlns, const QByteArray& armoured, const QByteArray& kind)
    {
        peer->s.SendText(QStringLiteral("<message to='%1' type='chat'><body>%2</body><x xmlns='%3'>%4</x></message>")
                             .arg(OwnFullJid(), body.toHtmlEscaped(), xmlns,
                                  QString::fromLatin1(ArmorBody(armoured, kind))));
    }
    void PeerSendsPlain(const QString& body)
    {
        peer->s.SendText(QStringLiteral("<message to='%1' type='chat'><body>%2</body></message>")
                             .arg(OwnFullJid(), body.toHtmlEscaped()));
    }
    // Polls all messages received so far, including those that came before the call. Returns false
    // if the body has not turned up in time.
    bool PeerGotBody(const QString& body)
    {
        return WaitUntil(
            [&] {
                for (const auto& m : peer->messages) {
                    if (m->ChildText("body") == body)
                        return true;
                }
                return false;
            },
            kWaitMs);
    }

    GnupgHome ownRing, peerRing;
    QByteArray annKey, patKey, bobKey;
    QByteArray password, userA, userB;
    QString jidA, jidB;
    std::unique_ptr<TPgpPeer> peer;
};

TEST_F(PgpOnServer, EncryptedAndSignedMessagesGoBothWaysAndATamperedSignatureReadsAsBad)
{
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);
    ASSERT_TRUE(chat);

    // In: the peer encrypts to Ann and signs.
    const PgpResult in = peer->pgp.Encrypt("meet at noon", {annKey}, bobKey, {});
    ASSERT_TRUE(in.Ok) << in.ErrorText.toStdString();
    // The visible body is just the notice that clients without OpenPGP show; the real text is in
    // the x element only.
    PeerSends(Msg("createmessage_This_message_is_encrypted"), Encrypted, in.Output, "MESSAGE");
    ASSERT_TRUE(WaitUntil([&] { return View(chat).contains(QStringLiteral("meet at noon")); }, kWaitMs));
    // The line names the signer by the user ID of the key, followed by the verdict.
    EXPECT_TRUE(View(chat).contains(QStringLiteral("Bob <%1>, ").arg(jidB) + Msg("pgp_Status") + QStringLiteral(" Good")))
        << View(chat).toStdString();

    // Out: encrypted to the key the user picks (the peer's, preselected by
    // its address) and signed with Ann's.
    chat->SetPgpMode(PgpEncryptSign);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("see you there"));
    // Stands ready before the send, which brings up the key form, and accepts the key selected
    // there.
    TWhenShown<TPGPKeyForm> pick([](TPGPKeyForm* f) { f->OkButton->Click(); });
    ASSERT_TRUE(chat->SendBtnClick());
    EXPECT_TRUE(pick.Seen());
    ASSERT_TRUE(WaitUntil([&] { return TPgpPeer::WithX(peer->messages, Encrypted) != nullptr; }, kWaitMs));
    const TXMLTag* out = TPgpPeer::WithX(peer->messages, Encrypted);
    EXPECT_FALSE(out->ToXml().contains(QStringLiteral("see you there"))) << "no copy in the clear";
    // An XHTML copy would carry the text in the clear beside the encrypted one.
    EXPECT_FALSE(out->HasChild("html"));
    // The stanza holds only the inner part of the armour, so the wrapping is put back before
    // decrypting. Bob's key has no passphrase, hence the empty last argument.
    const PgpResult read = peer->pgp.Decrypt(WrapPgpMessage(TPgpPeer::XText(*out, Encrypted).toLatin1()), {});
    ASSERT_TRUE(read.Ok) << read.ErrorText.toStdString();
    EXPECT_EQ(read.Output, QByteArray("see you there"));
    EXPECT_EQ(read.Signature.Status, 2);
    // The fingerprint ties the signature to Ann's key and not merely to some key in the ring.
    EXPECT_EQ(read.Signature.Fingerprint, annKey);

    // A signature of another text under this body.
    const PgpResult other = peer->pgp.SignDetached("the real text", bobKey, {});
    // The signature itself is genuine, made by Bob over "the real text". It goes out under another
    // body, so checking it against that body has to fail.
    ASSERT_TRUE(other.Ok);
    PeerSends(QStringLiteral("a forged text"), Signed, other.Output, "SIGNATURE");
    ASSERT_TRUE(WaitUntil([&] { return View(chat).contains(QStringLiteral("a forged text")); }, kWaitMs));
    // Awaited apart from the text, so the test does not depend on both being shown in the same
    // moment.
    ASSERT_TRUE(WaitUntil([&] { return View(chat).contains(QStringLiteral("Bad signature")); }, kWaitMs));
    EXPECT_EQ(View(chat).count(Msg("pgp_Status") + QStringLiteral(" Good")), 1) << "only the first message's";
}

TEST_F(PgpOnServer, AContactEncryptedByDefaultGetsEncryptedRepliesInAWindowItsMessageOpened)
{
    // Bob in Ann's list, marked "Encrypted messages by default" on the server.
    Main->Session->SendText(
        QStringLiteral("<iq type='set' id='addb'><query xmlns='jabber:iq:roster'><item jid='%1'/></query></iq>")
            .arg(jidB));
    // The item exists only after the server's push, and the property is set on that item.
    ASSERT_TRUE(WaitUntil([&] { return Main->Session->Roster->Find(jidB) != nullptr; }, kWaitMs));
    TZIRosterItem* bob = Main->Session->Roster->Find(jidB);
    // Set on the local item first; SendUpdate then stores it with the contact on the server.
    bob->SetProperty(QStringLiteral("pgpdef"), QStringLiteral("1"));
    bob->SendUpdate();
    PeerSendsPlain(QStringLiteral("are you there?"));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindowOf(peer->Jid()) != nullptr; }, kWaitMs));
    TChatForm* chat = ChatWindowOf(peer->Jid());

    // The window opened by Bob's message encrypts, and shows it.
    EXPECT_EQ(chat->PgpMode, PgpEncrypt);
    EXPECT_TRUE(chat->ChatEncryptMessages->isChecked());
    // Asks whether the button would show if the chat window did, so the answer does not depend on
    // the window being on screen.
    EXPECT_TRUE(chat->PgpButton->isVisibleTo(chat));
    EXPECT_EQ(chat->PgpButton->Caption(), Msg("chat_Pgp_Encrypted"));
    EXPECT_GE(chat->PgpButton->ImageIndex(), 0);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("yes, here"));
    {
        TWhenShown<TPGPKeyForm> pick([](TPGPKeyForm* f) { f->OkButton->Click(); });
        // Answers No to a message box that may come up while sending. Whether one appeared is not
        // checked, unlike the key form.
        TAnswerMessageBox noAssociation(QMessageBox::No);
        ASSERT_TRUE(chat->SendBtnClick());
        EXPECT_TRUE(pick.Seen());
    }
    ASSERT_TRUE(WaitUntil([&] { return TPgpPeer::WithX(peer->messages, Encrypted) != nullptr; }, kWaitMs));
    const TXMLTag* reply = TPgpPeer::WithX(peer->messages, Encrypted);
    // The whole stanza is searched, so a clear copy in any element would be found.
    EXPECT_FALSE(reply->ToXml().contains(QStringLiteral("yes, here"))) << reply->ToXml().toStdString();
    const PgpResult read = peer->pgp.Decrypt(WrapPgpMessage(TPgpPeer::XText(*reply, Encrypted).toLatin1()), {});
    ASSERT_TRUE(read.Ok) << read.ErrorText.toStdString();
    EXPECT_EQ(read.Output, QByteArray("yes, here"));

    // Without OpenPGP the window says so and asks before any plain text.
    chat->close();
    // The old window must be gone first, or the next wait would find it and pass at once.
    ASSERT_TRUE(WaitUntil([&] { return !ChatWindowOf(peer->Jid()); }, kWaitMs));
    // The contact is still marked for encryption, so the next window has to fall back to plain
    // mode and show that it did.
    PgpService().Enabled = false;
    PeerSendsPlain(QStringLiteral("and now?"));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindowOf(peer->Jid()) != nullptr; }, kWaitMs));
    chat = ChatWindowOf(peer->Jid());
    EXPECT_EQ(chat->PgpMode, PgpPlain);
    EXPECT_TRUE(chat->PgpButton->isVisibleTo(chat));
    EXPECT_EQ(chat->PgpButton->Caption(), Msg("chat_Pgp_Unavailable"));
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("in the clear"));
    {
        // Refusing has to stop the send and leave the text in the editor, which the next block
        // sends unchanged after a Yes.
        TAnswerMessageBox no(QMessageBox::No);
        EXPECT_FALSE(chat->SendBtnClick());
        EXPECT_TRUE(no.Seen());
    }
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("in the clear"));
    {
        TAnswerMessageBox yes(QMessageBox::Yes);
        EXPECT_TRUE(chat->SendBtnClick());
        EXPECT_TRUE(yes.Seen());
    }
    // Proves that the agreed text went out readable, in the body itself.
    ASSERT_TRUE(PeerGotBody(QStringLiteral("in the clear")));
    // TearDown does this too, which covers the case where an ASSERT above leaves the test early.
    PgpService().Enabled = true;
}

TEST_F(PgpOnServer, SignedPresenceIsVerifiedOnTheOtherSide)
{
    // The peer follows Ann's presence.
    bool asked = false;
    // Replaces the window's own handler, so the request is only noted here and the test approves
    // it itself below. Once true, asked stays true whatever comes later.
    Main->Session->OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        asked = asked || SameBareJid(jid, jidB);
    };
    peer->s.SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidA));
    ASSERT_TRUE(WaitUntil([&] { return asked; }, kWaitMs));
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(jidB));

    // Opening the menu lets it update its items before the visibility of one is read.
    Main->Components().StateMenu->popup(QPoint(0, 0));
    EXPECT_TRUE(Main->Components().StatusSignPresenceItem->isVisible());
    Main->Components().StateMenu->hide();
    Main->StatusSignPresenceItemClick();
    EXPECT_TRUE(Main->Status().PresenceSigned);
    // Presences without a signature may come first; WithX passes over them until the signed one
    // arrives.
    ASSERT_TRUE(WaitUntil([&] { return TPgpPeer::WithX(peer->presences, Signed) != nullptr; }, kWaitMs));
    const TXMLTag* presence = TPgpPeer::WithX(peer->presences, Signed);
    // The signature covers the status text, so it is checked against the UTF-8 bytes of the status
    // that came with it.
    const PgpResult check = peer->pgp.VerifyDetached(presence->ChildText("status").toUtf8(),
                                                     WrapPgpSignature(TPgpPeer::XText(*presence, Signed).toLatin1()));
    ASSERT_TRUE(check.Ok) << check.ErrorText.toStdString();
    EXPECT_EQ(check.Signature.Status, 2);
    EXPECT_EQ(check.Signature.Fingerprint, annKey);

    // The peer's signed presence, checked from the contact menu's command.
    const QString status = QStringLiteral("at the desk");
    const PgpResult sig = peer->pgp.SignDetached(status.toUtf8(), bobKey, {});
    ASSERT_TRUE(sig.Ok);
    // Sent straight to the full address, so it arrives although the main window has not subscribed
    // to the peer. The signature covers exactly the status sent here.
    peer->s.SendText(QStringLiteral("<presence to='%1'><status>%2</status><x xmlns='jabber:x:signed'>%3</x></presence>")
                         .arg(OwnFullJid(), status, QString::fromLatin1(ArmorBody(sig.Output, "SIGNATURE"))));
    // The command below works on the presence stored for this resource, so its signature must have
    // arrived first.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TZIResource* r = Main->Connection().Presences->FindResource(peer->Jid());
            return r && !r->Signature.isEmpty();
        },
        kWaitMs));
    // Has to exist before the call, which reports its result in a message box; the text is kept
    // for the checks below.
    TAnswerMessageBox box(QMessageBox::Ok);
    Main->VerifyPresenceSignature(peer->Jid());
    EXPECT_TRUE(box.Seen());
    EXPECT_TRUE(box.Text().contains(QStringLiteral("Bob <%1>").arg(jidB))) << box.Text().toStdString();
    EXPECT_TRUE(box.Text().contains(QStringLiteral("Good")));
}

TEST_F(PgpOnServer, CancelledPassphraseSendsNothingAndSaysSo)
{
    // Signs with Pat's key from now on. SetUp stopped the agent after making it, so the passphrase
    // is not cached and has to be asked for.
    SetOption("pgp/signkey", QString::fromLatin1(patKey.right(16)));
    int asked = 0;
    // Returning false stands for the cancelled prompt, and the passphrase is left unset. The
    // counter shows that the user is asked once and not again after cancelling.
    PgpService().AskPassphrase = [&](const QString& userId, bool, QByteArray&) {
        ++asked;
        EXPECT_TRUE(userId.startsWith(QStringLiteral("Pat <"))) << userId.toStdString();
        return false;
    };
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);
    chat->SetPgpMode(PgpSign);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("never sent"));
    EXPECT_FALSE(chat->SendBtnClick());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(View(chat).contains(Msg("chat_Message_not_sent")));
    // The text stays in the editor, so nothing typed is lost when the send is called off.
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("never sent"));

    // The next message is the first the peer gets.
    chat->SetPgpMode(PgpPlain);
    // The unsent text is still there; without this the next message would be "never sentplain
    // after".
    chat->MessageEditor->Clear();
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("plain after"));
    ASSERT_TRUE(chat->SendBtnClick());
    ASSERT_TRUE(PeerGotBody(QStringLiteral("plain after")));
    // Messages between two sessions arrive in the order sent, so once "plain after" is here, an
    // earlier one would be in the list too.
    for (const auto& m : peer->messages)
        EXPECT_NE(m->ChildText("body"), QStringLiteral("never sent"));
}

}  // namespace
