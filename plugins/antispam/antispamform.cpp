/*
 * Drives a main window over a TQuarantine object that holds the folders, mailboxes, messages and
 * filters and is asked for each request to the server. Stanzas leave through SendText and come
 * back through HandleReply, after which callbacks such as OnReloaded and OnPeeked refill the
 * widgets. The node chosen in the tree sets the view fields of Quarantine (CurrentFolder,
 * CurrentMailbox, SpamView), and lists, counts and enabled actions follow from them. The
 * constructor loads the settings, builds the widgets, applies the stored layout and then sets the
 * callbacks; Open shows the window and asks for a reload. Members such as AskYesNo, AskText or
 * OpenUrl, when set, take the place of the built-in dialogs and desktop calls.
 */
#include "plugins/antispam/antispamform.h"

#include "plugins/antispam/aboutform.h"
#include "plugins/antispam/attachmentfile.h"
#include "plugins/antispam/fecappnl.h"
#include "plugins/antispam/folderdialog.h"
#include "plugins/antispam/optionsform.h"
#include "plugins/antispam/uricheditwithlinks.h"
#include "plugins/antispam/fileutil.h"
#include "plugins/antispam/filteritemform.h"
#include "plugins/antispam/imhttpthread.h"
#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/textutil.h"
#include "plugins/antispam/xmlunit.h"
#include "plugins/zirki/frameplacement.h"
#include "platform/filenames.h"

#include <QApplication>
#include <QSet>
#include <QBuffer>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidgetItemIterator>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace antispam {

