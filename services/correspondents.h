#pragma once
// Today's correspondents: with whom the user exchanged messages today,
// yesterday, in the last three days or in the last week, by the history's
// day files. One window at most.
#include "gui/xform.h"

#include <QDate>

#include <functional>

class QAction;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TTeSpeedButtonX;

class TCorrespondentsForm : public TXForm
{
    Q_OBJECT
public:
    explicit TCorrespondentsForm(QWidget* parent = nullptr);

    TTeSpeedButtonX* RangeButton = nullptr;
    QMenu* RangeMenu = nullptr;
    QAction* TodayItem = nullptr;
    QAction* YesterdayItem = nullptr;
    QAction* Last3daysItem = nullptr;
    QAction* LastweekItem = nullptr;
    // One row per correspondent: display name, the JID in column 1.
    QTreeWidget* CorrView = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // Fills the list for a range (TCorrespondentRange).
    void LoadRange(int range);
    // A range item: loads it, its caption to RangeButton, checked.
    void RangeItemClick(QAction* item, int range);
    void CorrViewDblClick();
    // The contact (or service) menu of the selected row at pos.
    void CorrViewMouseDown(const QPoint& globalPos);
    // The JID of the selected row; empty without one.
    QString SelectedJid() const;

    // Today; tests move it.
    static std::function<QDate()> Today;

protected:
    void FormCreate() override;
};

// Opens the window, or brings the open one to the front.
TCorrespondentsForm* ShowCorrespondentsForm();

// Pops up the main window's contact menu for jid at pos, or its service
// menu when jid has no "@" (shared by the history-statistics windows).
void PopupJidMenu(const QString& jid, const QPoint& globalPos);
