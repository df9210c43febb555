// The room window.
#include "conversations/groupchatform.h"

#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/gcjidlistform.h"
#include "conversations/msgrender.h"
#include "conversations/roomrouting.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "mainwindow/guiutils.h"
#include "mainwindow/mainform.h"
#include "mainwindow/queryform.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/richviewwidget.h"
#include "mainwindow/riser.h"
#include "mainwindow/te_controlsx.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

TZIOptions& Options() { return *ZIRKOptions->Options; }

constexpr int RoomIcon = 38;
constexpr int BlinkIcon = 36;
constexpr int BlockedPicture = 51;
constexpr int SendImage = 31;
constexpr int ScrollLockImage = 157;
const QString CrLf = QStringLiteral("\r\n");

// Columns of an occupant row.
enum Column { ColNick, ColColour, ColJid, ColAffiliation, ColRole, ColStatus, ColShow, ColumnCount };

TTeSpeedButtonX* MakeButton(QWidget* parent, const char* name, int image, const QString& caption = QString())
{
    auto* b = new TTeSpeedButtonX(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->SetFlat(true);
    b->SetImages(ResModule ? ResModule->Images : nullptr);
    b->SetImageIndex(image);
    b->SetShowCaption(!caption.isEmpty());
    if (!caption.isEmpty())
        b->SetCaption(caption);
    return b;
}

QString OwnJid()
{
    return ZIRKMainForm && ZIRKMainForm->Session ? ZIRKMainForm->Session->GetMyJid() : QString();
}

QString TrimTrailingLineBreaks(QString text)
{
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

IZISession* MainSession() { return ZIRKMainForm ? ZIRKMainForm->Session : nullptr; }

}  // namespace

std::function<void(const QString&, bool)> TGroupChatForm::ShowMessageBox = [](const QString& text, bool error) {
    // Never a modal box inside a stanza's dispatch: it comes afterwards.
    QMetaObject::invokeMethod(
        qApp,
        [text, error] {
            ThemedMessageBox(text, error ? TMsgDlgType::mtError : TMsgDlgType::mtInformation, mbOK);
        },
        Qt::QueuedConnection);
};
std::function<bool(const QString&, const QString&, QString&)> TGroupChatForm::AskText =
    [](const QString& caption, const QString& prompt, QString& value) {
        return QueryText(caption, prompt, value, false, false);
    };
std::function<bool(const QString&)> TGroupChatForm::AskYesNo = [](const QString& text) {
    return ThemedMessageBox(text, TMsgDlgType::mtConfirmation, mbYes | mbNo) == mrYes;
};

// --- components ------------------------------------------------------------------------

TGroupChatForm::TGroupChatForm(QWidget* parent)
    : TJidForm(parent), Room([] { return MainSession(); }), Bookmarks([] { return MainSession(); })
{
    BuildComponents();
    WireRoom();
    DoCreate();
}

TGroupChatForm::~TGroupChatForm()
{
    // Chat windows with occupants go with the room.
    const QString room = Jid();
    for (TXForm* form : TXForm::Forms()) {
        auto* chat = qobject_cast<TChatForm*>(form);
        if (chat && chat->IsOccupant && !room.isEmpty() && SameBareJid(chat->Jid(), room))
            delete chat;
    }
    if (Room.Joined() || Room.Joining())
        Room.Leave();
    UnblockRoomOccupants(room);
}

void TGroupChatForm::BuildComponents()
{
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
    GroupChatMenu->addSeparator();
    AddToBookmarksItem = MakeItem(GroupChatMenu, "AddToBookmarksItem", QStringLiteral("Add to bookmarks"));
    AutologinItem = MakeItem(GroupChatMenu, "AutologinItem", QStringLiteral("Autologin"), true);
    connect(AddToBookmarksItem, &QAction::triggered, this, [this] { AddToBookmarksItemClick(); });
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
    UserMenu->addSeparator();
    BlockContactItem = MakeItem(UserMenu, "BlockContactItem", QStringLiteral("Block contact"));
    KickItem = MakeItem(UserMenu, "KickItem", QStringLiteral("Kick"));
    BanItem = MakeItem(UserMenu, "BanItem", QStringLiteral("Ban"));
    // The composer comes with its own unit.
    MessageItem->setEnabled(false);
    connect(ChatItem, &QAction::triggered, this, [this] { OpenChat(MenuOccupantJid, nullptr); });
    connect(BlockContactItem, &QAction::triggered, this, [this] { BlockContactItemClick(); });
    connect(KickItem, &QAction::triggered, this, [this] { KickItemClick(); });
    connect(BanItem, &QAction::triggered, this, [this] { BanItemClick(); });
    connect(UserMenu, &QMenu::aboutToShow, this, [this] { UserMenuPopup(); });

    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    GroupchatButton = MakeButton(MenuBar, "GroupchatButton", -1, QStringLiteral("Groupchat"));
    GroupchatButton->SetDropDownMenu(GroupChatMenu);
    ToolsButton = MakeButton(MenuBar, "ToolsButton", -1, QStringLiteral("Tools"));
    ToolsButton->SetDropDownMenu(ToolsMenu);
    ToolsButton->hide();
    StateBox = new QComboBox(MenuBar);
    StateBox->setObjectName(QStringLiteral("StateBox"));
    for (int i = 0; i < 5; ++i)
        StateBox->addItem(ShowName(i));
    connect(StateBox, &QComboBox::activated, this, [this] { StateBoxChange(); });
    bar->addWidget(GroupchatButton);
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
    ChatView->installEventFilter(this);
    MembersList = new QTreeWidget(Splitter);
    MembersList->setObjectName(QStringLiteral("MembersList"));
    MembersList->setMinimumWidth(100);
    MembersList->setColumnCount(1);
    MembersList->setHeaderHidden(true);
    MembersList->setRootIsDecorated(false);
    MembersList->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(MembersList, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* row) { MembersListDblClick(row); });
    connect(MembersList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* row = MembersList->itemAt(pos);
        if (!row)
            return;
        const QString nick = row->data(ColNick, Qt::UserRole).toString();
        MenuOccupantJid = Room.Room() + u'/' + nick;
        if (!Room.IsOwnNick(nick))
            UserMenu->popup(MembersList->viewport()->mapToGlobal(pos));
    });
    Splitter->setStretchFactor(0, 1);

    auto* bottom = new QWidget(vertical);
    bottom->setObjectName(QStringLiteral("BottomPanel"));
    auto* editRow = new QHBoxLayout(bottom);
    editRow->setContentsMargins(0, 0, 0, 0);
    MessageEditor = new RichEdit(nullptr, bottom);
    MessageEditor->setObjectName(QStringLiteral("MessageEditor"));
    MessageEditor->installEventFilter(this);
    connect(MessageEditor, &QTextEdit::textChanged, this, [this] {
        SendBtn->setEnabled(!MessageEditor->PlainText().trimmed().isEmpty()
                            || Options().ReadBool("messages/empty", false));
    });
    editRow->addWidget(MessageEditor, 1);
    auto* tools = new QVBoxLayout;
    SendBtn = MakeButton(bottom, "SendBtn", SendImage);
    SendBtn->OnClick = [this] { SendBtnClick(); };
    SendBtn->setEnabled(false);
    ScrollLockButton = MakeButton(bottom, "ScrollLockButton", ScrollLockImage);
    ScrollLockButton->SetIsSwitch(true);
    tools->addWidget(SendBtn);
    tools->addWidget(ScrollLockButton);
    tools->addStretch(1);
    editRow->addLayout(tools);
    vertical->setStretchFactor(0, 1);
    layout->addWidget(vertical, 1);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
}