namespace {

constexpr auto WindowCaption = "Pellmont Instant Anti Spam";
// The roles start at Qt::UserRole, above the values Qt uses itself, so they do not clash with the
// text or icon stored for the same column. RoleNode holds the kind of a tree node, and that kind
// decides what a click or a drop on it does.
constexpr int RoleNode = Qt::UserRole;
constexpr int RoleMailbox = Qt::UserRole + 1;
// The address of the TMessageItem or TFilterItem a list row stands for, stored as a quintptr. The
// row does not own the object, which may be gone while the row still exists, so compare the
// address with the pointers Quarantine holds and do not dereference it.
constexpr int RoleItem = Qt::UserRole + 2;

QString Text(const QByteArray& text) { return QString::fromUtf8(text); }

// A header value as the user reads it: encoded words decoded, as a reply
// quotes them. What goes back to the server stays as it came.
QByteArray ShownHeader(const QByteArray& value) { return DecodeHeaderWords(value, false); }
// The name (or address) of an address header, decoded.
QByteArray ShownAddress(const QByteArray& value) { return ShownHeader(DisplayAddress(value)); }

// A null node gives 0, so callers can pass the result of a search or a parent lookup without
// testing it first.
int RoleOf(const QTreeWidgetItem* node) { return node ? node->data(0, RoleNode).toInt() : 0; }

// The top-level ancestor of a node (the node itself at the top), with the
// node's depth below it.
const QTreeWidgetItem* TopLevelOf(const QTreeWidgetItem* node, int& level)
{
    // Counts the steps up to the root. Inbox under Messages ends with level 1, and Spam under a
    // mailbox under Mailboxes ends with level 2; TreeViewChange and TreeViewDragOver tell the two
    // kinds of Inbox and Spam apart by this.
    level = 0;
    while (node->parent()) {
        node = node->parent();
        ++level;
    }
    return node;
}

// The picture of a node's role, from the style's standard ones.
QIcon NodeIcon(int role)
{
    QStyle* style = QApplication::style();
    switch (role) {
    case NodeMessages: return style->standardIcon(QStyle::SP_DirHomeIcon);
    case NodeInbox: return style->standardIcon(QStyle::SP_DirOpenIcon);
    case NodeSpam: return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case NodeMailboxes: return style->standardIcon(QStyle::SP_DriveNetIcon);
    case NodeMailbox: return style->standardIcon(QStyle::SP_DirHomeIcon);
    case NodeBlackList: return style->standardIcon(QStyle::SP_DialogCancelButton);
    case NodeWhiteList: return style->standardIcon(QStyle::SP_DialogApplyButton);
    // User folders and the Filters node have no case of their own and get the plain directory
    // picture.
    default: return style->standardIcon(QStyle::SP_DirIcon);
    }
}

// Appends the node as the last child of the parent, or as the last top-level node when the parent
// is null. The order of calls is therefore the order in the tree, and UpdateCounts relies on it to
// find Inbox and Spam by position. The tree owns the new node.
QTreeWidgetItem* AddNode(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text, int role)
{
    auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
    node->setText(0, text);
    node->setData(0, RoleNode, role);
    node->setIcon(0, NodeIcon(role));
    return node;
}

// The owner gets the action as parent and also in its own action list. A null hint sets no tool
// tip of its own.
QAction* MakeAction(QWidget* owner, const char* name, const char* caption, const QKeySequence& key,
                    const char* hint)
{
    auto* a = new QAction(QString::fromLatin1(caption), owner);
    a->setObjectName(QString::fromLatin1(name));
    a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    if (hint)
        a->setToolTip(QString::fromLatin1(hint));
    // A shortcut works only for an action that belongs to some widget. Adding it to the owner
    // keeps the key alive even for an action that is in no tool bar or menu, as CtrlT is.
    owner->addAction(a);
    return a;
}

QString MenuText(const QByteArray& text)
{
    // In a menu caption a single ampersand marks the access key and is not shown. Doubling keeps
    // it in view: "R&D.txt" becomes "R&&D.txt".
    return Text(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The text with a break opportunity (a zero-width space) every 16
// characters of a long word, so that a long name wraps too.
QString Breakable(const QString& text)
{
    QString out;
    out.reserve(text.size() + text.size() / 16);
    int run = 0;
    for (const QChar c : text) {
        // The run counts the characters since the last space or inserted break. A word of 40
        // characters gets a break before its 17th and its 33rd character, leaving pieces of 16, 16
        // and 8.
        run = c.isSpace() ? 0 : run + 1;
        // No break goes in front of a low surrogate, which would split a character made of two
        // QChars. The run simply grows to 17 there, and the break comes before the next character
        // instead.
        if (run > 16 && !c.isLowSurrogate()) {
            out += QChar(0x200B);
            run = 1;
        }
        out += c;
    }
    return out;
}

// A value of the message header: the whole text when the pane has room for
// it, else as much as fits with an ellipsis. The text stays whole.
class TValueLabel final : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    // The text is shortened at painting time only, for the width the label has at that moment. The
    // label's text and size hint still describe the whole value, and FitHeaderValues needs that
    // hint to know how much room the value would like.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

// An attachment as its menu lists it: the name it is saved under, a long
// one shortened in the middle (its extension stays in view).
QString AttachmentMenuText(const QByteArray& name, const QFontMetrics& metrics)
{
    const QString saved = Text(SafeAttachmentName(name));
    // The name is shortened before the ampersands are doubled. The other way round, the doubled
    // ones would count towards the width and the cut could fall between the two halves of a pair.
    return MenuText(metrics.elidedText(saved, Qt::ElideMiddle, 40 * metrics.averageCharWidth()).toUtf8());
}

} // namespace

// The folder name of a node without the count SetNodeCount adds: "Inbox (3)" gives "Inbox". Names
// taken from node texts go through here before they are compared with CurrentFolder or sent as a
// folder name.
QByteArray NodeName(const QString& text)
{
    return GetFieldSqueezed(text.toUtf8(), 0, '(', false, false);
}

TAntiSpamForm::TAntiSpamForm()
{
    setObjectName(QStringLiteral("AntiSpamForm"));
    setWindowTitle(QString::fromLatin1(WindowCaption));
    SetXMLKeep8Bit(true);
    // The settings must be loaded before ApplyLayout reads the stored geometry from them, and the
    // widgets must exist before ApplyLayout sizes them. That fixes the order of these three steps.
    FStore = LoadAntiSpamSettings();
    BuildWindow();
    ApplyLayout();
    // The window manager's frame comes after the window is shown. A
    // widening asked for before it came may be lost: the tool bar is fitted
    // again.
    zirki::PlaceAgainWithFrame(this, [this] {
        FitToolBar();
        FitOnScreen();
    });
    // Without a stored layout it first opens in the middle of the screen.
    zirki::OpenCentred(this, [this] { return !FShownOnce && !WindowLayoutOf(Settings()).Stored; });
    MailSourceItem->setChecked(Settings().ViewSource);
    // Every stanza sent through this callback restarts the idle count, so the timed reload in
    // TimerTimer waits a full interval after the last request. With SendText unset the stanza is
    // dropped here without an error.
    Quarantine.Send = [this](const QByteArray& stanza) {
        IdleCounter = 0;
        if (SendText)
            SendText(stanza);
    };
    // Asks for the address at the time of use instead of keeping a copy, and gives an empty one
    // while the OwnJid member is unset.
    Quarantine.OwnJid = [this] { return OwnJid ? OwnJid() : QByteArray(); };
    Quarantine.OnBusy = [this](bool busy) { SetBusy(busy); };
    Quarantine.OnError = [this](const QString& text) { ShowError(text); };
    // The error line stays until a request the user's next action sent
    // succeeds: not one sent before it, nor one the window sent on its own
    // (a timed reload, or the reload of the folder shown that a reload
    // answer asks for). Answers of a save run leave it: a failed
    // attachment's line stays while the next one is fetched.
    Quarantine.OnAnswered = [this](TRequestKind kind, quint64 action) {
        if (kind != TRequestKind::SaveAttachment && action > FErrorAfter)
            ClearError();
    };
    // The daily clock synchronisation sets the clock only when the user
    // agrees with what the server said.
    ClockSync.Confirm = [this](const TDaytimeResult& r) {
        const QString question = ClockSyncQuestion(r);
        return AskYesNo ? AskYesNo(question)
                        : QMessageBox::question(this, QStringLiteral("Question"), question) == QMessageBox::Yes;
    };
    ClockSync.Report = [this](const zirk::platform::ClockSetResult& set) {
        if (set.Ok)
            return;
        if (Tell)
            Tell(set.ErrorText);
        else
            QMessageBox::warning(this, QStringLiteral("Atomic Clock Sync"), set.ErrorText);
    };
    Quarantine.OnReloaded = [this](bool full) {
        ClearPreview();
        // With a user folder shown, the answer concerns that folder alone, so the list is filled
        // again while the tree and its selection stay as they are.
        if (!Quarantine.CurrentFolder.isEmpty()) {
            FillMessageList();
        } else {
            // RebuildTree deletes every node, so this pointer is useless after a full reload. It
            // is replaced below by the new Inbox node before it is used again.
            QTreeWidgetItem* node = TreeView->currentItem();
            if (full) {
                RebuildTree();
                // Index Now is offered to administrators only, and whether the user is one is
                // known only after a full reload. Showing the button widens the tool bar, so the
                // window is fitted to it right after.
                ApplyAction->setVisible(Quarantine.Administrator);
                FitToolBar();
                node = FindNode(NodeInbox);
            }
            // The tree reports a change of the current node only when it really changes. Clearing
            // it first makes ShowNode trigger TreeViewChange even for the node that was current
            // before, and that call fills the list. The clearing itself does nothing, because
            // TreeViewChange returns on a null node.
            TreeView->setCurrentItem(nullptr);
            if (node)
                ShowNode(node);
        }
        UpdateCounts();
        // Once the tree has its width, the first time the window shows.
        if (!FColumnsSet && isVisible()) {
            FColumnsSet = true;
            FitColumnsToText();
        }
    };
    Quarantine.OnPeeked = [this](const TPeekReply& reply) {
        // The answer is kept in these two members. PeekMessage can then show the same message
        // again, and the composers can read its headers and text, without another request.
        FAttachments = reply.Attachments;
        FSource = reply.Source;
        ShowPreview();
    };
    Quarantine.OnSaveUrl = [this](const QByteArray& url, const TSaveJob& job) { SaveUrl(url, job); };
}

TAntiSpamForm::~TAntiSpamForm()
{
    // The download holds a callback into this object, so it goes before the rest of the window is
    // taken apart.
    FDownload.reset();
    // The wait cursor is set for the whole application. Left in place it would outlive this
    // window.
    SetBusy(false);
    // A composer is built with a reference to this form, so it is deleted while the form's members
    // still exist.
    delete LastComposer.data();
    // Saving reads splitter sizes and column widths from the child widgets, so it has to happen
    // here, before the base class destroys them.
    SaveSettings();
}

// Creates the actions first, since the tool bar and the pop-up menus share them, then the widgets,
// then the connections. The last two calls need all of these in place.
void TAntiSpamForm::BuildWindow()
{
    resize(727, 526);
    MoveAction = MakeAction(this, "MoveAction", "Move", QKeySequence(Qt::CTRL | Qt::Key_M),
                            "Swap selected message(s) to the other folder");
    DeleteAction = MakeAction(this, "DeleteAction", "Delete", QKeySequence(Qt::CTRL | Qt::Key_D),
                              "Delete selected message(s) from the folder");
    BlackAction = MakeAction(this, "BlackAction", "Black List", QKeySequence(Qt::CTRL | Qt::Key_B),
                             "Add new black list item");
    WhiteAction = MakeAction(this, "WhiteAction", "White List", QKeySequence(Qt::CTRL | Qt::Key_W),
                             "Add new white list item");
    ReloadAction = MakeAction(this, "ReloadAction", "Reload", QKeySequence(Qt::Key_F5),
                              "Reload messages from the server");
    ApplyAction = MakeAction(this, "ApplyAction", "Index Now", QKeySequence(Qt::CTRL | Qt::Key_S),
                             "Index all messages in the current mailbox to the spam database");
    NewMailAction = MakeAction(this, "NewMailAction", "Compose", QKeySequence(Qt::CTRL | Qt::Key_N),
                               "Compose a new message");
    ReplyMailAction = MakeAction(this, "ReplyMailAction", "Reply", QKeySequence(Qt::CTRL | Qt::Key_R),
                                 "Reply to a message");
    ForwardTextAction = MakeAction(this, "ForwardTextAction", "Forward", QKeySequence(Qt::CTRL | Qt::Key_F),
                                   "Forward message text");
    ForwardMailAction = MakeAction(this, "ForwardMailAction", "Redirect", QKeySequence(Qt::CTRL | Qt::Key_A),
                                   "Redirect the whole message");
    MailClientAction = MakeAction(this, "MailClientAction", "Mail Client", QKeySequence(Qt::CTRL | Qt::Key_E),
                                  "Launch your default mail client");
    // A second key for Reload. It has no tool tip and is in neither the tool bar nor a menu; the
    // window's own action list makes the key work.
    QAction* ctrlT = MakeAction(this, "CtrlT", "CtrlT", QKeySequence(Qt::CTRL | Qt::Key_T), nullptr);
    // Hidden until a full reload shows that the user is an administrator.
    ApplyAction->setVisible(false);

    connect(MoveAction, &QAction::triggered, this, [this] { DeleteButtonClick(true); });
    connect(DeleteAction, &QAction::triggered, this, [this] { DeleteButtonClick(false); });
    connect(BlackAction, &QAction::triggered, this, [this] { BlackActionExecute(false); });
    connect(WhiteAction, &QAction::triggered, this, [this] { BlackActionExecute(true); });
    connect(ReloadAction, &QAction::triggered, this, [this] { ReloadButtonClick(); });
    connect(ctrlT, &QAction::triggered, this, [this] { ReloadButtonClick(); });
    connect(ApplyAction, &QAction::triggered, this, [this] { IndexButtonClick(); });
    connect(MailClientAction, &QAction::triggered, this, [this] { MailClientActionExecute(); });
    connect(NewMailAction, &QAction::triggered, this, [this] { NewMailButtonClick(); });
    connect(ReplyMailAction, &QAction::triggered, this, [this] { MailActionExecute(1); });
    connect(ForwardMailAction, &QAction::triggered, this, [this] { MailActionExecute(2); });
    connect(ForwardTextAction, &QAction::triggered, this, [this] { MailActionExecute(3); });

    // Glyphs above the captions, from the style's standard pictures.
    const auto glyph = [](QAction* action, QStyle::StandardPixmap picture) {
        action->setIcon(QApplication::style()->standardIcon(picture));
    };
    glyph(MoveAction, QStyle::SP_FileDialogToParent);
    glyph(DeleteAction, QStyle::SP_TrashIcon);
    glyph(BlackAction, QStyle::SP_DialogCancelButton);
    glyph(WhiteAction, QStyle::SP_DialogApplyButton);
    glyph(ReloadAction, QStyle::SP_BrowserReload);
    glyph(ApplyAction, QStyle::SP_DriveHDIcon);
    glyph(NewMailAction, QStyle::SP_FileIcon);
    glyph(ReplyMailAction, QStyle::SP_ArrowBack);
    glyph(ForwardTextAction, QStyle::SP_ArrowForward);
    glyph(ForwardMailAction, QStyle::SP_CommandLink);
    glyph(MailClientAction, QStyle::SP_ComputerIcon);
    auto* toolPanel = FToolPanel = new QToolBar(this);
    toolPanel->setObjectName(QStringLiteral("ToolPanel"));
    toolPanel->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolPanel->setMovable(false);
    for (QAction* a : {MoveAction, DeleteAction, BlackAction, WhiteAction, ReloadAction, ApplyAction, NewMailAction,
                       ReplyMailAction, ForwardTextAction, ForwardMailAction, MailClientAction})
        toolPanel->addAction(a);
    addToolBar(toolPanel);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* exitItem = file->addAction(QStringLiteral("E&xit"), this, [this] { close(); });
    exitItem->setObjectName(QStringLiteral("ExitMenuItem"));
    exitItem->setShortcut(QKeySequence(Qt::ALT | Qt::Key_X));
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    QAction* options = tools->addAction(QStringLiteral("&Options..."), this, [this] { OptionsClick(); });
    options->setObjectName(QStringLiteral("OptionsMenuItem"));
    MailSourceItem = tools->addAction(QStringLiteral("&View message source"), this, [this] { MailSourceViewClick(); });
    MailSourceItem->setObjectName(QStringLiteral("MailSourceView"));
    MailSourceItem->setCheckable(true);
    MailSourceItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    QAction* about = help->addAction(QStringLiteral("&About..."), this, [this] { AboutClick(); });
    about->setObjectName(QStringLiteral("AboutMenuItem"));

    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* title = new QWidget(central);
    title->setStyleSheet(QStringLiteral("background: grey;"));
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(2, 2, 2, 2);
    TitleImage = new QLabel(title);
    TitleImage->setObjectName(QStringLiteral("TitleImage"));
    TitleImage->setFixedSize(16, 16);
    titleLayout->addWidget(TitleImage);
    TitlePanel = new QLabel(title);
    titleLayout->addWidget(TitlePanel, 1);
    TitlePanel->setObjectName(QStringLiteral("TitlePanel"));
    TitlePanel->setTextFormat(Qt::PlainText);
    // A long folder name is cut at the window's edge, not widening it.
    TitlePanel->setMinimumWidth(1);
    TitlePanel->setStyleSheet(QStringLiteral("background: grey; color: white; font-weight: bold; font-size: 13px;"));
    outer->addWidget(title);
    ErrorLabel = new QLabel(central);
    ErrorLabel->setObjectName(QStringLiteral("ErrorLabel"));
    ErrorLabel->setTextFormat(Qt::PlainText);
    ErrorLabel->setStyleSheet(QStringLiteral("color: darkred;"));
    // A long text (a long attachment name) wraps, inside words too; it never
    // widens the window.
    ErrorLabel->setWordWrap(true);
    ErrorLabel->setMinimumWidth(1);
    ErrorLabel->hide();
    outer->addWidget(ErrorLabel);

    auto* split = FSplit = new QSplitter(Qt::Horizontal, central);
    auto* captionPanel = new TFECaptionPanel(split);
    captionPanel->SetCaption(QStringLiteral("  Instant Anti Spam "));
    captionPanel->setObjectName(QStringLiteral("CaptionPanel"));
    // Its close button closes the window, as Esc does.
    captionPanel->OnBtnClick = [this] { close(); };
    auto* captionLayout = new QVBoxLayout(captionPanel);
    TreeView = new QTreeWidget(captionPanel);
    TreeView->setObjectName(QStringLiteral("TreeView"));
    TreeView->setHeaderHidden(true);
    // A shortened name keeps its count in view.
    TreeView->setTextElideMode(Qt::ElideMiddle);
    TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
    TreeView->setAcceptDrops(true);
    TreeView->viewport()->setAcceptDrops(true);
    // Drag and drop events of a scrolling view arrive at its viewport, not at the view itself, so
    // the viewport needs its own filter. The filter for keys is installed on the tree further
    // down.
    TreeView->viewport()->installEventFilter(this);
    captionLayout->addWidget(TreeView);

    Pages = new QStackedWidget(split);
    MessagePanel = new QWidget(Pages);
    MessagePanel->setObjectName(QStringLiteral("MessagePanel"));
    auto* messageLayout = new QVBoxLayout(MessagePanel);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    auto* vsplit = FPreviewSplit = new QSplitter(Qt::Vertical, MessagePanel);
    MessageList = new QTreeWidget(vsplit);
    MessageList->setObjectName(QStringLiteral("MessageList"));
    MessageList->setRootIsDecorated(false);
    MessageList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    MessageList->setSelectionBehavior(QAbstractItemView::SelectRows);
    MessageList->setHeaderLabels({QStringLiteral("From"), QStringLiteral("Subject"), QStringLiteral("To"),
                                  QStringLiteral("Time"), QStringLiteral("Size")});
    MessageList->setContextMenuPolicy(Qt::ActionsContextMenu);
    MessageList->header()->setSectionsClickable(true);
    MessageList->setDragEnabled(true);
    MessageList->setDragDropMode(QAbstractItemView::DragOnly);
    for (auto [col, width] : {std::pair{0, 160}, {1, 160}, {2, 100}, {3, 100}})
        MessageList->setColumnWidth(col, width);

    auto* bottomPanel = new QWidget(vsplit);
    bottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottomLayout = new QVBoxLayout(bottomPanel);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    // The panel is stored in FHeaderPanel before its filter is installed, because eventFilter
    // recognises it by that pointer.
    auto* header = FHeaderPanel = new QWidget(bottomPanel);
    header->setObjectName(QStringLiteral("MessageHeaderPanel"));
    // The values share the row as it allows (FitHeaderValues).
    header->installEventFilter(this);
    auto* headerLayout = new QHBoxLayout(header);
    auto value = [&](const char* label, const char* name) {
        auto* l = new QLabel(QString::fromLatin1(label), header);
        l->setStyleSheet(QStringLiteral("font-weight: bold;"));
        auto* v = new TValueLabel(header);
        v->setObjectName(QString::fromLatin1(name));
        v->setTextFormat(Qt::PlainText);
        headerLayout->addWidget(l);
        headerLayout->addWidget(v);
        return v;
    };
    FromValue = value("From:", "FromValue");
    ToValue = value("To:", "ToValue");
    SubjectValue = value("Subject:", "SubjectValue");
    headerLayout->addStretch();
    SaveCancelButton = new QPushButton(QStringLiteral("Cancel saving"), header);
    SaveCancelButton->setObjectName(QStringLiteral("SaveCancelButton"));
    SaveCancelButton->hide();
    headerLayout->addWidget(SaveCancelButton);
    AttachmentButton = new QToolButton(header);
    AttachmentButton->setObjectName(QStringLiteral("AttachmentButton"));
    AttachmentButton->setText(QStringLiteral("Attachments"));
    AttachmentButton->setAutoRaise(true);
    headerLayout->addWidget(AttachmentButton);
    bottomLayout->addWidget(header);
    RichEdit = new TRichEditWithLinks(bottomPanel);
    RichEdit->setObjectName(QStringLiteral("RichEdit"));
    RichEdit->setFrameShape(QFrame::NoFrame);
    RichEdit->setContextMenuPolicy(Qt::NoContextMenu);
    QFont courier(QStringLiteral("Courier New"));
    courier.setStyleHint(QFont::Monospace);
    courier.setPixelSize(13);
    RichEdit->setFont(courier);
    bottomLayout->addWidget(RichEdit);
    messageLayout->addWidget(vsplit);
    // Starting sizes only: of 526 pixels the preview gets 137 and the list 389. A stored layout
    // replaces them in ApplyLayout.
    vsplit->setSizes({526 - 137, 137});

    FilterPanel = new QWidget(Pages);
    FilterPanel->setObjectName(QStringLiteral("FilterPanel"));
    auto* filterLayout = new QVBoxLayout(FilterPanel);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    FilterList = new QTreeWidget(FilterPanel);
    FilterList->setObjectName(QStringLiteral("FilterList"));
    FilterList->setRootIsDecorated(false);
    FilterList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FilterList->setHeaderLabels({QStringLiteral("Header"), QStringLiteral("Value")});
    FilterList->setColumnWidth(0, 140);
    FilterList->setContextMenuPolicy(Qt::ActionsContextMenu);
    filterLayout->addWidget(FilterList);
    Pages->addWidget(MessagePanel);
    Pages->addWidget(FilterPanel);
    split->addWidget(captionPanel);
    split->addWidget(Pages);
    split->setSizes({151, 727 - 151});
    outer->addWidget(split, 1);
    setCentralWidget(central);

    // Pop-up menus.
    auto separator = [this] {
        auto* s = new QAction(this);
        s->setSeparator(true);
        return s;
    };
    const QList<QAction*> popup = {MoveAction, DeleteAction, separator(), BlackAction, WhiteAction, separator(),
                                   ReloadAction, ApplyAction, separator(), NewMailAction, ReplyMailAction,
                                   ForwardTextAction, ForwardMailAction, MailClientAction};
    // With ActionsContextMenu the list's own actions form its pop-up menu. They are the same
    // objects as in the tool bar, so enabling or hiding one there changes both menus as well.
    MessageList->addActions(popup);
    FilterList->addActions(popup);
    FolderMenu = new QMenu(this);
    FolderMenu->setObjectName(QStringLiteral("FolderMenu"));
    CreateFolderItem = FolderMenu->addAction(QStringLiteral("&Create A New Folder..."), this,
                                             [this] { CreateFolderClick(); });
    RenameFolderItem = FolderMenu->addAction(QStringLiteral("&Rename Folder..."), this, [this] { RenameFolderClick(); });
    DeleteFolderItem = FolderMenu->addAction(QStringLiteral("&Delete Folder"), this, [this] { DeleteFolderClick(); });
    // Both stay disabled until TreeViewChange finds a user folder selected. The fixed folders can
    // be neither renamed nor deleted.
    RenameFolderItem->setEnabled(false);
    DeleteFolderItem->setEnabled(false);
    AttachmentMenu = new QMenu(this);
    AttachmentMenu->setObjectName(QStringLiteral("AttachmentMenu"));
    // The separator is the first entry on purpose: ShowPreview puts the attachment entries in
    // front of it, so Save All stays at the end.
    AttachmentMenu->addSeparator();
    SaveAllItem = AttachmentMenu->addAction(QStringLiteral("Save All..."), this, [this] { SaveAllAttachmentsClick(); });
    SaveAllItem->setObjectName(QStringLiteral("SaveAllItem"));
    LinkMenu = new QMenu(this);
    LinkMenu->setObjectName(QStringLiteral("LinkMenu"));
    LinkMenu->addAction(QStringLiteral("&Open URL"), this, [this] { GoToURLClick(); });
    LinkMenu->addAction(QStringLiteral("&Copy URL"), this, [this] { CopyURLClick(); });

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // One tick a second. TimerTimer counts the ticks, so its comparison with minutes times 60
    // depends on this interval.
    Timer->setInterval(1000);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });

