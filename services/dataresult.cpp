/*
 * Shows the rows of a data form result in a sortable list, from which an entry can be added to the
 * roster, dragged or looked up. ShowDataFormResult is the way in: it adds rows to the window
 * already open for the same sender and id, or makes a new one if MayOpenFormFrom allows it.
 * LoadColumns has to come before ShowDataResult, because rows are parsed against m_columns. Fill
 * rebuilds the list from m_rows after each sort or addition, and UpdateButtons then follows the
 * selected row.
 */
#include "services/dataresult.h"

#include "account/account.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/builtinpictures.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "gui/rowbutton.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "services/addcontact.h"
#include "services/dataform.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QScreen>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

constexpr int FormIcon = 63;

// The buttons of the window's row, all of one size unless a caption needs
// more.
const TRowButtonSize RowButton{QSize(110, 28), true, true};

}  // namespace

TDataResultForm::TDataResultForm(QWidget* parent) : TXForm(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    SetCaption(QStringLiteral("Data Reporting"));
    resize(612, 371);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    auto* middle = new QHBoxLayout();
    // The picture strip on the left, as the other service windows have it.
    RxGIFAnimator1 = MakeLogoStrip(this);
    middle->addWidget(RxGIFAnimator1);
    ResultsList = new QTreeWidget(this);
    ResultsList->setObjectName(QStringLiteral("ResultsList"));
    ResultsList->setRootIsDecorated(false);
    ResultsList->setSelectionMode(QAbstractItemView::SingleSelection);
    // The tree's own sorting is not switched on. A header click only reports the column; the rows
    // are sorted in m_rows and the list is filled anew.
    ResultsList->header()->setSectionsClickable(true);
    ResultsList->header()->setSortIndicatorShown(true);
    connect(ResultsList->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { ResultsListHeaderColumnClick(section); });
    connect(ResultsList, &QTreeWidget::itemSelectionChanged, this, &TDataResultForm::UpdateButtons);
    // The explicit return type turns the drag object into the QMimeData pointer that is expected.
    // A null result stands for a row that may not be dragged.
    StartDragsFrom(ResultsList, [this]() -> QMimeData* { return ResultsListOleDragStart(); },
                   TJidDragObject::Effects());
    middle->addWidget(ResultsList, 1);
    column->addLayout(middle, 1);
    auto* buttons = new QHBoxLayout();
    AddButton = MakeRowButton(this, "AddButton", QStringLiteral("Add to roster"), RowButton, 87);
    AddButton->OnClick = [this] { AddButtonClick(); };
    VCardButton = MakeRowButton(this, "VCardButton", QStringLiteral("vCard"), RowButton, 68);
    VCardButton->OnClick = [this] { VCardButtonClick(); };
    AgainButton = MakeRowButton(this, "AgainButton", QStringLiteral("Again"), RowButton, 91);
    AgainButton->OnClick = [this] { AgainButtonClick(); };
    CloseButton = MakeRowButton(this, "CloseButton", QStringLiteral("Close"), RowButton, Pic::Error);
    CloseButton->SetCancel(true);
    CloseButton->OnClick = [this] { close(); };
    for (auto* b : {AddButton, VCardButton, AgainButton})
        buttons->addWidget(b);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    column->addLayout(buttons);
    DoCreate();
    SetIconIndex(FormIcon);
}

// Starts the window afresh: earlier rows are dropped, and the sender and id are stored for Find to
// match later stanzas against.
void TDataResultForm::LoadColumns(const TXMLTag& stanza)
{
    m_rows.clear();
    Sender = stanza.GetAttribute("from");
    // Makes this window count towards the sender's share in MayOpenFormFrom, together with the
    // form windows.
    setProperty(FormSenderProperty, Sender);
    ResultId = stanza.GetAttribute("id");
    const TResultColumns columns = ParseResultColumns(stanza);
    if (columns.HasTitle)
        SetCaption(columns.Title);
    m_columns = columns.Columns;
    JidColumn = columns.JidColumn;
    NickColumn = columns.NickColumn;
    QStringList labels;
    for (const TResultColumn& c : m_columns)
        labels << c.Label;
    ResultsList->clear();
    // A result without columns still gets one, with a blank heading set below. With three columns
    // the count is simply 3.
    ResultsList->setColumnCount(int(std::max<size_t>(m_columns.size(), 1)));
    ResultsList->setHeaderLabels(labels);
    if (m_columns.empty())
        ResultsList->setHeaderLabels({QString()});
}

void TDataResultForm::ShowDataResult(const TXMLTag& stanza)
{
    // New rows are added behind those already held, so several stanzas can fill one window. The
    // limit applies to the total: once MaxResultRows is reached, the remaining rows are left out.
    for (QStringList& row : ParseResultRows(stanza, m_columns)) {
        if (int(m_rows.size()) >= MaxResultRows)
            break;
        m_rows.push_back(std::move(row));
    }
    // Each addition returns to the opening order, the first column ascending, whatever the user
    // had sorted by.
    SortColumn = -1;
    SortFlag = false;
    Fill();
}