void TGroupChatForm::WireRoom()
{
    Room.OnJoined = [this] { Joined(); };
    Room.OnJoinRefused = [this](const QString& code, const QString& text) { Refused(code, text); };
    Room.OnErrorNotice = [this](const QString& code, const QString& text) {
        AddNoticeLine(u'[' + code + QStringLiteral("] ") + text, RoomErrorColour, true);
    };
    Room.OnOccupantAdded = [this](const TRoomOccupant& occupant) {
        auto* row = new QTreeWidgetItem(MembersList);
        row->setData(ColColour, Qt::UserRole + 1, occupant.Colour);
        UpdateOccupantRow(row, occupant);
        if (Pref("misc/groupchatriser", true) && ZIRKMainForm)
            ShowRiser(Jid(), ZIRKMainForm->DisplayName(Jid(), false) + CrLf + occupant.Nick + u' '
                                 + Msg("groupchat_has_joined"));
        if (Pref("messages/statusingroupchat", true))
            AddNoticeLine(occupant.Nick + u' '
                              + (occupant.Status.isEmpty() ? ShowName(occupant.StatusIndex) : occupant.Status),
                          RoomStatusColour, false);
    };
    Room.OnOccupantChanged = [this](const TRoomOccupant& occupant, int oldIndex) {
        if (QTreeWidgetItem* row = OccupantRow(occupant.Nick))
            UpdateOccupantRow(row, occupant);
        if (oldIndex != occupant.StatusIndex && Pref("messages/statusingroupchat", true))
            AddNoticeLine(occupant.Nick + u' '
                              + (occupant.Status.isEmpty() ? ShowName(occupant.StatusIndex) : occupant.Status),
                          RoomStatusColour, false);
    };
    Room.OnNickChanged = [this](const QString& oldNick, const QString& newNick) {
        if (QTreeWidgetItem* row = OccupantRow(oldNick)) {
            if (const TRoomOccupant* occupant = Room.Find(newNick))
                UpdateOccupantRow(row, *occupant);
        }
        AddNoticeLine(WideFormat(Msg("chat__s_is_now__s"), {oldNick, newNick}), RoomStatusColour, false);
        UpdateTools();
    };
    Room.OnOccupantLeft = [this](const TRoomOccupant& occupant, const TRoomPresence& presence) {
        delete OccupantRow(occupant.Nick);
        if (Pref("misc/groupchatriser", true) && ZIRKMainForm)
            ShowRiser(Jid(), ZIRKMainForm->DisplayName(Jid(), false) + CrLf + occupant.Nick + u' '
                                 + Msg("groupchat_has_left"));
        if (Pref("messages/statusingroupchat", true)) {
            QString text = presence.ItemNick + u' ' + ShowName(5);
            // Kicks and bans are told with their reason.
            if (!presence.Reason.isEmpty())
                text += QStringLiteral(" (") + presence.Reason + u')';
            AddNoticeLine(text, RoomStatusColour, false);
        }
    };
    Room.OnRemoved = [this](const TRoomPresence& presence) { Removed(presence); };
}