    connect(TreeView, &QTreeWidget::currentItemChanged, this, [this] { TreeViewChange(); });
    connect(TreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A right click selects the node under the mouse before the menu opens. TreeViewChange
        // then enables Rename and Delete for that node, and both act on the folder the user
        // clicked. Over empty space the selection stays.
        if (QTreeWidgetItem* node = TreeView->itemAt(pos))
            TreeView->setCurrentItem(node);
        FolderMenu->popup(TreeView->viewport()->mapToGlobal(pos));
    });
    connect(MessageList, &QTreeWidget::itemDoubleClicked, this, [this] { MessageListDblClick(); });
    connect(MessageList->header(), &QHeaderView::sectionClicked, this, [this](int c) { MessageListColumnClick(c); });
    connect(MessageList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(FilterList, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateActions(); });
    connect(AttachmentButton, &QToolButton::clicked, this, [this] { AttachmentMenu->popup(QCursor::pos()); });
    connect(SaveCancelButton, &QPushButton::clicked, this, [this] { CancelSaveClick(); });
    RichEdit->OnHyperlinkClicked = [this](int, int, const QString& text) {
        // ClickedLink carries the address to GoToURLClick and CopyURLClick. It has to be set
        // before the call or before the menu opens, since neither handler receives the link as an
        // argument.
        ClickedLink = text.toUtf8();
        GoToURLClick();
    };
    RichEdit->OnHyperlinkRightClicked = [this](int, int, const QString& text) {
        ClickedLink = text.toUtf8();
        LinkMenu->popup(QCursor::pos());
    };
    // These three take the keyboard focus, and a view uses up some keys before the window would
    // see them. The filter lets eventFilter handle Esc, Enter and Delete first and restart the
    // idle count.
    for (QWidget* w : {static_cast<QWidget*>(TreeView), static_cast<QWidget*>(MessageList),
                       static_cast<QWidget*>(FilterList)})
        w->installEventFilter(this);
    ClearPreview();
    UpdateActions();
}

// --- opening, answers, timers -------------------------------------------------

void TAntiSpamForm::Open()
{
    // Started even if the window is open already, which merely restarts the current second.
    // closeEvent stops it.
    Timer->start();
    if (isVisible()) {
        // Minimised: back as it was before (maximised stays maximised).
        if (isMinimized())
            setWindowState(windowState() & ~Qt::WindowMinimized);
        // A window that is open is only brought to the front. Its selection, preview and error
        // line stay, and no reload is asked for.
        raise();
        activateWindow();
        return;
    }
    setCursor(Qt::ArrowCursor);
    IdleCounter = 0;
    FAttachments.clear();
    // Forgetting the last message makes the next double click ask the server again instead of
    // showing what was kept from the previous session.
    FLastPeeked.clear();
    ClearPreview();
    Quarantine.ResetView();
    ClearError();
    // Fitted before showing so that the window does not appear partly outside the screen, and once
    // more after it, when its real frame can be larger than assumed.
    FitOnScreen();
    show();
    FitOnScreen();
    // From here on KeepLayout stores the window's place, and the centring callback of the
    // constructor no longer applies.
    FShownOnce = true;
    ReloadButtonClick();
}

bool TAntiSpamForm::HandleReply(const QByteArray& stanza)
{
    return Quarantine.HandleStanza(stanza);
}

void TAntiSpamForm::Tick()
{
    // Expiry of requests and the clock synchronisation run from this call and not from Timer,
    // which ticks only between Open and closeEvent. They therefore do not depend on an open
    // window.
    Quarantine.ExpireRequests();
    ClockSync.Tick(Settings());
}

void TAntiSpamForm::SendRequest(const QByteArray& stanza)
{
    Quarantine.SendStanza(stanza);
}

void TAntiSpamForm::TimerTimer()
{
    // The timer is stopped while the tick is handled, so the next second starts after the work is
    // done and ticks do not pile up.
    Timer->stop();
    ++IdleCounter;
    const int interval = Settings().RefreshInterval;
    // The interval is in minutes and the counter in seconds: an interval of 5 reloads at the 300th
    // tick without a key press or a sent stanza. Zero or a negative value switches the timed
    // reload off.
    if (interval > 0 && IdleCounter >= interval * 60) {
        IdleCounter = 0;
        // Wrapped so that Quarantine can tell this request from one the user caused; its answer
        // must not remove an error the user may not have read yet.
        Quarantine.SendOnItsOwn([this] { ReloadButtonClick(); });
    }
    Timer->start();
}

