// The comment, transcoding and SMS dialogs of a roster contact over a
// recording session: what they show for the stored properties, what they
// store and send, the SMS limits, and what happens when the contact leaves
// the roster while a dialog is open.
#include "services/comments.h"
#include "services/smssend.h"
#include "services/transcode.h"
#include "services/xmlinput.h"

#include "accountworld.h"
#include "gui/modaldriver.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>

// Covers the small dialogs that edit what the roster keeps about a contact, and the XML console's
// editor menu. The fixture puts one contact on the roster and ties it to the recording session, so
// pressing OK shows up both in the contact's properties and as a roster set in Out. The dialogs
// delete themselves later, so the tests run the deferred deletions before they check that a
// pointer went null. For SMS, the sending function is replaced by a recorder, and no message
// leaves the test.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

const QString Juliet = QStringLiteral("juliet@example.org");

// The contact is looked up by address when it is needed, because some tests remove it and add it
// again.
class ContactToolsTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\nsmssend_chars=chars\n");
        Push(Juliet, QStringLiteral("both"));
        // Without this link the changes that a dialog stores would not reach the recording
        // session. The contact has to be pushed first, as there is no item before that.
        Item()->Session = &Out;
    }
    // Null once the contact has been removed, which a test uses to check the removal.
    TZIRosterItem* Item() const { return Account.Contacts.Find(Juliet); }
    // The property element of the roster set sent at index, as name=value lines.
    QStringList SentProperties(int index) const
    {
        QStringList lines;
        // Keeps the parsed tree alive; query, item and x below point into it.
        auto iq = Sent(index);
        const TXMLTag* query = iq && iq->ChildCount() ? iq->Child(0) : nullptr;
        const TXMLTag* item = query && query->ChildCount() ? query->Child(0) : nullptr;
        // A stanza of another shape is reported as a failure, and the null checks then give an
        // empty list instead of a crash.
        EXPECT_TRUE(item && item->Name() == "item") << Out.Sent.value(index);
        const TXMLTags xs = item ? item->ChildrenNamed("x") : TXMLTags();
        const TXMLTag* x = xs.IsEmpty() ? nullptr : xs.Tag(0);
        // Each child of the first x element becomes one line, in order; an sms element with the
        // text +4930123 gives "sms=+4930123".
        for (int i = 0; x && i < x->ChildCount(); ++i)
            lines << QString::fromUtf8(x->Child(i)->Name()) + u'=' + x->Child(i)->GetText();
        return lines;
    }
};

// ---- comments ----------------------------------------------------------------------------

TEST_F(ContactToolsTest, CommentIsShownStoredAndSentWithTheItem)
{
    // Sets the comment on the item without sending it, as the single stanza counted after OK
    // shows.
    Item()->SetComments(QStringLiteral("met at the ball"));
    QPointer<TCommentsForm> form = ShowComments(Juliet, Item()->GetComments());
    EXPECT_EQ(form->Memo->PlainText(), QStringLiteral("met at the ball"));
    EXPECT_EQ(form->windowTitle(), Account.DisplayName(Juliet, true));
    // With everything selected, the insertion replaces the old comment instead of adding to it.
    // The new text has a semicolon and an accented letter, which must arrive unchanged.
    form->Memo->selectAll();
    form->Memo->insertPlainText(QStringLiteral("Capulet; née Juliet"));
    form->OkButton->Click();
    EXPECT_EQ(Item()->GetComments(), QStringLiteral("Capulet; née Juliet"));
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(SentProperties(0), QStringList{QStringLiteral("comments=Capulet; née Juliet")});
    // The dialog is freed through a deferred deletion, so the pointer is null after this and not
    // right after the click.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "the dialog frees itself";
}

