#pragma once
// The accounts window "EMail notifier": the POP3 mailboxes and the checking
// interval of one own account, written on Ok.
#include "plugins/larkbell/mailaccounts.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QTreeWidget;

namespace larkbell {

class TMailServersForm : public QDialog
{
    Q_OBJECT

public:
    TMailServersForm(const QString& jid, TMailSecrets& secrets, QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QTreeWidget* MailBoxesList = nullptr;
    QPushButton* AddServerButton = nullptr;
    QPushButton* EditAccountButton = nullptr;
    QPushButton* RemoveAccountButton = nullptr;
    QComboBox* PeriodBox = nullptr;
    QPushButton* OkButton = nullptr;
    QPushButton* CancelButton = nullptr;

    const QList<TMailAccount>& Accounts() const { return FAccounts; }

    void AddServerButtonClick();
    void EditAccountButtonClick();
    void RemoveAccountButtonClick();
    void OkButtonClick();

private:
    void FillRow(int row);
    void UpdateButtons();

    QString FJid;
    TMailSecrets& FSecrets;
    QList<TMailAccount> FAccounts;
};

}  // namespace larkbell
