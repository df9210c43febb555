// The room window.
#include "conversations/groupchatform.h"

#include "account/account.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/createmessage.h"
#include "conversations/editortoolbar.h"
#include "conversations/gcjidlistform.h"
#include "conversations/msgrender.h"
#include "conversations/printform.h"
#include "conversations/readmessage.h"
#include "conversations/richxhtml.h"
#include "conversations/rmsgutils.h"
#include "conversations/roomrouting.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/presencepublisher.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/ziobject.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/dragobjects.h"
#include "gui/filedialogs.h"
#include "gui/guiutils.h"
#include "gui/iconpacks.h"
#include "gui/menutidy.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "platform/richview.h"

#include <QApplication>
#include <QStyle>
#include <QClipboard>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QTextBlock>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextCursor>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QListWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// TimerTimer swaps RoomIcon and BlinkIcon on the window while something waits, and BlinkIcon also
// alternates on the row of an occupant with waiting messages. BlockedPicture marks a row whose
// picture the timer has to leave alone.
constexpr int RoomIcon = 38;
constexpr int BlinkIcon = 36;
constexpr int BlockedPicture = 51;
constexpr int SendImage = 31;
constexpr int ScrollLockImage = 157;
const QString CrLf = QStringLiteral("\r\n");

// Data of an occupant row: its nick and colour.
constexpr int NickRole = Qt::UserRole;
constexpr int ColourRole = Qt::UserRole + 1;
// The row's first picture (before the status picture); none without it.
constexpr int FirstPictureRole = Qt::UserRole + 7;
// The picture after the nick: a moderator's mark; none for others.
constexpr int NickPictureRole = Qt::UserRole + 8;
constexpr int ModeratorPicture = 145;
// Bounds of what occupants and the room hand the window.
constexpr int MaxOccupantQueue = 500;
constexpr int MaxRoomTitle = 256;

// Draws an occupant row's first picture in front of the rest of the row.
class TOccupantDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The row is painted in up to three steps: the first picture in a 16 pixel box at the left,
    // the standard row moved right by 18 to make room for it, then the mark behind the nick.
    // Without the shared pictures the plain row is drawn.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool images = ResModule && ResModule->Images;
        const QVariant picture = index.data(FirstPictureRole);
        QStyleOptionViewItem rest = option;
        if (images && picture.isValid() && picture.toInt() >= 0) {
            // Centres the box in the height of the row: a row 20 pixels high puts it (20 - 16) / 2
            // = 2 pixels down.
            const QRect box(option.rect.left() + 1, option.rect.top() + (option.rect.height() - 16) / 2, 16, 16);
            ResModule->Images->Icon(picture.toInt()).paint(painter, box);
            rest.rect.adjust(18, 0, 0, 0);
        }
        QStyledItemDelegate::paint(painter, rest, index);
        const QVariant after = index.data(NickPictureRole);
        if (!images || !after.isValid())
            return;
        // A blank after the nick, then the picture.
        QStyleOptionViewItem text = rest;
        // The option handed to paint does not carry the row's text and icon yet. Without this call
        // the style would work out the text rectangle of an empty item, and the mark would land in
        // the wrong place.
        initStyleOption(&text, index);
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &text, widget);
        const int x = textRect.left() + text.fontMetrics.horizontalAdvance(text.text + u' ');
        // In a list too narrow for it the mark is left out rather than cut: with x at 110 and the
        // right edge at 120 it would end at 126.
        if (x + 16 > option.rect.right())
            return;
        ResModule->Images->Icon(after.toInt())
            .paint(painter, QRect(x, option.rect.top() + (option.rect.height() - 16) / 2, 16, 16));
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Asks for the same extra width that paint uses, 18 for the first picture and 16 plus a
        // blank for the mark. A change of the spacing in one of the two methods has to be made in
        // the other.
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        if (index.data(FirstPictureRole).isValid())
            size.rwidth() += 18;
        if (index.data(NickPictureRole).isValid())
            size.rwidth() += 16 + option.fontMetrics.horizontalAdvance(u' ');
        return size;
    }
};

// A picture of an occupant row; -1 for none.
int RowPicture(const QListWidgetItem* row, int role)
{
    // A missing row and a cleared role both give -1. Validity is tested and not the value, because
    // 0 is a picture number too.
    const QVariant picture = row ? row->data(role) : QVariant();
    return picture.isValid() ? picture.toInt() : -1;
}

// The picture of the kind of the last queued message.
int QueuedKindPicture(const TZIMessages& queue)
{
    const TZIMessage* last = queue.GetItem(queue.Count() - 1);
    return MessageKindPicture(last ? last->MsgType : MessageNormal);
}

}  // namespace

std::function<void(const QString&, bool)> TGroupChatForm::ShowMessageBox = [](const QString& text, bool error) {
    // Never a modal box inside a stanza's dispatch: it comes afterwards.
    ThemedNotice(error ? QStringLiteral("groupchat/error") : QStringLiteral("groupchat/notice"), text,
                 error ? TMsgDlgType::mtError : TMsgDlgType::mtInformation);
};
// The value goes in as well as out: ChangeSubjectItemClick passes the present subject so that it
// can be edited, while the kick and ban prompts start empty. Callers use the text when the result
// is true.
std::function<bool(const QString&, const QString&, QString&)> TGroupChatForm::AskText =
    [](const QString& caption, const QString& prompt, QString& value) {
        return QueryText(caption, prompt, value, false, false);
    };
