/*
 * Edits one numbered note whose text and hash are kept by the server, while its name sits in the
 * account's notes list. OpenNote sends the request and HandleNoteResult fills and shows the
 * window. The note is plain (no hash), locked (hash set, cipher text in the editor) or decrypted
 * (no hash, KeepsEncryption true with the password held). UpdateLock derives buttons and editor
 * from that state, so it must run after a change to it. Encrypting and decrypting change the
 * window alone; saving is what sends the note.
 */
#include "services/stickyform.h"

#include "account/account.h"
#include "conversations/msgrender.h"
#include "conversations/printform.h"
#include "conversations/richxhtml.h"
#include "core/language.h"
#include "core/stickynote.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

// Verify is true when a note is being encrypted and false when one is being decrypted. Callers
// test the function before calling it, so an empty one counts as a cancelled prompt.
std::function<bool(const QString&, const QString&, QString&, bool)> StickyAskPassword =
    [](const QString& caption, const QString& prompt, QString& value, bool verify) {
        return QueryText(caption, prompt, value, true, verify);
    };

namespace {

constexpr int NoteIcon = 111;
const QColor NoteColour(0xff, 0xff, 0xe1);  // info background

}  // namespace

QString NoteName(const QStringList& notes, int number)
{
    // The equals sign belongs to the prefix, so note 1 does not match "12=Shop". What follows the
    // prefix is taken whole: "2=a=b" gives "a=b". The first match wins, and an entry "2=" gives
    // the same empty result as no entry.
    const QString prefix = QString::number(number) + u'=';
    for (const QString& entry : notes) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return QString();
}

int FreeNoteNumber(const QStringList& notes)
{
    // An entry can block one number at most, so the loop ends after trying no more numbers than
    // there are entries, plus one. With "0=a" and "2=b" the answer is 1.
    for (int n = 0;; ++n) {
        const QString prefix = QString::number(n) + u'=';
        bool used = false;
        for (const QString& entry : notes)
            used = used || entry.startsWith(prefix);
        if (!used)
            return n;
    }
}

TStickyForm* FindStickyForm(int number)
{
    // Hidden windows are in this list too, so a note still waiting for its answer is found as
    // well.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* form = qobject_cast<TStickyForm*>(w); form && form->Number() == number)
            return form;
    }
    return nullptr;
}

