/*
 * Formats the text of a RichEdit from a row of controls and keeps the two in step. A change in a
 * control goes through Convert to MessageEditorStyleConversion, which turns a style number into
 * that of an equal or newly added style in the editor's sheet. The other way round,
 * MessageEditorCurTextStyleChanged loads the controls from the style at the cursor, with
 * StyleGuard set so that this does not count as input. RichButton's state is the rich text switch
 * that conversion and XHTML output both obey. An event filter picks out formatting keys, quick
 * texts and dropped files before the editor gets them.
 */
#include "conversations/editortoolbar.h"

#include "account/account.h"
#include "conversations/richxhtml.h"
#include "conversations/smilesform.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zirkoptions.h"
#include "core/zipresence.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/rvaspell.h"
#include "gui/te_controlsx.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

using namespace zirk::platform;

// Blue is in the high byte and red in the low one: Red is 0x0000FF and Blue 0xFF0000.
const TNamedColour EditorColours[16] = {
    {"Black", 0x000000},  {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080},
    {"Navy", 0x800000},   {"Purple", 0x800080}, {"Teal", 0x808000},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},    {"Lime", 0x00FF00},  {"Yellow", 0x00FFFF},
    {"Blue", 0xFF0000},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00}, {"White", 0xFFFFFF},
};

namespace {

constexpr int RichImage = 101;
constexpr int UnderlineImage = 102;
constexpr int BoldImage = 103;
constexpr int ItalicImage = 104;
constexpr int SmilesImage = 116;

TTeSpeedButtonX* ToolButton(QWidget* parent, const char* name, int image, bool isSwitch)
{
    auto* b = new TTeSpeedButtonX(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->SetFlat(true);
    // ResModule may be null; the button then gets no image list.
    b->SetImages(ResModule ? ResModule->Images : nullptr);
    b->SetImageIndex(image);
    b->SetIsSwitch(isSwitch);
    return b;
}

// The name a colour has in the colour box.
QString ColourName(uint32_t colour)
{
    // The top byte is masked off before comparing. A colour outside the table is named by its HTML
    // notation, and the colour box uses that text for the entry it adds.
    for (const TNamedColour& c : EditorColours)
        if (c.Colour == (colour & 0x00FFFFFFu))
            return QString::fromLatin1(c.Name);
    return ColorToHtml(colour);
}

// The digit keys have consecutive codes, so Key_3 gives 3. Zero means the key is not a quick text
// key, which is why Key_0 is left out.
int DigitOf(int key)
{
    return (key >= Qt::Key_1 && key <= Qt::Key_9) ? key - Qt::Key_0 : 0;
}

}  // namespace

// The toolbar is a child of the panel and is destroyed with it, so the caller need not delete it.
TEditorToolbar* TEditorToolbar::Attach(QWidget* panel, RichEdit* editor, TEditorKind kind)
{
    return new TEditorToolbar(panel, editor, kind);
}

TEditorToolbar::TEditorToolbar(QWidget* panel, RichEdit* editor, TEditorKind kind)
    : QObject(panel), m_editor(editor), m_kind(kind)
{
    setObjectName(QStringLiteral("EditorToolbar"));
    // Comes first because the rest of the constructor uses the controls made here.
    Build(panel);
    // The remembered font.
    FontInfoText = AccountOption("messages/fontinfo", false) ? AccountOptionText(FontInfoKey()) : QString();
    // The dictionaries.
    Speller = new TRVASpell(this);
    Speller->setObjectName(QStringLiteral("Speller"));
    const QStringList& dictionaries = Speller->GetDictionaries();
    DictBox->addItems(dictionaries);
    // When the wanted dictionary is not installed this is -1, and the box stays on its first
    // entry.
    const int wanted = DictBox->findText(AccountOptionText("messages/aspell/dict", QStringLiteral("en")));
    if (wanted >= 0)
        DictBox->setCurrentIndex(wanted);
    DictBox->setVisible(AccountOption("messages/aspell", false));
    // One filter serves three objects: the editor for keys, the editor and its viewport for drags,
    // and RichButton for changes of its enabled state.
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);
    RichButton->installEventFilter(this);
    editor->setAcceptDrops(true);
    editor->viewport()->setAcceptDrops(true);
    connect(editor, &QTextEdit::currentCharFormatChanged, this, [this] { MessageEditorCurTextStyleChanged(); });
    // Starts in plain text. This also greys the formatting controls, sets the hints and loads the
    // boxes from the style at the cursor.
    SetRichMode(false);
}

