// The chat window's editor toolbar, its shortcuts and menus on the small
// test account: rich mode and what it sends, the toolbar following the
// editor, the Edit menu, quick texts and the spell check before sending.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/editortoolbar.h"
#include "conversations/smilesform.h"
#include "gui/richviewwidget.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"
#include "conversationworld.h"
#include "windowfixtures.h"

#include <QAction>
#include <QClipboard>
#include <QComboBox>
#include <QMenu>
#include <QTest>

using namespace zirk::platform;

namespace {

// The chat tests open a window with Open(), drive its editor by keys, toolbar buttons or menu
// items, and judge the outcome in three places: the state of the buttons, the editor's content as
// Items().Dump() writes it, and the stanza text that Outgoing() returns. A send by the Return key
// is followed by processEvents() before the result is read, while SendBtnClick() is read straight
// away. Options that shape a new window are set before Open(). The picker test is the exception:
// it needs no account and measures the smiley pop-up by itself.
class EditorTest : public TEditorFixture<ConversationWorld>
{
};

}  // namespace

// The reason in the tooltips is matched by its message key, as this test loads no language text.
// It runs the same shortcut twice with opposite outcomes: first with the rich text switch enabled,
// then with it disabled.
TEST_F(EditorTest, InPlainTextTheToolbarSaysWhyAndAFormattingKeySwitchesRichTextOn)
{
    TChatForm* chat = Open();
    TEditorToolbar* t = chat->Toolbar;
    const QString why = QStringLiteral("editortoolbar_Plain_text__switch_rich_text_on_to_format");
    ASSERT_FALSE(t->RichMode());
    // The list type is spelled out because buttons and combo boxes have different pointer types,
    // from which a bare braced list could not deduce a common one.
    for (QWidget* part : std::initializer_list<QWidget*>{t->BoldButton, t->ItalicButton, t->UnderlineButton,
                                                         t->FontNameBox, t->FontSizeBox, t->FontColorBox}) {
        SCOPED_TRACE(part->objectName().toStdString());
        EXPECT_FALSE(part->isEnabled());
        EXPECT_TRUE(part->toolTip().contains(why)) << part->toolTip().toStdString();
    }
    EXPECT_FALSE(t->RichButton->toolTip().isEmpty());
    EXPECT_FALSE(t->FontNameBox->currentText().isEmpty()) << "the font box shows the font of the text";
    EXPECT_FALSE(t->FontSizeBox->currentText().isEmpty());

    // Ctrl+B in plain text: rich text comes on and the text is bold.
    Key(chat, Qt::Key_B, Qt::ControlModifier);
    // One key press has to do two things, switch the mode and set bold at the caret. The bold
    // button being down shows that the press was not used up by the switch.
    EXPECT_TRUE(t->RichMode());
    EXPECT_TRUE(t->BoldButton->Down());
    EXPECT_TRUE(t->BoldButton->isEnabled());
    EXPECT_FALSE(t->BoldButton->toolTip().contains(why));
    EXPECT_FALSE(t->FontNameBox->currentText().isEmpty());
    Type(chat, QStringLiteral("loud"));
    Key(chat, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(Outgoing().contains(QStringLiteral("font-weight: bold;"))) << Outgoing().toStdString();

    // Where rich text may not be used (an OpenPGP mode) the switch says so
    // and the keys leave the text plain.
    t->SetRichMode(false);
    // Taken before the button is disabled, so that the comparison below shows the hint following
    // the enabled state without a further call to the toolbar.
    const QString plainHint = t->RichButton->toolTip();
    t->RichButton->setEnabled(false);
    EXPECT_NE(t->RichButton->toolTip(), plainHint);
    EXPECT_FALSE(t->RichButton->toolTip().isEmpty());
    Key(chat, Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(t->RichMode());
    EXPECT_FALSE(t->BoldButton->Down());
}

// A rich message carries its text twice: as a plain body for clients that read no XHTML, and as an
// html element with the formatting. Both are checked in the one stanza.
TEST_F(EditorTest, RichModeFormatsTheEditorAndSendsXhtmlBesideThePlainBody)
{
    TChatForm* chat = Open();
    EXPECT_FALSE(chat->FontNameBox->isEnabled()) << "plain mode: the formatting parts are off";
    EXPECT_FALSE(chat->BoldButton->isEnabled());
    Press(chat->RichButton);
    ASSERT_TRUE(chat->RichButton->Down());
    EXPECT_TRUE(chat->FontNameBox->isEnabled());
    EXPECT_TRUE(chat->BoldButton->isEnabled());

    // Without a selection Ctrl+B toggles the format of what is typed next. The first press covers
    // "bold", the second ends it, and " & plain" goes in unformatted.
    Key(chat, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(chat->BoldButton->Down());
    Type(chat, QStringLiteral("bold"));
    Key(chat, Qt::Key_B, Qt::ControlModifier);
    EXPECT_FALSE(chat->BoldButton->Down());
    Type(chat, QStringLiteral(" & plain"));
    Key(chat, Qt::Key_Return);
    QApplication::processEvents();

    const QString sent = Outgoing();
    // Matched as one unbroken run, so the order and nesting count as well: html, then body, each
    // with its own namespace, then the paragraph and its first span.
    EXPECT_TRUE(sent.contains(QStringLiteral("<html xmlns=\"http://jabber.org/protocol/xhtml-im\"><body "
                                             "xmlns=\"http://www.w3.org/1999/xhtml\"><p><span style=\"")))
        << sent.toStdString();
    // The closing tag directly after the word shows that the span ends where the second Ctrl+B was
    // pressed.
    EXPECT_TRUE(sent.contains(QStringLiteral("font-weight: bold;color: #000000;\">bold</span>"))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(QStringLiteral("font-size: 10pt;"))) << "sizes carry their unit";
    // The ampersand is escaped once, and the plain body holds no trace of the formatting.
    EXPECT_TRUE(sent.contains(QStringLiteral("<body>bold &amp; plain</body>")));
    // The own message shows as it was formatted.
    const QString shown = chat->ChatView->Document().Dump();
    EXPECT_TRUE(shown.contains(QStringLiteral("{b} \"bold\""))) << shown.toStdString();
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());
}

// The text passes through plain, italic and plain again twice over, so that leftovers of an
// earlier format would show in the dump or in the stanza.
TEST_F(EditorTest, SwitchingRichModeOffMakesTheTextPlainAndSendsNoXhtml)
{
    TChatForm* chat = Open();
    Press(chat->RichButton);
    Key(chat, Qt::Key_I, Qt::ControlModifier);
    Type(chat, QStringLiteral("slanted"));
    ASSERT_TRUE(chat->MessageEditor->Items().Dump().contains(QStringLiteral("{i}")));
    Press(chat->RichButton);
    EXPECT_FALSE(chat->RichButton->Down());
    // The whole dump is compared: one paragraph with one item in the normal style. A remaining
    // italic run would add to it or change the style name.
    EXPECT_EQ(chat->MessageEditor->Items().Dump(), QStringLiteral("P0 text normal \"slanted\"\n"));
    // Ctrl+I in plain mode switches rich text on again, and what follows is
    // italic; switched off, all is plain once more.
    Key(chat, Qt::Key_I, Qt::ControlModifier);
    EXPECT_TRUE(chat->RichButton->Down());
    EXPECT_TRUE(chat->ItalicButton->Down());
    Type(chat, QStringLiteral("!"));
    EXPECT_TRUE(chat->MessageEditor->Items().Dump().contains(QStringLiteral("{i}")))
        << chat->MessageEditor->Items().Dump().toStdString();
    Press(chat->RichButton);
    // The "!" was typed in italics after "slanted" had been made plain. Once the mode is off both
    // have the same style and stand as a single item.
    EXPECT_EQ(chat->MessageEditor->Items().Dump(), QStringLiteral("P0 text normal \"slanted!\"\n"));
    chat->SendBtnClick();
    const QString sent = Outgoing();
    EXPECT_TRUE(sent.contains(QStringLiteral("<body>slanted!</body>"))) << sent.toStdString();
    EXPECT_FALSE(sent.contains(QStringLiteral("<html")));
}

TEST_F(EditorTest, ToolbarAndEditorFollowEachOther)
{
    TChatForm* chat = Open();
    Press(chat->RichButton);
    // Colour and size from the boxes.
    chat->FontColorBox->setCurrentIndex(chat->FontColorBox->findText(QStringLiteral("Red")));
    // Choosing an entry by code does not emit Qt's activated signal, so the change handler is
    // called directly, here and for the size.
    chat->Toolbar->FontColorBoxChange();
    chat->FontSizeBox->setCurrentIndex(chat->FontSizeBox->findText(QStringLiteral("14")));
    chat->Toolbar->FontSizeBoxChange();
    Type(chat, QStringLiteral("hot"));
    // Colour and size end up together in one style: the size change starts from the style that is
    // already red and keeps its colour.
    EXPECT_EQ(chat->MessageEditor->Items().Dump(), QStringLiteral("P0 text {#ff0000 14pt} \"hot\"\n"));
    // A size that is no number gives 10.
    chat->FontSizeBox->setEditText(QStringLiteral("abc"));
    // Both conversions start from style 0. With "abc" read as 10 and the bold button up, neither
    // changes anything, so both must give the same style number.
    EXPECT_EQ(chat->Toolbar->MessageEditorStyleConversion(0, ConvFontSize),
              chat->Toolbar->MessageEditorStyleConversion(0, ConvBold))
        << "size 10 is style 0's own size";

    // A colour the box does not list is added when the caret reaches it.
    RVTextStyle odd = chat->MessageEditor->Style().TextStyle(0);
    // The colour number holds blue, green and red from the high byte down: 0x56 is red, 0x34 green
    // and 0x12 blue. The box writes red first, which turns 0x123456 into "#563412".
    odd.Color = 0x123456;
    odd.Style = RVUnderline;
    const int oddNo = chat->MessageEditor->Style().AddTextStyle(odd);
    chat->MessageEditor->ApplyTextStyle(oddNo);
    chat->Toolbar->MessageEditorCurTextStyleChanged();
    EXPECT_EQ(chat->FontColorBox->currentText(), QStringLiteral("#563412"));
    EXPECT_TRUE(chat->UnderlineButton->Down());
    EXPECT_FALSE(chat->BoldButton->Down());
    // The guard must be down again once the boxes have been set from the caret's style.
    EXPECT_FALSE(chat->Toolbar->StyleGuard);
}

// The remembered font is one option text that the toolbar writes when a format changes and a new
// window reads back. Here it starts with the size, has a "u" for underline and ends with the font
// name.
TEST_F(EditorTest, RememberedFontCarriesOverToTheNextWindow)
{
    SetOption("messages/fontinfo", QStringLiteral("1"));
    TChatForm* chat = Open();
    Press(chat->RichButton);
    Key(chat, Qt::Key_U, Qt::ControlModifier);
    // The editor starts from the message font of the options.
    const QString info = QStringLiteral("10,0,u,") + QLatin1String(DefaultFontName);
    EXPECT_EQ(chat->Toolbar->FontInfoText, info);
    // The option is already written after the key press, before the window closes or anything is
    // sent.
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("messages/fontinfo/chat", 0, QString()), info);
    // With the first window gone, the second one can have the underline from nothing but the
    // stored option.
    delete chat;
    AddContact(QStringLiteral("nurse@example.org"), QStringLiteral("Nurse"));
    TChatForm* other = OpenChat(QStringLiteral("nurse@example.org"), nullptr);
    // Rich mode is kept with the chat windows' place.
    EXPECT_TRUE(other->RichButton->Down());
    // Typed straight into the editor with no format key before it, so the {u} in the dump comes
    // from the remembered font.
    QTest::keyClicks(other->MessageEditor, QStringLiteral("u"));
    EXPECT_EQ(other->MessageEditor->Items().Dump(), QStringLiteral("P0 text {u} \"u\"\n"));
}

// EditorMenuPopup() is what brings the items' enabled state up to date, so it runs before each
// check of isEnabled(). The steps build on one another: cut fills the clipboard for paste, and
// paste gives undo and redo their step.
TEST_F(EditorTest, EditMenuActsOnTheEditor)
{
    TChatForm* chat = Open();
    TEditorToolbar* t = chat->Toolbar;
    ASSERT_TRUE(t->UndoItem);
    EXPECT_EQ(chat->EditButton->DropDownMenu(), chat->EditorMenu) << "the Edit button opens it";
    EXPECT_EQ(chat->EditorMenu->actions().count(t->SelectAllItem), 1);
    Type(chat, QStringLiteral("wherefore"));
    t->EditorMenuPopup();
    EXPECT_FALSE(t->CutItem->isEnabled()) << "nothing selected";
    EXPECT_TRUE(t->UndoItem->isEnabled());
    t->SelectAllItem->trigger();
    t->EditorMenuPopup();
    EXPECT_TRUE(t->CutItem->isEnabled());
    EXPECT_TRUE(t->CopyItem->isEnabled());
    t->CutItem->trigger();
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("wherefore"));
    t->EditorMenuPopup();
    EXPECT_TRUE(t->PasteItem->isEnabled());
    t->PasteItem->trigger();
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("wherefore"));
    // One undo takes back the whole paste and leaves the editor as the cut left it, empty. It does
    // not reach back to the typed text.
    t->UndoItem->trigger();
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());
    t->EditorMenuPopup();
    EXPECT_TRUE(t->RedoItem->isEnabled());
    t->RedoItem->trigger();
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("wherefore"));
    t->SelectAllItem->trigger();
    t->EditorMenuPopup();
    t->DeleteItem->trigger();
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());
}