// The answer is the return value, so this waits for the user. It belongs in handlers of menu
// commands and not in one that runs while a stanza is being dispatched.
std::function<bool(const QString&)> TGroupChatForm::AskYesNo = [](const QString& text) {
    return ThemedMessageBox(text, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
};
// The answer comes through the callback and not as a return value, so whatever the callback
// captures must still be valid when the user gets round to answering.
std::function<void(const QString&, std::function<void(bool)>)> TGroupChatForm::AskToJoin =
    [](const QString& text, std::function<void(bool)> answered) {
        // While one is open, later invitations are only kept in the history.
        ThemedQuestion(QStringLiteral("groupchat/invitation"), text, TMsgDlgType::mtConfirmation, mbYes | mbNo,
                       [answered = std::move(answered)](int answer) { answered(answer == mrYes); });
    };

// --- components ------------------------------------------------------------------------

TGroupChatForm::TGroupChatForm(QWidget* parent)
    : TJidForm(parent), Room([] { return Account().Session(); }), Bookmarks([] { return Account().Session(); })
{
    // Lines name their sender by nick from the first one.
    UseAccountDisplayNames();
    // The handlers that WireRoom installs write to the view, the occupant list and the buttons, so
    // these are built first.
    BuildComponents();
    WireRoom();
    DoCreate();
}

TGroupChatForm::~TGroupChatForm()
{
    // Rows still waiting for the next flush belong to no list widget, so they are deleted by hand.
    // Those already in MembersList go with it.
    qDeleteAll(m_pendingRows);
    ReleaseJoinWaitWindow();
    // Chat windows with occupants go with the room.
    const QString room = Jid();
    // A reader of an occupant's queue goes too: the queue goes with the room.
    QList<QPointer<TXForm>> going;
    // The forms are gathered in one pass and deleted in a second, so the walk over the open forms
    // is not disturbed by deletions.
    for (TXForm* form : TXForm::Forms()) {
        auto* chat = qobject_cast<TChatForm*>(form);
        auto* reader = qobject_cast<TReadMessageForm*>(form);
        if ((chat && chat->IsOccupant && !room.isEmpty() && SameBareJid(chat->Jid(), room))
            || (reader && OwnsQueue(reader->Queue)))
            going << form;
    }
    // A QPointer turns null when its form goes along with another one deleted earlier in this
    // loop, and deleting null does nothing.
    for (const QPointer<TXForm>& form : going)
        delete form.data();
    // A join that is still under way counts as well, so closing the window halfway does not leave
    // the user behind in the room.
    if (Room.Joined() || Room.Joining())
        Room.Leave();
    UnblockRoomOccupants(room);
}

void TGroupChatForm::BuildComponents()
{
    // The window is built from the top down: the menus, the menu bar, the view beside the
    // occupants, the editor row, then the timers. The timers are created here but not started;
    // FormCreate starts the blinking one and the first FormShow the one for animations.
    setObjectName(QStringLiteral("GroupChatForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(600, 350);
    resize(640, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    GroupChatMenu = new QMenu(this);
    GroupChatMenu->setObjectName(QStringLiteral("GroupChatMenu"));
    AllowCarriageReturnItem =
        MakeItem(GroupChatMenu, "AllowCarriageReturnItem", QStringLiteral("Allow carriage return"), true);
    GroupChatMenu->addSeparator();
    ChangeSubjectItem = MakeItem(GroupChatMenu, "ChangeSubjectItem", QStringLiteral("Change subject"));
    ChangeNickItem = MakeItem(GroupChatMenu, "ChangeNickItem", QStringLiteral("Change nick"));
    ClearItem = MakeItem(GroupChatMenu, "ClearItem", QStringLiteral("Clear"));
    SaveAsItem = MakeItem(GroupChatMenu, "SaveAsItem", QStringLiteral("Save as..."));
    PrintItem = MakeItem(GroupChatMenu, "PrintItem", QStringLiteral("Print"));
    connect(PrintItem, &QAction::triggered, this, [this] { PrintItemClick(); });
    GroupChatMenu->addSeparator();
    AddToBookmarksItem = MakeItem(GroupChatMenu, "AddToBookmarksItem", QStringLiteral("Add to bookmarks"));
    AutologinItem = MakeItem(GroupChatMenu, "AutologinItem", QStringLiteral("Autologin"), true);
    connect(AddToBookmarksItem, &QAction::triggered, this, [this] { AddToBookmarksItemClick(); });
    PreferencesItem = MakeItem(GroupChatMenu, "PreferencesItem", QStringLiteral("Preferences"));
    connect(PreferencesItem, &QAction::triggered, this, [this] { PreferencesItemClick(); });
    CloseItem = MakeItem(GroupChatMenu, "CloseItem", QStringLiteral("Close"));
    connect(ChangeSubjectItem, &QAction::triggered, this, [this] { ChangeSubjectItemClick(); });
    connect(ChangeNickItem, &QAction::triggered, this, [this] { ChangeNickItemClick(); });
    connect(ClearItem, &QAction::triggered, this, [this] { ChatView->Clear(); });
    connect(SaveAsItem, &QAction::triggered, this, [this] { SaveAsItemClick(); });
    connect(AutologinItem, &QAction::triggered, this, [this] { AutologinItemClick(); });
    connect(CloseItem, &QAction::triggered, this, [this] { CloseItemClick(); });
    connect(GroupChatMenu, &QMenu::aboutToShow, this, [this] { GroupChatMenuPopup(); });

    ToolsMenu = new QMenu(this);
    ToolsMenu->setObjectName(QStringLiteral("ToolsMenu"));
    const char* listNames[6] = {"VoiceListItem", "BanListItem", "MemberListItem",
                                "ModeratorListItem", "AdminListItem", "OwnerListItem"};
    const char* listTexts[6] = {"Voice list", "Ban list", "Member list", "Moderator list", "Admin list", "Owner list"};
    // The captured index is what OpenList uses to pick an entry of RoomListKinds(), so the order
    // of both arrays above has to agree with the order of that table.
    for (int i = 0; i < 6; ++i) {
        ListItems[i] = MakeItem(ToolsMenu, listNames[i], QString::fromLatin1(listTexts[i]));
        connect(ListItems[i], &QAction::triggered, this, [this, i] { OpenList(i); });
    }
    ToolsMenu->addSeparator();
    OwnersFormItem = MakeItem(ToolsMenu, "OwnersFormItem", QStringLiteral("Owner's form"));
    DestroyRoomItem = MakeItem(ToolsMenu, "DestroyRoomItem", QStringLiteral("Destroy room"));
    connect(OwnersFormItem, &QAction::triggered, this, [this] { Room.RequestConfiguration(); });
    connect(DestroyRoomItem, &QAction::triggered, this, [this] { DestroyRoomItemClick(); });

    UserMenu = new QMenu(this);
    UserMenu->setObjectName(QStringLiteral("UserMenu"));
    MessageItem = MakeItem(UserMenu, "MessageItem", QStringLiteral("Message"));
    ChatItem = MakeItem(UserMenu, "ChatItem", QStringLiteral("Chat"));
    InviteToMenu = UserMenu->addMenu(QStringLiteral("Invite to"));
    InviteToMenu->setObjectName(QStringLiteral("InviteToItemMenu"));
    InviteToMenu->menuAction()->setObjectName(QStringLiteral("InviteToItem"));
    AddToContactListItem = MakeItem(UserMenu, "AddToContactListItem", QStringLiteral("Add to contact list"));
    // Plug-in items go after this one.
    UserSeparator1 = UserMenu->addSeparator();
    UserSeparator1->setObjectName(QStringLiteral("UserSeparator1"));
    UserMenu->addSeparator();
    VCardItem = MakeItem(UserMenu, "VCardItem", QStringLiteral("vCard"));
    BrowseItem = MakeItem(UserMenu, "BrowseItem", QStringLiteral("Browse"));
    VersionItem = MakeItem(UserMenu, "VersionItem", QStringLiteral("Version"));
    TimeItem = MakeItem(UserMenu, "TimeItem", QStringLiteral("Time"));
    LastTimeItem = MakeItem(UserMenu, "LastTimeItem", QStringLiteral("Last time"));
    UserMenu->addSeparator();
    // Each opens the main window's routine for the occupant.
    const auto opens = [this](QAction* item, auto routine, bool realJid) {
        // The routine is a pointer to a member of TWindowOpeners and is read at the click, so an
        // opener that was set after this window was built is found too. An empty one makes the
        // click do nothing.
        connect(item, &QAction::triggered, this, [this, routine, realJid] {
            const auto& open = Account().Openers().*routine;
            if (open)
                open(realJid && !OccupantRealJid().isEmpty() ? OccupantRealJid() : MenuOccupantJid);
        });
    };
    // The vCard is asked of the occupant's own JID where the room shows it. The four queries after
    // it go to the address in the room, room/nick, whether or not the own JID is known.
    opens(VCardItem, &TWindowOpeners::ShowVCard, true);
    opens(BrowseItem, &TWindowOpeners::OpenBrowser, false);
    opens(VersionItem, &TWindowOpeners::RequestVersion, false);
    opens(TimeItem, &TWindowOpeners::RequestTime, false);
    opens(LastTimeItem, &TWindowOpeners::RequestLastActivity, false);
    // The JID is looked up again at the click, because the occupant may have left since the menu
    // opened; it is empty then and nothing is added.
    connect(AddToContactListItem, &QAction::triggered, this, [this] {
        const auto& add = Account().Openers().StartAddContact;
        if (add && !OccupantRealJid().isEmpty())
            add(OccupantRealJid(), QString());
    });
    BlockContactItem = MakeItem(UserMenu, "BlockContactItem", QStringLiteral("Block contact"));
    KickItem = MakeItem(UserMenu, "KickItem", QStringLiteral("Kick"));
    BanItem = MakeItem(UserMenu, "BanItem", QStringLiteral("Ban"));
    connect(MessageItem, &QAction::triggered, this, [this] { OpenComposer(MenuOccupantJid); });
    connect(ChatItem, &QAction::triggered, this, [this] { OpenChat(MenuOccupantJid, nullptr); });
    connect(BlockContactItem, &QAction::triggered, this, [this] { BlockContactItemClick(); });
    connect(KickItem, &QAction::triggered, this, [this] { KickItemClick(); });
    connect(BanItem, &QAction::triggered, this, [this] { BanItemClick(); });
    connect(UserMenu, &QMenu::aboutToShow, this, [this] { UserMenuPopup(); });

    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    GroupchatButton = MakeFlatButton(MenuBar, "GroupchatButton", -1, QStringLiteral("Groupchat"));
    GroupchatButton->SetDropDownMenu(GroupChatMenu);
    ToolsButton = MakeFlatButton(MenuBar, "ToolsButton", -1, QStringLiteral("Tools"));
    ToolsButton->SetDropDownMenu(ToolsMenu);
    // Stays hidden until UpdateTools finds that the user has a role in the room.
    ToolsButton->hide();
    InviteMenu = new QMenu(this);
    InviteMenu->setObjectName(QStringLiteral("InviteMenu"));
    connect(InviteMenu, &QMenu::aboutToShow, this, [this] { InviteMenuPopup(); });
    InviteButton = MakeFlatButton(MenuBar, "InviteButton", -1, QStringLiteral("Invite"));
    InviteButton->SetDropDownMenu(InviteMenu);
    UsersMenu = new QMenu(this);
    UsersMenu->setObjectName(QStringLiteral("UsersMenu"));
    StateBox = new QComboBox(MenuBar);
    StateBox->setObjectName(QStringLiteral("StateBox"));
    // The position in this box doubles as the status number given to ShowName, Room.SendStatus and
    // Room.ChangeNick, so the five entries have to keep this order.
    for (int i = 0; i < 5; ++i)
        StateBox->addItem(ShowName(i));
    // The signal activated is sent for a choice by the user and not for setCurrentIndex. JoinRoom
    // can therefore reset the box without sending a status, and OwnStatusChanged and the auto-away
    // methods have to call StateBoxChange themselves.
    connect(StateBox, &QComboBox::activated, this, [this] { StateBoxChange(); });
    bar->addWidget(GroupchatButton);
    bar->addWidget(InviteButton);
    bar->addWidget(ToolsButton);
    bar->addStretch(1);
    bar->addWidget(StateBox);
    layout->addWidget(MenuBar);

    auto* vertical = new QSplitter(Qt::Vertical, this);
    Splitter = new QSplitter(Qt::Horizontal, vertical);
    Splitter->setObjectName(QStringLiteral("Splitter"));
    ChatView = new RichView(nullptr, Splitter);
    ChatView->setObjectName(QStringLiteral("ChatView"));
    ChatView->SetScrollToEnd(true);
    // A long stay in a busy room shows its end; scrolling up brings the rest.
    ChatView->SetShownLimit(RoomShownLimit);
    ChatView->installEventFilter(this);
    // Contacts dropped on the view are invited.
    ChatView->setAcceptDrops(true);
    ChatView->viewport()->setAcceptDrops(true);
    // Drags and drops arrive at the viewport of a scroll area, and eventFilter compares against
    // that. The filter on the view itself serves the Escape key.
    ChatView->viewport()->installEventFilter(this);
    ChatView->OnJump = [this](RichViewBase*, const QByteArray& target) { ChatViewJump(target); };
    // The link is kept because the context menu needs it later: ViewerMenuPopup enables the copy
    // command by it, and the command then puts it on the clipboard.
    ChatView->OnLinkHover = [this](RichViewBase*, const QByteArray& target) { HoverUrl = target; };
    ViewerMenu = new QMenu(this);
    ViewerMenu->setObjectName(QStringLiteral("ViewerMenu"));
    ViewerCopyItem = MakeItem(ViewerMenu, "ViewerCopyItem", QStringLiteral("Copy"));
    ViewerCopyURLItem = MakeItem(ViewerMenu, "ViewerCopyURLItem", QStringLiteral("Copy URL to clipboard"));
    ViewerClearItem = MakeItem(ViewerMenu, "ViewerClearItem", QStringLiteral("Clear"));
    ViewerSelectAllItem = MakeItem(ViewerMenu, "ViewerSelectAllItem", QStringLiteral("Select all"));
    connect(ViewerCopyItem, &QAction::triggered, this, [this] {
        if (ChatView->HasSelection())
            QGuiApplication::clipboard()->setText(ChatView->SelectedText());
    });
    connect(ViewerCopyURLItem, &QAction::triggered, this, [this] {
        if (!HoverUrl.isEmpty())
            QGuiApplication::clipboard()->setText(QString::fromLatin1(HoverUrl));
    });
    connect(ViewerClearItem, &QAction::triggered, this, [this] {
        ChatView->Clear();
        ChatView->Format();
    });
    connect(ViewerSelectAllItem, &QAction::triggered, this, [this] {
        // Older lines past the shown limit are brought in first, so that the selection covers them
        // too.
        ChatView->ShowAll();
        ChatView->selectAll();
        ChatView->viewport()->update();
    });
    connect(ViewerMenu, &QMenu::aboutToShow, this, [this] { ViewerMenuPopup(); });
    ChatView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ChatView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ViewerMenu->popup(ChatView->viewport()->mapToGlobal(pos)); });
    MembersList = new QListWidget(Splitter);
    MembersList->setObjectName(QStringLiteral("MembersList"));
    MembersList->setMinimumWidth(100);
    // Rows are one line each: new rows measure none of the others, and the
    // list places its rows a batch per turn, so that a crowded room costs a
    // turn what an empty one does.
    MembersList->setUniformItemSizes(true);
    MembersList->setLayoutMode(QListView::Batched);
    MembersList->setContextMenuPolicy(Qt::CustomContextMenu);
    MembersList->setItemDelegate(new TOccupantDelegate(MembersList));
    // Occupants are dragged out as their nick.
    MembersList->viewport()->installEventFilter(this);
    connect(MembersList, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* row) { MembersListDblClick(row); });
    connect(MembersList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QListWidgetItem* row = MembersList->itemAt(pos);
        if (!row)
            return;
        const QString nick = row->data(NickRole).toString();
        // The handlers of UserMenu act on MenuOccupantJid and not on the selected row, so it has
        // to be set before the menu opens. It is set for the user's own row as well, where no menu
        // comes up.
        MenuOccupantJid = Room.Room() + u'/' + nick;
        if (!Room.IsOwnNick(nick))
            UserMenu->popup(MembersList->viewport()->mapToGlobal(pos));
    });
    Splitter->setStretchFactor(0, 1);

    auto* bottom = new QWidget(vertical);
    bottom->setObjectName(QStringLiteral("BottomPanel"));
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->setSpacing(1);
    TextAttrPanel = new QWidget(bottom);
    TextAttrPanel->setObjectName(QStringLiteral("TextAttrPanel"));
    auto* attr = new QHBoxLayout(TextAttrPanel);
    attr->setContentsMargins(2, 0, 2, 0);
    attr->setSpacing(2);
    bottomLayout->addWidget(TextAttrPanel);
    auto* editRow = new QHBoxLayout;
    editRow->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addLayout(editRow, 1);
    MessageEditor = new RichEdit(nullptr, bottom);
    MessageEditor->setObjectName(QStringLiteral("MessageEditor"));
    MessageEditor->installEventFilter(this);
    // Attach appends its parts to the panel's box layout and binds them to the editor, so both
    // have to exist by now.
    Toolbar = TEditorToolbar::Attach(TextAttrPanel, MessageEditor, TEditorKind::Room);
    EditorMenu = new QMenu(this);
    EditorMenu->setObjectName(QStringLiteral("EditorMenu"));
    Toolbar->FillEditorMenu(EditorMenu);
    MessageEditor->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MessageEditor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { EditorMenu->popup(MessageEditor->viewport()->mapToGlobal(pos)); });
    // SendBtn is made a few lines further down, so nothing in between may change the editor's
    // text. Blanks alone do not enable the button unless "messages/empty" is on.
    connect(MessageEditor, &QTextEdit::textChanged, this, [this] {
        SendBtn->setEnabled(!MessageEditor->PlainText().trimmed().isEmpty()
                            || AccountOptions()->ReadBool("messages/empty", false));
    });
    editRow->addWidget(MessageEditor, 1);
    auto* tools = new QVBoxLayout;
    SendBtn = MakePictureButton(bottom, "SendBtn", SendImage);
    SendBtn->OnClick = [this] { SendBtnClick(); };
    SendBtn->setEnabled(false);
    ScrollLockButton = MakePictureButton(bottom, "ScrollLockButton", ScrollLockImage);
    ScrollLockButton->SetIsSwitch(true);
    tools->addWidget(SendBtn);
    tools->addWidget(ScrollLockButton);
    tools->addStretch(1);
    editRow->addLayout(tools);
    vertical->setStretchFactor(0, 1);
    layout->addWidget(vertical, 1);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // A tick swaps the picture once, so a full blink, there and back, takes two ticks or one
    // second.
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    GifTimer = new QTimer(this);
    GifTimer->setObjectName(QStringLiteral("GifTimer"));
    GifTimer->setInterval(250);
    connect(GifTimer, &QTimer::timeout, this, [this] { ChatView->AdvanceAnimations(); });
    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    // Rich mode is stored along with the window's placement. A window without a stored value reads
    // 0 and starts in plain mode.
    FormStorage->OnSavePlacement = [this] {
        FormStorage->WriteInteger(QStringLiteral("rich"), Toolbar->RichMode() ? 1 : 0);
    };
    FormStorage->OnRestorePlacement = [this] {
        Toolbar->SetRichMode(FormStorage->ReadInteger(QStringLiteral("rich"), 0) != 0);
    };
}