// Chat, room and message editors each remember a font of their own; a kind not named here shares
// the message key.
QByteArray TEditorToolbar::FontInfoKey() const
{
    switch (m_kind) {
    case TEditorKind::Chat:
        return QByteArrayLiteral("messages/fontinfo/chat");
    case TEditorKind::Room:
        return QByteArrayLiteral("messages/fontinfo/groupchat");
    default:
        return QByteArrayLiteral("messages/fontinfo/message");
    }
}

void TEditorToolbar::Build(QWidget* panel)
{
    FontNameBox = new QComboBox(panel);
    FontNameBox->setObjectName(QStringLiteral("FontNameBox"));
    QStringList families = QFontDatabase::families();
    families.sort(Qt::CaseInsensitive);
    FontNameBox->addItems(families);
    // No font is shown until the style at the cursor has been read; FontNameBoxChange ignores -1.
    FontNameBox->setCurrentIndex(-1);
    FontSizeBox = new QComboBox(panel);
    FontSizeBox->setObjectName(QStringLiteral("FontSizeBox"));
    FontSizeBox->setEditable(true);
    for (const char* size : EditorFontSizes)
        FontSizeBox->addItem(QString::fromLatin1(size));
    FontColorBox = new QComboBox(panel);
    FontColorBox->setObjectName(QStringLiteral("FontColorBox"));
    // The name is what findText looks for later; the number in the item data is what goes into a
    // style.
    for (const TNamedColour& c : EditorColours)
        FontColorBox->addItem(QString::fromLatin1(c.Name), QVariant::fromValue(uint(c.Colour)));
    BoldButton = ToolButton(panel, "BoldButton", BoldImage, true);
    ItalicButton = ToolButton(panel, "ItalicButton", ItalicImage, true);
    UnderlineButton = ToolButton(panel, "UnderlineButton", UnderlineImage, true);
    RichButton = ToolButton(panel, "RichButton", RichImage, true);
    SmilesButton = ToolButton(panel, "SmilesButton", SmilesImage, false);
    DictBox = new QComboBox(panel);
    DictBox->setObjectName(QStringLiteral("DictBox"));
    // The controls are children of the panel in any case, but only a box layout gets them placed
    // here.
    if (auto* layout = qobject_cast<QBoxLayout*>(panel->layout())) {
        for (QWidget* w : std::initializer_list<QWidget*>{FontNameBox, FontSizeBox, FontColorBox, BoldButton,
                                                          ItalicButton, UnderlineButton, RichButton, SmilesButton,
                                                          DictBox})
            layout->addWidget(w);
        layout->addStretch(1);
    }
    BoldButton->OnClick = [this] { BoldButtonClick(); };
    ItalicButton->OnClick = [this] { ItalicButtonClick(); };
    UnderlineButton->OnClick = [this] { UnderlineButtonClick(); };
    RichButton->OnClick = [this] { RichButtonClick(); };
    SmilesButton->OnClick = [this] { SmilesButtonClick(); };
    // activated comes from the user's choice, not from setCurrentIndex, so loading the boxes from
    // code does not convert text.
    connect(FontNameBox, &QComboBox::activated, this, [this] { FontNameBoxChange(); });
    connect(FontSizeBox, &QComboBox::activated, this, [this] { FontSizeBoxChange(); });
    connect(FontColorBox, &QComboBox::activated, this, [this] { FontColorBoxChange(); });
    SmilesButton->setEnabled(Account().HasSmileys());
}

bool TEditorToolbar::RichMode() const
{
    return RichButton->Down();
}