TEST_F(ContactToolsTest, CommentDialogOfAContactThatLeftTheRoster)
{
    // Ok after the contact left stores nothing.
    QPointer<TCommentsForm> form = ShowComments(Juliet, QString());
    // The roster push alone leaves the dialog open; that lets the test press OK for a contact that
    // is gone.
    Push(Juliet, QStringLiteral("remove"));
    ASSERT_FALSE(Item());
    form->Memo->insertPlainText(QStringLiteral("gone"));
    form->OkButton->Click();
    EXPECT_TRUE(Out.Sent.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);

    // The next contact change frees a dialog whose contact is gone.
    Push(Juliet, QStringLiteral("both"));
    form = ShowComments(Juliet, QString());
    // A change of some other contact also makes the dialog look for its own, and finding it keeps
    // the dialog open.
    BroadcastContactChanged(QStringLiteral("nurse@example.org"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form) << "its contact is still there";
    Push(Juliet, QStringLiteral("remove"));
    // Now the same look at the roster fails, and the dialog schedules its deletion.
    BroadcastContactChanged(Juliet);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
    EXPECT_TRUE(Out.Sent.isEmpty());
}

TEST_F(ContactToolsTest, CommentEditorTakesOnlyPlainTextAndItsMenuFollowsTheEditor)
{
    QPointer<TCommentsForm> form = ShowComments(Juliet, QString());
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    auto* data = new QMimeData;
    data->setImageData(picture);
    // The clipboard takes ownership of the data, so it is not deleted here.
    QApplication::clipboard()->setMimeData(data);
    form->Memo->paste();
    EXPECT_TRUE(form->Memo->PlainText().isEmpty());
    // The plain text alone would not be enough: a picture could sit in the document and leave that
    // text nearly bare.
    EXPECT_EQ(form->Memo->document()->toHtml().contains(QStringLiteral("<img")), false);
    QApplication::clipboard()->setText(QStringLiteral("Привет"));
    form->Memo->paste();
    EXPECT_EQ(form->Memo->PlainText(), QStringLiteral("Привет"));

    auto item = [&](const char* name) { return form->EditorMenu->findChild<QAction*>(QLatin1String(name)); };
    // The menu sets its items when it is about to show. Emitting the signal does that without
    // opening a menu, which would wait for the user.
    auto popup = [&] { emit form->EditorMenu->aboutToShow(); };
    // Moving the cursor leaves no selection, so Cut and Delete must be off, while the paste can
    // still be undone.
    form->Memo->moveCursor(QTextCursor::End);
    popup();
    EXPECT_TRUE(item("UndoItem")->isEnabled());
    EXPECT_FALSE(item("CutItem")->isEnabled());
    EXPECT_FALSE(item("DeleteItem")->isEnabled());
    EXPECT_TRUE(item("SelectAllItem")->isEnabled());
    item("SelectAllItem")->trigger();
    // The items keep their last state until the menu is about to show again, so it is refreshed
    // after the selection changed.
    popup();
    EXPECT_TRUE(item("CutItem")->isEnabled());
    // Deletes the selection, here the whole text.
    item("DeleteItem")->trigger();
    EXPECT_TRUE(form->Memo->PlainText().isEmpty());
    form->close();
}

TEST_F(ContactToolsTest, ConsoleEditorMenuCopiesPlainText)
{
    QPointer<TXMLInputForm> console = ShowXmlConsole(&Out);
    ASSERT_TRUE(console->EditorMenu);
    console->Memo->setPlainText(QStringLiteral("<presence/>"));
    auto item = [&](const char* name) { return console->EditorMenu->findChild<QAction*>(QLatin1String(name)); };
    emit console->EditorMenu->aboutToShow();
    // Nothing is selected yet, and Copy follows the selection just as in the comment editor.
    EXPECT_FALSE(item("CopyItem")->isEnabled());
    item("SelectAllItem")->trigger();
    emit console->EditorMenu->aboutToShow();
    ASSERT_TRUE(item("CopyItem")->isEnabled());
    // Removes the text left by an earlier copy, so what is found afterwards came from this menu.
    QApplication::clipboard()->clear();
    item("CopyItem")->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(copied);
    EXPECT_EQ(copied->text(), QStringLiteral("<presence/>"));
    // A rich text editor in Qt normally copies HTML along with the text; the console must put just
    // the characters there.
    EXPECT_FALSE(copied->hasHtml());
    delete console.data();
}

// ---- transcoding -------------------------------------------------------------------------

TEST_F(ContactToolsTest, TranscodingDialogShowsTheStoredCodePages)
{
    struct Case
    {
        // The numbers as the roster keeps them, in text; an empty string stands for a property
        // without a value.
        const char* from;
        const char* to;
        QString fromEntry;
        QString toEntry;
        bool checked;
    };
    // The box is checked only if both numbers name an entry. A missing or unknown one shows CP1251
    // instead, but the other side still shows its own page: 866 with nothing gives CP866 and
    // CP1251, unchecked.
    const Case cases[] = {
        {"", "", QStringLiteral("CP1251 WinCyrillic"), QStringLiteral("CP1251 WinCyrillic"), false},
        {"866", "1251", QStringLiteral("CP866 DOSCyrillicRussian"), QStringLiteral("CP1251 WinCyrillic"), true},
        {"866", "", QStringLiteral("CP866 DOSCyrillicRussian"), QStringLiteral("CP1251 WinCyrillic"), false},
        {"737", "1250", QStringLiteral("CP737 DOSGreek "), QStringLiteral("CP1250 WinLatin2"), true},
        // A number that is no entry's (no prefix match on "CP86").
        {"86", "1252", QStringLiteral("CP1251 WinCyrillic"), QStringLiteral("CP1252 WinLatin1"), false},
    };
    for (const Case& c : cases) {
        Item()->SetProperty(QStringLiteral("tfrom"), QString::fromLatin1(c.from));
        Item()->SetProperty(QStringLiteral("tto"), QString::fromLatin1(c.to));
        QPointer<TTranscodeForm> form = ShowTranscoding(Juliet, QStringLiteral("Juliet"));
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Juliet"));
        EXPECT_EQ(form->FromBox->currentText(), c.fromEntry) << c.from;
        EXPECT_EQ(form->ToBox->currentText(), c.toEntry) << c.to;
        EXPECT_EQ(form->UseTranscodingBox->isChecked(), c.checked) << c.from << " " << c.to;
        // The lists and their labels can be used only while transcoding is switched on.
        EXPECT_EQ(form->FromBox->isEnabled(), c.checked);
        EXPECT_EQ(form->SelfCodepageLabel->isEnabled(), c.checked);
        form->CancelButton->Click();
        // Frees this dialog before the next case changes the properties and opens a new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(form);
    }
    EXPECT_TRUE(Out.Sent.isEmpty());
    // Fixes the length of the list, so its last index is 28, which the next test selects.
    EXPECT_EQ(TranscodeCodePages().size(), 29);
}

TEST_F(ContactToolsTest, TranscodingOkStoresTheNumbersOrZeroWhenOff)
{
    QPointer<TTranscodeForm> form = ShowTranscoding(Juliet, QStringLiteral("Juliet"));
    // A click, as a user would make it, and not just a set state, so the lists become enabled with
    // it.
    form->UseTranscodingBox->click();
    EXPECT_TRUE(form->ToBox->isEnabled());
    // Entry 13 is code page 866, and entry 28, the last one, is 1258. What is stored is the number
    // and not the index.
    form->FromBox->setCurrentIndex(13);
    form->ToBox->setCurrentIndex(28);
    form->OkButton->Click();
    EXPECT_EQ(Item()->GetCodePageFrom(), 866);
    EXPECT_EQ(Item()->GetCodePageTo(), 1258);
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(SentProperties(0), (QStringList{QStringLiteral("tfrom=866"), QStringLiteral("tto=1258")}));

    form = ShowTranscoding(Juliet, QStringLiteral("Juliet"));
    EXPECT_TRUE(form->UseTranscodingBox->isChecked());
    // Switching off writes zero to both properties and sends them; the old numbers are not left in
    // the roster.
    form->UseTranscodingBox->click();
    form->OkButton->Click();
    EXPECT_EQ(Item()->GetCodePageFrom(), 0);
    EXPECT_EQ(Item()->GetCodePageTo(), 0);
    ASSERT_EQ(Out.Sent.size(), 2);
    EXPECT_EQ(SentProperties(1), (QStringList{QStringLiteral("tfrom=0"), QStringLiteral("tto=0")}));

    // The contact left: the next change closes the dialog, Ok stores nothing.
    form = ShowTranscoding(Juliet, QStringLiteral("Juliet"));
    Push(Juliet, QStringLiteral("remove"));
    // The count stays at 2, so neither the roster nor the server hears from a dialog whose contact
    // is gone.
    form->OkButton->Click();
    EXPECT_EQ(Out.Sent.size(), 2);
    Push(Juliet, QStringLiteral("both"));
    form = ShowTranscoding(Juliet, QStringLiteral("Juliet"));
    Push(Juliet, QStringLiteral("remove"));
    // Unlike the OK case above, here the broadcast closes the dialog without a click.
    BroadcastContactChanged(Juliet);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);
}

