// OpenPGP in the chat window and the key pickers, with a real gpg and a
// throw-away key ring: what goes out encrypted or signed, what a cancel
// leaves, how received protected messages and their signatures show.
#include "conversations/chatform.h"
#include "conversations/chatpgp.h"
#include "conversations/chatutils.h"
#include "conversations/pgpkeyform.h"
#include "conversations/pgpkeysform.h"
#include "conversations/spool.h"
#include "core/armour.h"
#include "core/historykey.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/zimessage.h"
#include "gui/modaldriver.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "conversationworld.h"
#include "support/gnupghome.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QScopeGuard>
#include <QTest>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

using namespace zirk::platform;
using zirk::test::GnupgHome;
using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;
using zirk::test::WaitUntil;

namespace {

// Sends and receives protected messages through the chat window with keys held in a temporary gpg
// ring. The secret keys of both Romeo and Juliet are in that ring, so a test can play either side:
// open what the window sent to Juliet, or encrypt and sign in her name. Sent stanzas are read back
// from the day's history, received ones are handed in as XML. The OpenPGP service is shared by all
// tests, so the fixtures set its ring, its switch and its passphrase prompt before a test and put
// right afterwards what a test may have changed.
const QString JulietJid = QStringLiteral("juliet@example.org");

// The ring and the key fingerprints are static: made once, then shared by the tests of the suite.
// A change to the ring itself would therefore reach the tests that run later, while options,
// contacts and history belong to the world set up for a single test.
class ChatPgpTest : public ConversationWorld
{
protected:
    static void SetUpTestSuite()
    {
        ring = new GnupgHome;
        // MakeKey() gives the whole fingerprint. Tests take its last 16 digits where the long key
        // ID is wanted.
        romeoKey = ring->MakeKey(QStringLiteral("Romeo <romeo@example.org>"));
        // The address is in capitals on purpose: the contact's JID is in small letters, so finding
        // this key depends on a comparison that ignores case.
        julietKey = ring->MakeKey(QStringLiteral("Juliet <JULIET@example.org>"));
    }
    static void TearDownTestSuite()
    {
        // The service outlives the ring, so its engine is pointed away from the directory before
        // that is deleted.
        PgpService().Engine.HomeDir.clear();
        delete ring;
    }
    void SetUp() override
    {
        ConversationWorld::SetUp();
        // A key that could not be made shows up here as an empty fingerprint and stops the test
        // before it runs into less clear errors.
        ASSERT_FALSE(romeoKey.isEmpty());
        ASSERT_FALSE(julietKey.isEmpty());
        PgpService().Engine.HomeDir = ring->Path();
        PgpService().Enabled = true;
        AddContact(JulietJid, QStringLiteral("Juliet"));
    }
    void TearDown() override
    {
        // Some tests switch OpenPGP off; the service is shared, so it is switched on again here.
        PgpService().Enabled = true;
        ConversationWorld::TearDown();
    }

    TZIRosterItem* Juliet() { return Account.Contacts.Find(JulietJid); }
    static QString ViewText(TChatForm* chat) { return chat->ChatView->PlainText(); }
    static void Type(TChatForm* chat, const QString& text) { QTest::keyClicks(chat->MessageEditor, text); }
    // The messages the window sent (they go to the history as sent).
    THistoryEntries Sent() { return DayEntries(JulietJid); }
    // Gives the text of the first x element with the namespace, or an empty string if there is
    // none. An element without text looks the same as a missing one, so callers check for an empty
    // result before they use it.
    static QString Child(const TXMLTag& tag, const char* xmlns)
    {
        for (const TXMLTag* x : tag.ChildrenNamed("x")) {
            if (x->GetAttribute("xmlns") == QLatin1String(xmlns))
                return x->GetText();
        }
        return QString();
    }
    // Juliet's message as the session hands it over.
    void ReceiveProtected(const QString& body, const QString& encrypted, const QString& signature)
    {
        // The body may hold any characters and is escaped. The armour put in below needs no
        // escaping, as its alphabet has none of the characters that are special in XML.
        QString xml = QStringLiteral("<message from='juliet@example.org/balcony' to='romeo@example.org/Test' "
                                     "type='chat'><body>%1</body>")
                          .arg(body.toHtmlEscaped());
        if (!encrypted.isEmpty())
            xml += QStringLiteral("<x xmlns='jabber:x:encrypted'>%1</x>").arg(encrypted);
        if (!signature.isEmpty())
            xml += QStringLiteral("<x xmlns='jabber:x:signed'>%1</x>").arg(signature);
        Receive(xml + QStringLiteral("</message>"));
    }