// --- joining -----------------------------------------------------------------------------

void TGroupChatForm::FormCreate()
{
    SetIconIndex(RoomIcon);
    MembersList->clear();
    ChatView->Clear();
    MessageEditor->Clear();
    Timer->start();
}

void TGroupChatForm::JoinRoom(const QString& room, const QString& nick, const QString& description,
                              const QString& password, bool hidden)
{
    JoinHidden = hidden;
    SetJid(BareJid(room));
    RoomTitle = description;
    StateBox->setCurrentIndex(0);
    RoomTitle = JidUser(Jid()) + u' ' + Msg("groupchat__room");
    SetCaption(RoomTitle);
    Room.Join(Jid(), nick, password);
}

void TGroupChatForm::Joined()
{
    if (JoinHidden)
        return;
    show();
    raise();
    activateWindow();
}

void TGroupChatForm::Refused(const QString& code, const QString& text)
{
    ShowMessageBox(WideFormatLines(Msg("groupchat_From___s_nError_code___s_nError_message___s"),
                                   {Jid(), code, text}),
                   true);
    Release();
}

void TGroupChatForm::Removed(const TRoomPresence& presence)
{
    if (!presence.Reason.isEmpty())
        ShowMessageBox(presence.Actor.isEmpty() ? presence.Reason : presence.Actor + QStringLiteral(": ")
                                                                        + presence.Reason,
                       false);
    Release();
}

