/*
 * Walks the words of a rich-text editor, looks each one up with Aspell and applies the user's
 * answers to the text. CheckEditor binds the library, opens a speller for the chosen dictionary
 * and moves one position through the document, cutting words at delimiters and stripping them
 * before the lookup. A word that fails goes to the Ask callback or to TfrmRVSpell; one form serves
 * a whole run, so Prepare has to come before each of its Ask calls. Replacements change the
 * document under the walk, which then sets its position again.
 */
#include "gui/rvaspell.h"

#include "gui/guiutils.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"
#include "platform/aspell.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

using namespace zirk::platform;

namespace {

// Characters that end a word in the editor.
bool IsWordDelimiter(QChar c)
{
    // The apostrophe and the hyphen are not listed, so "don't" and "well-known" each stay one
    // word.
    static const QString delimiters = QStringLiteral(" .;,:(){}\"/\\<>!?[]\u2013\u2014\u00ab\u00bb\u201c\u201d");
    // The object replacement character is what the document holds in place of a picture or
    // control; as a delimiter it never falls inside a range that gets replaced.
    return c.isSpace() || c.unicode() < 32 || c == QChar::ObjectReplacementCharacter || c == QChar::ParagraphSeparator
           || c == QChar::LineSeparator || delimiters.contains(c);
}

// Replaces [start, end) of the document keeping the format of its first
// character.
void ReplaceRange(QTextDocument& doc, int start, int end, const QString& text)
{
    // charFormat gives the format of the character before the cursor, so the probe stands at start
    // + 1 to read the first character of the range. The range must not be empty.
    QTextCursor probe(&doc);
    probe.setPosition(start + 1);
    const QTextCharFormat format = probe.charFormat();
    QTextCursor c(&doc);
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    // Inserting over a selection removes it first, so this one call deletes the old word and
    // writes the new one.
    c.insertText(text, format);
}

TTeSpeedButtonX* DialogButton(QWidget* parent, const char* name, const QString& caption, int result)
{
    auto* b = new TTeSpeedButtonX(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->SetCaption(caption);
    b->SetFlat(false);
    b->SetModalResult(result);
    b->setMinimumSize(90, 25);
    return b;
}

}  // namespace

// Moves two bounds inwards, so only the ends are trimmed: "-don't2" gives "don't". For a word made
// of such characters alone, as "42", the bounds meet and the result is empty, which CheckEditor
// skips.
QString StripSpellWord(const QString& word)
{
    static const QString strip = QString::fromLatin1(SpellStripCharacters);
    qsizetype from = 0, to = word.size();
    while (from < to && strip.contains(word[from]))
        ++from;
    while (to > from && strip.contains(word[to - 1]))
        --to;
    return word.mid(from, to - from);
}

// ---- the dialog -------------------------------------------------------------

TfrmRVSpell::TfrmRVSpell(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("frmRVSpell"));
    SetCaption(QStringLiteral("Spelling"));
    lblTxt = new QLabel(QStringLiteral("Not in dictionary:"), this);
    lblTxt->setObjectName(QStringLiteral("lblTxt"));
    txtWrongWord = new TTeTNTEdit(this);
    txtWrongWord->setObjectName(QStringLiteral("txtWrongWord"));
    txtWrongWord->setReadOnly(true);
    txtWrongWord->setBackgroundRole(QPalette::Button);
    lblCmb = new QLabel(QStringLiteral("Change &to:"), this);
    lblCmb->setObjectName(QStringLiteral("lblCmb"));
    cmb = new TTeTNTEdit(this);
    cmb->setObjectName(QStringLiteral("cmb"));
    lblCmb->setBuddy(cmb);
    WordList = new TTeTNTListBox(this);
    WordList->setObjectName(QStringLiteral("WordList"));
    WordList->setMinimumSize(240, 110);
    // As tall as the buttons beside it need, not a list's usual height.
    WordList->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    btnIgnore = DialogButton(this, "btnIgnore", QStringLiteral("&Ignore"), mrNo);
    btnIgnore->SetCancel(true);
    btnIgnoreAll = DialogButton(this, "btnIgnoreAll", QStringLiteral("I&gnore All"), mrNoToAll);
    btnChange = DialogButton(this, "btnChange", QStringLiteral("&Change"), mrYes);
    btnChange->SetDefault(true);
    QFont bold = btnChange->font();
    bold.setBold(true);
    btnChange->setFont(bold);
    btnChangeAll = DialogButton(this, "btnChangeAll", QStringLiteral("C&hange All"), mrYesToAll);
    btnAdd = DialogButton(this, "btnAdd", QStringLiteral("&Add"), mrOk);
    btnCancel = DialogButton(this, "btnCancel", QStringLiteral("Cancel"), mrCancel);

    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(lblTxt);
    words->addWidget(txtWrongWord);
    words->addSpacing(4);
    words->addWidget(lblCmb);
    words->addWidget(cmb);
    words->addSpacing(4);
    words->addWidget(WordList, 1);
    auto* buttons = new QVBoxLayout;
    buttons->setSpacing(5);
    buttons->addWidget(btnIgnore);
    buttons->addWidget(btnIgnoreAll);
    buttons->addSpacing(4);
    buttons->addWidget(btnChange);
    buttons->addWidget(btnChangeAll);
    buttons->addSpacing(4);
    buttons->addWidget(btnAdd);
    buttons->addStretch(1);
    buttons->addSpacing(10);
    buttons->addWidget(btnCancel);
    auto* window = new QHBoxLayout(this);
    window->setContentsMargins(8, 8, 8, 10);
    window->setSpacing(14);
    window->addLayout(words, 1);
    window->addLayout(buttons);
    window->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmb, &QLineEdit::textChanged, this, [this] { cmbChange(); });
    // A click on the row that is already current changes no row, so currentRowChanged alone would
    // not put the suggestion back after the user typed over it.
    connect(WordList, &QListWidget::itemClicked, this, [this] { WordListClick(); });
    connect(WordList, &QListWidget::currentRowChanged, this, [this] { WordListClick(); });
    connect(WordList, &QListWidget::itemDoubleClicked, this, [this] { WordListDblClick(); });
    WordList->installEventFilter(this);
    cmb->installEventFilter(this);
    DoCreate();
    adjustSize();
    CenterOnScreen(this);
}

