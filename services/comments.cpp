/*
 * Edits the comment of one roster contact in a small window and builds the editing menu for text
 * editors. ShowComments sets the JID and the text before showing, because FormShow at once looks
 * the contact up and discards the form when it is missing. The roster item is never stored: each
 * step finds it again by JID, so a contact removed meanwhile leaves no dangling pointer. OK writes
 * the text to the item and sends it; Cancel just closes.
 */
#include "services/comments.h"

#include "account/account.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace {

constexpr int FormIcon = 111;

QAction* AddEditorItem(QMenu* menu, const char* name, const QString& caption)
{
    QAction* a = menu->addAction(caption);
    a->setObjectName(QLatin1String(name));
    return a;
}

}  // namespace

void FillPlainEditorMenu(QMenu* menu, QTextEdit* editor, bool plainCopy)
{
    // The lambdas hold the editor through a QPointer, which turns null when the editor is
    // destroyed, and test it before use.
    QPointer<QTextEdit> e = editor;
    QAction* undo = AddEditorItem(menu, "UndoItem", QStringLiteral("Undo"));
    QAction* redo = AddEditorItem(menu, "RedoItem", QStringLiteral("Redo"));
    menu->addSeparator();
    QAction* cut = AddEditorItem(menu, "CutItem", QStringLiteral("Cut"));
    QAction* copy = AddEditorItem(menu, "CopyItem", QStringLiteral("Copy"));
    QAction* paste = AddEditorItem(menu, "PasteItem", QStringLiteral("Paste"));
    QAction* del = AddEditorItem(menu, "DeleteItem", QStringLiteral("Delete"));
    menu->addSeparator();
    QAction* all = AddEditorItem(menu, "SelectAllItem", QStringLiteral("Select All"));
    QObject::connect(undo, &QAction::triggered, editor, &QTextEdit::undo);
    QObject::connect(redo, &QAction::triggered, editor, &QTextEdit::redo);
    QObject::connect(cut, &QAction::triggered, editor, &QTextEdit::cut);
    // QTextEdit::copy also offers the selection as rich text, so the plain variant fills the
    // clipboard itself. Without a selection it leaves the clipboard as it was.
    if (plainCopy) {
        QObject::connect(copy, &QAction::triggered, editor, [e] {
            if (e && e->textCursor().hasSelection())
                QApplication::clipboard()->setText(e->textCursor().selection().toPlainText());
        });
    } else {
        QObject::connect(copy, &QAction::triggered, editor, &QTextEdit::copy);
    }
    QObject::connect(paste, &QAction::triggered, editor, &QTextEdit::paste);
    // textCursor() returns a copy, but removing through it edits the shared document, so the
    // editor shows the change and can undo it.
    QObject::connect(del, &QAction::triggered, editor, [e] {
        if (e)
            e->textCursor().removeSelectedText();
    });
    QObject::connect(all, &QAction::triggered, editor, [e] {
        if (e) {
            e->selectAll();
            e->viewport()->update();
        }
    });
    // The actions belong to the menu, which is also the sender here, so the captured pointers are
    // valid whenever this runs. In a read-only editor with a selection, Copy is enabled while Cut
    // and Delete are not.
    QObject::connect(menu, &QMenu::aboutToShow, editor, [=] {
        if (!e)
            return;
        const bool selection = e->textCursor().hasSelection();
        undo->setEnabled(e->document()->isUndoAvailable());
        redo->setEnabled(e->document()->isRedoAvailable());
        cut->setEnabled(selection && !e->isReadOnly());
        copy->setEnabled(selection);
        del->setEnabled(selection && !e->isReadOnly());
        paste->setEnabled(e->canPaste());
        all->setEnabled(true);
    });
    // Without this policy the editor would show its own standard menu and not emit the signal
    // connected below.
    editor->setContextMenuPolicy(Qt::CustomContextMenu);
    // A scroll area reports the position in viewport coordinates, hence the mapping through the
    // viewport.
    QObject::connect(editor, &QWidget::customContextMenuRequested, menu, [menu, e](const QPoint& pos) {
        if (e)
            menu->popup(e->viewport()->mapToGlobal(pos));
    });
}

TCommentsForm::TCommentsForm(TZIRoster* roster, QWidget* parent) : TXForm(parent), m_roster(roster)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint);
    resize(320, 220);
    Memo = new RichEdit(nullptr, this);
    Memo->setObjectName(QStringLiteral("Memo"));
    // Placed by hand in 320 x 220: the memo ends at 8 + 304 = 312, as does CancelButton at 232 +
    // 80, leaving a margin of 8 on the right.
    Memo->setGeometry(8, 8, 304, 166);
    EditorMenu = new QMenu(this);
    EditorMenu->setObjectName(QStringLiteral("EditorMenu"));
    FillPlainEditorMenu(EditorMenu, Memo);
    OkButton = MakeButton(this, "OkButton", QStringLiteral("Update"));
    OkButton->setGeometry(146, 184, 80, 26);
    OkButton->OnClick = [this] { OkButtonClick(); };
    CancelButton = MakeButton(this, "CancelButton", QStringLiteral("Cancel"));
    CancelButton->setGeometry(232, 184, 80, 26);
    CancelButton->SetCancel(true);
    CancelButton->OnClick = [this] { CancelButtonClick(); };
    // A first caption only; ContactChanged replaces it with the contact's display name on showing.
    SetCaption(QStringLiteral("Comments"));
    DoCreate();
    SetIconIndex(FormIcon);
}

TZIRoster* TCommentsForm::Roster() const
{
    if (m_roster)
        return m_roster;
    return Account().Roster();
}

void TCommentsForm::FormShow() { ContactChanged(Jid); }

// The argument is ignored: whichever contact changed, the form checks its own Jid again and
// refreshes the caption.
void TCommentsForm::ContactChanged(const QString&)
{
    TZIRoster* roster = Roster();
    if (!roster || !roster->Find(Jid)) {
        // The contact left the roster: nothing to store any more.
        hide();
        // hide() does not trigger WA_DeleteOnClose, so the form is deleted explicitly, and
        // deferred because this can run inside its own FormShow.
        deleteLater();
        return;
    }
    SetCaption(Account().DisplayName(Jid, true));
}

void TCommentsForm::ApplyFont()
{
    TXForm::ApplyFont();
    // Memo is null until the constructor has made it.
    if (Memo)
        Memo->Format();
}

void TCommentsForm::OkButtonClick()
{
    TZIRoster* roster = Roster();
    if (TZIRosterItem* item = roster ? roster->Find(Jid) : nullptr) {
        // The item takes the new text before the update is sent. If the contact is gone, the text
        // is dropped and the form just closes.
        item->SetComments(Memo->PlainText());
        item->SendUpdate();
    }
    close();
}

TCommentsForm* ShowComments(const QString& jid, const QString& comments, TZIRoster* roster)
{
    auto* form = new TCommentsForm(roster);
    form->Jid = jid;
    form->Memo->Clear();
    form->Memo->insertPlainText(comments);
    // Otherwise Undo could take back the insertion above and leave the memo empty.
    form->Memo->document()->clearUndoRedoStacks();
    form->show();
    return form;
}
