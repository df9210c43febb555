// The sticky-note window over a recording session: the get of its note,
// the answer that shows it, saving, the lock of an encrypted note, a wrong
// password, removing, renaming and the close prompt.
#include "services/stickyform.h"

#include "core/stickynote.h"
#include "core/xmltag.h"

#include "accountworld.h"
#include "windowsupport.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QMenu>
#include <QPointer>
#include <QTest>

using zirk::test::TAnswerMessageBox;

namespace {

// The tests open a note window over Out, answer its request and then work its buttons as a user
// would. The password question is replaced by one that hands out Password, so a test sets that
// field before it clicks to encrypt or decrypt. A message box is answered by a TAnswerMessageBox
// made just before the step that asks. What the note would store is read from the last stanza in
// Out.
class StickyTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\nsticky_Note__s=Note %s\n"
                         "sticky_Wrong_password=Wrong\nsticky_Are_you_sure_=Sure?\n"
                         "sticky_Store_changes_to_Note___d_=Store %d?\nmain_Add_note=Add note\n");
        m_savedAsk = StickyAskPassword;
        // Gives the password through the third argument. An empty Password returns false, like a
        // question that was cancelled. The function holds this fixture, so it must not stay in
        // place after the test.
        StickyAskPassword = [this](const QString&, const QString&, QString& value, bool) {
            value = Password;
            return !Password.isEmpty();
        };
    }
    void TearDown() override
    {
        // The real question comes back first. The windows go before the base is torn down, because
        // they were made on its session.
        StickyAskPassword = m_savedAsk;
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TStickyForm*>(f))
                delete f;
        }
        AccountDialogWorld::TearDown();
    }
    // A window of note number whose stored note is element.
    TStickyForm* Open(int number, const QString& element) { return OpenStoredNote(Out, number, element); }
    // The keys go in at the cursor, so a test that wants to append moves it to the end first.
    void Type(TStickyForm* form, const QString& text)
    {
        form->Memo->setFocus();
        QTest::keyClicks(form->Memo, text);
    }

    QString Password;
    std::function<bool(const QString&, const QString&, QString&, bool)> m_savedAsk;
};

TEST_F(StickyTest, FetchedShownEditedAndSaved)
{
    auto* form = new TStickyForm(&Out);
    form->OpenNote(3);
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Out.Sent[0], QStringLiteral("<iq type=\"get\" id=\"j1\"><query xmlns=\"jabber:iq:private\"><ZIRK "
                                          "xmlns=\"sticky:notes3\"/></query></iq>"));
    // The window stays hidden until its note has come.
    EXPECT_FALSE(form->isVisible());
    // Another id is not the note's answer.
    EXPECT_FALSE(form->HandleNoteResult(*ParseXmlString("<iq type='result' id='j9'/>")));
    Out.Dispatch("<iq type='result' id='j1'><query xmlns='jabber:iq:private'>"
                 "<ZIRK xmlns='sticky:notes3'>milk</ZIRK></query></iq>");
    ASSERT_TRUE(form->Loaded());
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Text(), QStringLiteral("milk"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Note 3"));
    // A note just loaded has nothing to save, and a plain one can be encrypted but not decrypted.
    EXPECT_FALSE(form->SaveButton->isEnabled());
    EXPECT_TRUE(form->EncryptButton->isEnabled());
    EXPECT_FALSE(form->DecryptButton->isEnabled());

    form->Memo->moveCursor(QTextCursor::End);
    Type(form, QStringLiteral(" & <eggs>"));
    ASSERT_TRUE(form->SaveButton->isEnabled());
    form->SaveButton->Click();
    // The text "milk & <eggs>" is escaped on its way out, so it cannot break the stanza.
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"set\" id=\"j2\"><query xmlns=\"jabber:iq:private\"><ZIRK "
                                         "xmlns=\"sticky:notes3\">milk &amp; &lt;eggs&gt;</ZIRK></query></iq>"));
    // Save goes off as soon as the stanza is sent; no answer to j2 has been given.
    EXPECT_FALSE(form->SaveButton->isEnabled());
}

TEST_F(StickyTest, AnEmptyNoteOpensEmptyAndANoteOfAnotherNumberKeepsItHidden)
{
    // Note 0 has no number in its namespace, unlike note 3 with sticky:notes3.
    TStickyForm* empty = Open(0, QStringLiteral("<ZIRK xmlns='sticky:notes'/>"));
    EXPECT_TRUE(empty->Loaded());
    EXPECT_TRUE(empty->Text().isEmpty());
    EXPECT_FALSE(empty->EncryptButton->isEnabled());
    // The window asked for note 1 and gets the element of note 2, which it must not show as its
    // own.
    TStickyForm* other = Open(1, QStringLiteral("<ZIRK xmlns='sticky:notes2'>x</ZIRK>"));
    EXPECT_FALSE(other->Loaded());
    EXPECT_FALSE(other->isVisible());
}