// Ctrl with a digit inserts the option quicksay/qs plus that digit, and Alt with a digit writes
// it. The text inserted from qs1 is later selected and stored as qs3.
TEST_F(EditorTest, QuickTextsAreInsertedAndStoredWithTheDigitKeys)
{
    SetOption("quicksay/qs1", QStringLiteral("Good night!"));
    TChatForm* chat = Open();
    Key(chat, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("Good night!"));
    Key(chat, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("Good night!")) << "an empty quick text: nothing";
    // Alt+digit stores the selection; without one the key reaches the editor.
    EXPECT_FALSE(chat->Toolbar->MessageEditorKeyDown(Qt::Key_3, Qt::AltModifier));
    EXPECT_TRUE(ZIRKOptions->Options->ReadValue("quicksay/qs3", 0, QString()).isEmpty());
    chat->Toolbar->SelectAllItem->trigger();
    Key(chat, Qt::Key_3, Qt::AltModifier);
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("quicksay/qs3", 0, QString()), QStringLiteral("Good night!"));
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("Good night!")) << "the key was swallowed";
}

TEST(SmileyPicker, GridLayout)
{
    // Ten pictures in three columns fill three rows and put the tenth alone in a fourth. No
    // pictures give no columns and no rows.
    const struct
    {
        const char* Name;
        int Pictures;
        int Height;  // of each picture
        int Columns, Rows;
    } cases[] = {
        {"ten pictures: three columns, four rows", 10, 16, 3, 4},
        {"one picture", 1, 16, 1, 1},
        {"nothing", 0, 16, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TSmileyList names;
        for (int i = 0; i < c.Pictures; ++i)
            names.push_back({QStringLiteral(":%1").arg(i), Picture(16, c.Height, Qt::red)});
        TSmilesForm form(&names);
        EXPECT_EQ(form.Columns(), c.Columns);
        std::set<int> rows;
        // The cells report no row number, so rows are counted by their distinct top edges. Cells
        // of one row share an edge and collapse in the set.
        for (const auto& cell : form.Cells())
            rows.insert(cell.Rect.top());
        EXPECT_EQ(int(rows.size()), c.Rows);
        if (c.Pictures == 0) {
            EXPECT_EQ(form.size(), QSize(10, 10)) << "the minimal pop-up";
        }
    }
    // Ten cells: the last row holds one.
    TSmileyList ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back({QStringLiteral(":%1").arg(i), Picture(16, 16, Qt::red)});
    TSmilesForm form(&ten);
    // A 16 pixel picture sits in a 22 pixel cell, and cells repeat every 23 pixels. Index 9 in
    // three columns is row 3, column 0, hence left 0 and top 69.
    EXPECT_EQ(form.Cells()[9].Rect, QRect(0, 3 * 23, 22, 22));
    EXPECT_EQ(form.RowWidth(), 3 * 23);
    // A border of 5 pixels surrounds the cells: 69 + 10 = 79 wide. In height the gap after the
    // last row is dropped, so 92 - 1 + 10 = 101.
    EXPECT_EQ(form.size(), QSize(3 * 23 + 5 + 5, 4 * 23 - 1 + 5 + 5));
    // Taller than 300 pixels: a scrolling pop-up 305 high.
    TSmileyList tall;
    for (int i = 0; i < 16; ++i)
        tall.push_back({QStringLiteral(":%1").arg(i), Picture(16, 100, Qt::red)});
    TSmilesForm tallForm(&tall);
    EXPECT_EQ(tallForm.height(), 305);
    // Outside every cell nothing is inserted and the pop-up stays.
    RichEdit editor;
    form.TargetEditor = &editor;
    form.show();
    // The pop-up is 79 by 101 pixels, so this point lies far outside the cells.
    form.SmilesPaintBoxMouseDown(QPoint(500, 500));
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(editor.PlainText().isEmpty());
}

TEST_F(EditorTest, SpellCheckBeforeSendingCanChangeOrStopTheMessage)
{
    SetOption("messages/aspell", QStringLiteral("1"));
    TChatForm* chat = Open();
    chat->ApplyFont();
    // isVisibleTo() asks whether the box would show along with its window, which does not depend
    // on the window being on screen.
    EXPECT_TRUE(chat->DictBox->isVisibleTo(chat));
    ASSERT_GE(chat->DictBox->findText(QStringLiteral("en")), 0) << "aspell-en is installed";
    EXPECT_EQ(chat->DictBox->currentText(), QStringLiteral("en"));
    QStringList asked;
    TSpellAnswer answer = TSpellAnswer::Cancel;
    // Takes the place of the spelling dialog. The answer is captured by reference, so assigning to
    // it later changes what the next check is told.
    chat->Toolbar->Speller->Ask = [&](const QString& word, const QStringList& suggestions, QString& replacement) {
        asked << word;
        // value(0) gives an empty string when there are no suggestions, where indexing would fail.
        replacement = suggestions.value(0);
        return answer;
    };
    Type(chat, QStringLiteral("I recieve"));
    Key(chat, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(asked, QStringList{QStringLiteral("recieve")});
    EXPECT_TRUE(chat->Toolbar->SpellCancelled);
    EXPECT_EQ(chat->MessageEditor->PlainText(), QStringLiteral("I recieve")) << "cancelled: kept, not sent";
    EXPECT_FALSE(Outgoing().contains(QStringLiteral("recieve")));

    answer = TSpellAnswer::Change;
    // The cancelled text is still in the editor, so Return checks the same words again. This time
    // the first suggestion replaces the word before the message goes out.
    Key(chat, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(Outgoing().contains(QStringLiteral("<body>I receive</body>"))) << Outgoing().toStdString();
    EXPECT_TRUE(chat->MessageEditor->PlainText().isEmpty());

    // The contact's own dictionary is remembered when it is not the default.
    const int other = chat->DictBox->findText(QStringLiteral("en_GB"));
    // findText() gives -1 for an entry that is not there, and selecting -1 would leave the box
    // without a dictionary.
    ASSERT_GE(other, 0);
    chat->DictBox->setCurrentIndex(other);
    // The list still holds the words of the earlier checks and has to be emptied before it can
    // show that nothing was asked.
    asked.clear();
    Type(chat, QStringLiteral("colour"));
    chat->SendBtnClick();
    EXPECT_TRUE(asked.isEmpty()) << "British spelling in the British dictionary";
    EXPECT_TRUE(Account.ContactDictionaries().contains(QStringLiteral("juliet@example.org=en_GB")));
}

// The callback would cancel the message if it were called, so an unwanted check would show twice:
// in the count and in the message not going out.
TEST_F(EditorTest, WithoutTheSpellOptionOrTheLibraryNothingIsChecked)
{
    TChatForm* chat = Open();
    chat->ApplyFont();
    EXPECT_FALSE(chat->DictBox->isVisibleTo(chat));
    int asks = 0;
    chat->Toolbar->Speller->Ask = [&](const QString&, const QStringList&, QString&) {
        ++asks;
        return TSpellAnswer::Cancel;
    };
    Type(chat, QStringLiteral("recieve"));
    chat->SendBtnClick();
    EXPECT_EQ(asks, 0);
    EXPECT_TRUE(Outgoing().contains(QStringLiteral("<body>recieve</body>")));

    SetOption("messages/aspell", QStringLiteral("1"));
    // A name that cannot be loaded stands for a system without the spelling library. The option is
    // on, yet the message goes out as typed and the count stays at 0.
    chat->Toolbar->Speller->SetASpellDLL("libzirk-no-such-aspell.so.15");
    Type(chat, QStringLiteral("agian"));
    chat->SendBtnClick();
    EXPECT_EQ(asks, 0);
    EXPECT_TRUE(Outgoing().contains(QStringLiteral("<body>agian</body>")));
}

// With this option on, the rich mode belongs to the contact: it returns for the same contact and
// does not pass to another, unlike in the remembered font test, where the next contact's window
// has it too.
TEST_F(EditorTest, RichModeIsKeptPerContact)
{
    SetOption("lookfeel/peruserwin", QStringLiteral("1"));
    TChatForm* chat = Open();
    Press(chat->RichButton);
    ASSERT_TRUE(chat->RichButton->Down());
    chat->close();
    QApplication::processEvents();
    // Objects marked by deleteLater() may outlive a plain processEvents(), so their deletion is
    // delivered explicitly. Otherwise the old window could still be found and opening again would
    // prove nothing.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(ChatWindowOf(QStringLiteral("juliet@example.org")), nullptr);
    TChatForm* again = Open();
    EXPECT_TRUE(again->RichButton->Down());
    EXPECT_TRUE(again->BoldButton->isEnabled());
    AddContact(QStringLiteral("nurse@example.org"), QStringLiteral("Nurse"));
    TChatForm* other = OpenChat(QStringLiteral("nurse@example.org"), nullptr);
    EXPECT_FALSE(other->RichButton->Down());
}