void TGroupChatForm::WireRoom()
{
    // Room calls these handlers while it is working on a stanza. One that ends the window, such as
    // Refused or Removed, therefore goes through Release, which puts the deletion off, and does
    // not delete the form on the spot.
    Room.OnJoined = [this] { Joined(); };
    Room.OnJoinRefused = [this](const QString& code, const QString& text) { Refused(code, text); };
    Room.OnErrorNotice = [this](const QString& code, const QString& text) {
        AddNoticeLine(u'[' + code + QStringLiteral("] ") + text, RoomErrorColour, true);
    };
    Room.OnOccupantAdded = [this](const TRoomOccupant& occupant) {
        // Filled before it joins the list: the list hears of it once.
        auto* row = new QListWidgetItem();
        row->setData(ColourRole, occupant.Colour);
        UpdateOccupantRow(row, occupant);
        // OccupantRow finds the row from here on, although MembersList itself gets it with the
        // next flush.
        m_rows.insert(occupant.Nick, row);
        AddOccupantRow(row);
        if (Pref("misc/groupchatriser", true))
            Account().ShowNotice(Jid(), Account().DisplayName(Jid(), false) + CrLf + occupant.Nick + u' '
                                            + Msg("groupchat_has_joined"));
        // The occupant's own status text is used where there is one, otherwise the name of the
        // status number.
        if (Pref("messages/statusingroupchat", true))
            AddNoticeLine(occupant.Nick + u' '
                              + (occupant.Status.isEmpty() ? ShowName(occupant.StatusIndex) : occupant.Status),
                          RoomStatusColour, false);
    };
    Room.OnOccupantChanged = [this](const TRoomOccupant& occupant, int oldIndex) {
        if (QListWidgetItem* row = OccupantRow(occupant.Nick))
            UpdateOccupantRow(row, occupant);
        // The status numbers are compared, not the texts: an occupant who stays away but changes
        // the message gets an updated row and no new line.
        if (oldIndex != occupant.StatusIndex && Pref("messages/statusingroupchat", true))
            AddNoticeLine(occupant.Nick + u' '
                              + (occupant.Status.isEmpty() ? ShowName(occupant.StatusIndex) : occupant.Status),
                          RoomStatusColour, false);
    };
    Room.OnNickChanged = [this](const QString& oldNick, const QString& newNick) {
        // The occupant's waiting messages and pictures follow the nick.
        if (auto it = m_occupantQueues.find(oldNick); it != m_occupantQueues.end()) {
            // What moves is the pointer. The queue object keeps its address, so a reader window
            // that holds a plain pointer to it goes on working after the change of nick.
            auto queue = std::move(it->second);
            m_occupantQueues.erase(it);
            m_occupantQueues[newNick] = std::move(queue);
        }
        // The row keeps its picture, since it remains the same object. Just the set of nicks that
        // TimerTimer walks has to learn the new one.
        if (m_firstPictures.erase(oldNick) > 0)
            m_firstPictures.insert(newNick);
        // Taking the row out of the map and putting it back under the new nick keeps its place in
        // the list. A row that still waits for the flush stays in m_pendingRows undisturbed, as
        // that list holds pointers and not nicks.
        if (QListWidgetItem* row = m_rows.take(oldNick)) {
            m_rows.insert(newNick, row);
            if (const TRoomOccupant* occupant = Room.Find(newNick))
                UpdateOccupantRow(row, *occupant);
        }
        AddNoticeLine(WideFormat(Msg("chat__s_is_now__s"), {oldNick, newNick}), RoomStatusColour, false);
        UpdateTools();
    };
    Room.OnOccupantLeft = [this](const TRoomOccupant& occupant, const TRoomPresence& presence) {
        m_occupantQueues.erase(occupant.Nick);
        m_firstPictures.erase(occupant.Nick);
        RemoveOccupantRow(occupant.Nick);
        if (Pref("misc/groupchatriser", true))
            Account().ShowNotice(Jid(), Account().DisplayName(Jid(), false) + CrLf + occupant.Nick + u' '
                                            + Msg("groupchat_has_left"));
        if (Pref("messages/statusingroupchat", true))
            AddNoticeLine(LeftText(occupant, presence), RoomStatusColour, false);
    };
    Room.OnRemoved = [this](const TRoomPresence& presence) { Removed(presence); };
    Room.OnConfigurationForm = [this](const TXMLTag& answer) { OpenConfigurationForm(answer); };
    // A stored room is listed with the contacts.
    Bookmarks.OnStored = [](const QString& room, const QString& name) {
        // The contact list is rebuilt when ListRoomBookmarks gives more than zero, so storing a
        // room that adds nothing to the roster costs no rebuild. Without a roster nothing happens.
        TZIRoster* roster = Account().Roster();
        if (roster && ListRoomBookmarks(*roster, {{room, name, QString()}}) > 0)
            Account().RebuildContactList();
    };
    // The stored list could not be read: the room was not added.
    Bookmarks.OnDone = [](bool stored) {
        if (!stored)
            ShowMessageBox(Msg("groupchat_Bookmarks_could_not_be_read"), true);
    };
}