void TDataResultForm::Fill()
{
    // SortColumn is stored one lower than the column shown: -1 means column 0, and 1 means column
    // 2.
    const int column = SortColumn + 1;
    // The first column reads the flag the other way round.
    SortResultRows(m_rows, column, column == 0 ? SortFlag : !SortFlag);
    // Rebuilding the items loses the selection, which is why the buttons are updated at the end.
    ResultsList->clear();
    for (const QStringList& row : m_rows)
        new QTreeWidgetItem(ResultsList, row);
    // The arrow uses the same expression as the sort, so the two must be changed together. At
    // first the flag is false on column 0, which gives ascending order.
    ResultsList->header()->setSortIndicator(column, (column == 0 ? SortFlag : !SortFlag) ? Qt::DescendingOrder
                                                                                        : Qt::AscendingOrder);
    UpdateButtons();
}

void TDataResultForm::ResultsListHeaderColumnClick(int column)
{
    // A click on the current column turns the order round; another column starts with the flag
    // true. So column 2 starts ascending and turns descending on a second click, while returning
    // to column 0 starts descending.
    if (column == SortColumn + 1) {
        SortFlag = !SortFlag;
    } else {
        SortColumn = column - 1;
        SortFlag = true;
    }
    Fill();
}

QString TDataResultForm::RowJid() const
{
    const QTreeWidgetItem* row = ResultsList->currentItem();
    // The current item can remain after its selection is gone, so both are tested. An empty result
    // means no row or no JID column, and the buttons and drags depend on that.
    if (!row || JidColumn < 0 || !row->isSelected())
        return QString();
    return row->text(JidColumn);
}

QString TDataResultForm::RowNick() const
{
    const QTreeWidgetItem* row = ResultsList->currentItem();
    if (!row)
        return QString();
    // Without a nickname column the user part of the JID serves as the name.
    return NickColumn < 0 ? JidUser(RowJid()) : row->text(NickColumn);
}

bool TDataResultForm::RowAddable() const
{
    const QString jid = RowJid();
    if (jid.isEmpty())
        return false;
    // With no session there is no roster to compare with, so any row with a JID passes.
    if (!Account().Session())
        return true;
    TZIRS& session = *Account().Session();
    // The roster is searched by bare JID, so a row naming a particular resource still finds its
    // contact. The own account is not addable either.
    return !(session.Roster && session.Roster->Find(BareJid(jid))) && !SameBareJid(jid, session.GetMyJid());
}

void TDataResultForm::UpdateButtons()
{
    // The openers are function objects that may be unset; a button whose opener is missing stays
    // disabled.
    const TWindowOpeners& w = Account().Openers();
    VCardButton->setEnabled(!RowJid().isEmpty() && w.ShowVCard);
    AddButton->setEnabled(RowAddable());
    AgainButton->setEnabled(bool(w.StartSearch));
}

TJidDragObject* TDataResultForm::ResultsListOleDragStart() const
{
    return RowAddable() ? new TJidDragObject(RowJid(), RowNick()) : nullptr;
}

void TDataResultForm::AddButtonClick()
{
    // The roster can change while a row stays selected, so the state is worked out again before it
    // is relied on.
    UpdateButtons();
    if (!AddButton->isEnabled())
        return;
    // Into the default group, as from the search window.
    NewAddContactForm()->StartAddContact(RowJid(), RowNick(), SpecialGroupName(4, true), false);
}

void TDataResultForm::VCardButtonClick()
{
    const TWindowOpeners& w = Account().Openers();
    // Tested again at the click, as the opener or the selection may differ from when the button
    // was last updated.
    if (w.ShowVCard && !RowJid().isEmpty())
        w.ShowVCard(RowJid());
}

void TDataResultForm::AgainButtonClick()
{
    const TWindowOpeners& w = Account().Openers();
    if (!w.StartSearch)
        return;
    // The new search goes to the service the results came from. It is started before close, which
    // also marks this window for deletion.
    w.StartSearch(Sender, Account().DisplayName(Sender, false));
    close();
}

TDataResultForm* TDataResultForm::Find(const QString& sender, const QString& id)
{
    for (TXForm* form : TXForm::Forms()) {
        auto* open = qobject_cast<TDataResultForm*>(form);
        // Closed windows awaiting deletion are skipped, so rows do not end up in a window nobody
        // sees.
        if (open && open->isVisible() && open->Sender == sender && open->ResultId == id)
            return open;
    }
    return nullptr;
}

bool ShowDataFormResult(const TXMLTag& stanza)
{
    // Extended information of a discovery answer belongs to its requester.
    for (const TXMLTag* query : stanza.ChildrenNamed("query")) {
        if (query->GetAttribute("xmlns") == QLatin1String("http://jabber.org/protocol/disco#info"))
            return false;
    }
    const QString from = stanza.GetAttribute("from");
    // Checked before the cap: rows for an open window need no new one, so they are taken even when
    // the sender has reached the limit. The columns stay as first loaded.
    if (TDataResultForm* open = TDataResultForm::Find(from, stanza.GetAttribute("id"))) {
        open->ShowDataResult(stanza);
        return true;
    }
    // False tells the caller that nothing was shown, just as for a discovery answer.
    if (!MayOpenFormFrom(from))
        return false;
    auto* form = new TDataResultForm();
    form->LoadColumns(stanza);
    form->ShowDataResult(stanza);
    form->show();
    return true;
}