// Sets the switch first, as the click handler reads it. Calling this with the present state is not
// a no-op: on applies the remembered font again, and off strips the formatting again.
void TEditorToolbar::SetRichMode(bool on)
{
    RichButton->SetDown(on);
    RichButtonClick();
}

// The hints are built from the rich mode and from the enabled state of RichButton and
// SmilesButton, so this has to run again after the mode or RichButton's state changes. In plain
// mode the hints of the formatting controls get a second line saying why they are grey.
void TEditorToolbar::ShowHints()
{
    const bool rich = RichMode();
    const QString why = rich ? QString() : u'\n' + Msg("editortoolbar_Plain_text__switch_rich_text_on_to_format");
    FontNameBox->setToolTip(Msg("editortoolbar_Font") + why);
    FontSizeBox->setToolTip(Msg("editortoolbar_Font_size") + why);
    FontColorBox->setToolTip(Msg("editortoolbar_Font_colour") + why);
    BoldButton->setToolTip(Msg("editortoolbar_Bold__Ctrl_B_") + why);
    ItalicButton->setToolTip(Msg("editortoolbar_Italic__Ctrl_I_") + why);
    UnderlineButton->setToolTip(Msg("editortoolbar_Underline__Ctrl_U_") + why);
    if (!RichButton->isEnabled())
        RichButton->setToolTip(Msg("editortoolbar_Rich_text_is_off_while_the_message_is_encrypted_or_signed"));
    else
        RichButton->setToolTip(Msg(rich ? "editortoolbar_Rich_text_is_on__click_to_send_plain_text"
                                        : "editortoolbar_Plain_text__click_to_switch_rich_text_on"));
    SmilesButton->setToolTip(SmilesButton->isEnabled() ? Msg("editortoolbar_Smileys")
                                                       : Msg("editortoolbar_No_smiley_set_is_installed"));
    DictBox->setToolTip(Msg("editortoolbar_Spell_check_dictionary"));
}

void TEditorToolbar::RichButtonClick()
{
    const bool rich = RichMode();
    for (QWidget* w : std::initializer_list<QWidget*>{FontNameBox, FontSizeBox, FontColorBox, BoldButton,
                                                      ItalicButton, UnderlineButton})
        w->setEnabled(rich);
    ShowHints();
    if (rich) {
        // The font goes in first; the controls are then loaded from the style that results.
        ApplyRememberedFont();
        MessageEditorCurTextStyleChanged();
        return;
    }
    // Everything becomes plain text.
    QTextCursor keep = m_editor->textCursor();
    // Everything is selected so that the plain style reaches the whole text. The cursor copied
    // beforehand then restores the position, with its selection dropped.
    m_editor->selectAll();
    m_editor->ApplyTextStyle(RVNormalText);
    keep.clearSelection();
    m_editor->setTextCursor(keep);
    // Applied once more with nothing selected, so that text typed next at the cursor is plain too.
    m_editor->ApplyTextStyle(RVNormalText);
    m_editor->Format();
    // The disabled boxes still show the font the text is written in.
    MessageEditorCurTextStyleChanged();
}

// The code says which property the user changed; a single-property conversion leaves the other
// properties of a style as they were, so mixed text keeps its differences.
void TEditorToolbar::Convert(int code)
{
    m_editor->ConvertTextStyles([this, code](int styleNo) { return MessageEditorStyleConversion(styleNo, code); });
}

void TEditorToolbar::ApplyRememberedFont()
{
    Convert(ConvRemembered);
}

// The conversion reads the button's state and does not toggle it, so the button must already be in
// its new state, as MessageEditorKeyDown takes care of. The italic and underline handlers work the
// same way.
void TEditorToolbar::BoldButtonClick()
{
    if (!StyleGuard)
        Convert(ConvBold);
}

void TEditorToolbar::ItalicButtonClick()
{
    if (!StyleGuard)
        Convert(ConvItalic);
}

void TEditorToolbar::UnderlineButtonClick()
{
    if (!StyleGuard)
        Convert(ConvUnderline);
}