TEST_F(StickyTest, EncryptedNoteIsLockedUntilTheRightPassword)
{
    TStickyForm* form = Open(1, QStringLiteral("<ZIRK xmlns='sticky:notes1'>secret plan</ZIRK>"));
    Password = QStringLiteral("pw");
    form->EncryptButton->Click();
    EXPECT_EQ(form->Hash().size(), 40);
    // Encrypting puts the cipher in place of the text and locks the memo, since an edit would
    // spoil it. Nothing is sent until Save.
    EXPECT_NE(form->Text(), QStringLiteral("secret plan"));
    EXPECT_TRUE(form->Memo->isReadOnly());
    EXPECT_TRUE(form->DecryptButton->isEnabled());
    EXPECT_TRUE(form->SaveButton->isEnabled());
    const QString cipher = form->Text();
    form->SaveButton->Click();
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("hash=\"") + form->Hash() + u'"'));
    // Exactly the shown cipher is stored, together with the hash needed to open it later.
    EXPECT_TRUE(Out.Last().contains(u'>' + cipher + QStringLiteral("</ZIRK>")));

    Password = QStringLiteral("wrong");
    {
        TAnswerMessageBox box(QMessageBox::Ok, 5000);
        form->DecryptButton->Click();
        EXPECT_EQ(box.Text(), QStringLiteral("Wrong"));
    }
    // A wrong password must leave the cipher and the lock as they were, so that the right one
    // still works next.
    EXPECT_EQ(form->Text(), cipher);
    EXPECT_TRUE(form->Memo->isReadOnly());

    Password = QStringLiteral("pw");
    form->DecryptButton->Click();
    EXPECT_EQ(form->Text(), QStringLiteral("secret plan"));
    EXPECT_TRUE(form->Hash().isEmpty());
    EXPECT_FALSE(form->Memo->isReadOnly());
}

TEST_F(StickyTest, ADecryptedNoteIsStoredEncryptedAgainUnlessTheUserRemovesTheEncryption)
{
    QString cipher, hash;
    // Makes a real encrypted note, to be served as if it had been stored earlier.
    EncryptNote(QStringLiteral("pw"), QStringLiteral("secret plan"), cipher, hash);
    const struct
    {
        const char* name;
        bool removeEncryption;
    } cases[] = {{"kept", false}, {"removed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<TStickyForm> form =
            Open(4, QStringLiteral("<ZIRK xmlns='sticky:notes4' hash='%1'>%2</ZIRK>").arg(hash, cipher));
        Password = QStringLiteral("pw");
        // The first click opens the note for reading and editing. A second one, made below in the
        // removed case, gives up the encryption.
        form->DecryptButton->Click();
        ASSERT_EQ(form->Text(), QStringLiteral("secret plan"));
        // Opening it changed nothing the server holds.
        EXPECT_FALSE(form->SaveButton->isEnabled());
        EXPECT_EQ(form->KeepsEncryption(), true);
        EXPECT_FALSE(form->EncryptButton->isEnabled());
        EXPECT_TRUE(form->DecryptButton->isEnabled()) << "it offers to remove the encryption";
        if (c.removeEncryption)
            form->DecryptButton->Click();
        form->Memo->moveCursor(QTextCursor::End);
        Type(form, QStringLiteral(" today"));
        const qsizetype sent = Out.Sent.size();
        {
            TAnswerMessageBox box(QMessageBox::Yes, 5000);
            form->close();
            EXPECT_EQ(box.Text(), QStringLiteral("Store 4?"));
        }
        // Yes on closing sends one stanza and no more.
        ASSERT_EQ(Out.Sent.size(), sent + 1);
        const std::unique_ptr<TXMLTag> set = ParseXmlString(Out.Last().toUtf8());
        ASSERT_TRUE(set);
        // The note points into the tree owned by set, which has to live as long as it is used.
        const TXMLTag* note = set->ChildrenNamed("query").Tag(0)->ChildrenNamed("ZIRK").Tag(0);
        ASSERT_TRUE(note);
        if (c.removeEncryption) {
            EXPECT_FALSE(Out.Last().contains(QStringLiteral("hash=")));
            EXPECT_EQ(note->GetText(), QStringLiteral("secret plan today"));
        } else {
            EXPECT_FALSE(Out.Last().contains(QStringLiteral("secret"))) << Out.Last().toStdString();
            // The new cipher is not compared with a fixed string but decrypted with the same
            // password, which also proves that the hash sent fits it.
            QString plain;
            EXPECT_EQ(DecryptNote(QStringLiteral("pw"), note->GetText(), note->GetAttribute("hash"), plain),
                      TNoteCipherResult::Ok);
            EXPECT_EQ(plain, QStringLiteral("secret plan today"));
        }
    }
}

TEST_F(StickyTest, ClosingAModifiedNoteAsks)
{
    QPointer<TStickyForm> form = Open(2, QStringLiteral("<ZIRK xmlns='sticky:notes2'>a</ZIRK>"));
    Type(form, QStringLiteral("b"));
    const qsizetype sent = Out.Sent.size();
    {
        // Cancel keeps the window open with its change, and nothing is sent.
        TAnswerMessageBox box(QMessageBox::Cancel, 5000);
        form->close();
        EXPECT_EQ(box.Text(), QStringLiteral("Store 2?"));
    }
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Out.Sent.size(), sent);
    {
        // The same change is still unsaved, so closing asks again, and Yes stores it.
        TAnswerMessageBox box(QMessageBox::Yes, 5000);
        form->close();
    }
    EXPECT_EQ(Out.Sent.size(), sent + 1);
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("sticky:notes2")));
}

}  // namespace