TStickyForm::TStickyForm(IZISession* session, QWidget* parent)
    : TXForm(parent), m_session(session ? session : Account().Session())
{
    setObjectName(QStringLiteral("StickyForm"));
    SetEscapeCloses(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window);
    setMinimumSize(250, 160);
    resize(300, 220);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    Memo = new RichEdit(nullptr, this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->SetBackgroundColor(NoteColour);
    Memo->setContextMenuPolicy(Qt::CustomContextMenu);
    Memo->installEventFilter(this);
    Memo->OnJump = [this](RichViewBase*, const QByteArray& target) {
        if (zirk::platform::RVLinkOpenable(target))
            OpenViewLink(target, this);
    };
    layout->addWidget(Memo, 1);
    // m_settingText separates typing from text put in by SetText; without it, loading a note would
    // mark it as modified.
    connect(Memo, &QTextEdit::textChanged, this, [this] {
        if (!m_settingText) {
            m_modified = true;
            MemoChange();
        }
    });

    ControlPanel = new QWidget(this);
    ControlPanel->setObjectName(QStringLiteral("ControlPanel"));
    auto* panel = new QHBoxLayout(ControlPanel);
    panel->setContentsMargins(2, 2, 2, 2);
    // Each row holds the address of the member that receives the button, so a new button needs one
    // row here and a member in the class.
    const struct
    {
        TTeSpeedButtonX** button;
        const char* name;
        const char* hint;
        int image;
        void (TStickyForm::*click)();
    } buttons[] = {
        {&RenameButton, "RenameButton", "Rename", 139, &TStickyForm::RenameButtonClick},
        {&EncryptButton, "EncryptButton", "Encrypt", 71, &TStickyForm::EncryptButtonClick},
        {&DecryptButton, "DecryptButton", "Decrypt", 72, &TStickyForm::DecryptButtonClick},
        {&SaveButton, "SaveButton", "Save", 10, &TStickyForm::SaveButtonClick},
        {&PrintButton, "PrintButton", "Print", 105, &TStickyForm::PrintButtonClick},
        {&RemoveButton, "RemoveButton", "Delete", 11, &TStickyForm::RemoveButtonClick},
    };
    for (const auto& b : buttons) {
        TTeSpeedButtonX* button = MakeButton(ControlPanel, b.name, QString(), b.image);
        button->setToolTip(QLatin1String(b.hint));
        button->setFixedSize(24, 24);
        // Copied out of the table, which is gone by the time a button is clicked.
        const auto click = b.click;
        button->OnClick = [this, click] { (this->*click)(); };
        panel->addWidget(button);
        *b.button = button;
    }
    panel->addStretch(1);
    layout->addWidget(ControlPanel);

    EditorMenu = new QMenu(this);
    EditorMenu->setObjectName(QStringLiteral("EditorMenu"));
    UndoItem = MakeItem(EditorMenu, "UndoItem", QStringLiteral("Undo"));
    RedoItem = MakeItem(EditorMenu, "RedoItem", QStringLiteral("Redo"));
    EditorMenu->addSeparator();
    CutItem = MakeItem(EditorMenu, "CutItem", QStringLiteral("Cut"));
    CopyItem = MakeItem(EditorMenu, "CopyItem", QStringLiteral("Copy"));
    PasteItem = MakeItem(EditorMenu, "PasteItem", QStringLiteral("Paste"));
    DeleteItem = MakeItem(EditorMenu, "DeleteItem", QStringLiteral("Delete"));
    EditorMenu->addSeparator();
    SelectAllItem = MakeItem(EditorMenu, "SelectAllItem", QStringLiteral("Select All"));
    connect(UndoItem, &QAction::triggered, Memo, &QTextEdit::undo);
    connect(RedoItem, &QAction::triggered, Memo, &QTextEdit::redo);
    connect(CutItem, &QAction::triggered, Memo, &QTextEdit::cut);
    connect(CopyItem, &QAction::triggered, Memo, &QTextEdit::copy);
    connect(PasteItem, &QAction::triggered, Memo, &QTextEdit::paste);
    // textCursor() returns a copy, but removing through it edits the document itself. Unlike Cut,
    // this leaves the clipboard alone.
    connect(DeleteItem, &QAction::triggered, this, [this] { Memo->textCursor().removeSelectedText(); });
    connect(SelectAllItem, &QAction::triggered, Memo, &QTextEdit::selectAll);
    connect(Memo, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        EditorMenuPopup();
        EditorMenu->popup(Memo->viewport()->mapToGlobal(pos));
    });
    DoCreate();
    SetIconIndex(NoteIcon);
    UpdateLock();
}

TStickyForm::~TStickyForm()
{
    // The characters are overwritten before the string is released. m_callback is -1 before a
    // request and again once the answer has come, so a callback is removed here only while it is
    // still pending.
    m_password.fill(u'\0');
    if (m_session && m_callback >= 0)
        m_session->RemoveCallback(m_callback);
}

QString TStickyForm::Text() const
{
    return GetRichViewText(Memo->Items());
}

// Replaces the editor's content without touching m_modified or the buttons, because textChanged is
// ignored meanwhile. Callers set the flag to suit their case and call UpdateLock themselves if the
// window stays open.
void TStickyForm::SetText(const QString& text)
{
    m_settingText = true;
    Memo->Clear();
    zirk::platform::RVDocument doc(&Memo->Style());
    AddTextWithLinks(doc, text, 0, -1);
    Memo->AddItems(doc);
    m_settingText = false;
}

void TStickyForm::OpenNote(int number)
{
    m_number = number;
    const QString name = NoteName(Account().NotesList(), number);
    SetCaption(!name.isEmpty() ? name : WideFormatLines(Msg("sticky_Note__s"), {QString::number(number)}));
    if (!m_session)
        return;
    // The id comes first because the callback's path contains it, and the callback is registered
    // before the request is sent so that the answer finds it in place.
    m_requestId = m_session->NewRequestId();
    QPointer<TStickyForm> self(this);
    m_callback = m_session->AddCallback(
        QStringLiteral("/iq[@id=\"") + m_requestId + QStringLiteral("\"]"), true,
        [self](TXMLTag& tag, int) {
            // The form may have been closed while the request was under way; the guarded pointer
            // is then null.
            if (!self)
                return false;
            self->m_callback = -1;
            return self->HandleNoteResult(tag);
        },
        -1);
    m_session->SendTag(BuildNoteGet(number, m_requestId));
}