    static inline GnupgHome* ring = nullptr;
    static inline QByteArray romeoKey, julietKey;
};

// ---- the key pickers -------------------------------------------------------------------

TEST(PgpKeyLine, NamesTodaysAlgorithmsAndLeavesUnknownOnesOut)
{
    // An algorithm without a name gives an empty line, here 20 and 99, and the pickers leave such
    // keys out. The two blanks after RSA in the line for 1 are part of the expected text.
    const struct
    {
        int algorithm;
        const char* line;
    } cases[] = {{1, "U (RSA  - 2048)"},       {2, "U (RSA encrypt only - 2048)"}, {3, "U (RSA sign only - 2048)"},
                 {16, "U (DH - 2048)"},        {17, "U (DSS - 2048)"},             {18, "U (ECDH - 2048)"},
                 {19, "U (ECDSA - 2048)"},     {22, "U (EdDSA - 2048)"},           {20, ""},
                 {99, ""}};
    for (const auto& c : cases) {
        PgpKey key;
        key.UserId = QStringLiteral("U");
        key.Size = "2048";
        key.Algorithm = c.algorithm;
        EXPECT_EQ(PgpKeyLine(key), QString::fromLatin1(c.line)) << c.algorithm;
    }
}

TEST_F(ChatPgpTest, SinglePickerPreselectsTheOwnersKeyIgnoringCase)
{
    struct Case
    {
        const char* owner;
        int selected;  // -1: none
    } cases[] = {{"juliet@example.org", 0}, {"Romeo@Example.ORG", 1}, {"nurse@example.org", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owner);
        TPGPKeyForm picker;
        picker.PGPGetKeyProps.Filter = PgpKeyFilter::CanEncrypt;
        // Filter and owner are set before the form is shown, because showing it fills the list and
        // selects the line.
        picker.KeyOwner = QString::fromLatin1(c.owner);
        picker.show();
        ASSERT_EQ(picker.KeyBox->count(), 2);
        EXPECT_EQ(picker.KeyBox->itemText(0), QStringLiteral("Juliet <JULIET@example.org> (ECDH - 255)"));
        EXPECT_EQ(picker.KeyBox->currentIndex(), c.selected);
        EXPECT_EQ(picker.OkButton->isEnabled(), c.selected >= 0);
        // The handler is called directly, past the disabled button, so it has to refuse by itself
        // when no line is selected.
        picker.OkButtonClick();
        EXPECT_EQ(picker.ModalResult(), c.selected >= 0 ? mrOk : mrNone) << "OK needs a line";
    }
}

TEST_F(ChatPgpTest, PickersKeepTheRecordOfEveryLine)
{
    PgpKey odd, listed, other;
    odd.UserId = QStringLiteral("Odd");
    odd.Algorithm = 20;
    odd.KeyId = "ODD";
    listed.UserId = QStringLiteral("Listed");
    listed.Algorithm = 1;
    listed.KeyId = "LISTED";
    other.UserId = QStringLiteral("Other");
    other.Algorithm = 22;
    other.KeyId = "OTHER";
    TPGPKeyForm single;
    single.PGPGetKeyProps.Keys = {odd, listed, other};
    single.FillKeyList();
    ASSERT_EQ(single.KeyBox->count(), 2);
    single.KeyBox->setCurrentIndex(0);
    ASSERT_TRUE(single.ChosenKey());
    EXPECT_EQ(single.ChosenKey()->KeyId, QByteArray("LISTED")) << "not its unlisted neighbour";

    // The multiple picker: OK follows the checks.
    TPGPKeysForm multiple;
    multiple.ListKeys();
    multiple.show();
    ASSERT_EQ(multiple.KeysBox->count(), 2);
    EXPECT_FALSE(multiple.OkButton->isEnabled());
    // Romeo is given by his long key ID and Juliet below by her whole fingerprint; CheckKey()
    // finds the line by either.
    multiple.CheckKey(romeoKey.right(16));
    EXPECT_TRUE(multiple.OkButton->isEnabled());
    multiple.CheckKey(julietKey);
    QList<QByteArray> ids;
    // Romeo was checked first, yet Juliet comes first here: the result follows the lines of the
    // list and not the order of the checks.
    for (const PgpKey& k : multiple.CheckedKeys())
        ids << k.Fingerprint;
    EXPECT_EQ(ids, (QList<QByteArray>{julietKey, romeoKey})) << "list order";
    multiple.KeysBox->item(0)->setCheckState(Qt::Unchecked);
    multiple.KeysBox->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(multiple.OkButton->isEnabled()) << "unchecking the last line";
    multiple.OkButtonClick();
    EXPECT_EQ(multiple.ModalResult(), mrNone);
}

TEST_F(ChatPgpTest, SigningKeyIsTheStoredOneOrTheUsersPick)
{
    // Stored and in the ring: no picker.
    SetOption("pgp/signkey", QString::fromLatin1(romeoKey.right(16)));
    // Nothing is set up to answer a picker here, so the key has to come straight from the option.
    EXPECT_EQ(ChooseSignKey(), romeoKey.right(16));

    // Stored but gone: the picker, on the own key of the account's
    // (the first line is Juliet's); OK takes the selected line.
    SetOption("pgp/signkey", QStringLiteral("0123456789ABCDEF"));
    QString preselected;
    // The watcher has to exist before the call that opens the form, since the call does not return
    // until the form is closed.
    TWhenShown<TPGPKeyForm> pick([&](TPGPKeyForm* f) {
        preselected = f->KeyBox->currentText();
        f->OkButton->Click();
    });
    EXPECT_EQ(ChooseSignKey(), romeoKey.right(16));
    EXPECT_TRUE(pick.Seen());
    EXPECT_TRUE(preselected.startsWith(QStringLiteral("Romeo <romeo@example.org>"))) << preselected.toStdString();
    SetOption("pgp/signkey", QStringLiteral("0123456789ABCDEF"));
    TWhenShown<TPGPKeyForm> other([](TPGPKeyForm* f) {
        f->KeyBox->setCurrentIndex(0);
        f->OkButton->Click();
    });
    EXPECT_EQ(ChooseSignKey(), julietKey.right(16)) << "another line chosen";
    EXPECT_TRUE(other.Seen());

    // Cancel: nothing.
    TWhenShown<TPGPKeyForm> cancel([](TPGPKeyForm* f) { f->CancelButton->Click(); });
    // The picker opens once more although a key was just picked: the choice holds for one call and
    // is not written to the option.
    EXPECT_TRUE(ChooseSignKey().isEmpty());
    EXPECT_TRUE(cancel.Seen());
}

TEST_F(ChatPgpTest, EncryptionKeysFromTheAssociationAndTheOwnDefaultKey)
{
    Juliet()->SetPgpKey(QString::fromLatin1(julietKey.right(16)));
    // The contact's associated key comes first. The own default key follows only when the option
    // asks for it and a default key is set; in the last row there is none, and the list holds the
    // contact's key alone.
    struct Case
    {
        const char* name;
        const char* encout;
        QByteArray defkey;
        QList<QByteArray> keys;
    } cases[] = {
        {"association", "0", romeoKey.right(16), {julietKey.right(16)}},
        {"own key too", "1", romeoKey.right(16), {julietKey.right(16), romeoKey.right(16)}},
        {"no own key", "1", QByteArray(), {julietKey.right(16)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetOption("pgp/encout", QLatin1String(c.encout));
        SetOption("pgp/defkey", QString::fromLatin1(c.defkey));
        // Both keys are known from the settings, so the list comes back without any form to
        // answer.
        EXPECT_EQ(ChooseEncryptionKeys(JulietJid), c.keys);
    }
    // Asked first: Cancel gives nothing at all.
    LoadLanguageText("[messages]\ncreatemessage_Message_for___s__will_be_encrypted_with___s__key__are_you_agree_="
                     "For %s with %s?\n");
    // With this option on, the user confirms the associated key first. The language text loaded
    // above gives the question its two places for names; without it the key's user ID could not be
    // found in the box.
    SetOption("pgp/association", QStringLiteral("1"));
    TAnswerMessageBox cancel(QMessageBox::Cancel);
    // The association is still there, and yet Cancel empties the whole list. An empty list
    // therefore tells the caller not to send.
    EXPECT_TRUE(ChooseEncryptionKeys(JulietJid).isEmpty());
    EXPECT_TRUE(cancel.Seen());
    EXPECT_TRUE(cancel.Text().contains(QStringLiteral("Juliet <JULIET@example.org>")));
}

// ---- the chat window ---------------------------------------------------------------------

TEST_F(ChatPgpTest, ModeItemsToggleAlone)
{
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    // The menu items are enabled or disabled when the editor reports a change, so the handler is
    // run before they are looked at.
    chat->MessageEditorChange();
    EXPECT_TRUE(chat->ChatEncryptMessages->isEnabled());
    // Each item shows the picture of its mode in the menu.
    const struct
    {
        QAction* item;
        int picture;
    } pictures[] = {{chat->ChatEncryptMessages, 57}, {chat->ChatSignMessages, 50}, {chat->ChatEncryptSignMessages, 7}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(p.item->objectName().toStdString());
        ASSERT_FALSE(p.item->icon().isNull());
        EXPECT_TRUE(p.item->isIconVisibleInMenu());
        // Both pictures are brought to one format, since QImage compares unequal when only the
        // formats differ.
        EXPECT_EQ(p.item->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32),
                  ResModule->Images->Pixmap(p.picture).toImage().convertToFormat(QImage::Format_ARGB32));
    }
    // The three items exclude each other, and triggering the checked one again switches it off:
    // the modes go 1, 2, 3 and back to 0 on the second click on the last item.
    struct Step
    {
        QAction* item;
        int mode;
    } steps[] = {{chat->ChatEncryptMessages, 1}, {chat->ChatSignMessages, 2}, {chat->ChatEncryptSignMessages, 3},
                 {chat->ChatEncryptSignMessages, 0}};
    for (const Step& s : steps) {
        s.item->trigger();
        EXPECT_EQ(chat->PgpMode, s.mode);
        EXPECT_EQ(chat->ChatEncryptMessages->isChecked(), s.mode == 1);
        EXPECT_EQ(chat->ChatSignMessages->isChecked(), s.mode == 2);
        EXPECT_EQ(chat->ChatEncryptSignMessages->isChecked(), s.mode == 3);
        // isEnabledTo() leaves the panel's own state out, so this reads whether the button itself
        // was switched off.
        EXPECT_EQ(chat->RichButton->isEnabledTo(chat->TextAttrPanel), s.mode == 0);
    }
    // Without OpenPGP the items are off.
    PgpService().Enabled = false;
    chat->MessageEditorChange();
    EXPECT_FALSE(chat->ChatSignMessages->isEnabled());
}

// Rich text and OpenPGP never hold each other: a mode chosen in rich mode,
// or the contact's default arriving there, leaves rich mode, and the user
// can go back either way after typing.
TEST_F(ChatPgpTest, AModeChosenInRichModeLeavesItAndEverythingCanBeSwitchedBack)
{
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    // Collects the items afresh at each call, as their state is checked at several points of the
    // loop.
    const auto items = [&] {
        return std::vector<QAction*>{chat->ChatEncryptMessages, chat->ChatSignMessages, chat->ChatEncryptSignMessages};
    };
    // The two ways into an encrypting mode run through the same steps, first a click on the menu
    // item, then the contact's stored default.
    struct Case
    {
        const char* name;
        // How the mode comes while rich mode is on.
        std::function<void()> setMode;
    } cases[] = {
        {"chosen", [&] { chat->ChatEncryptMessages->trigger(); }},
        {"the contact's default",
         [&] {
             // Changing the property alone does not reach an open window; the default is applied
             // by the call that follows.
             Juliet()->SetProperty(QStringLiteral("pgpdef"), QStringLiteral("1"));
             chat->ApplyPgpDefault();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(chat->RichButton, Qt::LeftButton);
        ASSERT_TRUE(chat->RichButton->Down());
        c.setMode();
        // Typing runs the change handler, which works out again what is enabled. The state must
        // survive that and not only hold right after the switch.
        Type(chat, QStringLiteral("x"));
        EXPECT_EQ(chat->PgpMode, PgpEncrypt);
        EXPECT_TRUE(chat->ChatEncryptMessages->isChecked());
        EXPECT_FALSE(chat->RichButton->Down()) << "rich mode is left";
        EXPECT_FALSE(chat->RichButton->isEnabledTo(chat->TextAttrPanel));
        EXPECT_EQ(chat->RichButton->toolTip(),
                  Msg("editortoolbar_Rich_text_is_off_while_the_message_is_encrypted_or_signed"));
        for (QAction* a : items())
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        // Back to plain text, and to rich text.
        chat->ChatEncryptMessages->trigger();
        EXPECT_EQ(chat->PgpMode, PgpPlain);
        ASSERT_TRUE(chat->RichButton->isEnabledTo(chat->TextAttrPanel));
        QTest::mouseClick(chat->RichButton, Qt::LeftButton);
        EXPECT_TRUE(chat->RichButton->Down());
        Type(chat, QStringLiteral("y"));
        for (QAction* a : items())
            EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
        QTest::mouseClick(chat->RichButton, Qt::LeftButton);
        chat->MessageEditor->Clear();
        Juliet()->SetProperty(QStringLiteral("pgpdef"), QString());
        // Clicking a mode item counts as the user's own choice. The flag is cleared so that the
        // contact's default can take effect in the next case.
        chat->PgpModeChosen = false;
        chat->ApplyPgpDefault();
    }
    // Without OpenPGP the items are greyed and say why.
    PgpService().Enabled = false;
    Type(chat, QStringLiteral("z"));
    for (QAction* a : items()) {
        EXPECT_FALSE(a->isEnabled());
        EXPECT_EQ(a->toolTip(), Msg("chat_OpenPGP_is_not_available"));
    }
    // QMenu shows the tool tips of its actions only when told to, so without this the reason would
    // never be seen.
    EXPECT_TRUE(chat->ChatMenu->toolTipsVisible());
}

TEST_F(ChatPgpTest, ContactsDefaultModeAppliesToANewWindow)
{
    // The property is set before the window exists; a new window takes its mode from it without
    // being asked to.
    Juliet()->SetProperty(QStringLiteral("pgpdef"), QStringLiteral("3"));
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    EXPECT_EQ(chat->PgpMode, 3);
    EXPECT_TRUE(chat->ChatEncryptSignMessages->isChecked());
    chat->close();
    // A closed window does not leave the registry at once. Opening the chat too early would return
    // the old window with its mode still at 3.
    WaitUntil([&] { return !ChatWindowOf(JulietJid); });
    PgpService().Enabled = false;
    EXPECT_EQ(OpenChat(JulietJid, nullptr)->PgpMode, 0) << "ignored without OpenPGP";
}

TEST_F(ChatPgpTest, EncryptedSendCarriesNoCopyOfTheText)
{
    // With the contact's key and the signing key both set, sending needs no picker, and nothing
    // here would answer one.
    Juliet()->SetPgpKey(QString::fromLatin1(julietKey.right(16)));
    SetOption("pgp/signkey", QString::fromLatin1(romeoKey.right(16)));
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    chat->SetPgpMode(PgpEncryptSign);
    Type(chat, QStringLiteral("meet me at the well"));
    ASSERT_TRUE(chat->SendBtnClick());
    const THistoryEntries sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The stanza as it goes out; a history stored in clear keeps no copy
    // of the text either.
    const QString xml = TZIMessage::CreateFromTag(*sent[0], false)->ToXml(true);
    // "well" occurs only in the typed text, so it serves as the probe for a copy left anywhere in
    // the stanza.
    EXPECT_FALSE(xml.contains(QStringLiteral("well"))) << xml.toStdString();
    EXPECT_FALSE(sent[0]->ToXml().contains(QStringLiteral("well"))) << sent[0]->ToXml().toStdString();
    EXPECT_FALSE(sent[0]->HasChild("html"));
    // The body holds a fixed notice for programs that cannot decrypt.
    EXPECT_EQ(sent[0]->ChildText("body"), Msg("createmessage_This_message_is_encrypted"));
    const QString armour = Child(*sent[0], "jabber:x:encrypted");
    ASSERT_FALSE(armour.isEmpty());
    // Juliet's secret key is in the test ring, so the message can be opened here as she would open
    // it. The stanza carries the armour without its frame, which is put back first.
    const PgpResult r = PgpService().Engine.Decrypt(WrapPgpMessage(armour.toLatin1()), {});
    ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
    EXPECT_EQ(r.Output, QByteArray("meet me at the well"));
    EXPECT_EQ(r.Signature.Status, 2);
    // The signature has to be Romeo's, though the ring holds Juliet's secret key as well.
    EXPECT_EQ(r.Signature.Fingerprint, romeoKey);
    // The user sees the text; the window keeps no armour.
    EXPECT_TRUE(ViewText(chat).contains(QStringLiteral("meet me at the well")));
    EXPECT_TRUE(chat->EncryptedArmour.isEmpty());
}

TEST_F(ChatPgpTest, StoredProtectedMessagesAreDecodedAgainInOrder)
{
    Juliet()->SetPgpKey(QString::fromLatin1(julietKey.right(16)));
    SetOption("pgp/encout", QStringLiteral("1"));
    SetOption("pgp/defkey", QString::fromLatin1(romeoKey.right(16)));
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    chat->SetPgpMode(PgpEncrypt);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("first, encrypted"));
    ASSERT_TRUE(chat->SendBtnClick());
    // Changing the mode in the same window leaves one encrypted and one plain message in a single
    // history.
    chat->SetPgpMode(PgpPlain);
    chat->MessageEditor->Clear();
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("second, plain"));
    ASSERT_TRUE(chat->SendBtnClick());
    chat->close();
    // The window has to be gone before the next one opens; the new window then builds its view
    // from the history alone.
    ASSERT_TRUE(WaitUntil([&] { return !ChatWindowOf(JulietJid); }));

    chat = OpenChat(JulietJid, nullptr);
    const QString view = ViewText(chat);
    const int first = view.indexOf(QStringLiteral("first, encrypted"));
    EXPECT_GE(first, 0) << view.toStdString();
    // The decrypted text must stand in its own place. Adding it once it is ready would put it
    // behind the plain message.
    EXPECT_GT(view.indexOf(QStringLiteral("second, plain")), first);
    // The notice in the stored body has to give way to the decrypted text.
    EXPECT_FALSE(view.contains(Msg("createmessage_This_message_is_encrypted")));
}

TEST_F(ChatPgpTest, OwnEncryptedLinesShowTheirTextInTheHistoryWindow)
{
    Juliet()->SetPgpKey(QString::fromLatin1(julietKey.right(16)));
    SetOption("pgp/defkey", QString::fromLatin1(romeoKey.right(16)));
    // Rows with a parent are the messages, those without one only group them. The last child met
    // in the walk is the newest message.
    const auto lastRowText = [](TSpoolForm* w) {
        QString text;
        for (QTreeWidgetItemIterator it(w->MessagesList); *it; ++it) {
            if ((*it)->parent())
                text = (*it)->text(0);
        }
        return text;
    };
    // The window is tested both when it reads the message from the store and when it is already
    // open and has to add it, each with the history in clear and encrypted.
    const struct
    {
        const char* name;
        bool encryptedHistory;
        bool openBefore;
    } cases[] = {{"history in clear, opened after", false, false},
                 {"history in clear, open while sending", false, true},
                 {"encrypted history, opened after", true, false},
                 {"encrypted history, open while sending", true, true}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetOption("security/msgenc", c.encryptedHistory ? QStringLiteral("1") : QStringLiteral("0"));
        if (c.encryptedHistory) {
            // The key is set before the cipher is prepared from it.
            SetHistoryKey(NewHistoryKey());
            InitHistoryCipher();
        } else {
            ClearHistoryKey();
        }
        TSpoolForm* w = c.openBefore ? OpenHistoryWindow(JulietJid) : nullptr;
        // The number makes every text different, so a row left from an earlier turn cannot pass
        // for the new one.
        const QString text = QStringLiteral("meet me at the well, %1").arg(++n);
        TChatForm* chat = OpenChat(JulietJid, nullptr);
        chat->SetPgpMode(PgpEncrypt);
        // The chat window stays open over the turns and is found again by OpenChat(), so the
        // editor is emptied first.
        chat->MessageEditor->Clear();
        Type(chat, text);
        ASSERT_TRUE(chat->SendBtnClick());
        if (!w)
            w = OpenHistoryWindow(JulietJid);
        ASSERT_TRUE(w);
        // The text may arrive after the row itself, so the row is watched until it shows it.
        EXPECT_TRUE(WaitUntil([&] { return lastRowText(w) == text; })) << lastRowText(w).toStdString();
        // Without this the next turn would find a history window already open, and the "opened
        // after" cases would test nothing.
        delete w;
    }
    // The history key is shared state and would otherwise reach the tests that follow.
    ClearHistoryKey();
}

TEST_F(ChatPgpTest, SignedSendCoversTheTextWithoutTrailingLineBreaks)
{
    // The option takes the whole fingerprint as well as the long key ID used elsewhere.
    SetOption("pgp/signkey", QString::fromLatin1(romeoKey));
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    chat->SetPgpMode(PgpSign);
    // With carriage returns allowed, Enter breaks the line instead of sending.
    chat->AllowCarriageReturnItem->setChecked(true);
    Type(chat, QStringLiteral("line one"));
    QTest::keyClick(chat->MessageEditor, Qt::Key_Return);
    Type(chat, QStringLiteral("line two"));
    QTest::keyClick(chat->MessageEditor, Qt::Key_Return);
    QTest::keyClick(chat->MessageEditor, Qt::Key_Return);
    ASSERT_TRUE(chat->SendBtnClick());
    const THistoryEntries sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    const QString body = sent[0]->ChildText("body");
    // Of the three line breaks typed, only the one between the two lines is left.
    EXPECT_EQ(body, QStringLiteral("line one\nline two"));
    const QString signature = Child(*sent[0], "jabber:x:signed");
    ASSERT_FALSE(signature.isEmpty());
    // The receiver can check the signature only against the body that arrived. Signing first and
    // cutting the line breaks afterwards would make this fail.
    const PgpResult r = PgpService().Engine.VerifyDetached(body.toUtf8(), WrapPgpSignature(signature.toLatin1()));
    ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
    EXPECT_EQ(r.Signature.Status, 2);
}

TEST_F(ChatPgpTest, CancelInThePickerNeverEncrypts)
{
    // No association: the picker opens, and the user cancels it.
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    chat->SetPgpMode(PgpEncrypt);
    Type(chat, QStringLiteral("secret"));
    TWhenShown<TPGPKeyForm> cancel([](TPGPKeyForm* f) { f->CancelButton->Click(); });
    // A false result tells the caller that nothing was sent. The checks below go through the
    // places the text could have reached: the history, the editor and the view.
    EXPECT_FALSE(chat->SendBtnClick());
    EXPECT_TRUE(cancel.Seen());
    EXPECT_TRUE(Sent().empty()) << "nothing went, neither encrypted nor plain";
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("secret")) << "the text is kept";
    EXPECT_TRUE(ViewText(chat).contains(Msg("chat_Message_not_sent")));
    // The notice about the failure must not repeat the text, which would make it look sent.
    EXPECT_FALSE(ViewText(chat).contains(QStringLiteral("secret")));
}

TEST_F(ChatPgpTest, ReceivedEncryptedMessageShowsDecryptedWithTheReportBesideIt)
{
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    // Encrypted to Romeo and signed by Juliet, as if it came from her.
    const PgpResult m = PgpService().Engine.Encrypt("by moonlight", {romeoKey}, julietKey, {});
    ASSERT_TRUE(m.Ok);
    // ArmorBody() takes the frame lines off, as the element carries the bare data;
    // WrapPgpMessage() is the way back.
    ReceiveProtected(Msg("createmessage_This_message_is_encrypted"), ArmorBody(m.Output, "MESSAGE"), QString());
    // Decryption may finish after the message was received, so the view is polled until the text
    // is there.
    ASSERT_TRUE(WaitUntil([&] { return ViewText(chat).contains(QStringLiteral("by moonlight")); }));
    const QString view = ViewText(chat);
    EXPECT_TRUE(view.contains(Msg("pgp_SignedBy") + QStringLiteral(" Juliet <JULIET@example.org>, ") + Msg("pgp_Status")
                              + QStringLiteral(" Good")))
        << view.toStdString();
    // The report is a line of the window, not part of the text.
    EXPECT_FALSE(view.contains(QStringLiteral("by moonlight\n\n")));
}

TEST_F(ChatPgpTest, ForgedReportInsideATamperedSignedMessageReadsAsBad)
{
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    // The signature is good but covers the word "harmless", while the body sent with it is another
    // text.
    const PgpResult sig = PgpService().Engine.SignDetached("harmless", julietKey, {});
    ASSERT_TRUE(sig.Ok);
    // The body ends in a line that imitates the window's own report. The text may show it, but the
    // result of the real check has to appear as well.
    const QString forged = QStringLiteral("send money\r\n\r\nSigned by Juliet, Status Good");
    ReceiveProtected(forged, QString(), ArmorBody(sig.Output, "SIGNATURE"));
    ASSERT_TRUE(WaitUntil([&] { return ViewText(chat).contains(QStringLiteral("Bad signature")); }));
    EXPECT_TRUE(ViewText(chat).contains(Msg("pgp_Status") + QStringLiteral(" Bad signature")));
}

TEST_F(ChatPgpTest, WithoutOpenPgpAProtectedMessageShowsItsPlainBody)
{
    PgpService().Enabled = false;
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    // With OpenPGP off the encrypted element is not opened, so its content does not matter, and
    // the body shows without any waiting.
    ReceiveProtected(QStringLiteral("This message is encrypted"), QStringLiteral("hQEMA"), QString());
    EXPECT_TRUE(ViewText(chat).contains(QStringLiteral("This message is encrypted")));
}

// ---- keys the user cannot use: own lines, passphrases, keys that cannot encrypt -------------

// Besides Romeo and Juliet: Paris, whose secret key has a passphrase;
// Tybalt, whose key only signs; the nurse, whose public key alone is here.
class ChatPgpKeysTest : public ChatPgpTest
{
protected:
    // This function hides the one of the base class, so that is called first to make the ring and
    // the two usual keys. The inherited TearDownTestSuite() frees the ring.
    static void SetUpTestSuite()
    {
        ChatPgpTest::SetUpTestSuite();
        parisKey = ring->MakeKey(QStringLiteral("Paris <paris@example.org>"), ParisPassphrase);
        // The key is made for signing only, so no message can be encrypted to it. Loopback mode
        // with an empty passphrase keeps gpg from opening a prompt.
        ring->Gpg({QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                   QString(), QStringLiteral("--quick-gen-key"), QStringLiteral("Tybalt <tybalt@example.org>"),
                   QStringLiteral("ed25519"), QStringLiteral("sign"), QStringLiteral("never")});
        // The nurse's key pair is made in a separate home and only its public half is imported, so
        // the ring can encrypt to her but cannot open the result.
        GnupgHome other;
        nurseKey = other.MakeKey(QStringLiteral("Nurse <nurse@example.org>"));
        ring->Import(other.ExportPublic(nurseKey));
        // Paris's passphrase is not remembered from making the key.
        ring->KillAgent();
    }
    void SetUp() override
    {
        ChatPgpTest::SetUp();
        ASSERT_FALSE(parisKey.isEmpty());
        ASSERT_FALSE(nurseKey.isEmpty());
        AddContact(NurseJid, QStringLiteral("Nurse"));
        // Kept for TearDown(), because the prompt belongs to the shared service.
        m_savedAsk = PgpService().AskPassphrase;
        // Stands in for the passphrase dialog: it counts the call and hands over the prepared
        // answer. An empty answer returns false, which is the user cancelling.
        PgpService().AskPassphrase = [this](const QString&, bool, QByteArray& passphrase) {
            ++Asked;
            passphrase = Answer;
            return !Answer.isEmpty();
        };
    }
    void TearDown() override
    {
        // The replacement refers to this test object, so it has to go before the object does.
        PgpService().AskPassphrase = m_savedAsk;
        ChatPgpTest::TearDown();
    }
    // The buttons in the view, its tables' cells included.
    static void CollectButtons(const RVDocument& doc, std::vector<RVButton*>& out)
    {
        // Walks the items and goes into the cells of each table by calling itself, as a cell holds
        // a document of its own. The buttons come out in the order of the document.
        for (int i = 0; i < doc.ItemCount(); ++i) {
            const RVItem& item = doc.Item(i);
            if (item.Kind == RVItemKind::Control)
                if (auto* b = dynamic_cast<RVButton*>(item.Control.get()))
                    out.push_back(b);
            if (item.Kind == RVItemKind::Table)
                for (int r = 0; r < item.Table->RowCount(); ++r)
                    for (int c = 0; c < item.Table->ColCount(); ++c)
                        CollectButtons(item.Table->Cell(r, c).Doc, out);
        }
    }
    static std::vector<RVButton*> Buttons(TChatForm* chat)
    {
        std::vector<RVButton*> out;
        CollectButtons(chat->ChatView->Document(), out);
        return out;
    }
    // Gives a window built anew from the history. An open one is closed first and waited for,
    // since OpenChat() would otherwise return it unchanged. The wait is checked with EXPECT, as
    // gtest's ASSERT cannot be used in a function that returns a value.
    TChatForm* Reopen(const QString& jid)
    {
        if (TChatForm* open = ChatWindowOf(jid)) {
            open->close();
            EXPECT_TRUE(WaitUntil([&] { return !ChatWindowOf(jid); }));
        }
        return OpenChat(jid, nullptr);
    }

