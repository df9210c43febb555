#pragma once
// A small modal dialog that asks for two values.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class TDoubleQueryForm : public QDialog
{
    Q_OBJECT
public:
    explicit TDoubleQueryForm(QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QLabel* PromptLabel1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLabel* PromptLabel2 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
};

// True, with both values set, when the user confirmed with Ok.
bool QueryTwoValues(const QString& caption, const QString& prompt1, const QString& prompt2, QString& value1,
                    QString& value2);