void TGroupChatForm::Release()
{
    if (m_released)
        return;
    m_released = true;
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
    m_firstShow = false;
    AutologinItem->setEnabled(Room.Password().isEmpty());
    AllowCarriageReturnItem->setChecked(Options().ReadBool("messages/carrret", false));
    MessageEditor->setFocus();
}

void TGroupChatForm::closeEvent(QCloseEvent* e)
{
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
    std::unique_ptr<TXMLTag> tag = ParseXmlString(xml.toUtf8());
    if (tag)
        ShowRoomError(*tag);
}

void TGroupChatForm::ShowRoomError(const TXMLTag& iq)
{
    if (iq.GetAttribute("type") != u"error" || iq.GetAttribute("id") == u"invite")
        return;
    const TZIJabberError error = ParseJabberError(iq);
    AddNoticeLine(u'[' + error.Code + QStringLiteral("] ") + error.Text, RoomErrorColour, true);
}

void TGroupChatForm::ShowRoomMessage(std::unique_ptr<TZIMessage> message)
{
    if (!message || m_released)
        return;
    const QString nick = JidResource(message->From);
    const bool dnd = Pref("misc/disabledndpopup", false) && ZIRKMainForm
                     && ZIRKMainForm->Status().OwnStatus == StatusDnd;
    switch (Room.RouteMessage(*message, IsBlockedRoomOccupant(message->From), dnd)) {
    case TRoomMessageRoute::Drop:
        return;
    case TRoomMessageRoute::ChatWindow:
        if (!DeliverChatMessage(message, true) && ZIRKMainForm)
            ZIRKMainForm->QueueUnread(std::move(message));
        return;
    case TRoomMessageRoute::Notice:
        AddNoticeLine(u'[' + message->ErrorCode + QStringLiteral("] ") + message->ErrorText, RoomErrorColour, true);
        return;
    case TRoomMessageRoute::OccupantQueue:
        // The occupant's messages wait in the unread queue of its JID.
        if (ZIRKMainForm)
            ZIRKMainForm->QueueUnread(std::move(message));
        return;
    case TRoomMessageRoute::View:
        break;
    }
    if (message->Body.isEmpty() && message->Subject.isEmpty())
        return;
    if (ZIRKMainForm)
        ZIRKMainForm->PlayEventSound(QStringLiteral("groupchat"));
    const TRoomOccupant* occupant = Room.Find(nick);
    const uint32_t colour = occupant ? NickColourValue(occupant->Colour) : (nick.isEmpty() ? 0 : RoomStatusColour);
    const bool plain = Options().ReadBool("messages/plain", false);
    if (!message->Body.isEmpty()) {
        RenderMessage(*ChatView, plain, QImage(), *message, colour, Room.IsOwnNick(nick), nick.isEmpty(),
                      !ScrollLockButton->Down(), true, TExtraContentHandler(), -1);
    } else {
        auto shown = TZIMessage::CreateCopy(*message);
        shown->Body = message->Subject;
        shown->Subject.clear();
        RenderMessage(*ChatView, plain, QImage(), *shown, colour, false, true, !ScrollLockButton->Down(), true,
                      TExtraContentHandler(), -1);
    }
    ChatView->Format();
    if (!message->Subject.isEmpty()) {
        Subject = message->Subject;
        UpdateCaption();
    }
    if (!IsForeground() && !Room.IsOwnNick(nick)
        && (!JidUser(message->From).isEmpty() || Pref("groupchat/sblinking", false)))
        BlinkPending = true;
}

void TGroupChatForm::UpdateCaption()
{
    const QString base = RoomTitle.isEmpty() ? JidUser(Jid()) + u' ' + Msg("groupchat__room") : RoomTitle;
    SetCaption(Subject.isEmpty() ? base : base + QStringLiteral(" - ") + Subject);
}

