#pragma once
// The custom-presence dialog: a show and a status text for the own
// presence and, under "Full list", the stored list of custom presences
// (account option "CP") with their hot keys. OK stores the list and
// registers the hot keys again.
#include "gui/xform.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class TTeSpeedButtonX;

class TCPForm : public TXForm
{
    Q_OBJECT
public:
    explicit TCPForm(QWidget* parent = nullptr);

    QLabel* ShowLabel = nullptr;
    // Item index = status value (0 online ... 4 do not disturb).
    QComboBox* ShowBox = nullptr;
    QLabel* StatusLabel = nullptr;
    QLineEdit* StatusEdit = nullptr;
    TTeSpeedButtonX* OkButton = nullptr;
    TTeSpeedButtonX* CancelButton = nullptr;
    TTeSpeedButtonX* ListButton = nullptr;
    // The list part, hidden until ListButton opens it.
    QWidget* ListPanel = nullptr;
    // Columns ID, Show, Status, Hotkey; the show value is the data of
    // column 0.
    QTreeWidget* CPList = nullptr;
    TTeSpeedButtonX* AddButton = nullptr;
    TTeSpeedButtonX* ReplaceButton = nullptr;
    TTeSpeedButtonX* DeleteButton = nullptr;

    bool ListShown() const;

    void ListButtonClick();
    void CPListAfterSelectionChange();
    void StatusEditChange();
    void AddButtonClick();
    void ReplaceButtonClick();
    void DeleteButtonClick();
    void CPListDblClick();
    void OkButtonClick();

protected:
    void FormShow() override;

private:
    void AddRow(const QString& id, int show, const QString& status, const QString& hotKey);
};