// ---- SMS -----------------------------------------------------------------------------------

class SmsTest : public ContactToolsTest
{
protected:
    // With no address the window opens for a number typed by hand; with one it takes the contact's
    // settings.
    TSmsSendForm* Open(const QString& jid = QString())
    {
        TSmsSendForm* form = ShowSmsSend(jid);
        // Replaced before a test can send, and the recorder returns true, the answer for a message
        // that went through.
        form->SendThroughGate = [this](const QString& phone, const QString& text, bool unicode, bool showErrors) {
            // One line for each message: number, text, u for unicode, e for showing errors, and
            // the count of stanzas sent by then. That last number tells whether a roster set went
            // out before the message.
            Gate << QStringLiteral("%1|%2|%3|%4|%5")
                        .arg(phone, text, unicode ? QStringLiteral("u") : QString(),
                             showErrors ? QStringLiteral("e") : QString())
                        .arg(Out.Sent.size());
            return true;
        };
        return form;
    }
    // Clears first, so the length is exactly that of the given text, and inserts as editing would,
    // which updates the button and the counter.
    static void SetText(TSmsSendForm* form, const QString& text)
    {
        form->MessageEditor->Clear();
        form->MessageEditor->insertPlainText(text);
    }
    QStringList Gate;
};

TEST_F(SmsTest, SendFollowsTheLimitsAndTheNumber)
{
    struct Case
    {
        int length;
        bool unicode;
        const char* number;
        bool enabled;
    };
    // The limits are 70 characters with unicode and 160 without, both included. 71 fails with the
    // box checked and passes without it. An empty text or an empty number also disables the
    // button.
    const Case cases[] = {
        {0, false, "+15550100", false},  {1, true, "+15550100", true},    {70, true, "+15550100", true},
        {71, true, "+15550100", false},  {71, false, "+15550100", true},  {160, false, "+15550100", true},
        {161, false, "+15550100", false}, {5, false, "", false},          {70, true, "", false},
    };
    QPointer<TSmsSendForm> form = Open();
    for (const Case& c : cases) {
        form->NumberEdit->setText(QString::fromLatin1(c.number));
        // A click toggles, so it is made only when the box differs from the wanted state.
        if (form->UnicodeBox->isChecked() != c.unicode)
            form->UnicodeBox->click();
        SetText(form, QString(c.length, QLatin1Char('a')));
        EXPECT_EQ(form->SendButton->isEnabled(), c.enabled) << c.length << (c.unicode ? " unicode " : " ") << c.number;
        EXPECT_EQ(form->StatusPanel->text(), QString::number(c.length) + QStringLiteral(" chars"));
    }
    // 71 with the box checked, then the number edited: still disabled;
    // unchecking the box enables it.
    if (!form->UnicodeBox->isChecked())
        form->UnicodeBox->click();
    SetText(form, QString(71, QLatin1Char('a')));
    // The edit of the number must apply the unicode limit again and not look at the number alone.
    form->NumberEdit->setText(QStringLiteral("+1555"));
    EXPECT_FALSE(form->SendButton->isEnabled());
    form->UnicodeBox->click();
    EXPECT_TRUE(form->SendButton->isEnabled());
    // Over 160 nothing is sent, also when the click comes anyway.
    SetText(form, QString(161, QLatin1Char('a')));
    // Calls the handler directly, past the disabled button, to show that it checks the length
    // itself.
    form->SendButtonClick();
    EXPECT_TRUE(Gate.isEmpty());
    form->close();
}