// Returns false for an answer with another id. One that has the right id but cannot be read counts
// as handled, yet m_loaded stays false, so closing does not ask and saving sends nothing.
bool TStickyForm::HandleNoteResult(TXMLTag& tag)
{
    if (tag.GetAttribute("id") != m_requestId)
        return false;
    QString hash, text;
    if (!ReadNoteAnswer(tag, m_number, hash, text))
        return true;
    m_hash = hash;
    SetText(text);
    m_loaded = true;
    // Reset before UpdateLock, which enables the Save button from this flag.
    m_modified = false;
    UpdateLock();
    show();
    return true;
}

void TStickyForm::UpdateLock()
{
    const bool hasText = RichViewHasText(Memo->Items());
    // A decrypted note stays encrypted: its Decrypt button removes the
    // encryption instead.
    const bool unlocked = KeepsEncryption();
    // With text in the editor there are three cases. No hash: Encrypt is on, Decrypt off, the memo
    // editable. Hash set: Encrypt is off, Decrypt on, the memo read-only. Decrypted: Encrypt is
    // off, Decrypt on, the memo editable. Without text a note that is not decrypted has both
    // buttons off and can be edited. Decrypt is worked out from the Encrypt button's state, so
    // this line has to stay first.
    EncryptButton->setEnabled(m_hash.isEmpty() && hasText && !unlocked);
    DecryptButton->setEnabled(unlocked || (!EncryptButton->isEnabled() && hasText));
    const QString remove = Msg("sticky_Remove_encryption");
    // The current hint tells whether the swap has been made. Without that test a second pass,
    // which comes with every typed character, would store the removal text as the button's own
    // hint.
    if (unlocked && DecryptButton->toolTip() != remove) {
        m_decryptHint = DecryptButton->toolTip();
        DecryptButton->setToolTip(remove);
    } else if (!unlocked && DecryptButton->toolTip() == remove) {
        DecryptButton->setToolTip(m_decryptHint);
    }
    const bool locked = DecryptButton->isEnabled() && !unlocked;
    Memo->setReadOnly(locked);
    Memo->SetBackgroundColor(locked ? palette().color(QPalette::Button) : NoteColour);
    SaveButton->setEnabled(m_modified);
}

void TStickyForm::MemoChange()
{
    UpdateLock();
}

void TStickyForm::SaveButtonClick()
{
    if (m_loaded && m_session) {
        if (KeepsEncryption() && RichViewHasText(Memo->Items())) {
            // Stored encrypted again with the password it was opened with.
            QString cipher, hash;
            // The new hash and cipher go to the server alone. The editor keeps the plain text and
            // m_hash stays empty, so the user can go on editing.
            EncryptNote(m_password, Text(), cipher, hash);
            m_session->SendTag(BuildNoteSet(m_number, hash, cipher));
        } else {
            // Covers a plain note, with an empty hash, and one just encrypted, whose editor
            // already holds the cipher text matching m_hash. A decrypted note that was emptied
            // also lands here and is stored empty.
            m_session->SendTag(BuildNoteSet(m_number, m_hash, Text()));
        }
    }
    m_modified = false;
    SaveButton->setEnabled(false);
}

void TStickyForm::EncryptButtonClick()
{
    QString password;
    if (StickyAskPassword && StickyAskPassword(windowTitle(), Msg("sticky_Password"), password, true)) {
        QString cipher, hash;
        EncryptNote(password, Text(), cipher, hash);
        // Setting the hash is what makes UpdateLock lock the editor. The password is not kept, so
        // reading the note again means going through Decrypt.
        m_hash = hash;
        SetText(cipher);
        m_modified = true;
    }
    UpdateLock();
}

// Has two jobs, chosen by KeepsEncryption: dropping the encryption of a note already decrypted, or
// asking for the password of a locked one.
void TStickyForm::DecryptButtonClick()
{
    if (KeepsEncryption()) {
        // The user's choice: from now on the note is stored in plain text.
        m_password.fill(u'\0');
        m_password.clear();
        m_keepEncryption = false;
        // The editor already shows plain text, so nothing there changes; the flag enables Save and
        // makes closing ask, as the server still holds the cipher.
        m_modified = true;
        UpdateLock();
        return;
    }
    QString password;
    if (StickyAskPassword && StickyAskPassword(windowTitle(), Msg("sticky_Password"), password, false)) {
        QString plain;
        const TNoteCipherResult result = DecryptNote(password, Text(), m_hash, plain);
        if (result != TNoteCipherResult::Ok) {
            // Editor text and hash are left as they were, so the user can try again.
            ThemedMessageBox(Msg("sticky_Wrong_password"), TMsgDlgType::mtError, mbOK);
        } else {
            // What the server holds is unchanged: it is stored encrypted
            // again with this password.
            m_hash.clear();
            // m_modified is left alone, so opening an encrypted note just to read it does not
            // bring up the store prompt. The hash had to be cleared: if the encryption is removed
            // later, a leftover hash would make UpdateLock treat the plain text as cipher and lock
            // it.
            SetText(plain);
            m_password = password;
            m_keepEncryption = true;
        }
    }
    UpdateLock();
}

