#pragma once
// One administration list of a room in a window of its own: the room is
// asked for the list, the user adds and removes JIDs, Ok sends the changes
// (core/roomadminlist.h). An error answer closes the window unseen; the
// room window shows the error.
#include "core/roomadminlist.h"
#include "gui/xform.h"

#include <QPointer>

class QTreeWidget;
class TTeSpeedButtonX;
class TWaitForm;

class TGCJidListForm : public TXForm
{
    Q_OBJECT
public:
    explicit TGCJidListForm(QWidget* parent = nullptr);
    ~TGCJidListForm() override;

    QTreeWidget* ItemList = nullptr;
    TTeSpeedButtonX* AddButton = nullptr;
    TTeSpeedButtonX* RemoveButton = nullptr;
    TTeSpeedButtonX* ClearAllButton = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;

    TRoomAdminList List;
    // Up while the list is asked for; its Cancel is disabled.
    QPointer<TWaitForm> WaitWindow;

    // Asks the room; the window shows when the list arrives.
    void RequestRoomList(const QString& room, const QString& caption, const QString& attribute,
                         const QString& listedValue, const QString& removedValue);
    // Adds a JID typed by the user; false for a duplicate or an empty one.
    bool AddJid(const QString& jid);
    void RemoveSelected();
    void ClearAllButtonClick();
    void OkButtonClick();
    void AddButtonClick();

private:
    // Column 0 as wide as its addresses.
    void FitJidColumn();
    void UpdateButtons();
    void ReleaseWaitWindow();
};
