/*
 * Browses XMPP services in a window: the user names a JID, m_entity asks for it, and the answer
 * becomes a list of rows, a details panel and a set of task buttons. A request runs from SetBusy
 * through m_entity to ShowEntity or ShowEntityError, and both of these end the wait with SetIdle.
 * The Current fields describe the page on show and change only when an answer arrives, so an error
 * or Stop can return to it. Long lists are added in steps by AddRows, and on discovery pages
 * QueryRowFeatures asks about the first rows. BrowseHistory is shared by the open browser windows.
 */
#include "services/browser.h"

#include "account/account.h"
#include "core/discoinfo.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/serverslist.h"
#include "services/serversmenu.h"
#include "core/xmlparser.h"
#include "core/xmltag.h"
#include "core/ziobject.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/zisession.h"
#include "core/ziutil.h"
#include "conversations/customconfform.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "services/dataform.h"
#include "services/discoform.h"
#include "services/infoanswer.h"
#include "services/registersevice.h"
#include "services/search.h"
#include "services/statform.h"
#include "services/vcardform.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QSplitter>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVariant>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

// Newest JID first. It is null before CreateBrowseList and after FreeBrowseList, so its users test
// it.
QStringList* BrowseHistory = nullptr;

void CreateBrowseList()
{
    if (!BrowseHistory)
        BrowseHistory = new QStringList();
}

// A browser window writes the history in its destructor only while this list exists, so the
// windows have to go first. The null lets CreateBrowseList make a new list later.
void FreeBrowseList()
{
    delete BrowseHistory;
    BrowseHistory = nullptr;
}

namespace {

constexpr int BrowserIcon = 83;
// Column 0 of a row carries its capability letters under this role; ItemMenuPopup reads them to
// enable the menu items.
constexpr int CapabilityRole = Qt::UserRole + 1;
// Rows a step of filling the list adds; one step per turn of the event
// loop.
constexpr int RowsPerStep = 2000;

struct TTaskLook
{
    const char* Name;
    const char* Caption;
    int Picture;
};

// The position in this table is also the index into TaskButtons and the number handed to
// TaskClick, so its order must match the Task constants and the arrays in SetIdle.
const TTaskLook TaskLooks[TaskCount] = {
    {"BrowseButton", "Browse", 83},        {"DiscoveryButton", "Discovery", 28},
    {"DiscoInfoButton", "Discovery info", 24}, {"VersionButton", "Version", 55},
    {"vCardButton", "vCard", 68},           {"TimeButton", "Client Time", 67},
    {"LastTimeButton", "Last activity", 79}, {"RegisterButton", "Register", 65},
    {"SearchButton", "Search", 63},         {"GatewayButton", "Add user thru gateway", 64},
    {"GroupChatButton", "Join/Create groupchat", 40}, {"iqdataButton", "Configure/Data", 66},
    {"StatisticsButton", "Statistics gathering", 151}, {"MessageButton", "Message", 31},
    {"BookmarkButton", "Add bookmark", 81},
};

}  // namespace

// Builds the markup for DetailsLabel and escapes each text that comes from the network. Picture 83
// becomes an image named "i83", which the label's resource provider resolves; a negative number
// leaves the image out. An empty type or category drops its paragraph, while the namespaces
// heading stays.
QString BrowserDetailsHtml(const QString& name, const QString& type, const QString& category,
                           const QStringList& features, int picture)
{
    QString html;
    if (picture >= 0)
        html += QStringLiteral("<img src=\"i%1\">  ").arg(picture);
    html += QStringLiteral("<b>") + name.toHtmlEscaped() + QStringLiteral("</b><br><br>");
    if (!type.isEmpty())
        html += QStringLiteral("<b>Type:</b> ") + type.toHtmlEscaped() + QStringLiteral("<br><br>");
    if (!category.isEmpty())
        html += QStringLiteral("<b>Category:</b> ") + category.toHtmlEscaped() + QStringLiteral("<br><br>");
    html += QStringLiteral("<b>Namespaces:</b><br><br>");
    for (const QString& feature : features)
        html += feature.toHtmlEscaped() + QStringLiteral("<br>");
    return html;
}