    static constexpr const char* ParisPassphrase = "locked away";
    static inline const QString NurseJid = QStringLiteral("nurse@example.org");
    static inline QByteArray parisKey, nurseKey;
    int Asked = 0;
    // Left empty, the prompt counts as cancelled.
    QByteArray Answer;
    std::function<bool(const QString&, bool, QByteArray&)> m_savedAsk;
};

TEST_F(ChatPgpKeysTest, OwnEncryptedLinesReadAgainWithoutTheAdditionalKey)
{
    // Encrypted to the nurse alone: no key here opens it. The history is
    // encrypted: only there may the entry keep the text.
    TZIRosterItem* nurse = Account.Contacts.Find(NurseJid);
    nurse->SetPgpKey(QString::fromLatin1(nurseKey.right(16)));
    // The own key is not added, so the nurse's is the only one that opens the message.
    SetOption("pgp/encout", QStringLiteral("0"));
    SetOption("security/msgenc", QStringLiteral("1"));
    SetHistoryKey(NewHistoryKey());
    InitHistoryCipher();
    // The key is cleared even when an ASSERT leaves the test early.
    const auto forget = qScopeGuard([] { ClearHistoryKey(); });
    TChatForm* chat = OpenChat(NurseJid, nullptr);
    chat->SetPgpMode(PgpEncrypt);
    Type(chat, QStringLiteral("the ring is at the friar's"));
    ASSERT_TRUE(chat->SendBtnClick());
    // What went out holds no copy of the text.
    const THistoryEntries sent = DayEntries(NurseJid);
    ASSERT_EQ(sent.size(), 1u);
    const QString armour = Child(*sent[0], "jabber:x:encrypted");
    ASSERT_FALSE(armour.isEmpty());
    // Since decryption fails here, the text seen in the reopened window can come only from the
    // encrypted history entry.
    EXPECT_FALSE(PgpService().Engine.Decrypt(WrapPgpMessage(armour.toLatin1()), {}).Ok) << "not to an own key";

    chat = Reopen(NurseJid);
    const QString view = ViewText(chat);
    EXPECT_TRUE(view.contains(QStringLiteral("the ring is at the friar's"))) << view.toStdString();
    EXPECT_FALSE(view.contains(QStringLiteral("secret key"), Qt::CaseInsensitive)) << view.toStdString();
    // Nor did the window try a key that needs a passphrase.
    EXPECT_EQ(Asked, 0);
}

TEST_F(ChatPgpKeysTest, AWrongPassphraseCanBeTriedAgainThenAndFromTheHistory)
{
    TChatForm* chat = OpenChat(JulietJid, nullptr);
    // Encrypted to Paris alone and not signed, so reading it needs the one secret key that has a
    // passphrase.
    const PgpResult m = PgpService().Engine.Encrypt("under the sycamore", {parisKey}, QByteArray(), {});
    ASSERT_TRUE(m.Ok) << m.ErrorText.toStdString();
    // The answer has to be ready before the message comes in, as receiving it starts the
    // decryption.
    Answer = "wrong";
    ReceiveProtected(Msg("createmessage_This_message_is_encrypted"), ArmorBody(m.Output, "MESSAGE"), QString());
    ASSERT_TRUE(WaitUntil([&] { return ViewText(chat).contains(Msg("chat_Decrypt_again")); }))
        << ViewText(chat).toStdString();
    // The prompt may come back several times for one message, so only a lower bound is checked.
    EXPECT_GE(Asked, 1);
    EXPECT_TRUE(ViewText(chat).contains(QStringLiteral("Bad passphrase"), Qt::CaseInsensitive))
        << ViewText(chat).toStdString();
    std::vector<RVButton*> keys = Buttons(chat);
    ASSERT_EQ(keys.size(), 1u);

    // Then: the key button asks again.
    Answer = ParisPassphrase;
    // The passphrase is right this time; the click starts the decryption again for the same
    // message.
    keys[0]->Click();
    ASSERT_TRUE(WaitUntil([&] { return ViewText(chat).contains(QStringLiteral("under the sycamore")); }));

    // Later: the history offers it again once the passphrase is forgotten.
    ring->KillAgent();
    // The agent that remembered the passphrase is gone, and an empty answer cancels the prompt, so
    // the reopened window can only offer the button.
    Answer.clear();
    chat = Reopen(JulietJid);
    EXPECT_FALSE(ViewText(chat).contains(QStringLiteral("under the sycamore")));
    EXPECT_TRUE(ViewText(chat).contains(Msg("chat_Decrypt_again"))) << ViewText(chat).toStdString();
    // The buttons found before belonged to the closed window, so they are collected again.
    keys = Buttons(chat);
    ASSERT_EQ(keys.size(), 1u);
    Answer = ParisPassphrase;
    keys[0]->Click();
    ASSERT_TRUE(WaitUntil([&] { return ViewText(chat).contains(QStringLiteral("under the sycamore")); }));
}

TEST_F(ChatPgpKeysTest, AWrongPassphraseWhenSigningIsAskedForAgain)
{
    SetOption("pgp/signkey", QString::fromLatin1(parisKey));
    struct Case
    {
        const char* name;
        QList<QByteArray> answers;  // the last one repeats
        bool sent;
    };
    const Case cases[] = {
        {"right the second time", {"wrong", ParisPassphrase}, true},
        {"wrong every time", {"wrong"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The agent could still hold the passphrase from an earlier turn and would then sign
        // without asking.
        ring->KillAgent();
        // Records for each prompt whether it was announced as a repeat, so its size is also the
        // number of prompts so far.
        QList<bool> retries;
        PgpService().AskPassphrase = [&](const QString&, bool retry, QByteArray& passphrase) {
            // The size before the entry is added is the index of this prompt: 0 gives "wrong", 1
            // gives the right passphrase in the first case. Past the end of the list the last
            // answer is used again.
            passphrase = c.answers.value(retries.size(), c.answers.last());
            retries << retry;
            return true;
        };
        TChatForm* chat = Reopen(JulietJid);
        chat->SetPgpMode(PgpSign);
        const QString text = QString::fromUtf8(c.name);
        Type(chat, text);
        // The second case finds the first one's message in the history, so sending is judged by
        // the difference.
        const size_t before = Sent().size();
        // gpg's answers to three wrong passphrases take seconds on a busy machine.
        TAnswerMessageBox error(QMessageBox::Ok);
        EXPECT_EQ(chat->SendBtnClick(), c.sent);
        ASSERT_FALSE(retries.isEmpty());
        // The first prompt must not claim that an earlier try went wrong.
        EXPECT_FALSE(retries.first());
        for (qsizetype i = 1; i < retries.size(); ++i)
            EXPECT_TRUE(retries[i]) << "the prompt again says the passphrase was wrong";
        if (c.sent) {
            EXPECT_EQ(retries.size(), 2);
            EXPECT_FALSE(error.Seen()) << error.Text().toStdString();
            const THistoryEntries sent = Sent();
            ASSERT_EQ(sent.size(), before + 1);
            // The newest entry is the one just sent.
            const QString signature = Child(*sent.back(), "jabber:x:signed");
            const PgpResult r =
                PgpService().Engine.VerifyDetached(text.toUtf8(), WrapPgpSignature(signature.toLatin1()));
            ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
            EXPECT_EQ(r.Signature.Status, 2);
        } else {
            // Signing gives up after the service's fixed number of tries, although the prompt
            // would go on answering.
            EXPECT_EQ(retries.size(), TPgpService::PassphraseTries);
            EXPECT_TRUE(error.Seen());
            EXPECT_EQ(Sent().size(), before);
            EXPECT_TRUE(ViewText(chat).contains(Msg("chat_Message_not_sent")));
            EXPECT_EQ(chat->MessageEditor->PlainText(), text) << "the typed message stays";
        }
    }
}

TEST_F(ChatPgpKeysTest, KeyPickersSayWhyTheKeyWantedIsMissing)
{
    // Loaded before the table below, because its rows fetch their expected hints with Msg() while
    // the table is built.
    LoadLanguageText("[messages]\npgpkeyform_Key__s_cannot_encrypt=The key %s cannot encrypt.\n"
                     "pgpkeyform_No_key_can_encrypt=None can encrypt.\npgpkeyform_No_key_can_sign=None can sign.\n");
    // A hint is due when the owner has a key that cannot do what is asked, or when no key in the
    // ring can. An owner without any key gets none, as the user can still choose from the list.
    struct Case
    {
        const char* name;
        PgpKeyFilter filter;
        const char* owner;
        bool emptyRing;
        QString hint;  // empty: no hint shown
    } cases[] = {
        {"own key listed", PgpKeyFilter::CanEncrypt, "juliet@example.org", false, QString()},
        {"key that only signs", PgpKeyFilter::CanEncrypt, "tybalt@example.org", false,
         QStringLiteral("Tybalt <tybalt@example.org>")},
        {"no key at all for the owner", PgpKeyFilter::CanEncrypt, "friar@example.org", false, QString()},
        {"empty ring, encrypt", PgpKeyFilter::CanEncrypt, "juliet@example.org", true,
         Msg("pgpkeyform_No_key_can_encrypt")},
        {"empty ring, sign", PgpKeyFilter::CanSign, "", true, Msg("pgpkeyform_No_key_can_sign")},
    };
    GnupgHome empty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PgpService().Engine.HomeDir = c.emptyRing ? empty.Path() : ring->Path();
        TPGPKeyForm picker;
        picker.PGPGetKeyProps.Filter = c.filter;
        picker.KeyOwner = QString::fromLatin1(c.owner);
        // Measured before the form is shown, since showing it adds the hint and makes the form
        // taller.
        const int height = picker.height();
        picker.show();
        EXPECT_EQ(picker.HintLabel->isVisibleTo(&picker), !c.hint.isEmpty()) << picker.HintLabel->text().toStdString();
        // Any text contains an empty string, so for the rows without a hint it is the visibility
        // check above that counts.
        EXPECT_TRUE(picker.HintLabel->text().contains(c.hint)) << picker.HintLabel->text().toStdString();
        if (!c.hint.isEmpty()) {
            EXPECT_GT(picker.height(), height) << "the hint has room";
            // The buttons have to move down with the hint, or it would cover them.
            EXPECT_GE(picker.OkButton->y(), picker.HintLabel->geometry().bottom());
        }
    }
    // The multiple picker names the recipient whose key cannot encrypt.
    PgpService().Engine.HomeDir = ring->Path();
    TPGPKeysForm multiple;
    // One recipient whose key only signs and one whose key can encrypt; the hint may name only the
    // first.
    multiple.KeyOwners = {QStringLiteral("tybalt@example.org"), JulietJid};
    multiple.ListKeys();
    multiple.show();
    EXPECT_TRUE(multiple.HintLabel->isVisibleTo(&multiple));
    EXPECT_TRUE(multiple.HintLabel->text().contains(QStringLiteral("Tybalt <tybalt@example.org>")));
    EXPECT_FALSE(multiple.HintLabel->text().contains(QStringLiteral("Juliet")));
}

}  // namespace
