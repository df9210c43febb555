#pragma once
// The comment about one roster contact, kept with the roster item and sent
// to the server with it. Also the editor menu of the plain-text editors.
#include "gui/xform.h"

class QAction;
class QMenu;
class QTextEdit;
class RichEdit;
class TTeSpeedButtonX;
class TZIRoster;

// Fills menu with Undo, Redo, Cut, Copy, Paste, Delete and Select All
// acting on editor; the items follow the editor's state each time the menu
// opens. The items are named as the language file has them. With
// plainCopy, Copy puts the selection on the clipboard as plain text only.
void FillPlainEditorMenu(QMenu* menu, QTextEdit* editor, bool plainCopy = false);

class TCommentsForm : public TXForm
{
    Q_OBJECT
public:
    // roster: where the contact lives (null: the main window's roster).
    explicit TCommentsForm(TZIRoster* roster = nullptr, QWidget* parent = nullptr);

    // ---- components
    RichEdit* Memo = nullptr;
    QMenu* EditorMenu = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;

    QString Jid;

    void OkButtonClick();
    void CancelButtonClick() { close(); }
    void ContactChanged(const QString& jid) override;
    void ApplyFont() override;

protected:
    void FormShow() override;

private:
    TZIRoster* Roster() const;

    TZIRoster* m_roster = nullptr;
};

// A new comment dialog for a roster contact, filled with its comment.
TCommentsForm* ShowComments(const QString& jid, const QString& comments, TZIRoster* roster = nullptr);