// Components come first, then the session, then MakeEntity, which hands m_session to the query
// object. SetIdle is last because it reads the lists, the servers menu and the session to set the
// buttons.
TBrowserForm::TBrowserForm(IZISession* session, QWidget* parent) : TXForm(parent)
{
    SetEscapeCloses(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinMaxButtonsHint);
    resize(681, 614);
    CenterOnScreen(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);

    auto* top = new QHBoxLayout();
    // Adds each button to the row as it is made, so the order of the calls, with JidBox in
    // between, is the order on screen.
    const auto button = [this, top](const char* name, const char* caption, int picture) {
        TTeSpeedButtonX* b = MakeButton(this, name, QString::fromUtf8(caption), picture);
        top->addWidget(b);
        return b;
    };
    BackButton = button("BackButton", "Back", 53);
    ForwardButton = button("ForwardButton", "Forw.", 54);
    StopButton = button("StopButton", "Stop", 90);
    RefreshButton = button("RefreshButton", "Refresh", 89);
    HomeButton = button("HomeButton", "Home", 77);
    // Their captions stand under their pictures.
    for (TTeSpeedButtonX* b : {BackButton, ForwardButton, StopButton, RefreshButton, HomeButton})
        b->SetLayout(TButtonLayout::blGlyphTop);
    JidBox = new QComboBox(this);
    JidBox->setObjectName(QStringLiteral("JidBox"));
    JidBox->setEditable(true);
    // Enter would otherwise add whatever was typed; the list is meant to take JIDs that have
    // answered, which ShowEntity adds.
    JidBox->setInsertPolicy(QComboBox::NoInsert);
    JidBox->setToolTip(QStringLiteral("Type Jid here"));
    top->addWidget(JidBox, 1);
    ServersButton = button("ServersButton", "", 141);
    GoButton = button("GoButton", "", 91);
    ClearButton = button("ClearButton", "", 100);
    GIFAnimator = new QLabel(this);
    GIFAnimator->setObjectName(QStringLiteral("GIFAnimator"));
    GIFAnimator->setFixedWidth(30);
    top->addWidget(GIFAnimator);
    column->addLayout(top);

    auto* splitter = new QSplitter(this);
    splitter->setObjectName(QStringLiteral("RxSplitter1"));
    splitter->setChildrenCollapsible(false);
    RxSplitter1 = splitter;
    auto* bar = new QWidget(splitter);
    bar->setObjectName(QStringLiteral("ExplorerBar"));
    ExplorerBar = bar;
    auto* barColumn = new QVBoxLayout(bar);
    barColumn->setContentsMargins(0, 0, 0, 0);
    TasksGroup = new QWidget(bar);
    TasksGroup->setObjectName(QStringLiteral("TasksGroup"));
    auto* tasks = new QVBoxLayout(TasksGroup);
    tasks->setContentsMargins(2, 2, 2, 2);
    tasks->setSpacing(0);
    for (int i = 0; i < TaskCount; ++i) {
        TaskButtons[size_t(i)] = MakeButton(TasksGroup, TaskLooks[i].Name, QString::fromUtf8(TaskLooks[i].Caption),
                                            TaskLooks[i].Picture);
        TaskButtons[size_t(i)]->OnClick = [this, i] { TaskClick(i); };
        tasks->addWidget(TaskButtons[size_t(i)]);
    }
    barColumn->addWidget(TasksGroup);
    DetailsGroup = new QWidget(bar);
    DetailsGroup->setObjectName(QStringLiteral("DetailsGroup"));
    auto* details = new QVBoxLayout(DetailsGroup);
    DetailsLabel = new QLabel(DetailsGroup);
    DetailsLabel->setObjectName(QStringLiteral("DetailsLabel"));
    // Markup of our own around names and features from the network, which
    // are escaped; its pictures are the shared ones ("i" and the number),
    // never a file.
    DetailsLabel->setTextFormat(Qt::RichText);
    // "i83" is cut to "83" and gives picture 83 if the image list has it. Names such as "x83" or
    // "i8a" fail the test and give an empty pixmap.
    DetailsLabel->setResourceProvider([](const QUrl& name) -> QVariant {
        const QString src = name.toString();
        bool number = false;
        const int index = src.startsWith(u'i') ? src.mid(1).toInt(&number) : -1;
        if (number && ResModule && ResModule->Images && ResModule->Images->Valid(index))
            return ResModule->Images->Pixmap(index);
        return QPixmap();
    });
    DetailsLabel->setWordWrap(true);
    DetailsLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    DetailsLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    details->addWidget(DetailsLabel);
    details->addStretch(1);
    // A server lists dozens of namespaces: they scroll in the bar instead of
    // making the window taller than the screen.
    auto* detailsScroll = new QScrollArea(bar);
    detailsScroll->setObjectName(QStringLiteral("DetailsScroll"));
    detailsScroll->setFrameShape(QFrame::NoFrame);
    detailsScroll->setWidgetResizable(true);
    detailsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsScroll->setWidget(DetailsGroup);
    barColumn->addWidget(detailsScroll, 1);
    bar->setMinimumWidth(60);

    ObjectsView = new QTreeWidget(splitter);
    ObjectsView->setObjectName(QStringLiteral("ObjectsView"));
    ObjectsView->setRootIsDecorated(false);
    // The rest of the code reads rows by these positions: 0 the JID, 1 the name, 2 the type or, in
    // node mode, the node, 3 the alias.
    ObjectsView->setHeaderLabels({QStringLiteral("Jid"), QStringLiteral("Name"), QStringLiteral("Type"),
                                  QStringLiteral("Alias")});
    // Room for a service's usual JID unless the user chose a width.
    ObjectsView->setColumnWidth(
        0, ObjectsView->fontMetrics().horizontalAdvance(QStringLiteral("conference.example.org")) + 24);
    ObjectsView->setContextMenuPolicy(Qt::CustomContextMenu);
    ObjectsView->header()->setSortIndicatorShown(true);
    ObjectsView->header()->setSectionsClickable(true);
    // With sorting on, QTreeWidget would sort again as rows are inserted. The header handler below
    // and AddRows sort by hand instead.
    ObjectsView->setSortingEnabled(false);
    splitter->addWidget(bar);
    splitter->addWidget(ObjectsView);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({171, 510});
    column->addWidget(splitter, 1);
    StatusBar = new QLabel(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setTextFormat(Qt::PlainText);
    column->addWidget(StatusBar);

    ItemMenu = new QMenu(this);
    ItemMenu->setObjectName(QStringLiteral("ItemMenu"));
    ServersMenu = new QMenu(this);
    ServersMenu->setObjectName(QStringLiteral("ServersMenu"));
    // The action gets the row selected at the moment of the click, and does not run when there is
    // none.
    const auto item = [this](const char* name, const char* caption, int picture, auto action) {
        QAction* a = MakeItem(ItemMenu, name, QString::fromUtf8(caption));
        if (ResModule && ResModule->Images)
            a->setIcon(ResModule->Images->Icon(picture));
        connect(a, &QAction::triggered, this, [this, action] {
            if (QTreeWidgetItem* row = SelectedRow())
                action(row);
        });
    };
    using Row = QTreeWidgetItem*;
    item("Browse_Item", "Browse", 83, [this](Row row) {
        JidBox->setEditText(row->text(0));
        GoButtonClick();
    });
    item("Discovery1", "Discovery", 28, [this](Row row) {
        // The box is set before PushBack, which compares its text with the page on show to decide
        // whether that page goes on the back list.
        JidBox->setEditText(row->text(0));
        SetBusy();
        PushBack();
        // Column 2 holds a node only in node mode. On a browse page it holds the type, so an empty
        // node is sent.
        m_entity->RequestItems(JidBox->currentText().trimmed(), NodeMode ? row->text(2) : QString());
    });
    item("DiscoInfoItem", "Discovery info", 24,
         [this](Row row) { ShowDiscoInfo(row->text(0), NodeMode ? row->text(2) : QString(), m_session); });
    item("vCardItem", "VCard", 68, [this](Row row) { ShowVCard(row->text(0), m_session); });
    item("VersionItem", "Version", 55, [this](Row row) { RequestInfo(TInfoKind::Version, row->text(0), m_session); });
    item("TimeItem", "Time", 67, [this](Row row) { RequestInfo(TInfoKind::Time, row->text(0), m_session); });
    item("LastTimeItem", "Last time", 79, [this](Row row) { RequestInfo(TInfoKind::Last, row->text(0), m_session); });
    item("RegistrationItem", "Registration", 65,
         [this](Row row) { ::StartRegistration(row->text(0), row->text(1), m_session); });
    item("SearchItem", "Search", 63, [this](Row row) { ::StartSearch(row->text(0), row->text(1), m_session); });
    item("ConfigureDataItem", "Configure/Data", 66,
         [this](Row row) { RequestDataForm(row->text(0), QString(), m_session); });
    // The room's name goes into the dialog as its description.
    item("JoinItem", "Join a conference", 38,
         [](Row row) { ::ShowJoinDialog(JidHost(row->text(0)), JidUser(row->text(0)), row->text(1)); });
    item("AddUserThruGatewayItem", "Add user thru gateway", 64, [](Row row) {
        // The openers are read at the click, not when the menu is built. An empty one makes the
        // item do nothing.
        if (const TWindowOpeners& w = Account().Openers(); w.StartAddThroughGateway)
            w.StartAddThroughGateway(row->text(0), row->text(1));
    });
    item("MessageItem", "Message", 31, [](Row row) {
        if (const TWindowOpeners& w = Account().Openers(); w.OpenComposer)
            w.OpenComposer(row->text(0));
    });
    item("ContactsItem", "Add user to contact list", 0, [](Row row) {
        // A roster entry stands for the contact and not for one of its resources, so the bare JID
        // is passed.
        if (const TWindowOpeners& w = Account().Openers(); w.StartAddContact)
            w.StartAddContact(BareJid(row->text(0)), QString());
    });
    item("BookmarksItem", "Add to bookmarks", 81, [this](Row row) {
        Bookmark(row->text(0), row->text(1), NodeMode ? QString() : row->text(2));
    });
    ItemMenu->setDefaultAction(MenuItem("Browse_Item"));
    connect(ItemMenu, &QMenu::aboutToShow, this, [this] { ItemMenuPopup(); });

    BackButton->OnClick = [this] { BackButtonClick(); };
    ForwardButton->OnClick = [this] { ForwardButtonClick(); };
    StopButton->OnClick = [this] { StopButtonClick(); };
    RefreshButton->OnClick = [this] { RefreshButtonClick(); };
    HomeButton->OnClick = [this] { HomeButtonClick(); };
    GoButton->OnClick = [this] { GoButtonClick(); };
    ClearButton->OnClick = [this] { ClearButtonClick(); };
    ServersButton->SetDropDownMenu(ServersMenu);
    // Follows the same rule as SetIdle, which sets the button when a request ends without a change
    // of text.
    connect(JidBox, &QComboBox::editTextChanged, this,
            [this] { GoButton->setEnabled(!m_busy && !JidBox->currentText().isEmpty()); });
    connect(JidBox->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        // Enter obeys the state of the button, so it starts nothing during a request or with an
        // empty box.
        if (GoButton->isEnabled())
            GoButtonClick();
    });
    connect(ObjectsView, &QTreeWidget::itemDoubleClicked, this, [this] { ObjectsViewDblClick(); });
    ObjectsView->installEventFilter(this);
    StartDragsFrom(ObjectsView, [this]() -> QMimeData* { return ObjectsViewOleDragStart(); },
                   TJidDragObject::Effects());
    // A first click on another column sorts it greatest first; each further
    // click on it turns the order round.
    connect(ObjectsView->header(), &QHeaderView::sectionClicked, this, [this](int section) {
        QHeaderView* header = ObjectsView->header();
        // Before the first page the properties are unset and read as 0 and false, the same values
        // that ShowEntity sets: the list counts as sorted by JID, ascending, so a first click on
        // that column turns it to descending.
        const bool same = header->property("sortColumn").toInt() == section;
        const bool descending = same ? !header->property("descending").toBool() : true;
        // Kept on the header so that AddRows can apply the chosen order to rows that arrive later,
        // and ShowEntity can reset it.
        header->setProperty("sortColumn", section);
        header->setProperty("descending", descending);
        ObjectsView->sortItems(section, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    });
    connect(ObjectsView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (QTreeWidgetItem* row = ObjectsView->itemAt(pos)) {
            // The menu and its actions work on SelectedRow(), so the row under the pointer has to
            // be current before the menu opens.
            ObjectsView->setCurrentItem(row);
            ItemMenu->popup(ObjectsView->viewport()->mapToGlobal(pos));
        }
    });

    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    FormStorage->OnSavePlacement = [this] { SaveColumns(); };
    FormStorage->OnRestorePlacement = [this] { RestoreColumns(); };

    DoCreate();
    SetIconIndex(BrowserIcon);
    // Must run before SetIdle, which enables ServersButton only when the menu has entries.
    FillServersMenu();
    if (!session)
        session = Account().ProtocolSession();
    m_session = session;
    MakeEntity();
    SetCaption(Msg("browser_Jabber_browser"));
    if (BrowseHistory)
        JidBox->addItems(*BrowseHistory);
    // Adding items to an empty combo box selects the first of them, so the text is emptied
    // afterwards.
    JidBox->setEditText(QString());
    SetIdle();
}

