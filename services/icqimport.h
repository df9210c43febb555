#pragma once
// Contacts from an ICQ data file: the numbers and nick names found are
// listed, the checked ones added behind an ICQ gateway in one group.
#include "gui/xform.h"

class IZISession;
class QComboBox;
class QLabel;
class QLineEdit;
class QTreeWidget;
class TRAProgressForm;
class TTeSpeedButtonX;

class TIcqImportForm : public TXForm
{
    Q_OBJECT
public:
    explicit TIcqImportForm(IZISession* session = nullptr, QWidget* parent = nullptr);

    QTreeWidget* ContactsList = nullptr;
    QLabel* GroupLabel = nullptr;
    QLineEdit* GroupEdit = nullptr;
    QLabel* TransportLabel = nullptr;
    QComboBox* TransportBox = nullptr;
    TTeSpeedButtonX* OpenButton = nullptr;
    TTeSpeedButtonX* RosterButton = nullptr;
    TTeSpeedButtonX* AllButton = nullptr;
    TTeSpeedButtonX* NoneButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // The proposed ICQ number (the file named after it is offered).
    QString IcqNumber;
    // The job window of the scan.
    TRAProgressForm* Progress = nullptr;

    // Lists the contacts of a data file; false (after the error box) when
    // it cannot be read. The file is read and scanned off the window thread
    // while the job window shows how far it got; its Cancel stops the
    // reading and lists what was read so far.
    bool ScanDataFile(const QString& fileName);
    void OpenButtonClick();
    void RosterButtonClick();
    void ContactsListClick();
    // The vCard of the selected contact, through the gateway.
    void ContactsListDblClick();

protected:
    void FormCreate() override;
    void FormShow() override;

private:
    IZISession* m_session = nullptr;
    QString m_folder;
    bool m_firstShow = true;
};

// Opens the window, or brings the open one to the front. The window opens
// the file dialog when first shown.
TIcqImportForm* ShowIcqImport();
