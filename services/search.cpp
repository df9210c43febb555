/*
 * Runs a directory search as a wizard of stacked pages: choosing a service, waiting, filling in
 * its fields, then results or an error. StartSearch either lists the known services or goes
 * straight to RequestFields, whose answer builds the editors in FieldsReceived; NextButtonClick
 * submits them and ResultsReceived fills the list. Both requests carry a fresh RequestId by which
 * their answer is matched. The page on show doubles as the wizard's state: Next and Back choose
 * their action by Page(), so page names must be spelled alike wherever they occur.
 */
#include "services/search.h"

#include "account/account.h"
#include "core/entityquery.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/xmlparser.h"
#include "core/xmltag.h"
#include "core/ziobject.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/waitform.h"
#include "services/addcontact.h"
#include "services/dataform.h"
#include "services/fieldeditors.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int SearchIcon = 63;

QTreeWidget* MakeList(QWidget* parent, const char* name)
{
    auto* view = new QTreeWidget(parent);
    view->setObjectName(QLatin1String(name));
    view->setRootIsDecorated(false);
    // The widget's own sorting stays off: SortRows orders the results, and the chooser keeps the
    // order of the agents list.
    view->setSortingEnabled(false);
    return view;
}

// The language text of a known result column.
QString HeaderText(const QString& name)
{
    // Columns outside this table keep their raw name as the header: "email" becomes the text of
    // search_E_Mail, while "city" stays "city". RowNick relies on "nick" mapping to
    // search_Nickname.
    static const std::pair<const char*, const char*> known[] = {
        {"name", "search_Full_name"}, {"first", "search_First_name"}, {"last", "search_Last_name"},
        {"email", "search_E_Mail"},   {"nick", "search_Nickname"},
    };
    for (const auto& [element, key] : known) {
        if (name == QLatin1String(element))
            return Msg(key);
    }
    return name;
}

}  // namespace