TBrowserForm::~TBrowserForm()
{
    // Its pending request id goes on the drop list.
    if (!Account().Session() && m_entity) {
        // With no account session left, the entity is cut off from its session and the row queries
        // forget their requests before their destructors run.
        m_entity->Session = nullptr;
        for (const auto& query : m_rowQueries)
            query->Forget();
    }
    m_rowQueries.clear();
    m_entity.reset();
    // Written only by a window that added a JID; clearing the history is saved at once in
    // ClearButtonClick.
    if (HistoryChanged && BrowseHistory && ZIRKOptions && ZIRKOptions->Options)
        ZIRKOptions->Options->WriteStrings("browselist", *BrowseHistory);
}

// Assigning the new object destroys the old one together with its callbacks, so an abandoned
// request can no longer change this window. StopButtonClick relies on that.
void TBrowserForm::MakeEntity()
{
    m_entity = std::make_unique<TZIObject>(m_session);
    m_entity->FallbackToDisco = true;
    m_entity->RequestInfo = true;
    m_entity->OnReady = [this](TZIObject* entity) { ShowEntity(entity); };
    m_entity->OnError = [this](TZIObject*, const QString& code, const QString& text) { ShowEntityError(code, text); };
}

QAction* TBrowserForm::MenuItem(const char* name) const
{
    return ItemMenu->findChild<QAction*>(QLatin1String(name));
}

