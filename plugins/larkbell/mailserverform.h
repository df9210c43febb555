#pragma once
// The account dialog "Mail server parameters": one mailbox, and "Test it!",
// which logs in on a worker thread behind a wait window whose Cancel works
// and which gives up after TestTimeoutMs.
#include "plugins/larkbell/mailaccounts.h"

#include <QDialog>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace larkbell {

class TWaitForm : public QDialog
{
    Q_OBJECT

public:
    explicit TWaitForm(QWidget* parent = nullptr);
    QPushButton* CancelButton = nullptr;
    bool Cancelled = false;
};

class TMailServerForm : public QDialog
{
    Q_OBJECT

public:
    explicit TMailServerForm(QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QLineEdit* ServerEdit = nullptr;
    QComboBox* TypeBox = nullptr;
    QSpinBox* PortEdit = nullptr;
    QLineEdit* UsernameEdit = nullptr;
    QLineEdit* PasswordEdit = nullptr;
    QPushButton* TestButton = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    void SetAccount(const TMailAccount& account);
    TMailAccount Account() const;

    void ServerEditChange();
    // Returns the error shown (empty: "All fine!").
    QString TestButtonClick();

    int TestTimeoutMs = 10000;
    QString ExtraCaFile;

private:
    bool FAllowPlain = false;
};

}  // namespace larkbell
