#pragma once
// Contacts of another roster (another account's cached roster, or a roster
// file): those not yet in the own roster can be chosen; server mappings
// move the listed JIDs to other hosts before they are added.
#include "gui/xform.h"

#include <memory>

class IZISession;
class QLabel;
class QTreeWidget;
class QTreeWidgetItem;
class TTeSpeedButtonX;
class TZIRoster;
class TZIRosterItem;

class TAccImportForm : public TXForm
{
    Q_OBJECT
public:
    explicit TAccImportForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TAccImportForm() override;

    QTreeWidget* ContactsList = nullptr;
    TTeSpeedButtonX* AllButton = nullptr;
    TTeSpeedButtonX* NoneButton = nullptr;
    QLabel* ServerMapLabel = nullptr;
    QTreeWidget* ServerMapList = nullptr;
    TTeSpeedButtonX* AddMapButton = nullptr;
    TTeSpeedButtonX* RemoveMapButton = nullptr;
    TTeSpeedButtonX* ApplyMapButton = nullptr;
    TTeSpeedButtonX* AddButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    // Takes the roster over.
    void SetRoster(std::unique_ptr<TZIRoster> roster);
    TZIRoster* Roster() const { return m_roster.get(); }
    void FillContacts();
    // The roster item of a contact row.
    TZIRosterItem* RowItem(QTreeWidgetItem* row) const;

    void ContactsListItemChecked();
    void ServerMapListClick();
    void AddMapButtonClick();
    void RemoveMapButtonClick();
    void ServerMapListDblClick();
    // Appends a mapping row.
    void AddMapping(const QString& oldHost, const QString& newHost);
    void ApplyMapButtonClick();
    void AddButtonClick();

protected:
    void FormCreate() override;

private:
    IZISession* m_session = nullptr;
    std::unique_ptr<TZIRoster> m_roster;
};

// Loads a roster file; with items, opens an import window on it and
// returns it; without, shows the error box and returns null.
TAccImportForm* ImportRosterFile(const QString& fileName);