// Qt can keep a current item that is no longer selected, so both are required.
QTreeWidgetItem* TBrowserForm::SelectedRow() const
{
    QTreeWidgetItem* row = ObjectsView->currentItem();
    return row && row->isSelected() ? row : nullptr;
}

// A null row gives an empty string, so every letter test in ItemMenuPopup fails without a check of
// its own.
QString TBrowserForm::RowCapabilities(const QTreeWidgetItem* row)
{
    return row ? row->data(0, CapabilityRole).toString() : QString();
}

bool TBrowserForm::InRoster(const QString& jid) const
{
    return Account().Roster() && Account().Roster()->Find(jid);
}

void TBrowserForm::OpenBrowser(const QString& jid)
{
    JidBox->setEditText(jid);
    show();
    GoButtonClick();
}

// Adds nothing to the back list: TaskClick passes the JID already on show, and a new window has no
// page to go back to.
void TBrowserForm::OpenNode(const QString& jid, const QString& node)
{
    JidBox->setEditText(jid);
    show();
    SetBusy();
    m_entity->RequestItems(JidBox->currentText().trimmed(), node);
}

// Remembers the page on show when the box names another JID. With page "a" and "b" in the box, "a"
// is added; with "A" in the box, or "a" already last in the list, nothing is. It has to run before
// the answer replaces CurrentJid.
void TBrowserForm::PushBack()
{
    if (!CurrentJid.isEmpty() && JidBox->currentText().compare(CurrentJid, Qt::CaseInsensitive) != 0
        && (BackList.isEmpty() || BackList.last() != CurrentJid))
        BackList << CurrentJid;
}

void TBrowserForm::GoButtonClick()
{
    if (m_busy)
        return;
    SetBusy();
    PushBack();
    m_entity->RequestBrowse(JidBox->currentText().trimmed());
}

// With "a, b" on the back list and "c" in the box, "c" goes to the forward list, "b" is requested
// and "a" remains. The request is made directly, because GoButtonClick would call PushBack and put
// "c" on the back list again.
void TBrowserForm::BackButtonClick()
{
    if (m_busy || BackList.isEmpty())
        return;
    ForwardList << JidBox->currentText();
    JidBox->setEditText(BackList.takeLast());
    SetBusy();
    m_entity->RequestBrowse(JidBox->currentText());
}

// The mirror of BackButtonClick, and like it moves the entries itself instead of calling PushBack.
void TBrowserForm::ForwardButtonClick()
{
    if (m_busy || ForwardList.isEmpty())
        return;
    BackList << JidBox->currentText();
    JidBox->setEditText(ForwardList.takeLast());
    SetBusy();
    m_entity->RequestBrowse(JidBox->currentText());
}

void TBrowserForm::HomeButtonClick()
{
    const QString own = m_session ? m_session->OwnJid() : QString();
    JidBox->setEditText(JidHost(own));
    GoButtonClick();
}

