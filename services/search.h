#pragma once
// The search wizard: picks a directory service, fetches its fields, sends
// the search and lists the results, from which a contact is added or its
// vCard shown. A data form in the answer goes to the data form window.
#include "core/legacyfields.h"
#include "gui/xform.h"

#include <QPointer>
#include <QString>

#include <memory>

class IZISession;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class TFieldEditors;
class TJidDragObject;
class TWaitForm;
class TXMLTag;

class TSearchForm : public TXForm
{
    Q_OBJECT
public:
    // session: where the requests go; null: the main window's session.
    explicit TSearchForm(IZISession* session = nullptr, QWidget* parent = nullptr);
    ~TSearchForm() override;

    // ---- components
    QStackedWidget* Notebook = nullptr;
    QLabel* SearcherLabel = nullptr;
    QTreeWidget* SearcherList = nullptr;
    QLabel* WaitLabel = nullptr;
    QLabel* PromptLabel = nullptr;
    QScrollArea* ScrollBox = nullptr;
    QLabel* ResultsLabel = nullptr;
    QTreeWidget* ResultsList = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* VCardButton = nullptr;
    QLabel* FailLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* BackButton = nullptr;
    QPushButton* NextButton = nullptr;

    QString RequestId;
    int CallbackId = -1;
    QString RegistrationKey;
    bool CameFromChooser = false;
    // -1: the JID column; k: the extra column k.
    int SortColumn = -1;
    bool GreatestFirst = false;
    QString ServiceJid;
    QString ServiceName;

    // A service: its fields are fetched; empty: the list of known search
    // services.
    void StartSearch(const QString& jid, const QString& name);
    QString Page() const;
    const TFieldEditors& Fields() const { return *m_fields; }

    void NextButtonClick();
    void BackButtonClick();
    void CancelButtonClick() { close(); }
    void AddButtonClick();
    void VCardButtonClick();
    void ResultsListHeaderColumnClick(int section);
    void ResultsListAfterSelectionChange();
    void RosterLoaded() override;

    bool FieldsReceived(TXMLTag& answer);
    bool ResultsReceived(TXMLTag& answer);
    // The nickname of the selected row (the column of "search_Nickname").
    QString RowNick() const;
    // The object a drag of the selected row carries: its JID and nickname;
    // null without a row, or for a JID in the roster or the own account.
    TJidDragObject* ResultsListOleDragStart() const;

private:
    void SetPage(const QString& name);
    void RequestFields();
    void ShowError(const TXMLTag& answer);
    void FieldEditChange();
    void SortRows();
    void DropWait();
    // The selected row's JID may be added (or dragged).
    bool RowAddable() const;

    IZISession* m_session = nullptr;
    std::unique_ptr<TFieldEditors> m_fields;
    QPointer<TWaitForm> m_wait;
};

// A new window (the menus, the browser, discovery, the results window).
TSearchForm* StartSearch(const QString& jid, const QString& name, IZISession* session = nullptr);
