#pragma once
// The small dialog that asks for a black or white list item: a header
// (select or type) and the text to find in it.
#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace antispam {

class TFilterItemForm : public QDialog
{
public:
    explicit TFilterItemForm(QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QComboBox* HeaderList = nullptr;
    QLineEdit* ValueEdit = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
};

} // namespace antispam