// Puts the box back to the page still on show and drops the running request by replacing the
// entity. SetIdle follows once the box holds its final text, since GoButton depends on it.
void TBrowserForm::StopButtonClick()
{
    JidBox->setEditText(CurrentJid);
    MakeEntity();
    SetIdle();
}

void TBrowserForm::RefreshButtonClick()
{
    if (m_busy || CurrentJid.isEmpty())
        return;
    SetBusy();
    m_entity->RequestBrowse(JidBox->currentText());
}

void TBrowserForm::ClearButtonClick()
{
    if (BrowseHistory)
        BrowseHistory->clear();
    // JidBox->clear() empties the edit line as well as the list, so the typed text is saved and
    // put back.
    const QString text = JidBox->currentText();
    JidBox->clear();
    JidBox->setEditText(text);
    // Saved immediately, because the destructor writes the list only when HistoryChanged is set.
    if (ZIRKOptions && ZIRKOptions->Options)
        ZIRKOptions->Options->WriteStrings("browselist", QStringList());
}

// Also runs for Enter in the list, through eventFilter, which is why it checks the row and m_busy
// itself.
void TBrowserForm::ObjectsViewDblClick()
{
    QTreeWidgetItem* row = SelectedRow();
    if (!row || m_busy)
        return;
    JidBox->setEditText(row->text(0));
    if (!NodeMode) {
        GoButtonClick();
        return;
    }
    SetBusy();
    // Opening another node of the same JID adds nothing to the back list, as PushBack compares
    // JIDs and not nodes.
    PushBack();
    m_entity->RequestItems(JidBox->currentText().trimmed(), row->text(2));
}

// Leaves Stop as the one usable toolbar button until SetIdle. m_busy also keeps GoButton disabled
// if the box text changes meanwhile.
void TBrowserForm::SetBusy()
{
    m_busy = true;
    GIFAnimator->setText(QStringLiteral("..."));
    for (QWidget* w : std::initializer_list<QWidget*>{ClearButton, ObjectsView, GoButton, ServersButton, JidBox,
                                                      BackButton, ForwardButton, RefreshButton, HomeButton})
        w->setEnabled(false);
    StopButton->setEnabled(true);
    for (TTeSpeedButtonX* b : TaskButtons)
        b->setVisible(false);
    TasksGroup->setEnabled(false);
    DetailsGroup->setEnabled(false);
}

// Gathers the state of the page on show for VisibleTasks. A window without a page is not looked up
// in the roster, and without a session no page counts as the own server.
TBrowserPage TBrowserForm::Page() const
{
    TBrowserPage page;
    page.Jid = CurrentJid;
    page.Name = CurrentName;
    page.Node = CurrentNode;
    page.Category = CurrentCategory;
    page.NodeMode = NodeMode;
    page.Features = Features;
    page.CanConference = CanConference;
    page.CanRegister = CanRegister;
    page.CanGateway = CanGateway;
    page.CanSearch = CanSearch;
    page.InRoster = !CurrentJid.isEmpty() && InRoster(CurrentJid);
    page.OwnServer = m_session && SameBareJid(CurrentJid, JidHost(m_session->OwnJid()));
    return page;
}

// Works everything out again from the back and forward lists, the servers menu, the box text and
// the Current fields. Callers therefore have to update those before the call, or the buttons will
// show the former page's state.
void TBrowserForm::SetIdle()
{
    m_busy = false;
    GIFAnimator->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{ClearButton, ObjectsView, JidBox, HomeButton})
        w->setEnabled(true);
    ServersButton->setEnabled(!ServersMenu->isEmpty());
    BackButton->setEnabled(!BackList.isEmpty());
    BackButton->setToolTip(BackList.isEmpty() ? QString() : BackList.last());
    ForwardButton->setEnabled(!ForwardList.isEmpty());
    ForwardButton->setToolTip(ForwardList.isEmpty() ? QString() : ForwardList.last());
    RefreshButton->setEnabled(!CurrentJid.isEmpty());
    StopButton->setEnabled(false);
    GoButton->setEnabled(!JidBox->currentText().isEmpty());
    const std::array<bool, TaskCount> visible = VisibleTasks(Page());
    const TWindowOpeners& w = Account().Openers();
    // Tasks whose window is not there stay disabled.
    const std::array<bool, TaskCount> available = {
        true, true, true, true, true, true, true, true, true,
        bool(w.StartAddThroughGateway), true, true, true,
        bool(w.OpenComposer), true};
    // Both arrays are indexed by task number. In the second, position 9 is the gateway task and 13
    // the message task, the two that depend on an opener.
    for (int i = 0; i < TaskCount; ++i) {
        TaskButtons[size_t(i)]->setVisible(visible[size_t(i)]);
        TaskButtons[size_t(i)]->setEnabled(available[size_t(i)]);
    }
    // In Qt, enabling a parent does not enable a child that was disabled by itself, so the choices
    // made in the loop stand.
    TasksGroup->setEnabled(true);
    DetailsGroup->setEnabled(true);
    JidBox->setFocus();
}