// --- joining -----------------------------------------------------------------------------

void TGroupChatForm::FormCreate()
{
    SetIconIndex(RoomIcon);
    // The map goes first, since its pointers lead to rows that the next two lines delete: the
    // waiting ones by hand, as nothing else owns them, and the placed ones through clear().
    m_rows.clear();
    qDeleteAll(std::exchange(m_pendingRows, {}));
    MembersList->clear();
    ChatView->Clear();
    MessageEditor->Clear();
    // Comes after the clearing, as in SendBtnClick, so that the next text typed starts in the
    // remembered font.
    Toolbar->ApplyRememberedFont();
    Timer->start();
    // Plug-ins get a function and not a JID, because one menu serves all rows and the occupant is
    // not known until a row is clicked.
    if (const auto& add = Account().Openers().AddPluginOccupantItems)
        add(UserMenu, [this] { return MenuOccupantJid; });
}

void TGroupChatForm::JoinRoom(const QString& room, const QString& nick, const QString& description,
                              const QString& password, bool hidden)
{
    // The room answers later, so the wish is kept for Joined, which reads it to decide whether the
    // window comes up.
    JoinHidden = hidden;
    // The window is known by the bare address: room@server/nick is stored as room@server.
    SetJid(BareJid(room));
    Toolbar->SelectContactDictionary(Jid());
    StateBox->setCurrentIndex(0);
    // A title for the time until the room tells its name: tea@server gives "tea" followed by the
    // translated word. RoomInfoReceived replaces it.
    RoomTitle = JidUser(Jid()) + u' ' + Msg("groupchat__room");
    SetCaption(RoomTitle);
    // A room this join creates is offered the description in its form.
    Room.SetDescription(description);
    Room.Join(Jid(), nick, password);
    // A join in the background shows no wait window.
    if (!hidden) {
        ReleaseJoinWaitWindow();
        auto* wait = new TWaitForm();
        wait->SetCaller(this);
        wait->OnCancel = [this](TWaitForm*) { JoinCancelled(); };
        JoinWaitWindow = wait;
        wait->show();
    }
}

void TGroupChatForm::ReleaseJoinWaitWindow()
{
    if (JoinWaitWindow) {
        // Both calls are needed when this form ends the wait. JoinCancelled makes just the first,
        // since there the wait window is already closing.
        JoinWaitWindow->Detach();
        JoinWaitWindow->Release();
    }
    JoinWaitWindow = nullptr;
}

void TGroupChatForm::JoinCancelled()
{
    // The wait window closes itself.
    if (JoinWaitWindow)
        JoinWaitWindow->Detach();
    JoinWaitWindow = nullptr;
    Release();
}

void TGroupChatForm::Joined()
{
    ReleaseJoinWaitWindow();
    // A join in the background ends here. The window stays hidden but goes on taking in messages,
    // and the set-up in FormShow waits for the moment the user first opens it.
    if (JoinHidden)
        return;
    show();
    raise();
    activateWindow();
}

void TGroupChatForm::Refused(const QString& code, const QString& text)
{
    // The wait window goes before the message, so the user is not left with both. A refused join
    // is not tried again here; the window is given up after the reason has been passed on.
    ReleaseJoinWaitWindow();
    ShowMessageBox(WideFormatLines(Msg("groupchat_From___s_nError_code___s_nError_message___s"),
                                   {Jid(), code, text}),
                   true);
    Release();
}

void TGroupChatForm::Removed(const TRoomPresence& presence)
{
    // A kick or a ban is told as such, with who did it and why.
    const bool kicked = presence.HasCode("307");
    const bool banned = presence.HasCode("301");
    QString text;
    if (kicked || banned) {
        // A presence with both codes is told as a ban. With an actor A and a reason R the text
        // goes on with the word for "by", then A, then ": R"; a part that is missing is left out.
        text = Msg(banned ? "groupchat_You_have_been_banned" : "groupchat_You_have_been_kicked");
        if (!presence.Actor.isEmpty())
            text += u' ' + Msg("groupchat_by") + u' ' + presence.Actor;
        if (!presence.Reason.isEmpty())
            text += QStringLiteral(": ") + presence.Reason;
    } else if (!presence.Reason.isEmpty()) {
        // Any other removal is told when a reason came with it. Actor A and reason R give "A: R",
        // a reason alone is shown as it is, and without a reason the window goes with no message.
        text = presence.Actor.isEmpty() ? presence.Reason : presence.Actor + QStringLiteral(": ") + presence.Reason;
    }
    if (!text.isEmpty())
        ShowMessageBox(text, false);
    Release();
}

QString TGroupChatForm::LeftText(const TRoomOccupant& occupant, const TRoomPresence& presence) const
{
    const bool kicked = presence.HasCode("307");
    const bool banned = presence.HasCode("301");
    // Neither code means an ordinary departure, which is worded like a status line. A reason
    // follows in brackets, so "bye" ends the line with " (bye)".
    if (!kicked && !banned) {
        QString text = presence.ItemNick + u' ' + ShowName(5);
        if (!presence.Reason.isEmpty())
            text += QStringLiteral(" (") + presence.Reason + u')';
        return text;
    }
    QString text = occupant.Nick + u' ' + Msg(banned ? "groupchat_has_been_banned" : "groupchat_has_been_kicked");
    if (!presence.Actor.isEmpty())
        text += u' ' + Msg("groupchat_by") + u' ' + presence.Actor;
    if (!presence.Reason.isEmpty())
        text += QStringLiteral(" (") + presence.Reason + u')';
    return text;
}

void TGroupChatForm::Release()
{
    // Release can be reached twice, for instance by a cancelled join and then by an answer of the
    // room that still arrives; the second call returns here. The same flag makes
    // HandleRoomPresence and ShowRoomMessage ignore stanzas until the object is gone.
    if (m_released)
        return;
    m_released = true;
    ReleaseJoinWaitWindow();
    hide();
    // The window may be inside its own stanza handler: it goes afterwards.
    CloseRequested = true;
    deleteLater();
}

void TGroupChatForm::FormShow()
{
    SetIconIndex(RoomIcon);
    if (!m_firstShow)
        return;
    // The rest runs on the first show, and a window hidden and shown again keeps its state.
    // ShowRoomMessage reads the flag too: before the first show it need not ask for the room's
    // name, since this method will.
    m_firstShow = false;
    RequestRoomInfo();
    GifTimer->start();
    // The autologin list holds room addresses and nothing else, so a room with a password could
    // not be entered from it.
    AutologinItem->setEnabled(Room.Password().isEmpty());
    AllowCarriageReturnItem->setChecked(AccountOptions()->ReadBool("messages/carrret", false));
    MessageEditor->setFocus();
}

void TGroupChatForm::closeEvent(QCloseEvent* e)
{
    // With "groupchat/noclose" on, a plain close is refused, whether it comes from the title bar
    // or from Escape in eventFilter. CloseItemClick and Release set CloseRequested first, which
    // marks a close that must go through.
    if (!CloseRequested && Pref("groupchat/noclose", false)) {
        e->ignore();
        return;
    }
    TJidForm::closeEvent(e);
}

void TGroupChatForm::CloseItemClick()
{
    CloseRequested = true;
    close();
}

// --- the room's stanzas ---------------------------------------------------------------------

void TGroupChatForm::HandleRoomPresence(const TXMLTag& tag)
{
    if (m_released)
        return;
    Room.HandlePresence(tag);
}

void TGroupChatForm::RoomIq(const QString& xml)
{
    // The stanza comes as text. One that does not parse gives a null pointer and is dropped
    // quietly.
    std::unique_ptr<TXMLTag> tag = ParseXmlString(xml.toUtf8());
    if (tag)
        ShowRoomError(*tag);
}

void TGroupChatForm::ShowRoomError(const TXMLTag& iq)
{
    // Answers that are not errors are passed over here, and so is an error with the id "invite".
    if (iq.GetAttribute("type") != u"error" || iq.GetAttribute("id") == u"invite")
        return;
    const TZIJabberError error = ParseJabberError(iq);
    // An error with code 403 and the text Forbidden is shown as "[403] Forbidden".
    AddNoticeLine(u'[' + error.Code + QStringLiteral("] ") + error.Text, RoomErrorColour, true);
}