void TStickyForm::SavePreferencesOfMain()
{
    Account().SavePreferences();
}

void TStickyForm::RemoveButtonClick()
{
    if (ThemedMessageBox(Msg("sticky_Are_you_sure_"), TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    SetText(QString());
    m_modified = true;
    if (m_session)
        m_session->SendTag(BuildNoteSet(m_number, QString(), QString()));
    {
        QStringList& notes = Account().NotesList();
        const QString prefix = QString::number(m_number) + u'=';
        // The prefix with its equals sign keeps note 1 from taking the entry of note 12 with it.
        notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const QString& e) { return e.startsWith(prefix); }),
                    notes.end());
    }
    SavePreferencesOfMain();
    m_loaded = false;  // no close prompt
    hide();
    // The click comes from a button inside this form, so deletion waits for the event loop.
    deleteLater();
}

void TStickyForm::RenameButtonClick()
{
    QString name = windowTitle();
    if (!QueryText(Msg("sticky_Rename"), Msg("sticky_New_name"), name, false, false))
        return;
    {
        QStringList& notes = Account().NotesList();
        const QString prefix = QString::number(m_number) + u'=';
        for (int i = 0; i < notes.size(); ++i) {
            if (notes[i].startsWith(prefix)) {
                notes.removeAt(i);
                // The renamed entry moves to the end of the list; lookups go by number, so its
                // position does not matter to them.
                notes.append(prefix + name);
                break;
            }
        }
    }
    SetCaption(name);
    SavePreferencesOfMain();
}

void TStickyForm::PrintButtonClick()
{
    // For note 3 named Shop the entry is the translated word followed by "=#3 <Shop>"; without a
    // name the part in angle brackets is left out.
    QString entry = Msg("sticky_Note") + QStringLiteral("=#") + QString::number(m_number);
    const QString name = NoteName(Account().NotesList(), m_number);
    if (!name.isEmpty())
        entry += QStringLiteral(" <") + name + u'>';
    RichView view;
    // Prints what the editor holds at the moment, unsaved changes included; a locked note
    // therefore comes out as cipher text.
    AddTextWithLinks(view.Document(), Text(), 0, -1);
    view.Format();
    auto* print = new TPrintForm();
    print->setAttribute(Qt::WA_DeleteOnClose);
    print->PreviewView(QStringLiteral("ZIRK"), {entry}, view);
    print->ShowModal();
}

void TStickyForm::EditorMenuPopup()
{
    UndoItem->setEnabled(Memo->document()->isUndoAvailable());
    RedoItem->setEnabled(Memo->document()->isRedoAvailable());
    const bool selection = Memo->textCursor().hasSelection();
    // Cut and Delete also need a writable editor, while Copy works on a locked note.
    CutItem->setEnabled(selection && !Memo->isReadOnly());
    CopyItem->setEnabled(selection);
    DeleteItem->setEnabled(selection && !Memo->isReadOnly());
    PasteItem->setEnabled(Memo->canPaste());
    SelectAllItem->setEnabled(true);
}

bool TStickyForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == Memo && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // The modifiers must be exactly Ctrl, so Ctrl+Shift+Return still reaches the editor.
        // Closing this way goes through closeEvent and its prompt.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::ControlModifier) {
            close();
            return true;
        }
    }
    return TXForm::eventFilter(watched, e);
}

void TStickyForm::closeEvent(QCloseEvent* e)
{
    // A note that has not arrived, or was just removed, has m_loaded false and closes without
    // asking. No drops the changes; an answer other than Yes or No keeps the window open.
    if (m_loaded && m_modified) {
        const int answer = ThemedMessageBox(WideFormatLines(Msg("sticky_Store_changes_to_Note___d_"), {m_number}),
                                            TMsgDlgType::mtConfirmation, mbYes | mbNo | mbCancel);
        if (answer == mrYes) {
            SaveButtonClick();
        } else if (answer != mrNo) {
            e->ignore();
            return;
        }
    }
    TXForm::closeEvent(e);
}
