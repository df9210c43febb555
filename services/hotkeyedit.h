#pragma once
// The small modal dialog that takes one key combination: the caller sets
// HotKey's combination, runs exec() and on Accepted reads it back.
#include <QDialog>

class TTeHotKey;
class TTeSpeedButtonX;

class THotKeyEditForm : public QDialog
{
    Q_OBJECT
public:
    explicit THotKeyEditForm(QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    TTeHotKey* HotKey = nullptr;
    TTeSpeedButtonX* OkBtn = nullptr;
    TTeSpeedButtonX* CancelBtn = nullptr;
};
