#pragma once
// Search for unused contacts: the roster contacts with no message history
// in the last N days, by the history's day files. Lists only, never
// deletes. One window at most.
#include "gui/xform.h"

#include <QDate>

#include <functional>

class QLabel;
class QLineEdit;
class QTreeWidget;
class TTeSpeedButtonX;

class TUnusedForm : public TXForm
{
    Q_OBJECT
public:
    explicit TUnusedForm(QWidget* parent = nullptr);

    QLabel* InactivityLabel = nullptr;
    QLineEdit* InactivityEdit = nullptr;
    TTeSpeedButtonX* SearchButton = nullptr;
    // Columns: nick, JID, group.
    QTreeWidget* Users = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // Lists the roster contacts without history in the last days.
    void FindUnused(int days);
    void InactivityEditChange();
    void SearchButtonClick();
    void UsersDblClick();
    void UsersMouseDown(const QPoint& globalPos);
    QString SelectedJid() const;

    // Today; tests move it.
    static std::function<QDate()> Today;

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;
};

// Opens the window, or brings the open one to the front.
TUnusedForm* ShowUnusedForm();