void TAntiSpamForm::SetBusy(bool busy)
{
    // Override cursors form a stack, so each one set must be removed exactly once. Ignoring a
    // repeated state keeps the two calls in pairs: two calls with true followed by one with false
    // leave the normal cursor.
    if (busy == FBusy)
        return;
    FBusy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

void TAntiSpamForm::ServedMailNotFetched(const QString& subject)
{
    ShowError(QStringLiteral("The message \"%1\" was not sent: the mail server did not fetch it in time.")
                  .arg(subject));
}

// LastError keeps the text as it was given; only the label gets the version with break
// opportunities in it.
void TAntiSpamForm::ShowError(const QString& text)
{
    LastError = text;
    // Remembers the latest request number at the time of the error. OnAnswered clears the line
    // only for an action with a higher one: an error shown at 7 survives the answer to 7 and goes
    // with a successful answer to 8.
    FErrorAfter = Quarantine.LastSequence();
    ErrorLabel->setText(Breakable(text));
    ErrorLabel->show();
}

void TAntiSpamForm::ClearError()
{
    LastError.clear();
    ErrorLabel->clear();
    ErrorLabel->hide();
}

void TAntiSpamForm::closeEvent(QCloseEvent* event)
{
    // The rows hold addresses of messages and filters that the next Open discards with ResetView,
    // so they do not stay behind in the closed window. Open asks for a reload, which fills the
    // lists again.
    MessageList->clear();
    FilterList->clear();
    Timer->stop();
    QMainWindow::closeEvent(event);
}

void TAntiSpamForm::keyPressEvent(QKeyEvent* event)
{
    IdleCounter = 0;
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void TAntiSpamForm::FitOnScreen()
{
    // In these states the window manager decides size and place, so neither is touched.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QScreen* where = screen();
    if (!where)
        return;
    const QRect area = zirki::FrameRoom(this, where->availableGeometry());
    // The room for the window's contents is the free area less what the frame adds. With an area
    // of 1024 by 700 and a frame adding 10 and 40, the contents may be 1014 by 660.
    const QSize room = area.size() - (frameGeometry().size() - size());
    if (width() > room.width() || height() > room.height())
        resize(qMax(minimumWidth(), qMin(width(), room.width())), qMax(minimumHeight(), qMin(height(), room.height())));
    const QRect frame = frameGeometry();
    // Pushes the frame back inside the area. With an area from 0 to 1024 and a frame 300 wide at
    // 900, the result is 724. A frame wider than the area ends at its left edge, since the outer
    // qMax wins, so the left and top edges stay in view.
    const int x = qMax(area.left(), qMin(frame.left(), area.left() + area.width() - frame.width()));
    const int y = qMax(area.top(), qMin(frame.top(), area.top() + area.height() - frame.height()));
    if (QPoint(x, y) != frame.topLeft())
        move(x, y);
}

void TAntiSpamForm::FitToolBar()
{
    if (!isVisible() || (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    // The hint is the width at which all visible buttons fit. With a hint of 800 and a bar of 727
    // the window grows by 73 pixels; it is never narrowed here. FitOnScreen afterwards may take
    // some of that back on a small screen.
    const int lack = FToolPanel->sizeHint().width() - FToolPanel->width();
    if (lack <= 0)
        return;
    resize(width() + lack, height());
    FitOnScreen();
}

void TAntiSpamForm::FitHeaderValues()
{
    // The panel's event filter is installed before the value labels are made, so a call can come
    // in while there is nothing to fit yet.
    if (!FromValue)
        return;
    QList<QLabel*> values;
    for (QLabel* v : {FromValue, ToValue, SubjectValue}) {
        if (!v->isHidden())
            values.append(v);
    }
    if (values.isEmpty())
        return;
    // Each value may shrink to a few characters and an ellipsis; a value
    // shorter than that keeps its width. None ever widens the pane (and so
    // narrows the folder tree).
    for (QLabel* v : values) {
        const QFontMetrics metrics = v->fontMetrics();
        // Room for about four characters and the ellipsis. Below that a shortened value would say
        // nothing.
        const int floor = 4 * metrics.averageCharWidth() + metrics.horizontalAdvance(QChar(0x2026));
        const int least = qMin(v->sizeHint().width(), floor);
        // A width is set only if it differs, here and for the maximum below. A change makes Qt
        // post another LayoutRequest to the panel, which eventFilter answers by calling this
        // method again; without the test it might not come to rest.
        if (v->minimumWidth() != least)
            v->setMinimumWidth(least);
    }
    // The room the values have: the row's width less what the rest of it
    // takes at the least.
    int room = FHeaderPanel->contentsRect().width() - FHeaderPanel->layout()->minimumSize().width();
    // The layout's minimum contains the minimum widths of the values, so they are added back. A
    // panel 500 wide with a minimum of 260, of which 60 belong to the values, leaves them 500 -
    // 260 + 60 = 300.
    for (QLabel* v : values)
        room += v->minimumWidth();
    // The shorter values show whole; the longer ones share what is left.
    std::sort(values.begin(), values.end(),
              [](const QLabel* a, const QLabel* b) { return a->sizeHint().width() < b->sizeHint().width(); });
    for (qsizetype i = 0; i < values.size(); ++i) {
        QLabel* v = values[i];
        // Going from the shortest up, each value is offered an equal part of what is left. With
        // 300 pixels and wishes of 50, 100 and 400, the parts are 100, 125 and 150, so the widths
        // become 50, 100 and 150. Room a short value does not need passes to the longer ones.
        const int share = room / int(values.size() - i);
        const int width = qMax(v->minimumWidth(), qMin(v->sizeHint().width(), share));
        if (v->maximumWidth() != width)
            v->setMaximumWidth(width);
        room -= width;
    }
}

bool TAntiSpamForm::eventFilter(QObject* watched, QEvent* event)
{
    // The event is not used up: the method goes on, and the panel still handles its own resize.
    if (watched == FHeaderPanel && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        FitHeaderValues();
    if (watched == TreeView->viewport()
        && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove || event->type() == QEvent::Drop)) {
        // Enter, move and drop events all derive from QDropEvent, so one cast serves the three
        // types let through by the test above.
        auto* drop = static_cast<QDropEvent*>(event);
        // Only rows of this window's message list.
        if (drop->source() != MessageList) {
            drop->ignore();
            return true;
        }
        // The drag is taken wherever it enters; each position then decides
        // for itself, so a row that takes no drop refuses only itself.
        if (event->type() == QEvent::DragEnter) {
            drop->acceptProposedAction();
            return true;
        }
        QTreeWidgetItem* node = TreeView->itemAt(drop->position().toPoint());
        // TreeViewDragOver runs again for the drop itself and not only for the moves before it. It
        // sets FDropMoves and FDropTarget for the node under the mouse, and TreeViewDragDrop works
        // from those two.
        if (!node || !TreeViewDragOver(node)) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop)
            TreeViewDragDrop(node);
        // Reporting the event as handled keeps the tree widget from applying its own drop rules,
        // which could refuse the drag or move nodes.
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    IdleCounter = 0;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Escape) {
        close();
        return true;
    }
    if (watched == MessageList && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        MessageListDblClick();
        return true;
    }
    if (key == Qt::Key_Delete && (watched == MessageList || watched == FilterList)) {
        DeleteButtonClick(false);
        return true;
    }
    // The menu entry's state doubles as the test for a user folder being selected, so Delete does
    // nothing on Inbox, Spam or the other fixed nodes.
    if (key == Qt::Key_Delete && watched == TreeView && DeleteFolderItem->isEnabled()) {
        DeleteFolderClick();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- tree ------------------------------------------------------------------------

void TAntiSpamForm::ReloadButtonClick()
{
    Quarantine.RequestReload(Quarantine.CurrentMailbox);
}

void TAntiSpamForm::IndexButtonClick()
{
    Quarantine.RequestIndex();
}

void TAntiSpamForm::RebuildTree()
{
    // Clearing and filling can change the current node. With signals on, TreeViewChange would run
    // on a half-built tree and could send requests. The caller selects a node once the tree is
    // complete.
    TreeView->blockSignals(true);
    TreeView->clear();
    QTreeWidgetItem* messages = AddNode(TreeView, nullptr, QStringLiteral("Messages"), NodeMessages);
    // Inbox and Spam must stay the first two children of Messages, because UpdateCounts finds them
    // at positions 0 and 1.
    AddNode(TreeView, messages, QStringLiteral("Inbox"), NodeInbox);
    AddNode(TreeView, messages, QStringLiteral("Spam"), NodeSpam);
    for (const QByteArray& name : Quarantine.Folders)
        AddNode(TreeView, messages, Text(name), NodeUserFolder);
    messages->setExpanded(true);
    if (Quarantine.Administrator) {
        QTreeWidgetItem* boxes = AddNode(TreeView, nullptr, QStringLiteral("Mailboxes"), NodeMailboxes);
        for (const TMailboxItem& box : Quarantine.Mailboxes) {
            QTreeWidgetItem* node =
                AddNode(TreeView, boxes, Text(box.Display.isEmpty() ? box.Id : box.Display), NodeMailbox);
            // The id is kept apart from the caption, since the caption may be a display name.
            // Later lookups compare the id only.
            node->setData(0, RoleMailbox, box.Id);
            // A mailbox has either Inbox and Spam or Spam alone. Spam is always added last, and
            // UpdateCounts depends on that.
            if (box.HasInbox())
                AddNode(TreeView, node, QStringLiteral("Inbox"), NodeInbox);
            AddNode(TreeView, node, QStringLiteral("Spam"), NodeSpam);
        }
        // An empty Mailboxes node is not shown. Deleting the item also takes it out of the tree.
        if (boxes->childCount() == 0)
            delete boxes;
        else
            boxes->setExpanded(true);
    }
    if (Quarantine.FiltersEnabled) {
        QTreeWidgetItem* filters = AddNode(TreeView, nullptr, QStringLiteral("Filters"), NodeFilters);
        AddNode(TreeView, filters, QStringLiteral("Black List"), NodeBlackList);
        AddNode(TreeView, filters, QStringLiteral("White List"), NodeWhiteList);
        filters->setExpanded(true);
    }
    TreeView->blockSignals(false);
}

// Selecting the node is what loads it: the change of the current node calls TreeViewChange. If the
// node is current already no signal comes, so a caller that needs the load clears the current node
// first, as OnReloaded does.
void TAntiSpamForm::ShowNode(QTreeWidgetItem* node)
{
    TreeView->clearSelection();
    TreeView->scrollToItem(node);
    TreeView->setCurrentItem(node);
}

QTreeWidgetItem* TAntiSpamForm::FindNode(int role, const QByteArray& name) const
{
    for (int i = 0; i < TreeView->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = TreeView->topLevelItem(i);
        if (RoleOf(top) == role)
            return top;
        // Only Messages and Filters are searched below the top level. A search for NodeInbox or
        // NodeSpam thus finds the user's own folder and not one inside a mailbox.
        if (RoleOf(top) != NodeMessages && RoleOf(top) != NodeFilters)
            continue;
        for (int j = 0; j < top->childCount(); ++j) {
            QTreeWidgetItem* child = top->child(j);
            // An empty name accepts the first node of the role. Otherwise the count is cut off
            // before comparing, so "Work (2)" is found as "Work".
            if (RoleOf(child) == role && (name.isEmpty() || NodeName(child->text(0)) == name))
                return child;
        }
    }
    return nullptr;
}

// Translates the selected node into the view fields of Quarantine and then either asks for new
// data or fills the list from what is there. Selecting Messages, Mailboxes, Filters or a mailbox
// itself matches none of the three cases and changes only the title and the folder menu.
void TAntiSpamForm::TreeViewChange()
{
    QTreeWidgetItem* node = TreeView->currentItem();
    if (!node)
        return;
    const QString titleText = QStringLiteral("     ") + Text(NodeName(node->text(0)));
    // The title leaves out the count, so a node whose count alone changed needs no update.
    if (TitlePanel->text() != titleText) {
        TitlePanel->setText(titleText);
        TitleImage->setPixmap(node->icon(0).pixmap(16, 16));
    }
    int level = 0;
    const QTreeWidgetItem* top = TopLevelOf(node, level);
    const int role = RoleOf(node);
    TQuarantine& q = Quarantine;
    bool userFolder = false;
    if (RoleOf(top) == NodeMessages && level == 1) {
        Pages->setCurrentWidget(MessagePanel);
        q.MessagePanelActive = true;
        q.MailboxView = false;
        q.SpamView = role == NodeSpam;
        bool changed = false;
        const QByteArray name = NodeName(node->text(0));
        userFolder = role == NodeUserFolder;
        if (userFolder && name != q.CurrentFolder) {
            q.CurrentFolder = name;
            changed = true;
        } else {
            // For Inbox and Spam this asks whether a user folder was shown until now. If so, the
            // messages at hand belong to that folder, and the user's own have to be fetched.
            changed = !q.CurrentFolder.isEmpty();
            q.CurrentFolder.clear();
        }
        // Inbox and Spam share one set of data. Going from one to the other changes only SpamView
        // and fills the list again; coming from a mailbox or a user folder needs a request.
        if (!q.CurrentMailbox.isEmpty() || changed) {
            q.CurrentMailbox.clear();
            q.RequestReload({});
        } else {
            FillMessageList();
        }
    } else if (RoleOf(top) == NodeMailboxes && level == 2) {
        q.CurrentFolder.clear();
        Pages->setCurrentWidget(MessagePanel);
        q.MessagePanelActive = true;
        q.MailboxView = true;
        // At level 2 the node is the Inbox or Spam of a mailbox, and the id is stored on the
        // mailbox node above it.
        const QByteArray id = node->parent()->data(0, RoleMailbox).toByteArray();
        q.MailboxHasInbox = 0;
        for (const TMailboxItem& box : q.Mailboxes) {
            if (box.Id == id)
                q.MailboxHasInbox = box.AllowInbox;
        }
        q.SpamView = role == NodeSpam;
        // As with the user's own folders, changing between Inbox and Spam of the same mailbox
        // needs no request.
        if (id != q.CurrentMailbox) {
            q.CurrentMailbox = id;
            q.RequestReload(id);
        } else {
            FillMessageList();
        }
    } else if (RoleOf(top) == NodeFilters && level == 1) {
        // Both filter lists come from Quarantine.Filters, so choosing one never asks the server;
        // BlackListShown picks the half to show.
        Pages->setCurrentWidget(FilterPanel);
        q.MessagePanelActive = false;
        q.BlackListShown = role == NodeBlackList;
        FillFilterList();
    }
    CreateFolderItem->setEnabled(true);
    RenameFolderItem->setEnabled(userFolder);
    DeleteFolderItem->setEnabled(userFolder);
    UpdateActions();
}

// Replaces an earlier count instead of adding a second one: "Spam (4)" with a count of 7 becomes
// "Spam (7)". A null node is ignored, so UpdateCounts can pass the results of its searches
// directly.
void TAntiSpamForm::SetNodeCount(QTreeWidgetItem* node, int count)
{
    if (node)
        node->setText(0, QStringLiteral("%1 (%2)").arg(Text(NodeName(node->text(0)))).arg(count));
}

void TAntiSpamForm::UpdateCounts()
{
    const TCounts c = Quarantine.Counts();
    QTreeWidgetItem* inbox = nullptr;
    QTreeWidgetItem* spam = nullptr;
    QTreeWidgetItem* folder = nullptr;
    if (!Quarantine.CurrentMailbox.isEmpty()) {
        QTreeWidgetItem* boxes = FindNode(NodeMailboxes);
        for (int i = 0; boxes && i < boxes->childCount(); ++i) {
            QTreeWidgetItem* box = boxes->child(i);
            if (box->data(0, RoleMailbox).toByteArray() != Quarantine.CurrentMailbox || box->childCount() == 0)
                continue;
            // Finds the nodes by the order in which RebuildTree adds them: Spam is the last child,
            // and Inbox is the first one only if there are two. Without an Inbox the pointer stays
            // null and SetNodeCount skips it.
            spam = box->child(box->childCount() - 1);
            if (box->childCount() == 2)
                inbox = box->child(0);
        }
    } else if (QTreeWidgetItem* messages = FindNode(NodeMessages); messages && messages->childCount() >= 2) {
        inbox = messages->child(0);
        spam = messages->child(1);
        if (!Quarantine.CurrentFolder.isEmpty())
            folder = FindNode(NodeUserFolder, Quarantine.CurrentFolder);
    }
    // With a user folder shown, only that folder's count is written; those of Inbox and Spam keep
    // the figures they had.
    if (!Quarantine.CurrentFolder.isEmpty()) {
        SetNodeCount(folder, c.Folder);
    } else {
        SetNodeCount(spam, c.Spam);
        SetNodeCount(inbox, c.Inbox);
    }
    SetNodeCount(FindNode(NodeBlackList), c.Black);
    SetNodeCount(FindNode(NodeWhiteList), c.White);
    FitTreeToText();
    UpdateActions();
}

void TAntiSpamForm::FitTreeToText()
{
    // The nodes of fixed names (counts included) show whole; names from the
    // server (user folders, mailboxes) as far as a third of the window
    // allows, a longer one shortened in the middle.
    int fixedText = 0;
    int allText = 0;
    for (QTreeWidgetItemIterator it(TreeView); *it; ++it) {
        int depth = 0;
        bool shown = !(*it)->isHidden();
        for (const QTreeWidgetItem* up = (*it)->parent(); up; up = up->parent()) {
            // A node counts as shown only if each node above it is expanded and not hidden. Text
            // inside a closed branch must not widen the tree.
            shown = shown && up->isExpanded() && !up->isHidden();
            ++depth;
        }
        if (!shown)
            continue;
        // One indentation step per level, and one more if the top-level nodes have an expander in
        // front of them.
        const int indent = TreeView->indentation() * (depth + (TreeView->rootIsDecorated() ? 1 : 0));
        const int text = indent + TreeView->sizeHintForIndex(TreeView->indexFromItem(*it)).width();
        allText = qMax(allText, text);
        const int role = RoleOf(*it);
        if (role != NodeUserFolder && role != NodeMailbox)
            fixedText = qMax(fixedText, text);
    }
    if (allText <= 0)
        return;
    QWidget* panel = TreeView->parentWidget();
    const QMargins inner = panel->layout() ? panel->layout()->contentsMargins() : QMargins();
    const QMargins outer = panel->contentsMargins();
    // Room for a vertical scroll bar too, so that one showing up cuts nothing.
    const int extra = inner.left() + inner.right() + outer.left() + outer.right() + 2 * TreeView->frameWidth()
                      + TreeView->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, TreeView);
    const int fixedNeed = fixedText + extra;
    QList<int> sizes = FSplit->sizes();
    const int total = sizes.size() == 2 ? sizes[0] + sizes[1] : FSplit->width();
    // A third of the window is the usual limit, but the fixed names may exceed it. With a total of
    // 727, all text needing 400 and fixed text 150, the result is min(400, max(150, 242)) = 242.
    const int need = qMin(allText + extra, qMax(fixedNeed, total / 3));
    // The minimum covers the fixed names only. Dragging the splitter may still shorten the longer
    // names from the server.
    panel->setMinimumWidth(fixedNeed);
    // The tree is only ever widened here, so a wider one the user has set stays. In the example
    // the tree goes from 151 to 242 and the right side from 576 to 485, which keeps the total at
    // 727.
    if (sizes.size() == 2 && sizes[0] < need) {
        sizes[1] = qMax(1, sizes[1] - (need - sizes[0]));
        sizes[0] = need;
        FSplit->setSizes(sizes);
    }
}

void TAntiSpamForm::FitColumnsToText()
{
    // Brings the pending layout up to date, so that the list's width read below is the one it will
    // have on the screen.
    if (QLayout* layout = centralWidget()->layout())
        layout->activate();
    const QFontMetrics metrics(MessageList->font());
    QStyle* style = MessageList->style();
    const int margin = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, MessageList) + 1) + 2;
    // The widest texts the columns show, written with the widest digit.
    QChar digit = u'0';
    // In a proportional font the digits may differ in width. The samples below are written with
    // nines, and each nine is replaced by the widest digit, so any other date or size of that form
    // fits as well.
    for (char16_t d = u'1'; d <= u'9'; ++d) {
        if (metrics.horizontalAdvance(QChar(d)) > metrics.horizontalAdvance(digit))
            digit = QChar(d);
    }
    const auto widest = [&](QString text) { return metrics.horizontalAdvance(text.replace(u'9', digit)) + margin; };
    QHeaderView* header = MessageList->header();
    // The current width takes part in the maximum, so the Time column is never made narrower than
    // it is.
    const int time = std::max({MessageList->columnWidth(3), widest(QStringLiteral("99/99/9999 99:99:99")),
                           header->sectionSizeHint(3)});
    const int size = std::max({widest(QStringLiteral("9999.99kB")), widest(QStringLiteral("9999.99MB")),
                           header->sectionSizeHint(4)});
    MessageList->setColumnWidth(3, time);
    MessageList->setColumnWidth(4, size);
    // From, Subject and To give up what the list lacks, each down to a floor.
    const int room = MessageList->width() - 2 * MessageList->frameWidth()
                     - style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, MessageList);
    int lack = time + size + MessageList->columnWidth(0) + MessageList->columnWidth(1) + MessageList->columnWidth(2)
               - room;
    const int floor = 5 * metrics.averageCharWidth() + margin;
    for (int pass = 0; pass < 3 && lack > 0; ++pass) {
        for (const int column : {1, 0, 2}) {
            const int width = MessageList->columnWidth(column);
            // Each column gives about a third of what is still lacking, rounded up so that a lack
            // of one pixel is not lost. With a lack of 90, Subject gives 30, From 20 and To 14,
            // leaving 26 for the next pass. After three passes a small rest may remain, as it will
            // if all three have reached the floor.
            const int give = qMin(qMax(0, width - floor), (lack + 2) / 3);
            MessageList->setColumnWidth(column, width - give);
            lack -= give;
        }
    }
}

// Takes the states from Quarantine and the number of rows in both lists, so it must run after
// either changes. The methods that fill lists and change counts call it, and so do the selection
// signals.
void TAntiSpamForm::UpdateActions()
{
    const TActionStates a = ActionStates(Quarantine, MessageList->topLevelItemCount(), FilterList->topLevelItemCount());
    MoveAction->setEnabled(a.Move);
    DeleteAction->setEnabled(a.Delete);
    for (QAction* mail : {ReplyMailAction, ForwardTextAction, ForwardMailAction})
        mail->setEnabled(a.Mail);
    BlackAction->setEnabled(a.Lists);
    WhiteAction->setEnabled(a.Lists);
}

// --- message list ------------------------------------------------------------------

TMessagePtr TAntiSpamForm::MessageOfRow(int row) const
{
    QTreeWidgetItem* item = MessageList->topLevelItem(row);
    if (!item)
        return {};
    // The stored address is only compared and not followed. A row whose message Quarantine no
    // longer shows gives an empty pointer instead of access to a deleted object, and a match gives
    // a shared pointer that keeps the message alive for the caller.
    const auto* raw = reinterpret_cast<const TMessageItem*>(item->data(0, RoleItem).value<quintptr>());
    for (const TMessagePtr& m : Quarantine.ShownMessages()) {
        if (m.get() == raw)
            return m;
    }
    return {};
}

void TAntiSpamForm::FillMessageList()
{
    QList<TMessagePtr> messages = Quarantine.ShownMessages();
    // The first message as the server listed it is the one selected.
    const TMessagePtr first = messages.isEmpty() ? TMessagePtr() : messages.first();
    const int column = Settings().SortColumn;
    const bool ascending = Settings().SortAscending;
    // Sorts by the decoded text the user sees, not by the raw header. Only columns 0 to 2 come
    // here; time and size are compared as values below.
    auto shown = [column](const TMessagePtr& m) {
        return column == 0 ? ShownAddress(m->From) : column == 1 ? ShownHeader(m->Subject) : ShownAddress(m->To);
    };
    // A stable sort leaves messages with equal keys in the order the server listed them.
    // Descending order uses the reversed comparison and not a reversed list, so this holds for
    // both directions.
    std::stable_sort(messages.begin(), messages.end(), [&](const TMessagePtr& a, const TMessagePtr& b) {
        int cmp = 0;
        if (column == 3)
            cmp = a->Date < b->Date ? -1 : a->Date > b->Date ? 1 : 0;
        else if (column == 4)
            cmp = a->Size < b->Size ? -1 : a->Size > b->Size ? 1 : 0;
        else
            cmp = qstricmp(shown(a).constData(), shown(b).constData());
        return ascending ? cmp < 0 : cmp > 0;
    });
    // Painting is off while the rows are replaced, so a long list does not flicker or redraw for
    // each row.
    MessageList->setUpdatesEnabled(false);
    MessageList->clear();
    const QDateTime now = LocalNow();
    for (const TMessagePtr& m : messages) {
        auto* row = new QTreeWidgetItem(MessageList);
        row->setText(0, Text(ShownAddress(m->From)));
        row->setText(1, Text(ShownHeader(m->Subject)));
        row->setText(2, Text(ShownAddress(m->To)));
        row->setText(3, TimeText(m->Date, now));
        row->setText(4, Text(SizeText(m->Size, 0)));
        row->setData(0, RoleItem, QVariant::fromValue(quintptr(m.get())));
    }
    MessageList->setUpdatesEnabled(true);
    MessageList->header()->setSortIndicatorShown(true);
    MessageList->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    // With an empty list the index is -1, for which topLevelItem gives null, and nothing is
    // selected.
    if (QTreeWidgetItem* row = MessageList->topLevelItem(int(messages.indexOf(first)))) {
        MessageList->setCurrentItem(row);
        MessageList->scrollToItem(row);
    }
    UpdateActions();
}

void TAntiSpamForm::MessageListColumnClick(int column)
{
    // A click on the column already sorted turns the direction round; a click on another one keeps
    // the direction and changes only the column.
    if (column == Settings().SortColumn)
        Settings().SortAscending = !Settings().SortAscending;
    Settings().SortColumn = column;
    // Sorting keeps the rows the user selected.
    QSet<quintptr> selected;
    // FillMessageList deletes all rows, so the selection is remembered by message address and not
    // by item. The messages themselves stay with Quarantine, which keeps the addresses valid
    // across the refill.
    for (QTreeWidgetItem* item : MessageList->selectedItems())
        selected.insert(item->data(0, RoleItem).value<quintptr>());
    const QTreeWidgetItem* current = MessageList->currentItem();
    const quintptr currentMessage = current ? current->data(0, RoleItem).value<quintptr>() : 0;
    FillMessageList();
    // No row was current before, so the selection FillMessageList made is left as it is.
    if (currentMessage == 0)
        return;
    MessageList->clearSelection();
    for (int i = 0; i < MessageList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = MessageList->topLevelItem(i);
        const quintptr message = row->data(0, RoleItem).value<quintptr>();
        // NoUpdate makes the row current without touching the selection, which the next line sets
        // row by row. The usual call would select this row and drop those restored before it.
        if (message == currentMessage)
            MessageList->setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
        row->setSelected(selected.contains(message));
    }
    if (MessageList->currentItem())
        MessageList->scrollToItem(MessageList->currentItem());
}

void TAntiSpamForm::MoveOrDeleteRow(int row, bool move, const QByteArray& destination)
{
    // The message has to be looked up while the row still exists. takeTopLevelItem only removes
    // the row from the list and hands it over, so it is deleted here.
    Quarantine.MoveOrDelete(MessageOfRow(row), move, destination);
    delete MessageList->takeTopLevelItem(row);
}

void TAntiSpamForm::DeleteButtonClick(bool move)
{
    // Taken and cleared in one step, so that a destination left by a drop applies to this move
    // only and not to a later one from the tool bar.
    const QByteArray destination = std::exchange(FDropTarget, QByteArray()); // a drop on a user folder
    QTreeWidget* list = Quarantine.MessagePanelActive ? MessageList : FilterList;
    QList<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems())
        rows.append(list->indexOfTopLevelItem(item));
    // The selection comes in no promised order. Sorted, the rows can be removed from the bottom
    // up: with rows 2 and 5, removing 5 first leaves row 2 where it is.
    std::sort(rows.begin(), rows.end());
    if (Quarantine.MessagePanelActive) {
        if (rows.size() == 1) {
            const int row = rows.first();
            // The next row becomes current, or the one before it if the last row goes. It is
            // fetched as an item before the removal, since the row numbers shift afterwards. For
            // the only row the index is -1 and there is no neighbour.
            QTreeWidgetItem* neighbour = MessageList->topLevelItem(row + 1 < MessageList->topLevelItemCount() ? row + 1
                                                                                                            : row - 1);
            MoveOrDeleteRow(row, move, destination);
            if (neighbour) {
                MessageList->setCurrentItem(neighbour);
                MessageList->scrollToItem(neighbour);
            }
        } else {
            for (auto it = rows.crbegin(); it != rows.crend(); ++it)
                MoveOrDeleteRow(*it, move, destination);
        }
        if (MessageList->topLevelItemCount() == 0)
            ClearPreview();
    } else if (!move) {
        for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
            QTreeWidgetItem* item = FilterList->topLevelItem(*it);
            const auto* raw = reinterpret_cast<const TFilterItem*>(item->data(0, RoleItem).value<quintptr>());
            for (const TFilterPtr& f : Quarantine.Filters) {
                if (f.get() == raw) {
                    // The loop ends right after the deletion, because it runs over the list the
                    // filter may just have been taken out of.
                    Quarantine.DeleteFilter(f);
                    break;
                }
            }
            QTreeWidgetItem* neighbour = nullptr;
            if (rows.size() == 1)
                neighbour = FilterList->topLevelItem(*it + 1 < FilterList->topLevelItemCount() ? *it + 1 : *it - 1);
            delete FilterList->takeTopLevelItem(*it);
            if (neighbour)
                FilterList->setCurrentItem(neighbour);
        }
    }
    UpdateCounts();
}