void TGroupChatForm::ShowRoomMessage(std::unique_ptr<TZIMessage> message)
{
    // The message belongs to this method: a branch below hands it on, or it is freed on return. A
    // window that is on its way out takes nothing more.
    if (!message || m_released)
        return;
    // The nick is the resource of the sender's address. The bare address of the room gives an
    // empty one, which the tests below take to mean that the room itself is speaking.
    const QString nick = JidResource(message->From);
    // The room itself tells that its configuration changed: its name may
    // be a new one.
    if (message->RoomConfigChanged && nick.isEmpty() && !m_firstShow)
        RequestRoomInfo();
    const bool dnd = Pref("misc/disabledndpopup", false) && Account().OwnStatus() == StatusDnd;
    // Where a message goes is Room's decision, made from the message, the block on its sender and
    // the do-not-disturb state. The branches just carry it out, so a new route needs a case here.
    switch (Room.RouteMessage(*message, IsBlockedRoomOccupant(message->From), dnd)) {
    case TRoomMessageRoute::Drop:
        return;
    case TRoomMessageRoute::ChatWindow:
        // Past the cap of occupants' chat windows it waits unread, with its
        // spool copy, as a stranger's does.
        if (!DeliverChatMessage(message, ChatWindowOf(message->From) || MayOpenChatFor(message->From))) {
            // After a false the message is still held here. It is spooled before it is queued,
            // because the move leaves the pointer empty.
            message->SaveToSpool();
            Account().QueueUnread(std::move(message));
        }
        return;
    case TRoomMessageRoute::Notice:
        AddNoticeLine(u'[' + message->ErrorCode + QStringLiteral("] ") + message->ErrorText, RoomErrorColour, true);
        return;
    case TRoomMessageRoute::OccupantQueue:
        QueueOnOccupant(std::move(message), nick);
        return;
    case TRoomMessageRoute::View:
        break;
    }
    // Past this test an empty body means that there is a subject, which the flag below relies on.
    if (message->Body.isEmpty() && message->Subject.isEmpty())
        return;
    // The room announces its subject alone; a subject beside a body is
    // only part of that message.
    const bool subjectChange = message->Body.isEmpty();
    Account().PlayEventSound(QStringLiteral("groupchat"));
    const TRoomOccupant* occupant = Room.Find(nick);
    // Three cases: an occupant who is present has a colour of their own, the room itself gets 0,
    // and a nick that is not in the room, as in replayed history, gets the colour of status lines.
    const uint32_t colour = occupant ? NickColourValue(occupant->Colour) : (nick.isEmpty() ? 0 : RoomStatusColour);
    const bool plain = AccountOptions()->ReadBool("messages/plain", false);
    if (!message->Body.isEmpty()) {
        RenderMessage(*ChatView, plain, QImage(), *message, colour, Room.IsOwnNick(nick), nick.isEmpty(),
                      !ScrollLockButton->Down(), false, TExtraContentHandler(), -1);
    } else {
        // The subject is shown as if it were the body, in a copy. The original has to stay as it
        // came, because its subject becomes the window's topic below.
        auto shown = TZIMessage::CreateCopy(*message);
        shown->Body = message->Subject;
        shown->Subject.clear();
        RenderMessage(*ChatView, plain, QImage(), *shown, colour, false, true, !ScrollLockButton->Down(), false,
                      TExtraContentHandler(), -1);
    }
    ChatView->FormatLater();
    if (subjectChange) {
        Subject = message->Subject;
        UpdateCaption();
    }
    // The user's own lines and those arriving while the window is in front do not make it blink. A
    // sender address with a user part, like room@server/nick, is enough otherwise; one without it
    // needs "groupchat/sblinking". TimerTimer does the blinking and clears the flag.
    if (!IsForeground() && !Room.IsOwnNick(nick)
        && (!JidUser(message->From).isEmpty() || Pref("groupchat/sblinking", false)))
        BlinkPending = true;
}

void TGroupChatForm::QueueOnOccupant(std::unique_ptr<TZIMessage> message, const QString& nick)
{
    // Stored before anything else, as the main window stores what it
    // queues: the history, and the spool until the message is read.
    Account().SaveToHistory(*message, true);
    message->SaveToSpool();
    // This is a reference to the map's own slot, so the queue made below is stored at once. A
    // queue may later be read empty and still stay in the map, which is why OccupantQueue and
    // TimerTimer look at the count as well.
    std::unique_ptr<TZIMessages>& queue = m_occupantQueues[nick];
    if (!queue)
        queue = std::make_unique<TZIMessages>();
    // A flood waits no further.
    if (queue->Count() >= MaxOccupantQueue)
        return;
    // Reached with fewer than 500 messages waiting. The 501st has gone to the history and the
    // spool above, but it makes no sound and is not added to the queue.
    Account().PlayEventSound(message->MsgType == MessageNormal ? QStringLiteral("message")
                                                               : QStringLiteral("sysmsg"));
    queue->Add(std::move(message));
    // An open reader of the queue counts it at once.
    UpdateMessageReader(queue.get(), true);
}

TZIMessages* TGroupChatForm::OccupantQueue(const QString& nick) const
{
    const auto it = m_occupantQueues.find(nick);
    // Null stands both for no queue and for an empty one, so callers can take the pointer as the
    // answer to whether something waits.
    return it != m_occupantQueues.end() && it->second->Count() > 0 ? it->second.get() : nullptr;
}

bool TGroupChatForm::OwnsQueue(const TZIMessages* queue) const
{
    if (!queue)
        return false;
    // Addresses are compared, since a reader window holds a plain pointer to its queue. The
    // destructor uses this to find the readers that would otherwise outlive what they show.
    for (const auto& [nick, owned] : m_occupantQueues) {
        if (owned.get() == queue)
            return true;
    }
    return false;
}

int TGroupChatForm::FirstPicture(const QString& nick) const { return RowPicture(OccupantRow(nick), FirstPictureRole); }

int TGroupChatForm::NickPicture(const QString& nick) const { return RowPicture(OccupantRow(nick), NickPictureRole); }

void TGroupChatForm::SetFirstPicture(const QString& nick, int picture)
{
    // A nick without a row is not recorded either, so m_firstPictures does not gather nicks that
    // have nothing to show.
    QListWidgetItem* row = OccupantRow(nick);
    if (!row)
        return;
    if (picture < 0) {
        // An empty value is stored and not -1, because the delegate's sizeHint keeps 18 pixels
        // free for any valid value.
        row->setData(FirstPictureRole, QVariant());
        m_firstPictures.erase(nick);
    } else {
        row->setData(FirstPictureRole, picture);
        m_firstPictures.insert(nick);
    }
}

void TGroupChatForm::RequestRoomInfo()
{
    // The room's name becomes the caption once the room tells it.
    if (TZIRS* session = Account().Session(); session && !Jid().isEmpty()) {
        // The query object is a member because it has to live until the answer arrives. Asking
        // again, as after a change of the room's configuration, replaces the earlier object.
        RoomInfo = std::make_unique<TZIObject>(session);
        RoomInfo->OnReady = [this](TZIObject*) { RoomInfoReceived(); };
        // An error leaves the title as it was and is not shown to the user, since a room works
        // without telling its name.
        RoomInfo->OnError = [](TZIObject*, const QString&, const QString&) {};
        RoomInfo->RequestDiscoInfo(Jid());
    }
}

void TGroupChatForm::RoomInfoReceived()
{
    if (!RoomInfo)
        return;
    // The name comes from the room and may have any length, so it is cut to 256 characters. An
    // empty one makes UpdateCaption fall back on the user part of the address.
    RoomTitle = RoomInfo->Name.trimmed().left(MaxRoomTitle);
    UpdateCaption();
}

void TGroupChatForm::OpenConfigurationForm(const TXMLTag& answer)
{
    auto form = std::make_unique<TXMLTag>("iq");
    // The answer is the caller's and is not to be changed, so the description is written into a
    // copy.
    form->CopyFrom(answer);
    // The description typed when joining goes into the room's own field.
    const QString description = Room.Description();
    if (!description.isEmpty()) {
        for (TXMLTag* query : form->ChildrenNamed("query")) {
            for (TXMLTag* x : query->ChildrenNamed("x")) {
                for (TXMLTag* field : x->ChildrenNamed("field")) {
                    if (field->GetAttribute("var") != u"muc#roomconfig_roomdesc")
                        continue;
                    const TXMLTags values = field->ChildrenNamed("value");
                    // A field without a value gets a new one holding the description.
                    if (values.IsEmpty()) {
                        field->AddTextChild("value", description);
                        continue;
                    }
                    // Text of several lines may come as one value per line. All of them are
                    // emptied and the first takes the description, so the values "a" and "b"
                    // become the description and an empty one, and nothing of the old text is
                    // left.
                    for (TXMLTag* value : values)
                        value->SetText(QString());
                    values.Tag(0)->SetText(description);
                }
            }
        }
    }
    // The copy is lent for the length of this call and freed when the method returns, so the
    // opener has to copy what it wants to keep.
    if (const auto& open = Account().Openers().OpenRoomConfiguration)
        open(*form, answer.GetAttribute("from"), answer.GetAttribute("id"));
}

void TGroupChatForm::PreferencesItemClick()
{
    if (const auto& show = Account().Openers().ShowPreferences)
        show(true);
}