void TGroupChatForm::AddNoticeLine(const QString& text, uint32_t nickColour, bool bold)
{
    auto notice = std::make_unique<TZIMessage>();
    notice->MsgType = MessageGroupchat;
    notice->Body = text;
    RenderMessage(*ChatView, Options().ReadBool("messages/plain", false), QImage(), *notice, nickColour, bold, true,
                  !ScrollLockButton->Down(), true, TExtraContentHandler(), -1);
    ChatView->Format();
}

// --- occupants --------------------------------------------------------------------------------

QTreeWidgetItem* TGroupChatForm::OccupantRow(const QString& nick) const
{
    for (int i = 0; i < MembersList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = MembersList->topLevelItem(i);
        if (row->data(ColNick, Qt::UserRole).toString() == nick)
            return row;
    }
    return nullptr;
}

void TGroupChatForm::UpdateOccupantRow(QTreeWidgetItem* row, const TRoomOccupant& occupant)
{
    row->setData(ColNick, Qt::UserRole, occupant.Nick);
    row->setText(0, occupant.Role == u"moderator" ? occupant.Nick + QStringLiteral(" *") : occupant.Nick);
    QFont font = row->font(0);
    font.setBold(Room.IsOwnNick(occupant.Nick));
    row->setFont(0, font);
    const uint32_t c = NickColourValue(occupant.Colour);
    row->setForeground(0, QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)));
    if (ResModule && ResModule->Images)
        row->setIcon(0, ResModule->Images->Icon(occupant.StatusIndex < 0 ? 0 : occupant.StatusIndex));
    const auto value = [](const QString& v) { return v.isEmpty() ? QStringLiteral("?") : v; };
    row->setToolTip(0, occupant.Nick + CrLf + Msg("groupchat_Jid") + QStringLiteral(": ") + value(occupant.Jid) + CrLf
                           + Msg("groupchat_Affiliation") + QStringLiteral(": ") + value(occupant.Affiliation) + CrLf
                           + Msg("groupchat_Role") + QStringLiteral(": ") + value(occupant.Role) + CrLf
                           + Msg("groupchat_Status") + QStringLiteral(": ") + value(occupant.Status));
    UpdateTools();
}

void TGroupChatForm::UpdateTools() { ToolsButton->setVisible(!Room.OwnRole().isEmpty()); }

int TGroupChatForm::OccupantImageIndex(const QString& nick) const
{
    const TRoomOccupant* occupant = Room.Find(nick);
    return occupant ? qMax(0, occupant->StatusIndex) : 86;
}

void TGroupChatForm::MembersListDblClick(QTreeWidgetItem* row)
{
    if (!row)
        return;
    const QString nick = row->data(ColNick, Qt::UserRole).toString();
    if (!Room.IsOwnNick(nick))
        OpenChat(Room.Room() + u'/' + nick, nullptr);
}

void TGroupChatForm::UserMenuPopup()
{
    const bool moderator = !Room.OwnRole().isEmpty();
    for (QAction* a : {BlockContactItem, KickItem, BanItem})
        a->setVisible(moderator);
    TZIRKMainForm::TidyMenuSeparators(UserMenu);
}

// --- commands ----------------------------------------------------------------------------------

void TGroupChatForm::SendBtnClick()
{
    const QString body = TrimTrailingLineBreaks(MessageEditor->PlainText());
    if (body.trimmed().isEmpty() && !Options().ReadBool("messages/empty", false))
        return;
    if (ZIRKMainForm) {
        auto message = TZIMessage::CreateWith(OwnJid(), Jid(), MessageGroupchat, body, QString(), QString(),
                                              QString(), QString(), QString());
        ZIRKMainForm->SendMessage(*message);
    }
    MessageEditor->Clear();
    MessageEditor->setFocus();
}