void TEditorToolbar::FontNameBoxChange()
{
    if (StyleGuard || FontNameBox->currentIndex() < 0)
        return;
    Convert(ConvFontName);
    // Gives the focus back so that typing can go on after the choice; a window not yet on screen
    // is left alone.
    if (m_editor->window()->isVisible())
        m_editor->setFocus();
}

void TEditorToolbar::FontSizeBoxChange()
{
    if (StyleGuard || FontSizeBox->currentIndex() < 0)
        return;
    Convert(ConvFontSize);
    if (m_editor->window()->isVisible())
        m_editor->setFocus();
}

void TEditorToolbar::FontColorBoxChange()
{
    if (StyleGuard || FontColorBox->currentIndex() < 0)
        return;
    Convert(ConvFontColor);
    if (m_editor->window()->isVisible())
        m_editor->setFocus();
}

// Loads the controls from the style at the cursor. StyleGuard is up throughout, so that handlers
// set off meanwhile do not convert the text. An early return added here would have to lower it
// again, or the formatting controls would stop working.
void TEditorToolbar::MessageEditorCurTextStyleChanged()
{
    StyleGuard = true;
    const RVTextStyle& style = m_editor->Style().TextStyle(m_editor->CurTextStyleNo());
    int font = FontNameBox->findText(style.FontName, Qt::MatchFixedString);
    // A font that is not installed shows as the one drawn in its place.
    if (font < 0 && !style.FontName.isEmpty())
        font = FontNameBox->findText(QFontInfo(QFont(style.FontName)).family(), Qt::MatchFixedString);
    FontNameBox->setCurrentIndex(font);
    // A size missing from the list, such as one from a remembered font, is shown as text in the
    // editable box.
    const int size = FontSizeBox->findText(QString::number(style.Size));
    if (size >= 0)
        FontSizeBox->setCurrentIndex(size);
    else
        FontSizeBox->setEditText(QString::number(style.Size));
    const QString colour = ColourName(style.Color);
    int at = FontColorBox->findText(colour);
    // An unlisted colour gets an entry of its own so that it can be shown. The entry stays, and
    // findText finds it the next time, so it is not added twice.
    if (at < 0) {
        FontColorBox->addItem(colour, QVariant::fromValue(uint(style.Color & 0x00FFFFFFu)));
        at = FontColorBox->count() - 1;
    }
    FontColorBox->setCurrentIndex(at);
    BoldButton->SetDown(style.Style & RVBold);
    ItalicButton->SetDown(style.Style & RVItalic);
    UnderlineButton->SetDown(style.Style & RVUnderline);
    StyleGuard = false;
}