// The button's own state decides: a task that is hidden or disabled for this page does nothing.
// Browse and Discovery load their answer into this window and can change CurrentJid.
void TBrowserForm::TaskClick(int task)
{
    if (m_busy || !TaskButtons[size_t(task)]->isVisible() || !TaskButtons[size_t(task)]->isEnabled())
        return;
    const QString jid = CurrentJid;
    const TWindowOpeners& w = Account().Openers();
    switch (task) {
    case TaskBrowse: OpenBrowser(jid); break;
    case TaskDiscovery: OpenNode(jid, CurrentNode); break;
    case TaskDiscoInfo: ShowDiscoInfo(jid, CurrentNode, m_session); break;
    case TaskVersion: RequestInfo(TInfoKind::Version, jid, m_session); break;
    case TaskVCard: ShowVCard(jid, m_session); break;
    case TaskTime: RequestInfo(TInfoKind::Time, jid, m_session); break;
    case TaskLastTime: RequestInfo(TInfoKind::Last, jid, m_session); break;
    case TaskRegister: ::StartRegistration(jid, CurrentName, m_session); break;
    case TaskSearch: ::StartSearch(jid, CurrentName, m_session); break;
    case TaskGateway:
        if (w.StartAddThroughGateway)
            w.StartAddThroughGateway(jid, CurrentName);
        break;
    case TaskGroupChat: ::ShowJoinDialog(JidHost(jid), JidUser(jid), CurrentName.trimmed()); break;
    case TaskIqData: RequestDataForm(jid, CurrentNode, m_session); break;
    case TaskStatistics: ShowStatistics(jid, CurrentNode, m_session); break;
    case TaskMessage:
        if (w.OpenComposer)
            w.OpenComposer(jid);
        break;
    case TaskBookmark:
        Bookmark(jid, CurrentName, HoldsRooms(Features) ? QStringLiteral("conference") : QString());
        break;
    default: break;
    }
}

void TBrowserForm::ItemMenuPopup()
{
    QTreeWidgetItem* row = SelectedRow();
    // Read each time the menu opens, because QueryRowFeatures can replace the letters after the
    // row was made.
    const QString caps = RowCapabilities(row);
    const bool inRoster = row && InRoster(row->text(0));
    const TWindowOpeners& w = Account().Openers();
    const auto enable = [this](const char* name, bool on) {
        if (QAction* a = MenuItem(name))
            a->setEnabled(on);
    };
    enable("RegistrationItem", caps.contains(u'r'));
    enable("SearchItem", caps.contains(u's'));
    enable("ConfigureDataItem", caps.contains(u'd'));
    enable("JoinItem", caps.contains(u'c'));
    enable("AddUserThruGatewayItem", caps.contains(u'g') && w.StartAddThroughGateway);
    enable("MessageItem", bool(w.OpenComposer));
    enable("ContactsItem", row && !inRoster && w.StartAddContact);
    // Two ways to qualify: not in the roster and with neither 0 nor 7 among the letters, or with c
    // among them. So "7" alone is refused, "7c" is allowed, and "r" is allowed only outside the
    // roster.
    enable("BookmarksItem",
           row && ((!inRoster && !caps.contains(u'0') && !caps.contains(u'7')) || caps.contains(u'c')));
}

// Does nothing without a session or for a JID already in the roster. The name is only a
// suggestion: QueryText may change it, and a false result ends the method before anything is sent.
void TBrowserForm::Bookmark(const QString& jid, const QString& name, const QString& type)
{
    if (!m_session || InRoster(jid))
        return;
    QString text = name;
    if (!QueryText(Msg("browser_Add_to_bookmarks"), Msg("browser_Caption"), text, false, false))
        return;
    m_session->SendTag(BookmarkRequest(jid, text, type));
}

