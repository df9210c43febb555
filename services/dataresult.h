#pragma once
// The data form results window: one column per reported field, one row per
// item; from a row the contact can be added or its vCard opened. Later
// result stanzas of the same request add rows to the same window.
#include "core/xdataresult.h"
#include "gui/xform.h"

#include <QString>

#include <vector>

class QLabel;
class QTreeWidget;
class TJidDragObject;
class TTeSpeedButtonX;
class TXMLTag;

class TDataResultForm : public TXForm
{
    Q_OBJECT
public:
    explicit TDataResultForm(QWidget* parent = nullptr);

    // ---- components
    // The picture strip on the left.
    QLabel* RxGIFAnimator1 = nullptr;
    QTreeWidget* ResultsList = nullptr;
    TTeSpeedButtonX* AddButton = nullptr;
    TTeSpeedButtonX* VCardButton = nullptr;
    TTeSpeedButtonX* AgainButton = nullptr;
    TTeSpeedButtonX* CloseButton = nullptr;

    QString Sender;
    QString ResultId;
    int JidColumn = -1;
    int NickColumn = -1;
    // -1: sorted by the first column; k: by column k+1.
    int SortColumn = -1;
    bool SortFlag = false;

    // Columns (and title) from the first result stanza.
    void LoadColumns(const TXMLTag& stanza);
    // Adds the stanza's items and sorts by the first column.
    void ShowDataResult(const TXMLTag& stanza);

    // The selected row's JID and nickname; empty when none.
    QString RowJid() const;
    QString RowNick() const;

    // The object a drag of the selected row carries: its JID and nickname;
    // null when the row has no JID, or one in the roster or the own account.
    TJidDragObject* ResultsListOleDragStart() const;

    void ResultsListHeaderColumnClick(int column);
    void UpdateButtons();
    void AddButtonClick();
    void VCardButtonClick();
    void AgainButtonClick();

    // The open window of a sender's request; null when none.
    static TDataResultForm* Find(const QString& sender, const QString& id);

private:
    void Fill();
    bool RowAddable() const;

    std::vector<TResultColumn> m_columns;
    std::vector<QStringList> m_rows;
};

// The main window's handler of result stanzas: adds to the open window of
// the request or opens a new one. False (not consumed) when the sender may
// not open one.
bool ShowDataFormResult(const TXMLTag& stanza);