// --- user folders -------------------------------------------------------------------

void TAntiSpamForm::CreateFolderClick()
{
    const QString answer = AskText ? AskText(QStringLiteral("Create a new folder"), QStringLiteral("Folder:"), {})
                                   : QInputDialog::getText(this, QStringLiteral("Create a new folder"),
                                                           QStringLiteral("Folder:"));
    const QByteArray name = CutShortText(answer.toUtf8());
    QTreeWidgetItem* messages = FindNode(NodeMessages);
    // A cancelled dialog gives an empty text, which ends up here too. Without a Messages node, as
    // before the first full reload, there is nowhere to add the folder.
    if (name.isEmpty() || !messages)
        return;
    // Called before ShowNode, since selecting the new node asks for a reload of that folder, and
    // the request to create it should come first.
    Quarantine.FolderAction(TFolderAction::Create, name, {});
    // A folder the tree has already is shown, not listed twice (the server
    // refuses to make it again).
    QTreeWidgetItem* node = FindNode(NodeUserFolder, name);
    if (!node)
        node = AddNode(TreeView, messages, Text(name), NodeUserFolder);
    ShowNode(node);
}

void TAntiSpamForm::RenameFolderClick()
{
    const QString current = Text(Quarantine.CurrentFolder);
    const QString title = QStringLiteral("Rename the folder %1").arg(current);
    const QString answer = AskText ? AskText(title, QStringLiteral("Folder:"), current)
                                   : QInputDialog::getText(this, title, QStringLiteral("Folder:"), QLineEdit::Normal,
                                                           current);
    const QByteArray name = CutShortText(answer.toUtf8());
    QTreeWidgetItem* node = TreeView->currentItem();
    if (name.isEmpty() || !node)
        return;
    // CurrentFolder still holds the old name here and has to be passed before TreeViewChange
    // replaces it.
    Quarantine.FolderAction(TFolderAction::Rename, Quarantine.CurrentFolder, name);
    node->setText(0, Text(name));
    // The node stays current, so the tree sends no signal and the method is called directly. It
    // sees a name other than CurrentFolder, takes it over and asks for the renamed folder's
    // messages.
    TreeViewChange();
}

