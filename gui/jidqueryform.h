#pragma once
// The JID prompt: a small modal dialog that asks for one JID, typed or
// picked from a drop-down menu of the account's contact groups, with a button
// that opens the vCard of what was typed.
#include "gui/xform.h"

#include <QStringList>

#include <functional>

class IContactDirectory;
class QLabel;
class QMenu;
class TTeSpeedButtonX;
class TTeTNTEdit;

class TJidQueryForm : public TXForm
{
    Q_OBJECT
public:
    explicit TJidQueryForm(QWidget* parent = nullptr);
    ~TJidQueryForm() override;

    QLabel* PromptLabel = nullptr;
    TTeTNTEdit* JidEdit = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;
    TTeSpeedButtonX* vCardButton = nullptr;
    TTeSpeedButtonX* UsersButton = nullptr;
    QMenu* UsersMenu = nullptr;

    // The JIDs behind the entries of UsersMenu, indexed by their tags.
    QStringList MenuJids;
    // The contacts the menu offers; null: those of the current account.
    IContactDirectory* Directory = nullptr;

    void JidEditChange();
    void vCardButtonClick();
    void UsersMenuPopup();
    // The click of every entry of UsersMenu; tag indexes MenuJids.
    void UsersMenuItemClick(const QString& caption, int tag);

protected:
    void FormCreate() override;
    void FormShow() override;
};

// Opens the vCard window of a JID; set by the vCard window's unit.
extern std::function<void(const QString& jid)> JidQueryShowVCard;

// The JID in text: the part inside the last "<" and the final ">" when the
// text is "name <jid>", else the text itself; trimmed.
QString JidFromQueryText(const QString& text);

// Shows the prompt modally; true, with jid set to the chosen JID, when the
// user confirmed a non-empty entry with Ok.
bool QueryJid(const QString& caption, const QString& prompt, QString& jid);