void TGroupChatForm::ChangeSubject(const QString& subject)
{
    if (!ZIRKMainForm)
        return;
    auto message = TZIMessage::CreateWith(OwnJid(), Jid(), MessageGroupchat, QString(), subject, QString(),
                                          QString(), QString(), QString());
    ZIRKMainForm->SendMessage(*message);
}

void TGroupChatForm::ChangeNick(const QString& nick)
{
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
    if (Room.NickChangePending())
        return;
    QString value;
    if (AskText(Caption(), Msg("groupchat_New_nick__"), value))
        ChangeNick(value);
}

void TGroupChatForm::GroupChatMenuPopup()
{
    ChangeNickItem->setEnabled(!Room.NickChangePending());
    if (ZIRKMainForm)
        AutologinItem->setChecked(ZIRKMainForm->Lists().AutoJoinRooms.contains(Jid(), Qt::CaseInsensitive));
}

void TGroupChatForm::AutologinItemClick()
{
    if (!ZIRKMainForm || !Room.Password().isEmpty())
        return;
    QStringList& rooms = ZIRKMainForm->Lists().AutoJoinRooms;
    if (rooms.contains(Jid(), Qt::CaseInsensitive)) {
        rooms.removeIf([this](const QString& r) { return r.compare(Jid(), Qt::CaseInsensitive) == 0; });
    } else {
        if (!AskYesNo(Msg("groupchat_autologin")))
            return;
        rooms.append(Jid());
    }
    ZIRKMainForm->SavePreferences();
}

void TGroupChatForm::AddToBookmarksItemClick()
{
    QString name = RoomTitle;
    if (AskText(Msg("browser_Add_to_bookmarks"), Msg("browser_Caption"), name))
        Bookmarks.Add(Jid(), name, Room.OwnNick());
}

void TGroupChatForm::StateBoxChange()
{
    const int show = StateBox->currentIndex();
    Room.SendStatus(show, ShowName(show));
}

void TGroupChatForm::OwnStatusChanged()
{
    if (!ZIRKMainForm)
        return;
    const int status = ZIRKMainForm->Status().OwnStatus;
    if (status < 0 || status > 4 || !Room.Joined())
        return;
    StateBox->setCurrentIndex(status);
    StateBoxChange();
}

void TGroupChatForm::AutoAwayStarted()
{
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
    const TRoomOccupant* occupant = Room.Find(nick);
    Room.Ban(nick, occupant ? occupant->Jid : QString(), reason);
}

void TGroupChatForm::BlockContactItemClick()
{
    ToggleBlockedRoomOccupant(MenuOccupantJid);
    if (QTreeWidgetItem* row = OccupantRow(JidResource(MenuOccupantJid))) {
        QFont font = row->font(0);
        font.setStrikeOut(IsBlockedRoomOccupant(MenuOccupantJid));
        row->setFont(0, font);
    }
}

void TGroupChatForm::OpenList(int kind)
{
    if (kind < 0 || kind >= 6)
        return;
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
    const QString file = QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("HTML files (*.html)"));
    if (!file.isEmpty())
        SaveViewAsHtml(file);
}

bool TGroupChatForm::SaveViewAsHtml(const QString& fileName)
{
    int counter = 0;
    const QString prefix = QFileInfo(fileName).fileName() + u'_';
    return WriteRichViewHtml(ChatView->Document(), fileName, Caption(), prefix, counter);
}

// --- keys, blinking ----------------------------------------------------------------------------

bool TGroupChatForm::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (watched == MessageEditor && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            const bool allowCr = AllowCarriageReturnItem->isChecked();
            if (SendBtn->isEnabled()
                && ((modifiers == Qt::ControlModifier && allowCr) || (modifiers == Qt::NoModifier && !allowCr))) {
                SendBtnClick();
                return true;
            }
            return !allowCr;
        }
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
    if (BlinkPending)
        SetIconIndex(IconIndex() == BlinkIcon ? RoomIcon : BlinkIcon);
    else if (IconIndex() == BlinkIcon)
        SetIconIndex(RoomIcon);
}