void TAntiSpamForm::DeleteFolderClick()
{
    const QString question = QStringLiteral("Are you sure to delete the folder %1?").arg(Text(Quarantine.CurrentFolder));
    const bool yes = AskYesNo ? AskYesNo(question)
                              : QMessageBox::question(this, QStringLiteral("Question"), question) == QMessageBox::Yes;
    if (!yes)
        return;
    // The name is needed before the node goes: deleting the current node makes Qt pick another
    // one, and the resulting TreeViewChange sets CurrentFolder anew.
    Quarantine.FolderAction(TFolderAction::Delete, Quarantine.CurrentFolder, {});
    Quarantine.Folder.clear();
    delete TreeView->currentItem();
    ClearPreview();
}

// --- preview -----------------------------------------------------------------------

void TAntiSpamForm::ClearPreview()
{
    // Only the widgets are emptied. The source and attachments of the last message stay in their
    // members, so PeekMessage can show them again.
    RichEdit->clear();
    AttachmentButton->hide();
    FromValue->hide();
    ToValue->hide();
    SubjectValue->hide();
}

void TAntiSpamForm::MessageListDblClick()
{
    PeekMessage();
}

void TAntiSpamForm::PeekMessage()
{
    // Only a selected row: the current row may be unselected.
    QTreeWidgetItem* item = MessageList->currentItem();
    if (!item || !item->isSelected()) {
        const QList<QTreeWidgetItem*> selected = MessageList->selectedItems();
        item = selected.isEmpty() ? nullptr : selected.first();
    }
    const TMessagePtr m = item ? MessageOfRow(MessageList->indexOfTopLevelItem(item)) : TMessagePtr();
    if (!m)
        return;
    // Sender, recipient and subject come from the list entry, so they appear at once, before the
    // server has sent the message itself.
    FromValue->setText(Text(ShownHeader(m->From)));
    ToValue->setText(Text(ShownHeader(m->To)));
    SubjectValue->setText(Text(ShownHeader(m->Subject)));
    FromValue->show();
    ToValue->show();
    SubjectValue->show();
    FitHeaderValues();
    const bool shift = ShiftHeld ? ShiftHeld() : (QApplication::keyboardModifiers() & Qt::ShiftModifier) != 0;
    // A second double click on the message asked for last shows the source at hand again. With
    // Shift held the server is asked in any case, and the state of the key is passed on with the
    // request.
    if (m->Id == FLastPeeked && !shift) {
        ShowPreview();
        return;
    }
    FLastPeeked = m->Id;
    // Set from the settings right before the request, so a limit changed in the options counts
    // from the next message on.
    Quarantine.MaxBodySize = Settings().MaxDownloadSize;
    Quarantine.RequestPeek(m->Id, shift);
}

QByteArray TAntiSpamForm::GetSourceText() const
{
    // QBuffer needs an array it may write to, which a member is not in a const method. The copy
    // shares its data with FSource and costs little.
    QByteArray source = FSource;
    QBuffer buffer(&source);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QByteArray text;
    int skip = 0;
    ExtractBodyText(buffer, text, 0, {}, skip);
    return text;
}