void TGroupChatForm::ChatViewJump(const QByteArray& target)
{
    // The links stand in text written by others, so one that RVLinkOpenable does not accept is
    // ignored.
    if (zirk::platform::RVLinkOpenable(target))
        OpenViewLink(target, this);
}

void TGroupChatForm::ViewerMenuPopup()
{
    ViewerCopyItem->setEnabled(ChatView->HasSelection());
    ViewerCopyURLItem->setEnabled(!HoverUrl.isEmpty());
    ViewerClearItem->setEnabled(true);
    ViewerSelectAllItem->setEnabled(true);
}

void TGroupChatForm::changeEvent(QEvent* e)
{
    TJidForm::changeEvent(e);
    // "Minimize to hide": the window leaves the task bar instead.
    if (e->type() == QEvent::WindowStateChange && isMinimized() && Pref("groupchat/ctt", false)) {
        // The minimized state is taken off first, so that the window does not come back minimized
        // when it is shown again. Hiding it waits for the event loop, since the change of state is
        // still being handled here.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
    }
}

void TGroupChatForm::UpdateCaption()
{
    // With the title "Tea" and the subject "Green" the caption reads "Tea - Green"; without a
    // subject it is the title alone.
    const QString base = RoomTitle.isEmpty() ? JidUser(Jid()) + u' ' + Msg("groupchat__room") : RoomTitle;
    SetCaption(Subject.isEmpty() ? base : base + QStringLiteral(" - ") + Subject);
}

void TGroupChatForm::AddNoticeLine(const QString& text, uint32_t nickColour, bool bold)
{
    // A notice is dressed up as a room message without a sender, so that it passes through the
    // same drawing as the lines of occupants. The message is freed on return, and nothing here
    // puts it in the history.
    auto notice = std::make_unique<TZIMessage>();
    notice->MsgType = MessageGroupchat;
    notice->Body = text;
    RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), QImage(), *notice, nickColour, bold,
                  true, !ScrollLockButton->Down(), false, TExtraContentHandler(), -1);
    // What a burst adds in one turn is drawn in one edit.
    ChatView->FormatLater();
}

// --- occupants --------------------------------------------------------------------------------

QListWidgetItem* TGroupChatForm::OccupantRow(const QString& nick) const
{
    // Null for a nick without a row. The row found may still be waiting for the flush and thus be
    // in no list.
    return m_rows.value(nick);
}

void TGroupChatForm::AddOccupantRow(QListWidgetItem* row)
{
    // Rows are gathered here and placed later, so entering a crowded room does not touch the list
    // widget for every single presence. Until the flush the form owns them.
    m_pendingRows.append(row);
    m_rowsQueued.Ask();
}

void TGroupChatForm::FlushOccupantRows()
{
    // The waiting list is emptied before the loop starts, so that no row is handed over twice.
    // From addItem on the row belongs to MembersList. Code that walks the list widget has to call
    // this first, as CompleteNick and UsersMenuPopup do.
    for (QListWidgetItem* row : std::exchange(m_pendingRows, {}))
        MembersList->addItem(row);
}

void TGroupChatForm::RemoveOccupantRow(const QString& nick)
{
    QListWidgetItem* row = m_rows.take(nick);
    // A row that is in no list widget is still waiting. Its pointer has to leave m_pendingRows, or
    // the next flush would add a deleted row. A placed row leaves the list through its own
    // destructor, and deleting null does nothing.
    if (row && !row->listWidget())
        m_pendingRows.removeOne(row);
    delete row;
}

