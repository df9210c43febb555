#pragma once
// "Cartwel setup": the plug-in's four settings.
#include <QDialog>

class QCheckBox;
class QLineEdit;

class TSetupForm final : public QDialog
{
public:
    // localAddress: shown as the host when none is stored.
    explicit TSetupForm(const QString& localAddress, QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QLineEdit* DownloadDir = nullptr;
    QCheckBox* AutoStartBox = nullptr;
    QCheckBox* OverwriteBox = nullptr;
    QLineEdit* IPEdit = nullptr;

    // Ok: stores the settings and ends the dialog.
    void OkButtonClick();
};