TEST_F(SmsTest, ContactNumberIsTakenAndAChangedOneStoredBeforeSending)
{
    // Both settings are stored before the window opens, because it reads them when it is made.
    Item()->SetSms(QStringLiteral("+15550100"));
    Item()->SetProperty(QStringLiteral("sms_unicode"), QStringLiteral("yes"));
    QPointer<TSmsSendForm> form = Open(Juliet);
    EXPECT_EQ(form->NumberEdit->text(), QStringLiteral("+15550100"));
    EXPECT_TRUE(form->UnicodeBox->isChecked());
    // A platform without an active window reports no focus widget at all, and that is accepted
    // here.
    EXPECT_TRUE(form->MessageEditor->hasFocus() || QApplication::focusWidget() == nullptr);

    // The same number: no roster set, straight to the gate.
    SetText(form, QStringLiteral("hello"));
    EXPECT_EQ(form->StatusPanel->text(), QStringLiteral("5 chars"));
    form->SendButton->Click();
    // The u shows the contact's stored flag in use, and the 0 that no stanza went out before the
    // message.
    EXPECT_EQ(Gate, QStringList{QStringLiteral("+15550100|hello|u|e|0")});
    EXPECT_TRUE(Out.Sent.isEmpty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form);

    // A changed number and flag go to the server first; Ctrl+Enter sends.
    form = Open(Juliet);
    form->NumberEdit->setText(QStringLiteral("+4930123"));
    // The box came up checked from the stored flag, so this click switches unicode off.
    form->UnicodeBox->click();
    SetText(form, QStringLiteral("x"));
    QKeyEvent plainEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
    QApplication::sendEvent(form->MessageEditor, &plainEnter);
    EXPECT_EQ(Gate.size(), 1) << "only Ctrl+Enter sends";
    // Sets the text anew, since the Shift+Enter before may have added a line to it.
    SetText(form, QStringLiteral("bye"));
    QKeyEvent ctrlEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(form->MessageEditor, &ctrlEnter);
    ASSERT_EQ(Gate.size(), 2);
    // The empty third field is unicode switched off, and the 1 says that the roster set was
    // already sent when the message went to the gate.
    EXPECT_EQ(Gate[1], QStringLiteral("+4930123|bye||e|1"));
    ASSERT_EQ(Out.Sent.size(), 1);
    // The set holds the new number alone; a flag that is off has no line of its own.
    EXPECT_EQ(SentProperties(0), QStringList{QStringLiteral("sms=+4930123")});
    EXPECT_EQ(Item()->GetSms(), QStringLiteral("+4930123"));
}

}  // namespace