void TGroupChatForm::UpdateOccupantRow(QListWidgetItem* row, const TRoomOccupant& occupant)
{
    row->setData(NickRole, occupant.Nick);
    row->setText(occupant.Nick);
    // An occupant who is no longer a moderator gets an empty value, which removes the mark and the
    // room that sizeHint keeps for it.
    row->setData(NickPictureRole, occupant.Role == u"moderator" ? QVariant(ModeratorPicture) : QVariant());
    QFont font = row->font();
    font.setBold(Room.IsOwnNick(occupant.Nick));
    row->setFont(font);
    const uint32_t c = NickColourValue(occupant.Colour);
    // The colour is 0x00BBGGRR, with red in the lowest byte: 0x00FF8000 gives red 0, green 128 and
    // blue 255.
    row->setForeground(QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
    if (ResModule && ResModule->Images)
        row->setIcon(ResModule->Images->Icon(occupant.StatusIndex < 0 ? 0 : occupant.StatusIndex));
    // Whatever the room does not tell, such as the JIDs in a room that hides them, is shown as a
    // question mark.
    const auto value = [](const QString& v) { return v.isEmpty() ? QStringLiteral("?") : v; };
    row->setToolTip(occupant.Nick + CrLf + Msg("groupchat_Jid") + QStringLiteral(": ") + value(occupant.Jid) + CrLf
                           + Msg("groupchat_Affiliation") + QStringLiteral(": ") + value(occupant.Affiliation) + CrLf
                           + Msg("groupchat_Role") + QStringLiteral(": ") + value(occupant.Role) + CrLf
                           + Msg("groupchat_Status") + QStringLiteral(": ") + value(occupant.Status));
    // The user's own row passes through here like the others, so a change of the own role reaches
    // the Tools button this way.
    UpdateTools();
}

void TGroupChatForm::UpdateTools() { ToolsButton->setVisible(!Room.OwnRole().isEmpty()); }

int TGroupChatForm::OccupantImageIndex(const QString& nick) const
{
    const TRoomOccupant* occupant = Room.Find(nick);
    return occupant ? qMax(0, occupant->StatusIndex) : 86;
}

void TGroupChatForm::MembersListDblClick(QListWidgetItem* row)
{
    if (!row)
        return;
    const QString nick = row->data(NickRole).toString();
    const QString jid = Room.Room() + u'/' + nick;
    // Waiting messages come first: a double click opens them, and a composer is opened when there
    // are none. The user's own row opens no composer.
    if (TZIMessages* queue = OccupantQueue(nick)) {
        ::OpenMessageQueue(queue, false);
        return;
    }
    if (!Room.IsOwnNick(nick))
        OpenComposer(jid);
}

QString TGroupChatForm::OccupantRealJid() const
{
    // Looked up by nick at each call and not stored with the menu. The result is empty when the
    // room does not show the JID and also once the occupant has left; otherwise user@server/home
    // is cut to user@server.
    const TRoomOccupant* occupant = Room.Find(JidResource(MenuOccupantJid));
    return occupant && !occupant->Jid.isEmpty() ? BareJid(occupant->Jid) : QString();
}

void TGroupChatForm::UserMenuPopup()
{
    // Room windows come and go, so the submenu is filled afresh at each opening. This room itself,
    // windows that are being released and those without an address are left out.
    InviteToMenu->clear();
    for (TXForm* form : TXForm::Forms()) {
        auto* other = qobject_cast<TGroupChatForm*>(form);
        if (!other || other == this || other->m_released || other->Jid().isEmpty())
            continue;
        // The click gets a copy of the address and not the window's pointer, because that window
        // may be closed while the menu is open.
        const QString otherRoom = other->Jid();
        QAction* item = InviteToMenu->addAction(otherRoom);
        if (ResModule && ResModule->Images)
            item->setIcon(ResModule->Images->Icon(RoomIcon));
        connect(item, &QAction::triggered, this, [this, otherRoom] { InviteToOtherRoomClick(otherRoom); });
    }
    InviteToMenu->menuAction()->setEnabled(!InviteToMenu->isEmpty());
    const TWindowOpeners& w = Account().Openers();
    const QString real = OccupantRealJid();
    const TZIRoster* roster = Account().Roster();
    // An occupant can be added when the room shows their JID and the roster does not have it yet.
    // Without a roster that cannot be told, and the item is disabled.
    AddToContactListItem->setEnabled(w.StartAddContact && !real.isEmpty() && roster && !roster->Find(real));
    VCardItem->setEnabled(bool(w.ShowVCard));
    BrowseItem->setEnabled(bool(w.OpenBrowser));
    VersionItem->setEnabled(bool(w.RequestVersion));
    TimeItem->setEnabled(bool(w.RequestTime));
    LastTimeItem->setEnabled(bool(w.RequestLastActivity));
    const bool moderator = !Room.OwnRole().isEmpty();
    for (QAction* a : {BlockContactItem, KickItem, BanItem})
        a->setVisible(moderator);
    // Comes last, because whether a separator is left over depends on which items the loop above
    // has hidden.
    HideStraySeparators(UserMenu);
}

// --- commands ----------------------------------------------------------------------------------

void TGroupChatForm::SendBtnClick()
{
    if (TrimTrailingLineBreaks(MessageEditor->PlainText()).trimmed().isEmpty()
        && !AccountOptions()->ReadBool("messages/empty", false))
        return;
    // The spell check first; cancelled, nothing is sent.
    if (!Toolbar->CheckBeforeSend(Jid()))
        return;
    // Read again after the spell check, which may have corrected the text in the editor.
    const QString body = TrimTrailingLineBreaks(MessageEditor->PlainText());
    auto message = TZIMessage::CreateWith(Account().OwnJid(), Jid(), MessageGroupchat, body, QString(), QString(),
                                          QString(), QString(), QString());
    // The formatted text goes along as XHTML.
    message->Html = Toolbar->XhtmlElement();
    // No line is added to the view here. A room sends each message back to its sender too, and the
    // text appears when that copy reaches ShowRoomMessage.
    Account().SendMessage(*message);
    MessageEditor->Clear();
    Toolbar->ApplyRememberedFont();
    MessageEditor->setFocus();
}

void TGroupChatForm::ChangeSubject(const QString& subject)
{
    // A subject with an empty body is what ShowRoomMessage takes for a change of topic. The
    // window's Subject is not touched here; it changes when the room sends the message round.
    auto message = TZIMessage::CreateWith(Account().OwnJid(), Jid(), MessageGroupchat, QString(), subject, QString(),
                                          QString(), QString(), QString());
    Account().SendMessage(*message);
}

void TGroupChatForm::ChangeNick(const QString& nick)
{
    // A nick is changed in a room by sending a presence, which also states the status, so the one
    // chosen in the box goes along and stays as it is.
    const int show = StateBox->currentIndex();
    Room.ChangeNick(nick, show, ShowName(show));
}

void TGroupChatForm::ChangeSubjectItemClick()
{
    QString value = Subject;
    if (AskText(Caption(), Msg("groupchat_New_topic__"), value))
        ChangeSubject(value);
}

void TGroupChatForm::ChangeNickItemClick()
{
    // One change at a time: while the room has not answered the last one, no other is asked for.
    // GroupChatMenuPopup disables the item by the same test.
    if (Room.NickChangePending())
        return;
    QString value;
    if (AskText(Caption(), Msg("groupchat_New_nick__"), value))
        ChangeNick(value);
}

void TGroupChatForm::GroupChatMenuPopup()
{
    ChangeNickItem->setEnabled(!Room.NickChangePending());
    PrintItem->setEnabled(!ChatView->Document().IsEmpty());
    const TZIRoster* roster = Account().Roster();
    // A stored room is listed in the roster by Bookmarks.OnStored, so a room found there needs no
    // bookmark. Without a roster the item is offered.
    AddToBookmarksItem->setVisible(!roster || !roster->Find(Jid()));
    if (Account().Present())
        AutologinItem->setChecked(Account().AutoJoinRooms().contains(Jid(), Qt::CaseInsensitive));
}

void TGroupChatForm::AutologinItemClick()
{
    if (!Account().Present() || !Room.Password().isEmpty())
        return;
    // This is a reference to the account's own list, so the edits below are made there and
    // SavePreferences writes them out. Finding and removing both ignore case, so Tea@server and
    // tea@server count as one room.
    QStringList& rooms = Account().AutoJoinRooms();
    if (rooms.contains(Jid(), Qt::CaseInsensitive)) {
        rooms.removeIf([this](const QString& r) { return r.compare(Jid(), Qt::CaseInsensitive) == 0; });
    } else {
        // The question is asked when switching on, not when switching off. Answering no leaves the
        // list alone, and GroupChatMenuPopup sets the item's check mark from the list when the
        // menu opens next.
        if (!AskYesNo(Msg("groupchat_autologin")))
            return;
        rooms.append(Jid());
    }
    Account().SavePreferences();
}

void TGroupChatForm::AddToBookmarksItemClick()
{
    QString name = RoomTitle;
    if (!AskText(Msg("browser_Add_to_bookmarks"), Msg("browser_Caption"), name))
        return;
    // The outcome comes later, through Bookmarks.OnStored and OnDone as set in WireRoom.
    Bookmarks.Add(Jid(), name, Room.OwnNick());
}

void TGroupChatForm::StateBoxChange()
{
    const int show = StateBox->currentIndex();
    Room.SendStatus(show, ShowName(show));
}

void TGroupChatForm::ApplyFont()
{
    TJidForm::ApplyFont();
    ChatView->Reformat();
    MessageEditor->Format();
    Toolbar->SmilesButton->setEnabled(Account().HasSmileys());
    Toolbar->DictBox->setVisible(AccountOptions()->ReadBool("messages/aspell", false));
}

void TGroupChatForm::OwnStatusChanged()
{
    const int status = Account().OwnStatus();
    // StateBox has entries for 0 to 4 only, so any other number is passed over. A room that is not
    // joined is sent no status.
    if (status < 0 || status > 4 || !Room.Joined())
        return;
    StateBox->setCurrentIndex(status);
    StateBoxChange();
}

void TGroupChatForm::AutoAwayStarted()
{
    // The status is saved before the box moves, or AutoAwayEnded would bring back the away status.
    // For the same reason a second start without an end in between would save 2, so the two calls
    // have to alternate.
    m_statusBeforeAway = StateBox->currentIndex();
    StateBox->setCurrentIndex(2);
    StateBoxChange();
}

void TGroupChatForm::AutoAwayEnded()
{
    StateBox->setCurrentIndex(m_statusBeforeAway);
    StateBoxChange();
}

void TGroupChatForm::KickItemClick()
{
    QString reason;
    if (AskText(Msg("groupchat_Kicking"), Msg("groupchat_Reason"), reason))
        Room.Kick(JidResource(MenuOccupantJid), reason);
}

void TGroupChatForm::BanItemClick()
{
    QString reason;
    if (!AskText(Msg("groupchat_Kicking"), Msg("groupchat_Reason"), reason))
        return;
    const QString nick = JidResource(MenuOccupantJid);
    // The ban is given the occupant's own JID besides the nick, since a ban is kept against an
    // address and a nick can be changed. The JID is empty when the room does not show it or the
    // occupant has left.
    const TRoomOccupant* occupant = Room.Find(nick);
    Room.Ban(nick, occupant ? occupant->Jid : QString(), reason);
}

void TGroupChatForm::BlockContactItemClick()
{
    ToggleBlockedRoomOccupant(MenuOccupantJid);
    const QString nick = JidResource(MenuOccupantJid);
    // The state is read after the toggle, so this branch runs when the occupant has just been
    // blocked. TimerTimer leaves the block's picture in place; lifting the block clears it at
    // once.
    if (IsBlockedRoomOccupant(MenuOccupantJid)) {
        // What the occupant sent before goes too.
        m_occupantQueues.erase(nick);
        SetFirstPicture(nick, BlockedPicture);
    } else {
        SetFirstPicture(nick, -1);
    }
}

void TGroupChatForm::OpenList(int kind)
{
    // The ToolsMenu passes 0 to 5, and the check keeps any other number away from the table lookup
    // below.
    if (kind < 0 || kind >= 6)
        return;
    // Nothing here has to keep the pointer: the window deletes itself on close, and it closes
    // itself when the room answers with an error.
    auto* window = new TGCJidListForm;
    const TRoomListKind& k = RoomListKinds()[size_t(kind)];
    window->RequestRoomList(Jid(), Msg(QByteArray(k.CaptionKey)), QString::fromLatin1(k.Attribute),
                            QString::fromLatin1(k.ListedValue), QString::fromLatin1(k.RemovedValue));
}

void TGroupChatForm::DestroyRoomItemClick()
{
    if (AskYesNo(Msg("chat_Are_you_sure_")))
        Room.Destroy(Msg("groupchat_Bye_"));
}

void TGroupChatForm::SaveAsItemClick()
{
    const QString file =
        QFileDialog::getSaveFileName(this, QString(), FileDialogFolder(), QStringLiteral("HTML files (*.html)"));
    if (file.isEmpty())
        return;
    RememberFileDialogFolder(file);
    SaveViewAsHtml(file);
}

bool TGroupChatForm::SaveViewAsHtml(const QString& fileName)
{
    int counter = 0;
    // The folder is dropped and the ending kept, so saving to /tmp/tea.html gives the prefix
    // "tea.html_". The counter starts at 0 for each save.
    const QString prefix = QFileInfo(fileName).fileName() + u'_';
    return WriteRichViewHtml(ChatView->Document(), fileName, Caption(), prefix, counter);
}

// --- keys, blinking ----------------------------------------------------------------------------

bool TGroupChatForm::eventFilter(QObject* watched, QEvent* e)
{
    // The pointers are tested because the filter is installed while BuildComponents is still
    // making widgets, and events can come in before the others exist.
    if (ChatView && watched == ChatView->viewport()) {
        switch (e->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // The classes of both the enter and the move event derive from QDropEvent, so one cast
            // serves the two.
            auto* drag = static_cast<QDropEvent*>(e);
            if (AcceptsDrop(drag->mimeData()))
                drag->acceptProposedAction();
            else
                drag->ignore();
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(e);
            if (DropContact(drop->mimeData()))
                drop->acceptProposedAction();
            else
                drop->ignore();
            // True is returned for a refused drop too, so that the view does not treat it as text
            // or a file dropped on it.
            return true;
        }
        default:
            break;
        }
    }
    if (MembersList && watched == MembersList->viewport()) {
        if (e->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(e);
            // The point (-1, -1) means that no drag can start. It is set by a press of another
            // button and again once a drag has begun.
            m_dragStart = mouse->button() == Qt::LeftButton ? mouse->position().toPoint() : QPoint(-1, -1);
        } else if (e->type() == QEvent::MouseMove) {
            auto* mouse = static_cast<QMouseEvent*>(e);
            // A drag starts when the mouse has gone far enough from the press: from (10, 10) to
            // (16, 15) is 6 + 5 = 11, which is over Qt's default distance of 10.
            if ((mouse->buttons() & Qt::LeftButton) && m_dragStart != QPoint(-1, -1)
                && (mouse->position().toPoint() - m_dragStart).manhattanLength() >= QApplication::startDragDistance()) {
                // The row is taken from the point of the press, since the mouse may be over a
                // neighbouring row by now. The point is reset before the drag begins, so one press
                // starts at most one drag.
                QListWidgetItem* row = MembersList->itemAt(m_dragStart);
                m_dragStart = QPoint(-1, -1);
                if (row) {
                    const QString nick = row->data(NickRole).toString();
                    StartObjectDrag(MembersList, new TGroupchatDragObject(nick), TGroupchatDragObject::Effects());
                    return true;
                }
            }
        }
    }
    if (watched == MessageEditor && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // A tab is never typed: it completes a nick.
            if (key->key() == Qt::Key_Tab)
                CompleteNick();
            return true;
        }
        if (key->key() == Qt::Key_Space && (key->modifiers() & Qt::ControlModifier)) {
            UsersMenuPopup();
            return true;
        }
    }
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        // The Enter key of the number pad carries a modifier of its own. It is taken out so that
        // the key compares equal to the main Return below.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (watched == MessageEditor && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            const bool allowCr = AllowCarriageReturnItem->isChecked();
            // With carriage returns allowed, Enter breaks the line and Ctrl+Enter sends; without
            // them plain Enter sends.
            if (SendBtn->isEnabled()
                && ((modifiers == Qt::ControlModifier && allowCr) || (modifiers == Qt::NoModifier && !allowCr))) {
                SendBtnClick();
                return true;
            }
            // A key that did not send goes to the editor when carriage returns are allowed and is
            // swallowed otherwise. Shift+Enter, or Enter while the Send button is disabled,
            // therefore adds no line in the second case.
            return !allowCr;
        }
        // The editor has to be empty, so Escape does not throw away a half-typed message. The test
        // does not ask which widget was watched, so the key works from the view as well.
        if (key->key() == Qt::Key_Escape && MessageEditor->PlainText().isEmpty()
            && Pref("groupchat/ctt", false)) {
            close();
            return true;
        }
    }
    return TJidForm::eventFilter(watched, e);
}