TfrmRVSpell::~TfrmRVSpell() = default;

// Selecting row 0 fills the field through currentRowChanged. Without suggestions the field stays
// empty and both change buttons are off.
void TfrmRVSpell::Prepare(const QString& word, const QStringList& suggestions)
{
    WordList->clear();
    cmb->clear();
    WordList->addItems(suggestions);
    if (!suggestions.isEmpty())
        WordList->setCurrentRow(0);
    txtWrongWord->setText(word);
    // Clearing a field that is already empty sends no textChanged, so the buttons are set here
    // explicitly.
    cmbChange();
}

void TfrmRVSpell::FormShow()
{
    if (WordList->count() > 0)
        cmb->setText(WordList->item(0)->text());
    cmbChange();
    // With the focus in the list, Return takes the selected suggestion at once (see eventFilter).
    WordList->setFocus();
}

void TfrmRVSpell::cmbChange()
{
    const bool any = !cmb->text().isEmpty();
    btnChange->setEnabled(any);
    btnChangeAll->setEnabled(any);
}

void TfrmRVSpell::WordListClick()
{
    if (QListWidgetItem* item = WordList->currentItem())
        cmb->setText(item->text());
}

void TfrmRVSpell::WordListDblClick()
{
    WordListClick();
    SetModalResult(mrYes);
}

// Return in the list acts as a double click on the current row, and Escape in the field ends the
// whole check instead of ignoring one word. Returning true keeps the key from the widget.
bool TfrmRVSpell::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (watched == WordList && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            WordListDblClick();
            return true;
        }
        if (watched == cmb && key == Qt::Key_Escape) {
            SetModalResult(mrCancel);
            return true;
        }
    }
    return TXForm::eventFilter(watched, e);
}

TSpellAnswer TfrmRVSpell::Ask(QString& replacement)
{
    const int result = ShowModal();
    replacement = cmb->text();
    switch (result) {
    case mrOk:
        return TSpellAnswer::Add;
    case mrNo:
        return TSpellAnswer::Ignore;
    case mrNoToAll:
        return TSpellAnswer::IgnoreAll;
    case mrYes:
        // The change buttons are off while the field is empty, but Return in an empty list still
        // ends with mrYes. Such an answer counts as Ignore, so that the word is not replaced by
        // nothing.
        return replacement.isEmpty() ? TSpellAnswer::Ignore : TSpellAnswer::Change;
    case mrYesToAll:
        return replacement.isEmpty() ? TSpellAnswer::Ignore : TSpellAnswer::ChangeAll;
    default:
        return TSpellAnswer::Cancel;
    }
}

// ---- the checker ------------------------------------------------------------

TRVASpell::TRVASpell(QObject* owner) : QObject(owner) {}

TRVASpell::~TRVASpell() = default;

void TRVASpell::SetASpellDLL(const QByteArray& fileName)
{
    m_dll = fileName;
    m_loaded = false;
    m_aspell = nullptr;
    m_dictionaries.clear();
}