void TAntiSpamForm::ShowPreview()
{
    QByteArray text = Trim(Settings().ViewSource ? FSource : GetSourceText());
    // The edit counts a line break as one position. Without the carriage returns the text has one
    // character per break too, so the offsets HighlightLinks finds match those in the edit.
    text.replace('\r', QByteArray());
    RichEdit->setUpdatesEnabled(false);
    RichEdit->setPlainText(Text(text));
    HighlightLinks(text);
    RichEdit->setUpdatesEnabled(true);
    AttachmentButton->setVisible(!FAttachments.isEmpty());
    if (!FAttachments.isEmpty()) {
        // Records where the shown message lives. The save requests use this and not the current
        // view, since the user may have moved to another folder by the time an entry of the menu
        // is chosen.
        FSnapshot = {Quarantine.CurrentMailbox, FLastPeeked, Quarantine.SpamView, Quarantine.CurrentFolder};
        // Attachment entries carry their number from 1 up as data; the separator and Save All
        // carry none and read as 0, so they stay. The loop runs over a copy of the action list, so
        // deleting an action on the way is allowed.
        for (QAction* a : AttachmentMenu->actions()) {
            if (a->data().toInt() != 0)
                delete a;
        }
        // After the clean-up this is the separator. Inserting each entry in front of it keeps the
        // attachments in their order above Save All.
        QAction* before = AttachmentMenu->actions().value(0);
        for (int i = 0; i < FAttachments.size(); ++i) {
            auto* item = new QAction(AttachmentMenuText(FAttachments[i], AttachmentMenu->fontMetrics()),
                                     AttachmentMenu);
            item->setData(i + 1);
            connect(item, &QAction::triggered, this, [this, i] { SaveAttachmentItemClick(i + 1); });
            AttachmentMenu->insertAction(before, item);
        }
    }
    // A reply, redirect or forward waits here until the message has arrived. The value is reset as
    // it is read, so showing the same message again later does not open another composer.
    const int action = std::exchange(PendingMailAction, 0);
    if (action == 1)
        ComposeReply();
    else if (action == 2)
        ComposeRedirect();
    else if (action == 3)
        ComposeForward();
}

void TAntiSpamForm::HighlightLinks(const QByteArray& text)
{
    const QString shown = Text(text);
    const QString lower = shown.toLower();
    for (const char* prefix : {"http://", "https://", "ftp://", "mailto:"}) {
        const QString p = QString::fromLatin1(prefix);
        for (qsizetype at = lower.indexOf(p); at >= 0; at = lower.indexOf(p, at + 1)) {
            qsizetype end = at;
            while (end < shown.size() && shown[end].unicode() > 32)
                ++end;
            RichEdit->SetLink(true, int(at), int(end));
            at = end;
        }
    }
}

void TAntiSpamForm::MailSourceViewClick()
{
    Settings().ViewSource = !Settings().ViewSource;
    // The click has already toggled the check mark. Setting it from the setting makes the setting
    // the one that counts.
    MailSourceItem->setChecked(Settings().ViewSource);
    // A visible sender means a message is in the preview. It is then drawn again from the source
    // at hand, and the waiting mail action is dropped so that changing the view opens no composer.
    if (FromValue->isVisible()) {
        PendingMailAction = 0;
        ShowPreview();
    }
}

void TAntiSpamForm::GoToURLClick()
{
    // The link comes from the text of a message, so only the four listed schemes go on to the
    // desktop. A "file:" address, or one that strict parsing rejects, ends in the error line.
    const QUrl url(Text(ClickedLink), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    const bool allowed = url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"ftp"
                                           || scheme == u"mailto");
    if (!allowed) {
        ShowError(QStringLiteral("Only http, https, ftp and mailto links are opened."));
        return;
    }
    if (OpenUrl)
        OpenUrl(url);
    else if (!QDesktopServices::openUrl(url))
        ShowError(QStringLiteral("No web browser could be started to open %1. Install one, or make one the "
                                 "desktop's default for web links.").arg(url.toDisplayString()));
}

void TAntiSpamForm::CopyURLClick()
{
    QGuiApplication::clipboard()->setText(Text(ClickedLink));
}

void TAntiSpamForm::MailClientActionExecute()
{
    // The set program, else the desktop's mail program.
    QString program = QString::fromUtf8(Settings().MailClient).trimmed();
    if (program.isEmpty())
        program = QStringLiteral("xdg-email");
    // The setting is taken as the name of one program and started without arguments. Text after a
    // space would count as part of that name.
    const bool started = StartProgram ? StartProgram(program, {}) : QProcess::startDetached(program, {});
    if (!started)
        ShowError(QStringLiteral("The mail program %1 could not be started.").arg(program));
}

// --- attachments -------------------------------------------------------------------

void TAntiSpamForm::SaveAttachmentItemClick(int tag)
{
    // The number counts from 1, as set in ShowPreview, and is checked against the current list
    // before it is used as an index.
    if (tag < 1 || tag > FAttachments.size())
        return;
    // The proposed name is shortened to what the file system of the home folder allows, since that
    // is where the dialog starts.
    const QByteArray proposed =
        SafeAttachmentName(FAttachments[tag - 1], zirk::platform::FileNameLimit(QDir::homePath()));
    const QString path = AskSaveFile ? AskSaveFile(Text(proposed))
                                     : QFileDialog::getSaveFileName(this, QStringLiteral("Save As"),
                                                                    QDir::home().filePath(Text(proposed)));
    if (path.isEmpty())
        return;
    TSaveJob job;
    job.Index = tag - 1;
    job.Name = FAttachments[tag - 1];
    // A full path marks a target chosen in the save dialog. Save All fills TargetFolder instead,
    // and Downloaded tells the two kinds of job apart by this.
    job.TargetPath = QFile::encodeName(path);
    // Shown before the request, so the user can stop the run while the answer is still awaited.
    SaveCancelButton->show();
    Quarantine.SaveAttachment(FSnapshot, job);
}

void TAntiSpamForm::SaveAllAttachmentsClick()
{
    QString folder;
    if (AskFolder) {
        folder = AskFolder();
    } else {
        TFolderDialog dialog(this);
        dialog.SetTitle(QStringLiteral("Browse for Folder"));
        if (dialog.Execute())
            folder = dialog.Directory();
    }
    if (folder.isEmpty() || FAttachments.isEmpty())
        return;
    // One folder serves all jobs, and each file gets its own name in Downloaded. Whether a file
    // exists already is not known yet and is asked there, file by file.
    QList<TSaveJob> jobs;
    for (int i = 0; i < FAttachments.size(); ++i) {
        TSaveJob job;
        job.Index = i;
        job.Name = FAttachments[i];
        job.TargetFolder = QFile::encodeName(folder);
        jobs.append(job);
    }
    SaveCancelButton->show();
    Quarantine.SaveAll(FSnapshot, jobs);
}

void TAntiSpamForm::CancelSaveClick()
{
    // Drops the jobs still waiting and the download under way, so nothing is left to cancel and
    // the button can go.
    Quarantine.CancelSaves();
    FDownload.reset();
    SaveCancelButton->hide();
}

void TAntiSpamForm::SaveUrl(const QByteArray& url, const TSaveJob& job)
{
    // There is nothing to fetch for this job. It is reported as done all the same, so that the
    // jobs after it are not held up.
    if (url.isEmpty()) {
        Quarantine.SaveDone();
        return;
    }
    // The job is copied into the callback, because the reference ends with this call while the
    // download goes on. FDownload holds one download at a time.
    FDownload = std::make_unique<THttpDownload>(url, this,
                                                [this, job](const QByteArray& file) { Downloaded(file, job); });
}

void TAntiSpamForm::Downloaded(const QByteArray& file, const TSaveJob& job)
{
    FDownload.reset();
    // SaveDone can start the next job at once, which sets FDownload through SaveUrl. The button is
    // therefore hidden only if no job waits and no download runs after that call.
    auto next = [this] {
        Quarantine.SaveDone();
        if (!Quarantine.Saving() && !FDownload)
            SaveCancelButton->hide();
    };
    // An empty file name means the download failed. There is no temporary file to remove in this
    // case, and the run goes on with the next attachment.
    if (file.isEmpty()) {
        ShowError(QStringLiteral("The attachment %1 could not be fetched.").arg(Text(SafeAttachmentName(job.Name))));
        next();
        return;
    }
    QByteArray target = job.TargetPath;
    bool replace = !target.isEmpty(); // the save dialog asked already
    if (target.isEmpty()) {
        // The name comes from the message, so it is turned into an allowed file name, cut to the
        // limit of the chosen folder. An empty result, or a folder that cannot be made, skips this
        // attachment only.
        const QByteArray base =
            SafeAttachmentName(job.Name, zirk::platform::FileNameLimit(QFile::decodeName(job.TargetFolder)));
        if (base.isEmpty() || !ForceFolder(job.TargetFolder)) {
            ShowError(QStringLiteral("The attachment %1 was not saved: its name is not allowed.")
                          .arg(Text(SafeAttachmentName(job.Name))));
            QFile::remove(QFile::decodeName(file));
            next();
            return;
        }
        target = job.TargetFolder + '/' + base;
    }
    // For a file of a Save All run the first try does not replace anything; Exists then leads to
    // the question. A path from the save dialog goes in with replace set, because the dialog has
    // asked.
    TWriteResult r = WriteAttachmentFile(file, target, replace);
    if (r == TWriteResult::Exists) {
        const QString path = QFile::decodeName(target);
        const bool overwrite =
            AskOverwrite ? AskOverwrite(path)
                         : QMessageBox::question(this, QStringLiteral("Question"),
                                                 QStringLiteral("%1 already exists. Replace it?").arg(path))
                               == QMessageBox::Yes;
        // A refusal counts as written, so it shows no error: the old file stays and the run goes
        // on.
        r = overwrite ? WriteAttachmentFile(file, target, true) : TWriteResult::Written;
    }
    if (r == TWriteResult::Failed)
        ShowError(QStringLiteral("The attachment could not be written to %1.").arg(QFile::decodeName(target)));
    // The temporary file is removed whether it was written to its target, refused or failed.
    QFile::remove(QFile::decodeName(file));
    next();
}

// --- black and white lists ------------------------------------------------------------

void TAntiSpamForm::FillFilterList(const TFilterPtr& item)
{
    // With an item given, only its row is appended and the rest stays, selection included. Without
    // one the list is emptied and filled from all filters.
    FilterList->setUpdatesEnabled(false);
    QList<TFilterPtr> considered;
    if (item) {
        considered.append(item);
    } else {
        FilterList->clear();
        considered = Quarantine.Filters;
    }
    // Declared outside the loop because FilterRowOf gets the same variable for each filter; one
    // set anew per filter would lose what an earlier call left in it.
    int section = 0;
    QTreeWidgetItem* first = nullptr;
    for (const TFilterPtr& f : considered) {
        // Quarantine keeps black and white entries in one list, so those of the other colour are
        // passed over here.
        if (f->Black != Quarantine.BlackListShown)
            continue;
        QByteArray header;
        QByteArray value;
        if (!FilterRowOf(*f, section, header, value))
            continue;
        auto* row = new QTreeWidgetItem(FilterList);
        row->setText(0, Text(header));
        row->setText(1, Text(value));
        row->setData(0, RoleItem, QVariant::fromValue(quintptr(f.get())));
        if (!first)
            first = row;
    }
    FilterList->setUpdatesEnabled(true);
    // Only a full refill selects its first row. An appended entry leaves the user's selection
    // alone.
    if (!item && first) {
        FilterList->setCurrentItem(first);
        FilterList->scrollToItem(first);
    }
    UpdateActions();
}

