#pragma once
// The quarantine window's options dialog: Reply-To, signature file,
// refresh interval and download size on page "Mail"; the clock
// synchronisation and the mail client on page "Other". OK writes the
// fields into the settings record and saves it.

#include "plugins/antispam/antispamsettings.h"

#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTabWidget;

namespace antispam {

class TAdvancedEdit;

// Largest refresh interval and download size the dialog takes.
inline constexpr int OptionsNumberMax = 262144;

class TOptionsForm : public QDialog
{
public:
    // save runs after OK has written the record.
    TOptionsForm(TAntiSpamSettings& settings, std::function<void()> save, QWidget* parent = nullptr);
    void setVisible(bool visible) override;

    QTabWidget* PageControl = nullptr;
    QLineEdit* ReplyToEdit = nullptr;
    QLineEdit* SignatureEdit = nullptr;
    QPushButton* SigButton = nullptr;
    TAdvancedEdit* RefreshEdit = nullptr;
    TAdvancedEdit* PeekSize = nullptr;
    QCheckBox* ClockSync = nullptr;
    QLineEdit* Daytimeserver = nullptr;
    QLineEdit* MailClientEdit = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Fills the fields from the record (also done on every showing).
    void FormShow();
    // Writes the fields into the record and saves.
    void OKButtonClick();
    // The "..." button: an open-file dialog for an existing file.
    void SigButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    TAntiSpamSettings& FSettings;
    std::function<void()> FSave;
};

} // namespace antispam