// Returns the number of a style that equals styleNo except for what code changes. Existing styles
// are not altered, because other text may be using them; the sheet only gains entries.
int TEditorToolbar::MessageEditorStyleConversion(int styleNo, int code)
{
    // In plain mode the number goes back unchanged, so no caller can bring formatting in while the
    // switch is off.
    if (!RichMode())
        return styleNo;
    RVStyle& sheet = m_editor->Style();
    // Works on a copy. Its name and Jump are cleared, and the search below skips Jump styles to
    // match.
    RVTextStyle style = sheet.TextStyle(styleNo);
    style.StyleName.clear();
    style.Jump = false;
    auto setBit = [&style](unsigned bit, bool on) { style.Style = on ? (style.Style | bit) : (style.Style & ~bit); };
    // Reads the size as typed: "14" gives 14, "120" is cut to 72, and "0", "-3" or "abc" gives 10.
    const auto size = [this] {
        bool ok = false;
        const int n = FontSizeBox->currentText().trimmed().toInt(&ok);
        return ok && n > 0 ? qMin(n, 72) : 10;
    };
    switch (code) {
    case ConvBold:
        setBit(RVBold, BoldButton->Down());
        break;
    case ConvItalic:
        setBit(RVItalic, ItalicButton->Down());
        break;
    case ConvUnderline:
        setBit(RVUnderline, UnderlineButton->Down());
        break;
    case ConvFontName:
        if (FontNameBox->currentIndex() >= 0)
            style.FontName = FontNameBox->currentText();
        break;
    case ConvFontSize:
        style.Size = size();
        break;
    case ConvFontColor:
        if (FontColorBox->currentIndex() >= 0)
            style.Color = FontColorBox->currentData().toUInt();
        break;
    case ConvAll:
        setBit(RVBold, BoldButton->Down());
        setBit(RVItalic, ItalicButton->Down());
        setBit(RVUnderline, UnderlineButton->Down());
        // With no entry selected the style keeps its own font name, and likewise its colour below.
        if (FontNameBox->currentIndex() >= 0)
            style.FontName = FontNameBox->currentText();
        style.Size = size();
        if (FontColorBox->currentIndex() >= 0)
            style.Color = FontColorBox->currentData().toUInt();
        break;
    case ConvRemembered:
        TextToFontInfo(FontInfoText, style);
        break;
    default:
        break;
    }
    // Depends on the order of the codes: those from ConvBold to ConvAll count as the user's choice
    // and replace the remembered font. The option only decides whether it is also saved;
    // FontInfoText is updated either way and serves the next switch to rich text.
    if (code >= ConvBold && code <= ConvAll) {
        FontInfoText = FontInfoToText(&style);
        if (AccountOption("messages/fontinfo", false) && AccountOptions())
            AccountOptions()->WriteValue(FontInfoKey(), 0, FontInfoText);
    }
    // Reuses an equal style, or each click would add one. Say the sheet holds styles 0 to 6 and
    // the text uses 3: switching bold on adds 7, and switching it off finds 3 again if no earlier
    // style is equal, so no 8 is added. Names are not compared.
    for (int i = 0; i < sheet.TextStyleCount(); ++i) {
        const RVTextStyle& s = sheet.TextStyle(i);
        if (!s.Jump && s.FontName == style.FontName && s.Size == style.Size && s.Style == style.Style
            && s.Color == style.Color && s.BackColor == style.BackColor)
            return i;
    }
    const int added = sheet.AddTextStyle(style);
    // A negative result means nothing was added; the text then keeps the style it had.
    return added < 0 ? styleNo : added;
}

void TEditorToolbar::SmilesButtonClick()
{
    auto* form = new TSmilesForm();
    // Set before the form is shown, so that it has its editor from the start.
    form->TargetEditor = m_editor;
    SmilesForm = form;
    form->ShowAt(SmilesButton, m_kind != TEditorKind::Message);
}

// Handles the formatting keys first, then the digits 1 to 9: with Ctrl a digit inserts its stored
// quick text, with Alt it stores the selection as that text. On true the event filter withholds
// the key from the editor.
bool TEditorToolbar::MessageEditorKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Lets the digits of the keypad count as well. The modifiers are compared exactly below, so
    // Ctrl+Shift+B is not taken for Ctrl+B.
    modifiers &= ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier) {
        TTeSpeedButtonX* button = key == Qt::Key_B ? BoldButton
                                  : key == Qt::Key_I ? ItalicButton
                                  : key == Qt::Key_U ? UnderlineButton
                                                     : nullptr;
        // A formatting key in plain text switches rich text on first,
        // unless rich text is not allowed here (OpenPGP mode); the style
        // it names is then on, whatever the remembered font says.
        bool switchedOn = false;
        if (button && !RichMode() && RichButton->isEnabled()) {
            SetRichMode(true);
            switchedOn = true;
        }
        // Rich text could not be switched on: the key is used up without effect.
        if (button && !RichMode())
            return true;
        // If the remembered font is bold, Ctrl+B has just loaded BoldButton as down; toggling it
        // now would switch off what was asked for.
        if (button && switchedOn && button->Down())
            return true;
        if (button) {
            button->SetDown(!button->Down());
            if (button == BoldButton)
                BoldButtonClick();
            else if (button == ItalicButton)
                ItalicButtonClick();
            else
                UnderlineButtonClick();
            return true;
        }
    }
    const int digit = DigitOf(key);
    if (digit == 0)
        return false;
    const QByteArray quickKey = "quicksay/qs" + QByteArray::number(digit);
    if (modifiers == Qt::ControlModifier) {
        const QString text = AccountOptionText(quickKey);
        if (!text.isEmpty())
            m_editor->insertPlainText(text);
        // Used up even when no text is stored for the digit.
        return true;
    }
    // Without a selection Alt with a digit is passed on, so a stored text is not overwritten with
    // nothing.
    if (modifiers == Qt::AltModifier && m_editor->textCursor().hasSelection()) {
        // selectedText() marks paragraph ends with U+2029; they are stored as line feeds.
        if (AccountOptions())
            AccountOptions()->WriteValue(
                quickKey, 0, m_editor->textCursor().selectedText().replace(QChar::ParagraphSeparator, u'\n'));
        return true;
    }
    return false;
}