bool TGroupChatForm::IsForeground() const { return isActiveWindow() && !isMinimized(); }

void TGroupChatForm::TimerTimer()
{
    if (IsForeground())
        BlinkPending = false;
    // Occupants with waiting messages blink between 36 and the kind of the
    // last one; the others lose the picture (a block keeps its own).
    bool waiting = false;
    for (const auto& [nick, queue] : m_occupantQueues) {
        if (queue->Count() == 0)
            continue;
        waiting = true;
        // A tick shows one of the two pictures and the next tick the other. The kind is read from
        // the queue each time, so a newer message of another kind shows up at the next swap.
        SetFirstPicture(nick, FirstPicture(nick) != BlinkIcon ? BlinkIcon : QueuedKindPicture(*queue));
    }
    // The loop walks a copy, because SetFirstPicture erases from m_firstPictures and would
    // invalidate the position in the set.
    const std::set<QString> shown = m_firstPictures;
    for (const QString& nick : shown) {
        const int picture = FirstPicture(nick);
        if (!OccupantQueue(nick) && picture != BlockedPicture)
            SetFirstPicture(nick, -1);
    }
    // BlinkPending ends when the window comes to the front, but waiting occupants keep the icon
    // blinking there too until their messages are read. When neither holds, an icon caught on the
    // blink picture is put back.
    if (BlinkPending || waiting)
        SetIconIndex(IconIndex() == BlinkIcon ? RoomIcon : BlinkIcon);
    else if (IconIndex() == BlinkIcon)
        SetIconIndex(RoomIcon);
}

// --- invitations ---------------------------------------------------------------------------------

void TGroupChatForm::InviteMenuPopup()
{
    InviteMenu->clear();
    // The list of JIDs is rebuilt in step with the items, whose index is the position of the JID
    // in it.
    InviteJids.clear();
    const auto offline = [](int picture) {
        if (picture == Pic::StatusOffline || picture == Pic::Blink || picture == Pic::UnreadError)
            return true;
        // In the icon packs, offline is the last cell of a pack, counted from the first picture of
        // the first pack. If that were 200 and a pack had 10 cells, 209 and 219 would be offline
        // and 210 would not.
        return !IconPacks.empty() && picture >= IconPacks.front()->FirstImage
               && (picture - IconPacks.front()->FirstImage) % IconPackCells == IconPackCells - 1;
    };
    for (const TPickerGroup& group : Account().ContactsByGroup()) {
        QMenu* sub = nullptr;
        for (const TPickerContact& contact : group.Contacts) {
            if (offline(contact.ImageIndex))
                continue;
            // The submenu is made with the first contact that is shown, so a group with nobody
            // online does not appear at all.
            if (!sub)
                sub = InviteMenu->addMenu(group.Name);
            QAction* item = sub->addAction(contact.Caption);
            if (ResModule && ResModule->Images && contact.ImageIndex >= 0)
                item->setIcon(ResModule->Images->Icon(contact.ImageIndex));
            const int index = int(InviteJids.size());
            InviteJids.append(contact.Jid);
            item->setData(index);
            connect(item, &QAction::triggered, this, [this, index] { InviteContactClick(index); });
        }
    }
}

void TGroupChatForm::InviteContactClick(int index)
{
    const auto& invite = Account().Openers().InviteToRoom;
    // The index is checked against the list as it is now, because the list is emptied after a
    // choice and stays empty until the menu opens again.
    if (invite && index >= 0 && index < InviteJids.size())
        invite(Jid(), InviteJids.at(index));
    InviteJids.clear();
}

void TGroupChatForm::InviteToOtherRoomClick(const QString& otherRoom)
{
    const auto& invite = Account().Openers().InviteToRoom;
    if (!invite)
        return;
    // The occupant's own JID where the room shows it: an invitation and
    // a membership need an account, not a nick in this room.
    const QString real = OccupantRealJid();
    invite(otherRoom, real.isEmpty() ? MenuOccupantJid : real);
}

bool TGroupChatForm::AcceptsDrop(const QMimeData* data) const
{
    // Anything but a contact dragged from the contact list gives null here and is refused, as is a
    // contact without a JID.
    const TRosterDragObject* contact = RosterDragObject(data);
    return contact && !contact->GetJid().isEmpty();
}

bool TGroupChatForm::DropContact(const QMimeData* data)
{
    const auto& invite = Account().Openers().InviteToRoom;
    // Asking AcceptsDrop again is what makes the RosterDragObject call below certain to give an
    // object.
    if (!AcceptsDrop(data) || !invite)
        return false;
    invite(Jid(), RosterDragObject(data)->GetJid());
    return true;
}

// --- nick completion ---------------------------------------------------------------------------

bool TGroupChatForm::CompleteNick()
{
    QTextCursor cursor = MessageEditor->textCursor();
    const QString before = cursor.block().text().left(cursor.positionInBlock());
    // The word being typed begins after the last blank: in "hello re" the blank is at 5 and the
    // prefix is "re". Without a blank lastIndexOf gives -1, and the whole text up to the cursor is
    // the prefix.
    const QString prefix = before.mid(before.lastIndexOf(u' ') + 1);
    if (prefix.isEmpty())
        return false;
    QString match;
    // The search walks the list widget, so rows still waiting are placed first; otherwise an
    // occupant who has just come in would not be found.
    FlushOccupantRows();
    for (int i = 0; i < MembersList->count(); ++i) {
        const QString nick = MembersList->item(i)->data(NickRole).toString();
        // Case counts: "Re" does not complete "red1".
        if (!nick.startsWith(prefix))
            continue;
        // A second match makes the prefix ambiguous and nothing is inserted. With "red1" and
        // "red2" in the room, "re" stays as it is.
        if (!match.isNull())
            return false;
        match = nick;
    }
    if (match.isNull())
        return false;
    // Just the missing rest is inserted: the prefix "re" and the match "red1" add "d1".
    cursor.insertText(match.mid(prefix.size()));
    MessageEditor->setTextCursor(cursor);
    return true;
}

void TGroupChatForm::UsersMenuPopup()
{
    UsersMenu->clear();
    FlushOccupantRows();
    for (int i = 0; i < MembersList->count(); ++i) {
        const QListWidgetItem* row = MembersList->item(i);
        const QString nick = row->data(NickRole).toString();
        if (Room.IsOwnNick(nick))
            continue;
        QAction* item = UsersMenu->addAction(row->icon(), nick);
        connect(item, &QAction::triggered, this, [this, nick] { InsertNickClick(nick); });
    }
    // The menu opens below the text cursor. It is empty when the user is alone in the room, and
    // then nothing opens.
    if (!UsersMenu->isEmpty())
        UsersMenu->popup(MessageEditor->viewport()->mapToGlobal(MessageEditor->cursorRect().bottomLeft()));
}

void TGroupChatForm::InsertNickClick(const QString& nick)
{
    // textCursor() gives a copy, but the insertion is made in the document, and the editor's own
    // cursor moves along behind the new text.
    MessageEditor->textCursor().insertText(nick + QStringLiteral(": "));
}

// --- printing ------------------------------------------------------------------------------------

void TGroupChatForm::PreviewView(TPrintForm& form)
{
    const QString at = Msg("groupchat_Groupchat_at");
    // The header entries have the form name=value. The entry for the topic is left out when the
    // room has none.
    QStringList header{at + u'=' + Jid()};
    if (!Subject.isEmpty())
        header.append(Msg("groupchat_Topic") + u'=' + Subject);
    const QString name = Account().DisplayName(Jid(), false);
    form.PreviewView(at + u' ' + name, header, *ChatView);
}

void TGroupChatForm::PrintItemClick()
{
    // Repeats the test by which GroupChatMenuPopup disables the item, so an empty view gives no
    // preview however the command is reached.
    if (ChatView->Document().IsEmpty())
        return;
    auto* form = new TPrintForm();
    // The preview is prepared before the form is shown, so that it opens with its content in
    // place.
    PreviewView(*form);
    form->ShowModal();
}