void TBrowserForm::ShowEntity(TZIObject* entity)
{
    // The queries go before the rows: their callbacks hold plain pointers to the rows that
    // ObjectsView->clear() deletes.
    m_rowQueries.clear();
    ObjectsView->clear();
    Features = entity->Features;
    SetCaption(WideFormatLines(Msg("browser_Jabber_browser____s"), {entity->Name.isEmpty() ? entity->Jid : entity->Name}));
    NodeMode = entity->IsDisco;
    CurrentNode = NodeMode ? entity->Node : QString();
    ObjectsView->headerItem()->setText(2, NodeMode ? QStringLiteral("Node") : QStringLiteral("Type"));
    // The rows in the order the list sorts them (by JID, ascending), so
    // that they can come a step at a time.
    ObjectsView->header()->setProperty("sortColumn", 0);
    ObjectsView->header()->setProperty("descending", false);
    ObjectsView->header()->setSortIndicator(0, Qt::AscendingOrder);
    // Marks steps still scheduled for the former page as outdated, so they cannot add rows to this
    // one.
    ++m_fillPage;
    m_fillRows.clear();
    m_fillNext = 0;
    m_fillRows.reserve(size_t(entity->Children.Count()));
    for (int i = 0; i < entity->Children.Count(); ++i) {
        const TZIObject* child = entity->Children.GetItem(i);
        // The third value becomes column 2: the node for a discovery item, the category otherwise.
        // The picture is a first choice by kind that the account's own may replace below.
        TPendingRow row{child->Jid, child->Name, child->IsDisco ? child->Node : child->Category,
                        CapabilityText(*child), 38 + child->Kind};
        // The account's picture where it has one.
        const int known = child->Kind == 0 || child->Kind == 1 || child->Kind == UserCategory
                              ? Account().DiscoImageIndex(child)
                          : child->Kind == KindDisco ? Account().ServiceImageIndex(child->Jid)
                                                     : -1;
        // A discovery item for which the account gives 83 gets 28; another number is used as it
        // is, and a negative one keeps the picture chosen by kind.
        if (known >= 0)
            row.Picture = child->Kind == KindDisco && known == 83 ? 28 : known;
        m_fillRows.push_back(std::move(row));
    }
    // A stable sort, so items with the same JID, such as several nodes of one service, keep the
    // order they had in the answer.
    std::stable_sort(m_fillRows.begin(), m_fillRows.end(),
                     [](const TPendingRow& a, const TPendingRow& b) { return a.Jid < b.Jid; });
    // The first step is immediate, so a short list needs no timer. 5000 rows come as 2000 now,
    // 2000 in the next step and 1000 in the last.
    if (AddRows(RowsPerStep)) {
        const quint64 page = m_fillPage;
        // The function refers to itself weakly, since a strong reference would keep it alive for
        // ever. Each scheduled timer holds the strong one, so it lives just as long as a step is
        // pending.
        auto step = std::make_shared<std::function<void()>>();
        *step = [this, page, weak = std::weak_ptr<std::function<void()>>(step)] {
            // The page number is tested first, so an outdated step returns without calling AddRows
            // on the new page's rows.
            if (page != m_fillPage || !AddRows(RowsPerStep))
                return;
            if (auto again = weak.lock())
                QTimer::singleShot(0, this, [again] { (*again)(); });
        };
        // With this as context object, Qt drops the call if the window is destroyed first.
        QTimer::singleShot(0, this, [step] { (*step)(); });
    }
    const TBrowserPage page = PageOf(*entity);
    CanConference = page.CanConference;
    CanRegister = page.CanRegister;
    CanGateway = page.CanGateway;
    CanSearch = page.CanSearch;
    // Taken from the entity and not from the box. These fields must be set before SetIdle, which
    // chooses the tasks from them through Page().
    CurrentJid = entity->Jid;
    CurrentName = entity->Name;
    CurrentCategory = entity->Kind;
    JidBox->setEditText(CurrentJid);
    // MatchFixedString ignores case, so a JID that differs only in case adds no second entry.
    if (JidBox->findText(CurrentJid, Qt::MatchFixedString) < 0)
        JidBox->addItem(CurrentJid);
    // Counts the children of the answer, so the number is complete even while rows are still being
    // added.
    StatusBar->setText(WideFormatLines(Msg("browser__d_items_in_view"), {entity->Children.Count()}));
    // The account's picture of the entity, else the one of its category.
    int picture = Account().DiscoImageIndex(entity);
    // Stays negative when the entity has no kind either, and the details are then shown without an
    // image.
    if (picture < 0 && entity->Kind >= 0)
        picture = 38 + entity->Kind;
    DetailsLabel->setText(BrowserDetailsHtml(entity->Name.isEmpty() ? entity->Jid : entity->Name.trimmed(),
                                             entity->Type, entity->Category, Features, picture));
    SetIdle();
    // Follows SetIdle, which enables the list and gives the focus to the box; a disabled widget
    // cannot take the focus.
    ObjectsView->setFocus();
    // A discovery item names only a JID, a node and a name, so its features have to be asked for
    // row by row.
    if (NodeMode)
        QueryRowFeatures();
    if (BrowseHistory && !BrowseHistory->contains(CurrentJid)) {
        // Put at the front, so the box is rebuilt to show the same order. Clearing it loses the
        // text, which is put back afterwards.
        BrowseHistory->prepend(CurrentJid);
        const QString text = JidBox->currentText();
        JidBox->clear();
        JidBox->addItems(*BrowseHistory);
        JidBox->setEditText(text);
        HistoryChanged = true;
    }
}

// Turns the next pending rows into list items and returns true while more remain. The last step
// frees the pending rows and returns false, which ends the chain of timers started in ShowEntity.
bool TBrowserForm::AddRows(int count)
{
    // With 5000 rows, 4000 of them done, the end is min(5000, 6000), so 5000. A negative count is
    // raised to 0, because converted to size_t it would become a huge number.
    const std::size_t end = std::min(m_fillRows.size(), m_fillNext + std::size_t(std::max(count, 0)));
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(end - m_fillNext));
    for (; m_fillNext < end; ++m_fillNext) {
        TPendingRow& pending = m_fillRows[m_fillNext];
        QString alias;
        // Without an account the name is the JID: no alias.
        const QString shown = Account().DisplayName(pending.Jid, false);
        // The alias column is filled only when it says something new: for "bob@x" a display name
        // of "bob" or "bob@x" leaves it empty, and "Robert" is shown.
        if (shown != JidUser(pending.Jid) && shown != pending.Jid)
            alias = shown;
        auto* row = new QTreeWidgetItem({pending.Jid, pending.Name, pending.Third, alias});
        row->setData(0, CapabilityRole, pending.Capabilities);
        if (ResModule && ResModule->Images)
            row->setIcon(0, ResModule->Images->Icon(pending.Picture));
        rows.append(row);
    }
    // Added in one call, which also hands the items over to the list.
    ObjectsView->addTopLevelItems(rows);
    if (m_fillNext < m_fillRows.size())
        return true;
    m_fillRows.clear();
    m_fillNext = 0;
    // Sorted by another column meanwhile: the last rows take their places.
    QHeaderView* header = ObjectsView->header();
    if (header->property("sortColumn").toInt() != 0 || header->property("descending").toBool())
        ObjectsView->sortItems(header->property("sortColumn").toInt(),
                               header->property("descending").toBool() ? Qt::DescendingOrder : Qt::AscendingOrder);
    return false;
}