void TAntiSpamForm::BlackActionExecute(bool white)
{
    // The starting values: the sender of the selected message, or an empty value if none is
    // selected. AskFilter gets header and value and may change them; otherwise the dialog's fields
    // replace both after it closes.
    QByteArray header = "From:";
    QByteArray value;
    QTreeWidgetItem* row = MessageList->currentItem();
    if (row && row->isSelected()) {
        if (const TMessagePtr m = MessageOfRow(MessageList->indexOfTopLevelItem(row)))
            value = m->From;
    }
    bool confirmed = false;
    if (AskFilter) {
        confirmed = AskFilter(white, header, value);
    } else {
        // Made at the first use and kept for later ones. Value and title are set anew each time,
        // while the header list keeps its last choice.
        if (!FFilterForm)
            FFilterForm = new TFilterItemForm(this);
        FFilterForm->ValueEdit->setText(Text(value));
        FFilterForm->setWindowTitle(white ? QStringLiteral("White List") : QStringLiteral("Black List"));
        confirmed = FFilterForm->exec() == QDialog::Accepted;
        header = FFilterForm->HeaderList->currentText().toUtf8();
        value = FFilterForm->ValueEdit->text().toUtf8();
    }
    if (!confirmed)
        return;
    // An empty result means no entry was added, so neither the counts nor the list need a change.
    const TFilterPtr item = Quarantine.AddFilter(!white, header, value);
    if (!item)
        return;
    UpdateCounts();
    // The new row goes into the list only if that list shows the same colour. Otherwise it appears
    // when TreeViewChange next fills the other one.
    if (item->Black == Quarantine.BlackListShown)
        FillFilterList(item);
}

} // namespace antispam

namespace antispam {

// --- mail actions ---------------------------------------------------------------------

void TAntiSpamForm::MailActionExecute(int action)
{
    // Only on a message the list shows.
    if (!ActionStates(Quarantine, MessageList->topLevelItemCount(), FilterList->topLevelItemCount()).Mail)
        return;
    // Set before PeekMessage, which may call ShowPreview at once for the message already at hand,
    // and ShowPreview is where the value is read: 1 for reply, 2 for redirect, 3 for forward. For
    // another message it waits until the answer calls ShowPreview.
    PendingMailAction = action;
    PeekMessage();
}

QByteArray TAntiSpamForm::GetSourceHeader(const QByteArray& name) const
{
    // Copied for the same reason as in GetSourceText. A header that is not found leaves the value
    // empty, and ComposeReply relies on that.
    QByteArray source = FSource;
    QBuffer buffer(&source);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    bool found = false;
    QByteArray value;
    ScanHeaderField(buffer, name, found, value, 0);
    return value;
}

TMailForm* TAntiSpamForm::NewComposer(const char* caption)
{
    auto* composer = new TMailForm(*this);
    // The Window flag gives the composer a frame of its own although this form is its parent. It
    // deletes itself when it is closed, so the caller must not keep the pointer beyond filling it
    // in.
    composer->setParent(this, Qt::Window);
    composer->setAttribute(Qt::WA_DeleteOnClose);
    composer->setWindowTitle(QString::fromLatin1(caption));
    LastComposer = composer;
    return composer;
}

void TAntiSpamForm::NewMailButtonClick()
{
    TMailForm* composer = NewComposer(ComposeCaption);
    composer->ShowAtAddress();
}

void TAntiSpamForm::ComposeReply()
{
    // The reply goes to Reply-To if the message has one with any text in it, else to From.
    QByteArray to = DecodeHeaderWords(GetSourceHeader("Reply-To:"), false);
    if (Trim(to).isEmpty())
        to = DecodeHeaderWords(GetSourceHeader("From:"), false);
    TMailForm* composer = NewComposer(ReplyCaption);
    composer->ToEdit->setEditText(QString::fromUtf8(CutShortText(Trim(to))));
    composer->SubjectEdit->setText(
        QString::fromUtf8(Trim("Re: " + DecodeHeaderWords(GetSourceHeader("Subject:"), false))));
    // The line break in front makes the first line get its mark too. "a\nb" becomes "\na\nb", then
    // "\n> a\n> b", and after trimming "> a\n> b". Two empty lines above the quotation leave room
    // for the answer.
    QByteArray quoted = "\n" + Trim(GetSourceText());
    quoted.replace("\n", "\n> ");
    composer->MessageEdit->setPlainText(QString::fromUtf8("\n\n" + Trim(quoted)));
    composer->ShowAtText();
}

void TAntiSpamForm::ComposeForward()
{
    TMailForm* composer = NewComposer(ForwardCaption);
    composer->SubjectEdit->setText(QString::fromUtf8(Trim("Fw: " + GetSourceHeader("Subject:"))));
    composer->MessageEdit->setPlainText(QString::fromUtf8(Trim(GetSourceText())));
    // The original sender and recipient travel with the composer in fields of their own; the
    // message text is put into the edit without them.
    composer->ForwardedFrom = DecodeHeaderWords(GetSourceHeader("From:"), false);
    composer->ForwardedTo = DecodeHeaderWords(GetSourceHeader("To:"), false);
    composer->ShowAtAddress();
}

void TAntiSpamForm::ComposeRedirect()
{
    TMailForm* composer = NewComposer(RedirectCaption);
    composer->SubjectEdit->setText(
        QString::fromUtf8(Trim("Fw: " + DecodeHeaderWords(GetSourceHeader("Subject:"), false))));
    composer->MessageEdit->setPlainText(QString::fromUtf8(Trim(GetSourceText())));
    // Besides the text, the composer gets what names the message on the server: which side it is
    // on, its id and the user folder. These are read now, since the view may change while the
    // composer is open.
    composer->SetRedirect(!Quarantine.SpamView, FLastPeeked, Quarantine.CurrentFolder);
    composer->ShowAtAddress();
}

void TAntiSpamForm::OptionsClick()
{
    // The dialog works on the settings themselves and stores them through the callback, so the
    // window's layout is saved along with them.
    TOptionsForm options(Settings(), [this] { SaveSettings(); }, this);
    options.exec();
}

void TAntiSpamForm::AboutClick()
{
    TAboutForm about(windowTitle(), this);
    about.exec();
}

} // namespace antispam

namespace antispam {

// --- drag and drop ------------------------------------------------------------------

bool TAntiSpamForm::TreeViewDragOver(QTreeWidgetItem* node)
{
    // Cleared first, so that a folder passed earlier in the same drag does not remain as the
    // destination. The method is run for every move of the mouse and leaves its result in
    // FDropMoves and FDropTarget.
    FDropTarget.clear();
    if (!node)
        return false;
    int level = 0;
    const QTreeWidgetItem* top = TopLevelOf(node, level);
    const int role = RoleOf(node);
    TQuarantine& q = Quarantine;
    bool allowed = false;
    // The user's own folders take messages only while the user's own are shown. With a mailbox
    // open, its messages cannot be dropped here.
    if (RoleOf(top) == NodeMessages && level == 1 && q.CurrentMailbox.isEmpty()) {
        FDropMoves = true;
        const bool inboxOrSpam = role == NodeInbox || role == NodeSpam;
        // From a user folder a message may go to Inbox, Spam or another user folder, but not to
        // the folder it is in. FDropTarget stays empty for Inbox and Spam, and SpamView records
        // which of the two is meant.
        if (!q.CurrentFolder.isEmpty()) {
            allowed = inboxOrSpam || NodeName(node->text(0)) != q.CurrentFolder;
            if (inboxOrSpam)
                q.SpamView = role == NodeSpam;
        } else {
            // Refuses only the folder the messages are in: with Spam shown, Inbox and each user
            // folder take them, and Spam does not.
            allowed = role != (q.SpamView ? NodeSpam : NodeInbox);
        }
        if (role == NodeUserFolder)
            FDropTarget = NodeName(node->text(0));
    } else if (RoleOf(top) == NodeMailboxes && level == 2
               && node->parent()->data(0, RoleMailbox).toByteArray() == q.CurrentMailbox) {
        // Within a mailbox a message can only change sides, from Inbox to Spam or back, and only
        // in the mailbox that is shown.
        FDropMoves = true;
        allowed = role == (q.SpamView ? NodeInbox : NodeSpam);
    } else if (RoleOf(top) == NodeFilters && level == 1) {
        // A drop on a list moves nothing. It opens the entry dialog with the sender of the current
        // message filled in, and the messages stay.
        FDropMoves = false;
        allowed = true;
    }
    if (!allowed)
        FDropTarget.clear();
    return allowed;
}

void TAntiSpamForm::TreeViewDragDrop(QTreeWidgetItem* node)
{
    // Relies on TreeViewDragOver having just run for the same node. DeleteButtonClick takes the
    // destination from FDropTarget.
    if (FDropMoves)
        DeleteButtonClick(true);
    else
        BlackActionExecute(RoleOf(node) != NodeBlackList);
}

} // namespace antispam

namespace antispam {

// --- stored layout --------------------------------------------------------------------

void TAntiSpamForm::ApplyLayout()
{
    const TWindowLayout l = WindowLayoutOf(Settings());
    if (!l.Stored)
        return;
    // The normal geometry is set before the maximised state, so that leaving that state brings
    // back the stored size.
    setGeometry(l.Geometry);
    if (l.Maximized)
        setWindowState(Qt::WindowMaximized);
    // Each splitter stores one side; the other is what remains of the window. At least one pixel
    // is given, since a stored width larger than the window would otherwise make it zero or
    // negative.
    FSplit->setSizes({l.TreeWidth, qMax(1, l.Geometry.width() - l.TreeWidth)});
    FPreviewSplit->setSizes({qMax(1, l.Geometry.height() - l.PreviewHeight), l.PreviewHeight});
    for (int i = 0; i < MessageColumns; ++i)
        MessageList->setColumnWidth(i, l.ColumnWidths[i]);
    for (int i = 0; i < FilterColumns; ++i)
        FilterList->setColumnWidth(i, l.FilterWidths[i]);
    // Stored column widths are the user's, so the first reload must not replace them with computed
    // ones through FitColumnsToText.
    FColumnsSet = true;
}

void TAntiSpamForm::SaveSettings()
{
    // The record is written whole: the window's place goes with every save.
    KeepLayout();
    SaveAntiSpamSettings(FStore);
}

void TAntiSpamForm::KeepLayout()
{
    // A window never shown has no layout of the user's to keep.
    if (!FShownOnce)
        return;
    TAntiSpamSettings& s = Settings();
    // For a maximised window this is the geometry it returns to, not the full screen; the
    // maximised state is stored separately. The current geometry serves where Qt knows no normal
    // one.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    s.WindowLeft = g.left();
    s.WindowTop = g.top();
    s.WindowWidth = g.width();
    s.WindowHeight = qMax(1, g.height());
    s.WindowMaximized = isMaximized();
    // value() gives 0 if the splitter should have fewer parts than expected, where indexing would
    // fail.
    s.TreeWidth = FSplit->sizes().value(0);
    s.PreviewHeight = FPreviewSplit->sizes().value(1);
    for (int i = 0; i < MessageColumns; ++i)
        s.ColumnWidths[i] = MessageList->columnWidth(i);
    for (int i = 0; i < FilterColumns; ++i)
        s.FilterWidths[i] = FilterList->columnWidth(i);
}

} // namespace antispam