namespace {

// Links that are not local files are left out, so dragging only a web link gives an empty list and
// the editor handles it as usual.
QStringList LocalFiles(const QMimeData* data)
{
    QStringList files;
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile())
            files << url.toLocalFile();
    return files;
}

}  // namespace

bool TEditorToolbar::eventFilter(QObject* watched, QEvent* e)
{
    // The windows disable the switch in an OpenPGP mode: its hint says so.
    if (watched == RichButton && e->type() == QEvent::EnabledChange)
        ShowHints();
    if (watched == m_editor && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (MessageEditorKeyDown(key->key(), key->modifiers()))
            return true;
    }
    if (watched == m_editor->viewport() || watched == m_editor) {
        // Both drag events derive from QDropEvent, so the cast holds for either. They must be
        // accepted for a drop to follow.
        if (e->type() == QEvent::DragEnter || e->type() == QEvent::DragMove) {
            auto* drag = static_cast<QDropEvent*>(e);
            if (!LocalFiles(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (e->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(e);
            const QStringList files = LocalFiles(drop->mimeData());
            if (!files.isEmpty()) {
                // The result is not looked at: the drop is used up even if nobody takes the files,
                // so their paths do not land in the text.
                MessageEditorDropFiles(files);
                drop->acceptProposedAction();
                return true;
            }
        }
    }
    return QObject::eventFilter(watched, e);
}

bool TEditorToolbar::MessageEditorDropFiles(const QStringList& files)
{
    const auto& drop = Account().Openers().DropFilesOnContact;
    // Needs a registered opener, a contact JID with a user part (a bare server does not count) and
    // at least one file.
    if (!drop || JidUser(ContactJid).isEmpty() || files.isEmpty())
        return false;
    // Files a.txt and b.txt are passed as a.txt|b.txt. Quotation marks are taken out of the joined
    // text.
    QString joined = files.join(u'|');
    joined.remove(u'"');
    return drop(ContactJid, joined);
}

void TEditorToolbar::FillEditorMenu(QMenu* menu)
{
    auto item = [this, menu](QAction*& action, const char* name, const QString& text, QKeySequence keys) {
        action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(keys);
        // Keeps these shortcuts from acting window-wide, where they could compete with the
        // editor's own handling of the same keys.
        action->setShortcutContext(Qt::WidgetShortcut);
    };
    item(UndoItem, "UndoItem", QStringLiteral("Undo"), QKeySequence::Undo);
    item(RedoItem, "RedoItem", QStringLiteral("Redo"), QKeySequence::Redo);
    menu->addSeparator();
    item(CutItem, "CutItem", QStringLiteral("Cut"), QKeySequence::Cut);
    item(CopyItem, "CopyItem", QStringLiteral("Copy"), QKeySequence::Copy);
    item(PasteItem, "PasteItem", QStringLiteral("Paste"), QKeySequence::Paste);
    item(DeleteItem, "DeleteItem", QStringLiteral("Delete"), QKeySequence());
    menu->addSeparator();
    item(SelectAllItem, "SelectAllItem", QStringLiteral("Select all"), QKeySequence::SelectAll);
    connect(UndoItem, &QAction::triggered, m_editor, &QTextEdit::undo);
    connect(RedoItem, &QAction::triggered, m_editor, &QTextEdit::redo);
    connect(CutItem, &QAction::triggered, m_editor, &QTextEdit::cut);
    connect(CopyItem, &QAction::triggered, m_editor, &QTextEdit::copy);
    connect(PasteItem, &QAction::triggered, m_editor, &QTextEdit::paste);
    connect(DeleteItem, &QAction::triggered, this, [this] { m_editor->textCursor().removeSelectedText(); });
    connect(SelectAllItem, &QAction::triggered, this, [this] {
        m_editor->selectAll();
        m_editor->viewport()->update();
    });
    connect(menu, &QMenu::aboutToShow, this, [this] { EditorMenuPopup(); });
    // Sets the states once now; after this they are refreshed each time the menu is about to open.
    EditorMenuPopup();
}

void TEditorToolbar::EditorMenuPopup()
{
    // UndoItem stands for all the items, since FillEditorMenu creates them together; before that
    // there is nothing to update.
    if (!UndoItem)
        return;
    const bool selection = m_editor->textCursor().hasSelection();
    UndoItem->setEnabled(m_editor->document()->isUndoAvailable());
    RedoItem->setEnabled(m_editor->document()->isRedoAvailable());
    CutItem->setEnabled(selection);
    CopyItem->setEnabled(selection);
    DeleteItem->setEnabled(selection);
    PasteItem->setEnabled(m_editor->canPaste());
    SelectAllItem->setEnabled(true);
}

// Entries have the form JID=dictionary, and the part after the first equals sign is looked up in
// DictBox. Entries without that sign, or with nothing before it, are skipped. The first entry for
// the contact settles it: if its dictionary is not installed, the box stays as it is.
void TEditorToolbar::SelectContactDictionary(const QString& jid)
{
    if (!Account().Present())
        return;
    const QString bare = BareJid(jid).toLower();
    for (const QString& entry : Account().ContactDictionaries()) {
        const qsizetype eq = entry.indexOf(u'=');
        if (eq > 0 && entry.left(eq).compare(bare, Qt::CaseInsensitive) == 0) {
            const int at = DictBox->findText(entry.mid(eq + 1));
            if (at >= 0)
                DictBox->setCurrentIndex(at);
            return;
        }
    }
}

// Returns false only when the spell check was broken off, and SpellCancelled keeps that result.
// With checking switched off or no dictionary installed it returns true at once.
bool TEditorToolbar::CheckBeforeSend(const QString& jid)
{
    SpellCancelled = false;
    if (!AccountOption("messages/aspell", false) || Speller->GetDictionaries().isEmpty())
        return true;
    // 1. The contact's own choice is remembered.
    const QString chosen = DictBox->currentText();
    if (Account().Present() && !chosen.isEmpty()
        && chosen != AccountOptionText("messages/aspell/dict", QStringLiteral("en"))) {
        // A reference, so the changes below go straight into the account's list.
        QStringList& list = Account().ContactDictionaries();
        const QString bare = BareJid(jid).toLower();
        // Runs backwards because removeAt shifts the later entries down. All old entries for the
        // contact go before the new one is added, which leaves it with a single entry.
        for (qsizetype i = list.size() - 1; i >= 0; --i)
            if (list[i].section(u'=', 0, 0).compare(bare, Qt::CaseInsensitive) == 0)
                list.removeAt(i);
        list << bare + u'=' + chosen;
    }
    // 2.
    const int index = Speller->GetDictionaries().indexOf(chosen);
    // A name the speller does not know leaves its current dictionary in use.
    if (index >= 0)
        Speller->DictionaryIndex = index;
    // 3.
    SpellCancelled = !Speller->CheckEditor(m_editor, true);
    return !SpellCancelled;
}

// An empty result means there is no formatted copy to send, either because plain mode is on or
// because the editor holds no text.
QString TEditorToolbar::XhtmlElement() const
{
    if (!RichMode())
        return QString();
    const RVDocument items = m_editor->Items();
    if (!RichViewHasText(items))
        return QString();
    return XhtmlImElement(RichViewToXhtml(items));
}