// Only success is remembered: after a failure m_loaded stays false and the next call tries to load
// again.
bool TRVASpell::Bind()
{
    if (m_loaded)
        return true;
    const AspellEntryPoints* aspell = LoadAspell(m_dll.isEmpty() ? QByteArray(AspellDefaultLibrary) : m_dll);
    if (!aspell)
        return false;
    m_aspell = aspell;
    m_dictionaries = AspellDictionaries(*aspell);
    m_loaded = true;
    return true;
}

const QStringList& TRVASpell::GetDictionaries()
{
    Bind();
    return m_dictionaries;
}

// Also corrects DictionaryIndex itself: with three dictionaries an index of 5 becomes 0 and stays
// so. An entry "en_GB large" would give "en_GB".
QString TRVASpell::GetLanguage()
{
    const QStringList& list = GetDictionaries();
    if (list.isEmpty())
        return QString();
    if (DictionaryIndex < 0 || DictionaryIndex >= list.size())
        DictionaryIndex = 0;
    return list[DictionaryIndex].section(u' ', 0, 0);
}

bool TRVASpell::CheckEditor(RichEdit* editor, bool fromStart)
{
    LastError.clear();
    // Without an editor or the library there is nothing to check; that counts as finished, with
    // LastError empty.
    if (!editor || !Bind())
        return true;
    const QString lang = GetLanguage();
    std::unique_ptr<AspellSpeller> speller =
        AspellSpeller::Open(*static_cast<const AspellEntryPoints*>(m_aspell), lang, LastError);
    if (!speller)
        return false;

    // Change All: the words as found and their replacements.
    QStringList changeWords, changeTo;
    std::unique_ptr<TfrmRVSpell> dialog;
    QTextDocument& doc = *editor->document();
    int pos = fromStart ? 0 : editor->textCursor().position();
    bool cancelled = false;
    while (!cancelled) {
        // characterCount includes the closing paragraph separator: "abc" counts 4, so end is 3. It
        // is taken anew on each pass because replacements change the length.
        const int end = doc.characterCount() - 1;
        while (pos < end && IsWordDelimiter(doc.characterAt(pos)))
            ++pos;
        if (pos >= end)
            break;
        const int start = pos;
        while (pos < end && !IsWordDelimiter(doc.characterAt(pos)))
            ++pos;
        QString word;
        for (int i = start; i < pos; ++i)
            word += doc.characterAt(i);

        // Change All compares the word as found, before stripping and without regard to case, so
        // an answer for "teh" also covers a later "Teh".
        qsizetype listed = -1;
        for (qsizetype i = 0; i < changeWords.size() && listed < 0; ++i)
            if (changeWords[i].compare(word, Qt::CaseInsensitive) == 0)
                listed = i;
        if (listed >= 0) {
            ReplaceRange(doc, start, pos, changeTo[listed]);
            // Goes on behind the new text, so a replacement is not checked itself. With start 10,
            // a word of 3 and a replacement of 5 characters, pos moves from 13 to 15.
            pos = start + int(changeTo[listed].size());
            continue;
        }
        const QString stripped = StripSpellWord(word);
        if (stripped.isEmpty() || speller->Check(stripped))
            continue;

        QTextCursor selection(&doc);
        selection.setPosition(start);
        selection.setPosition(pos, QTextCursor::KeepAnchor);
        editor->setTextCursor(selection);
        const QStringList suggestions = speller->Suggest(stripped);
        QString replacement;
        TSpellAnswer answer;
        if (Ask) {
            answer = Ask(word, suggestions, replacement);
        } else {
            // The form is made at the first misspelt word, so a run that finds none makes no form.
            if (!dialog) {
                dialog = std::make_unique<TfrmRVSpell>();
                if (OnSpellForm)
                    OnSpellForm(this, dialog.get());
            }
            dialog->Prepare(word, suggestions);
            answer = dialog->Ask(replacement);
        }
        switch (answer) {
        case TSpellAnswer::Add:
            speller->AddToPersonal(stripped);
            break;
        // Nothing is recorded, so the same word is asked about again where it next occurs.
        case TSpellAnswer::Ignore:
            break;
        case TSpellAnswer::IgnoreAll:
            speller->AddToSession(stripped);
            break;
        case TSpellAnswer::ChangeAll:
            // Both lists grow together, since one index serves for both. The fall through replaces
            // this occurrence; later ones are caught by the search at the top of the loop.
            changeWords << word;
            changeTo << replacement;
            [[fallthrough]];
        case TSpellAnswer::Change:
            speller->StoreReplacement(stripped, replacement);
            ReplaceRange(doc, start, pos, replacement);
            pos = start + int(replacement.size());
            break;
        case TSpellAnswer::Cancel:
            cancelled = true;
            break;
        }
    }
    return !cancelled;
}
