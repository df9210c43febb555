#pragma once
// Contacts from a CLB list file ("group;id;nick;" per line): the rows read
// are listed, the checked ones added, an ID without "@" behind the chosen
// gateway.
#include "gui/xform.h"

class IZISession;
class QComboBox;
class QLabel;
class QTreeWidget;
class TTeSpeedButtonX;

class TCLBImportForm : public TXForm
{
    Q_OBJECT
public:
    explicit TCLBImportForm(IZISession* session = nullptr, QWidget* parent = nullptr);

    QTreeWidget* ContactsList = nullptr;
    QLabel* TransportLabel = nullptr;
    QComboBox* TransportBox = nullptr;
    TTeSpeedButtonX* OpenButton = nullptr;
    TTeSpeedButtonX* RosterButton = nullptr;
    TTeSpeedButtonX* AllButton = nullptr;
    TTeSpeedButtonX* NoneButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // Lists the rows of a file; false (after the error box) when it cannot
    // be used.
    bool ImportFile(const QString& fileName);
    void OpenButtonClick();
    void RosterButtonClick();
    void ContactsListClick();

protected:
    void FormCreate() override;

private:
    IZISession* m_session = nullptr;
};

// Opens the window, or brings the open one to the front.
TCLBImportForm* ShowCLBImport();