// The former page stays usable: its rows and Current fields are untouched, and the box returns to
// its JID before SetIdle reads the text.
void TBrowserForm::ShowEntityError(const QString& code, const QString& text)
{
    const QString message = u'[' + code + QStringLiteral("] ") + text;
    // Not from inside the stanza's dispatch.
    ThemedNotice(QStringLiteral("browser/error"), message, TMsgDlgType::mtError);
    JidBox->setEditText(CurrentJid);
    SetIdle();
    ObjectsView->setFocus();
    // The label shows rich text, so the server's message is converted to make sure markup in it
    // appears as plain characters.
    DetailsLabel->setText(Qt::convertFromPlainText(message, Qt::WhiteSpaceNormal));
}

// Each call makes a new window, which deletes itself when closed. A null session means the
// account's own.
TBrowserForm* OpenBrowser(const QString& jid, IZISession* session)
{
    auto* form = new TBrowserForm(session);
    form->OpenBrowser(jid);
    return form;
}

TBrowserForm* OpenBrowserNode(const QString& jid, const QString& node, IZISession* session)
{
    auto* form = new TBrowserForm(session);
    form->OpenNode(jid, node);
    return form;
}

// Asks about at most MaxRowFeatureQueries rows from the top of the list, so a long page does not
// send one request per row. ShowEntity calls it after the first AddRows step, so only rows already
// in the list are covered.
void TBrowserForm::QueryRowFeatures()
{
    if (!m_session)
        return;
    const int count = std::min(ObjectsView->topLevelItemCount(), MaxRowFeatureQueries);
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = ObjectsView->topLevelItem(i);
        auto query = std::make_unique<TDiscoInfoQuery>(*m_session);
        // The rows and their queries go together (ShowEntity).
        query->OnInfo = [row](const TDiscoInfo& info) {
            QString category;
            // The last identity with a category decides, while the features count whatever the
            // identity. With "server" followed by "conference", the category is "conference".
            for (const TDiscoIdentity& identity : info.Identities) {
                if (!identity.Category.isEmpty())
                    category = identity.Category;
            }
            row->setData(0, CapabilityRole, CapabilityText(KindDisco, category, info.Features));
        };
        // Sent after OnInfo is set, so the answer finds its handler. The callback holds the row
        // itself and not its position, so sorting the list meanwhile does no harm.
        query->Query(row->text(0), row->text(2));
        // The window keeps the queries, and with them their callbacks, until the next page or its
        // own end.
        m_rowQueries.push_back(std::move(query));
    }
}

// Null when no row is selected, so there is nothing to drag.
TJidDragObject* TBrowserForm::ObjectsViewOleDragStart() const
{
    const QTreeWidgetItem* row = SelectedRow();
    if (!row)
        return nullptr;
    // The alias on a discovery page; on a browse page the type, else the name.
    QString name = row->text(3);
    if (!NodeMode)
        name = row->text(2).isEmpty() ? row->text(1) : row->text(2);
    return new TJidDragObject(row->text(0), name);
}

// The keys handled here are swallowed even when their button is disabled, so the tree does not act
// on them as well. Enter needs no such test, as ObjectsViewDblClick makes its own.
bool TBrowserForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ObjectsView && event->type() == QEvent::KeyPress) {
        switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_F5:
            if (RefreshButton->isEnabled())
                RefreshButtonClick();
            return true;
        case Qt::Key_Backspace:
            if (BackButton->isEnabled())
                BackButtonClick();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            ObjectsViewDblClick();
            return true;
        default:
            break;
        }
    }
    return TXForm::eventFilter(watched, event);
}

void TBrowserForm::FillServersMenu()
{
    ::FillServersMenu(ServersMenu, ProgramServerGroups(), [this](const QString& jid) {
        // GoButtonClick would refuse during a request too, but by then the box would already show
        // the new JID.
        if (m_busy)
            return;
        JidBox->setEditText(jid);
        GoButtonClick();
    });
}

// The keys use the header text, so column 2 is stored as "ObjectsView_Type" or "ObjectsView_Node"
// according to the page on show. Changing a header text loses the width saved under it.
void TBrowserForm::SaveColumns()
{
    for (int c = 0; c < ObjectsView->columnCount(); ++c)
        FormStorage->WriteInteger(ObjectsView->objectName() + u'_' + ObjectsView->headerItem()->text(c),
                                  ObjectsView->columnWidth(c));
    FormStorage->WriteInteger(QStringLiteral("ExplorerBar.Width"), ExplorerBar->width());
}

// A width that was never saved falls back to the present one. The bar's width is only noted in
// m_barWidth, with -1 for none, and FormShow applies it.
void TBrowserForm::RestoreColumns()
{
    for (int c = 0; c < ObjectsView->columnCount(); ++c) {
        const QString name = ObjectsView->objectName() + u'_' + ObjectsView->headerItem()->text(c);
        ObjectsView->setColumnWidth(c, FormStorage->ReadInteger(name, ObjectsView->columnWidth(c)));
    }
    m_barWidth = FormStorage->ReadInteger(QStringLiteral("ExplorerBar.Width"), -1);
}

// Splits the present total anew: sizes of 171 and 510 with a saved width of 200 become 200 and
// 481. The list keeps at least 1 when the saved width exceeds the total.
void TBrowserForm::FormShow()
{
    if (m_barWidth <= 0)
        return;
    const QList<int> sizes = RxSplitter1->sizes();
    const int total = sizes.value(0) + sizes.value(1);
    RxSplitter1->setSizes({m_barWidth, std::max(total - m_barWidth, 1)});
    // Used once, so showing the window again does not undo a splitter the user has moved since.
    m_barWidth = -1;
}