TSearchForm::TSearchForm(IZISession* session, QWidget* parent) : TXForm(parent)
{
    // Closing destroys the window, so callbacks that may outlive it hold a QPointer and test it
    // first.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setMinimumSize(500, 350);
    resize(520, 380);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    Notebook = new QStackedWidget(this);
    Notebook->setObjectName(QStringLiteral("Notebook"));
    column->addWidget(Notebook, 1);

    QWidget* step0 = MakePage(Notebook, "Step0");
    auto* c0 = new QVBoxLayout(step0);
    SearcherLabel = MakeWrapLabel(step0, "SearcherLabel", QStringLiteral("Select search service"));
    SearcherList = MakeList(step0, "SearcherList");
    SearcherList->setHeaderLabels({QStringLiteral("Jid"), QStringLiteral("Name"), QStringLiteral("Type")});
    c0->addWidget(SearcherLabel);
    c0->addWidget(SearcherList, 1);
    // NextButton is created further down. The handler reads the member only when the signal fires,
    // so no row may become current before the buttons exist.
    connect(SearcherList, &QTreeWidget::currentItemChanged, this,
            [this] { NextButton->setEnabled(SearcherList->currentItem() != nullptr); });
    connect(SearcherList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (NextButton->isEnabled())
            NextButtonClick();
    });

    QWidget* step1 = MakePage(Notebook, "Step1");
    auto* c1 = new QVBoxLayout(step1);
    WaitLabel = MakeWrapLabel(step1, "WaitLabel", QStringLiteral("Please wait while fetching instructions from server...."));
    c1->addWidget(WaitLabel);
    c1->addStretch(1);

    QWidget* step2 = MakePage(Notebook, "Step2");
    auto* c2 = new QVBoxLayout(step2);
    PromptLabel = MakeWrapLabel(step2, "PromptLabel", QString());
    ScrollBox = new QScrollArea(step2);
    ScrollBox->setObjectName(QStringLiteral("ScrollBox"));
    ScrollBox->setWidgetResizable(true);
    c2->addWidget(PromptLabel);
    c2->addWidget(ScrollBox, 1);

    QWidget* res = MakePage(Notebook, "Res");
    auto* c3 = new QVBoxLayout(res);
    ResultsLabel = MakeWrapLabel(res, "ResultsLabel", QStringLiteral("Search results"));
    ResultsList = MakeList(res, "ResultsList");
    // With sorting off the header ignores clicks, so they are switched on by hand for
    // ResultsListHeaderColumnClick.
    ResultsList->header()->setSectionsClickable(true);
    connect(ResultsList->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { ResultsListHeaderColumnClick(section); });
    connect(ResultsList, &QTreeWidget::itemSelectionChanged, this, [this] { ResultsListAfterSelectionChange(); });
    StartDragsFrom(ResultsList, [this]() -> QMimeData* { return ResultsListOleDragStart(); },
                   TJidDragObject::Effects());
    connect(ResultsList, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (VCardButton->isEnabled())
            VCardButtonClick();
    });
    auto* resButtons = new QHBoxLayout();
    AddButton = MakePush(res, "AddButton", QStringLiteral("Add to roster"));
    VCardButton = MakePush(res, "VCardButton", QStringLiteral("vCard"));
    connect(AddButton, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(VCardButton, &QPushButton::clicked, this, [this] { VCardButtonClick(); });
    resButtons->addWidget(AddButton);
    resButtons->addWidget(VCardButton);
    resButtons->addStretch(1);
    c3->addWidget(ResultsLabel);
    c3->addWidget(ResultsList, 1);
    c3->addLayout(resButtons);

    QWidget* err = MakePage(Notebook, "Err");
    auto* c4 = new QVBoxLayout(err);
    FailLabel = MakeWrapLabel(err, "FailLabel", QStringLiteral("Search failed!"));
    ErrorLabel = MakeWrapLabel(err, "ErrorLabel", QString());
    c4->addWidget(FailLabel);
    c4->addWidget(ErrorLabel);
    c4->addStretch(1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    BackButton = MakePush(this, "BackButton", QStringLiteral("Back"));
    NextButton = MakePush(this, "NextButton", QStringLiteral("Next"));
    NextButton->setDefault(true);
    CancelButton = MakePush(this, "CancelButton", QStringLiteral("Cancel"));
    SetCancelButton(CancelButton);
    for (QPushButton* b : {BackButton, NextButton, CancelButton})
        buttons->addWidget(b);
    column->addLayout(buttons);
    connect(BackButton, &QPushButton::clicked, this, [this] { BackButtonClick(); });
    connect(NextButton, &QPushButton::clicked, this, [this] { NextButtonClick(); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    // The editors are placed in ScrollBox, which therefore has to exist by now.
    m_fields = std::make_unique<TFieldEditors>(ScrollBox);

    DoCreate();
    SetIconIndex(SearchIcon);
    // The account may have no session either; RequestFields and NextButtonClick then return
    // without sending.
    if (!session)
        session = Account().ProtocolSession();
    m_session = session;
}

TSearchForm::~TSearchForm()
{
    DropWait();
    // CallbackId is -1 once ResultsReceived has accepted an answer, so only a search still waiting
    // is withdrawn. m_session is a plain pointer and cannot tell whether its object still lives,
    // hence the look at the account's session too.
    if (m_session && CallbackId >= 0 && Account().Session())
        m_session->RemoveCallback(CallbackId);
}

void TSearchForm::DropWait()
{
    // The wait window's handlers point here: they go with this window.
    ReleaseWizardWait(m_wait, m_session);
}

QString TSearchForm::Page() const
{
    return Notebook->currentWidget() ? Notebook->currentWidget()->objectName() : QString();
}

void TSearchForm::SetPage(const QString& name)
{
    // A name that matches no page leaves the current one showing.
    for (int i = 0; i < Notebook->count(); ++i) {
        if (Notebook->widget(i)->objectName() == name)
            Notebook->setCurrentIndex(i);
    }
    // Waiting turns off Next and Back, so callers that want other button states must set them
    // after this call.
    if (name == u"Step1") {
        NextButton->setEnabled(false);
        BackButton->setEnabled(false);
    }
}

void TSearchForm::StartSearch(const QString& jid, const QString& name)
{
    // A given service skips the chooser. Without a name its bare JID serves as the title, so
    // "search.example.org/a" is shown as "search.example.org".
    if (!jid.isEmpty()) {
        ServiceJid = jid;
        ServiceName = name.isEmpty() ? BareJid(jid) : name;
        RequestFields();
        return;
    }
    SearcherList->clear();
    const TZIObjects* agents = Account().Agents();
    // A missing agents list gives no rows and ends on the error page below, like a list without
    // search services.
    for (int i = 0; agents && i < agents->Count(); ++i) {
        const TZIObject* agent = agents->GetItem(i);
        if (!agent->Features.contains(SearchNamespace))
            continue;
        auto* row = new QTreeWidgetItem(SearcherList, {agent->Jid, agent->Name, agent->Type});
        if (ResModule && ResModule->Images)
            row->setIcon(0, ResModule->Images->Icon(Account().DiscoImageIndex(agent)));
        // ServiceJid survives a trip back from the fields page, so the service used last is
        // selected again.
        if (!ServiceJid.isEmpty() && SameBareJid(agent->Jid, ServiceJid))
            SearcherList->setCurrentItem(row);
    }
    if (SearcherList->topLevelItemCount() == 0) {
        ErrorLabel->setText(Msg("search_Error__There_is_no_search_services"));
        SetPage(QStringLiteral("Err"));
    } else {
        if (!SearcherList->currentItem())
            SearcherList->setCurrentItem(SearcherList->topLevelItem(0));
        SetPage(QStringLiteral("Step0"));
    }
    // Lets FieldsReceived enable Back. It is never reset, so the chooser stays reachable for as
    // long as this window lives.
    CameFromChooser = true;
    CancelButton->setEnabled(true);
    BackButton->setEnabled(false);
    // Set after SetPage and the row selection, since both are tested: on the error page Next stays
    // off.
    NextButton->setEnabled(Page() == u"Step0" && SearcherList->currentItem());
    show();
}

void TSearchForm::RequestFields()
{
    if (!m_session)
        return;
    // An earlier wait still pending is released before its pointer is overwritten; otherwise its
    // handlers would go on answering for this window.
    DropWait();
    SetPage(QStringLiteral("Step1"));
    RequestId = m_session->NewRequestId();
    SetCaption(WideFormatLines(Msg("search_Search_with___s"), {ServiceName}));
    // The key belongs to one service's form, so it and the old editors go before another service
    // is asked.
    RegistrationKey.clear();
    m_fields->Clear();
    QPointer<TSearchForm> self(this);
    // The wait is set up before the request is sent, so the answer cannot arrive ahead of its
    // handler.
    m_wait = WaitForAnswer(
        *m_session, QStringLiteral("/iq[@id=\"%1\"]").arg(RequestId), RequestId,
        [self](TXMLTag& answer, int) { return self ? self->FieldsReceived(answer) : false; },
        [self](TWaitForm*) {
            if (!self)
                return;
            // The wait window drops the late answer itself.
            self->m_wait = nullptr;
            self->CancelButtonClick();
        },
        -1, this);
    m_wait->AskedJid = ServiceJid;
    auto request = LegacyFieldsRequest(SearchNamespace, ServiceJid);
    request->SetAttribute("id", RequestId);
    m_session->SendTag(std::move(request));
}

bool TSearchForm::FieldsReceived(TXMLTag& answer)
{
    // The wait is over, so DropWait must not release it again. From here the answer leads to the
    // error page, the data form window or the plain fields.
    m_wait = nullptr;
    if (answer.GetAttribute("type") == u"error") {
        ShowError(answer);
        CancelButton->setEnabled(true);
        NextButton->setEnabled(false);
        BackButton->setEnabled(false);
        show();
        return true;
    }
    const TLegacyFields fields = ParseLegacyFields(answer, SearchNamespace);
    // The answer is handed over before close(), while this window and its m_session are still
    // there to use.
    if (fields.HasDataForm) {
        OpenAnsweredForm(answer, true, m_session);
        close();
        return true;
    }
    SetPage(QStringLiteral("Step2"));
    RegistrationKey = fields.Key;
    PromptLabel->setText(fields.Instructions);
    m_fields->Build(fields.Fields, false, false, [this] { FieldEditChange(); });
    CancelButton->setEnabled(true);
    NextButton->setEnabled(true);
    BackButton->setEnabled(CameFromChooser);
    // Has the last word on Next: enabled above, it goes off again if none of the new editors holds
    // a value.
    FieldEditChange();
    show();
    return true;
}

// Next needs at least one filled field, so an entirely empty query is not sent.
void TSearchForm::FieldEditChange() { NextButton->setEnabled(m_fields->AnyFilled()); }

// Leaves the buttons to the caller, because they differ: a failed field request turns Back off, a
// failed search turns it on.
void TSearchForm::ShowError(const TXMLTag& answer)
{
    SetPage(QStringLiteral("Err"));
    const TZIJabberError error = ParseJabberError(answer);
    ErrorLabel->setText(WideFormatLines(Msg("search_Error_code___s_nError___s"), {error.Code, error.Text}));
}

void TSearchForm::NextButtonClick()
{
    if (!m_session)
        return;
    if (Page() == u"Step0") {
        QTreeWidgetItem* row = SearcherList->currentItem();
        if (!row)
            return;
        ServiceJid = row->text(0);
        // The name column may be empty; the JID then stands in for it in the caption.
        ServiceName = row->text(1).isEmpty() ? row->text(0) : row->text(1);
        RequestFields();
        return;
    }
    // Besides the chooser only the fields page has a next step; elsewhere the click does nothing.
    if (Page() != u"Step2")
        return;
    RequestId = m_session->NewRequestId();
    CancelButton->setEnabled(true);
    NextButton->setEnabled(false);
    BackButton->setEnabled(false);
    // Withdraws the callback of an earlier search that was never answered, before its number is
    // overwritten.
    if (CallbackId >= 0)
        m_session->RemoveCallback(CallbackId);
    // A copy, because ServiceJid can change while the search is under way; the answer must come
    // from the service that was actually asked.
    const QString asked = ServiceJid;
    QPointer<TSearchForm> self(this);
    CallbackId = m_session->AddCallback(
        QStringLiteral("/iq[@id=\"%1\"]").arg(RequestId), true,
        [self, asked](TXMLTag& answer, int) {
            // self is tested first because the rest of the condition reads its m_session. A
            // matching id alone is not enough: the sender is compared with the JID asked.
            if (!self || !AnsweredBy(answer, asked, self->m_session->OwnJid()))
                return false;
            return self->ResultsReceived(answer);
        },
        -1);
    auto request = LegacyFieldsSubmit(SearchNamespace, ServiceJid, RegistrationKey, m_fields->Values());
    request->SetAttribute("id", RequestId);
    m_session->SendTag(std::move(request));
    SetPage(QStringLiteral("Step1"));
}

bool TSearchForm::ResultsReceived(TXMLTag& answer)
{
    // An answer to a superseded request is refused before it can touch the page or the sorting.
    if (answer.GetAttribute("id") != RequestId)
        return false;
    // Marks the search as answered, so neither the next search nor the destructor removes this
    // callback again.
    CallbackId = -1;
    // New results start by JID, smallest first, which is what the sort indicator set below shows.
    SortColumn = -1;
    GreatestFirst = false;
    if (answer.GetAttribute("type") == u"error") {
        ShowError(answer);
        CancelButton->setEnabled(false);
        NextButton->setEnabled(false);
        BackButton->setEnabled(true);
        return true;
    }
    SetPage(QStringLiteral("Res"));
    CancelButton->setEnabled(true);
    NextButton->setEnabled(false);
    BackButton->setEnabled(true);
    const TSearchResults results = ParseSearchResults(answer);
    ResultsList->clear();
    // Column 0 is the JID and the service's columns follow. With "nick" and "email" there are
    // three headers, and each row must carry its values in that same order, JID first.
    QStringList headers{QStringLiteral("Jid")};
    for (const QString& column : results.Columns)
        headers << HeaderText(column);
    ResultsList->setColumnCount(int(headers.size()));
    ResultsList->setHeaderLabels(headers);
    ResultsList->setColumnWidth(0, 150);
    for (int c = 1; c < headers.size(); ++c)
        ResultsList->setColumnWidth(c, 100);
    for (const QStringList& row : results.Rows)
        new QTreeWidgetItem(ResultsList, row);
    // No matches is shown on the error page with its own text. The steps below still run, on an
    // empty list.
    if (results.Rows.empty()) {
        ErrorLabel->setText(Msg("search_There_is_no_results_matching_your_query"));
        SetPage(QStringLiteral("Err"));
    }
    ResultsList->header()->setSortIndicatorShown(true);
    ResultsList->header()->setSortIndicator(0, Qt::AscendingOrder);
    SortRows();
    ResultsListAfterSelectionChange();
    return true;
}

void TSearchForm::SortRows()
{
    // SortColumn counts from the first extra column, so -1 gives tree column 0, the JID, and 1
    // gives column 2.
    const int column = SortColumn + 1;
    QList<QTreeWidgetItem*> rows;
    while (ResultsList->topLevelItemCount() > 0)
        rows << ResultsList->takeTopLevelItem(0);
    // The sort is stable, so rows with equal text keep their previous order: sorting by name and
    // then by nickname leaves equal nicknames in name order. Both directions compare strictly, as
    // std::stable_sort requires.
    std::stable_sort(rows.begin(), rows.end(), [this, column](QTreeWidgetItem* a, QTreeWidgetItem* b) {
        const int order = CompareOrdinal(a->text(column), b->text(column));
        return GreatestFirst ? order > 0 : order < 0;
    });
    ResultsList->addTopLevelItems(rows);
}

void TSearchForm::ResultsListHeaderColumnClick(int section)
{
    // A second click on the same column reverses it. Clicking section 2 first sets SortColumn 1
    // with the greatest on top; clicking it again puts the smallest on top. Right after a search,
    // section 0 already counts as sorted, so its first click reverses.
    if (section == SortColumn + 1) {
        GreatestFirst = !GreatestFirst;
    } else {
        GreatestFirst = true;
        SortColumn = section - 1;
    }
    ResultsList->header()->setSortIndicator(section, GreatestFirst ? Qt::DescendingOrder : Qt::AscendingOrder);
    SortRows();
}

QString TSearchForm::RowNick() const
{
    QTreeWidgetItem* row = ResultsList->currentItem();
    if (!row)
        return QString();
    // The column is found by its header text, which must be the same message HeaderText gives for
    // "nick". Without such a column the nickname is empty.
    const QString nick = Msg("search_Nickname");
    for (int c = 1; c < ResultsList->columnCount(); ++c) {
        if (ResultsList->headerItem()->text(c) == nick)
            return row->text(c);
    }
    return QString();
}

bool TSearchForm::RowAddable() const
{
    QTreeWidgetItem* row = ResultsList->currentItem();
    const QString own = m_session ? BareJid(m_session->OwnJid()) : QString();
    TZIRoster* roster = Account().Roster();
    // A missing roster counts as not holding the JID. The own account is compared by bare JID, so
    // a different resource does not make it addable.
    return row && !row->text(0).isEmpty() && !(roster && roster->Find(row->text(0))) && BareJid(row->text(0)) != own;
}

void TSearchForm::ResultsListAfterSelectionChange()
{
    QTreeWidgetItem* row = ResultsList->currentItem();
    AddButton->setEnabled(RowAddable());
    // Unlike adding, a vCard may also be asked for contacts in the roster and for the own account.
    VCardButton->setEnabled(row && Account().Openers().ShowVCard);
}

TJidDragObject* TSearchForm::ResultsListOleDragStart() const
{
    if (!RowAddable())
        return nullptr;
    // RowAddable has already made sure there is a current row to read.
    return new TJidDragObject(ResultsList->currentItem()->text(0), RowNick());
}

// Whether a row can be added depends on the roster, so the buttons are worked out anew once it has
// loaded.
void TSearchForm::RosterLoaded() { ResultsListAfterSelectionChange(); }

void TSearchForm::AddButtonClick()
{
    QTreeWidgetItem* row = ResultsList->currentItem();
    // The button's state carries RowAddable's verdict from the last selection change or roster
    // load.
    if (!row || !AddButton->isEnabled() || !Account().Session())
        return;
    ShowAddContact(row->text(0), RowNick(), SpecialGroupName(4, true), false);
}

void TSearchForm::VCardButtonClick()
{
    QTreeWidgetItem* row = ResultsList->currentItem();
    if (row && Account().Openers().ShowVCard)
        Account().Openers().ShowVCard(row->text(0));
}

void TSearchForm::BackButtonClick()
{
    const QString page = Page();
    // From the results or an error the same service is asked for its fields again, and the typed
    // values are lost. From the fields page the empty JID leads to the chooser.
    StartSearch(page == u"Res" || page == u"Err" ? ServiceJid : QString(), ServiceName);
}

TSearchForm* StartSearch(const QString& jid, const QString& name, IZISession* session)
{
    // The window deletes itself on closing, so callers must not delete it or rely on the pointer
    // afterwards.
    auto* form = new TSearchForm(session);
    form->StartSearch(jid, name);
    return form;
}
