// The chat window.
#include "conversations/chatform.h"

#include "account/account.h"
#include "conversations/editortoolbar.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "conversations/chatpgp.h"
#include "conversations/chatutils.h"
#include "conversations/msgrender.h"
#include "conversations/richxhtml.h"
#include "conversations/printform.h"
#include "conversations/rmsgutils.h"
#include "core/history.h"
#include "core/armour.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/presencepublisher.h"
#include "core/stamps.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/filedialogs.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QActionGroup>
#include <QPointer>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QSaveFile>
#include <QUrl>

#include <algorithm>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr int ChatIcon = Pic::UnreadChat;  // 110
constexpr int SendImage = 31;
constexpr int ScrollLockImage = 157;
// Timer ticks a status-bar notice stays (ten seconds).
constexpr int NoticeTicksShown = 20;
// Days back of the history periods: this day, 3, 7, 30, 365 days,
// everything (-1).
constexpr int PeriodDays[6] = {0, 3, 7, 30, 365, -1};
// The picture of the message buttons in the view.
constexpr int MessageButtonImage = 141;
// The key button that asks for the passphrase again.
constexpr int DecryptAgainImage = 94;
// The pictures of the OpenPGP modes (plain has none): on their menu items
// and on the status bar's button.
constexpr int PgpModeImages[4] = {-1, 57, 50, 7};

// The view's extra-content handler: message buttons of the window.
TExtraContentHandler MessageButtons(TChatForm* window)
{
    // The handler keeps a plain pointer to the window, so it must not be called once the window is
    // gone. It is handed to RenderMessage for lines drawn into this window's own view.
    return [window](zirk::platform::RVDocument& doc, const TZIMessage& message) {
        window->AddMessageButton(doc, message);
    };
}

// The key by which a message loaded from the history is recognised.
QString LoadedMessageKey(const TZIMessage& message)
{
    // Sender, formatted stamp and body are joined with U+001F, a control character that XML text
    // cannot contain, so the parts cannot run into each other: "ab" with "c" and "a" with "bc"
    // give different keys. LoadHistoryPeriod and HistoryShows must build the key from the same raw
    // fields, or a queued message would be shown a second time.
    return message.From + u'\x1f' + QString::fromLatin1(FormatStamp(message.DateTime)) + u'\x1f'
           + message.Body;
}

}  // namespace

// --- components ------------------------------------------------------------------------

TChatForm::TChatForm(QWidget* parent) : TJidForm(parent)
{
    // The widgets come first: FormCreate uses the view, the editor, the toolbar and both timers
    // without checking them for null.
    BuildComponents();
    DoCreate();
}

TChatForm::~TChatForm()
{
    // Viewers opened from the message buttons go with the window (later:
    // the window may be freed from a list that holds them too).
    for (const QPointer<TAdvMsgForm>& viewer : m_viewers) {
        // The QPointer has turned null by itself if the user closed the viewer earlier and it was
        // destroyed.
        if (viewer) {
            // Hidden at once, so that the viewer disappears together with the window although its
            // deletion waits for the event loop.
            viewer->hide();
            viewer->deleteLater();
        }
    }
}

// Builds the menus before the buttons that drop them down, and the editor before the toolbar that
// is attached to it. The signal handlers are plain lambdas that call the window's methods. Nothing
// here reads the contact or its history; that is left to FormShow.
void TChatForm::BuildComponents()
{
    setObjectName(QStringLiteral("ChatForm"));
    // close() ends in a deferred deletion, so a method that calls it, such as SendChatMessage in
    // autoclose mode, may still touch members until it returns. Results that arrive later must go
    // through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(430, 300);
    resize(480, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Menus.
    ChatMenu = new QMenu(this);
    ChatMenu->setObjectName(QStringLiteral("ChatMenu"));
    // A greyed OpenPGP item says why.
    ChatMenu->setToolTipsVisible(true);
    AutocloseModeItem = MakeItem(ChatMenu, "AutocloseModeItem", QStringLiteral("\"Autoclose\" mode"), true);
    AllowCarriageReturnItem =
        MakeItem(ChatMenu, "AllowCarriageReturnItem", QStringLiteral("Allow carriage return"), true);
    ChatMenu->addSeparator();
    ChatEncryptMessages = MakeItem(ChatMenu, "ChatEncryptMessages", QStringLiteral("Encrypt messages"), true);
    ChatSignMessages = MakeItem(ChatMenu, "ChatSignMessages", QStringLiteral("Sign messages"), true);
    ChatEncryptSignMessages =
        MakeItem(ChatMenu, "ChatEncryptSignMessages", QStringLiteral("Encrypt and sign messages"), true);
    if (ResModule) {
        ChatEncryptMessages->setIcon(ResModule->Images->Icon(PgpModeImages[PgpEncrypt]));
        ChatSignMessages->setIcon(ResModule->Images->Icon(PgpModeImages[PgpSign]));
        ChatEncryptSignMessages->setIcon(ResModule->Images->Icon(PgpModeImages[PgpEncryptSign]));
    }
    ChatMenu->addSeparator();
    SaveAsItem = MakeItem(ChatMenu, "SaveAsItem", QStringLiteral("Save as..."));
    ChatPrintItem = MakeItem(ChatMenu, "ChatPrintItem", QStringLiteral("Print"));
    ChatMenu->addSeparator();
    ChatPreferencesItem = MakeItem(ChatMenu, "ChatPreferencesItem", QStringLiteral("Preferences"));
    CloseItem = MakeItem(ChatMenu, "CloseItem", QStringLiteral("Close"));
    connect(ChatEncryptMessages, &QAction::triggered, this, [this] { PgpModeItemClick(PgpEncrypt); });
    connect(ChatSignMessages, &QAction::triggered, this, [this] { PgpModeItemClick(PgpSign); });
    connect(ChatEncryptSignMessages, &QAction::triggered, this, [this] { PgpModeItemClick(PgpEncryptSign); });
    connect(ChatPreferencesItem, &QAction::triggered, this, [] {
        if (const auto& show = Account().Openers().ShowPreferences)
            show(false);
    });
    connect(CloseItem, &QAction::triggered, this, [this] { CloseItemClick(); });
    connect(SaveAsItem, &QAction::triggered, this, [this] { SaveAsItemClick(); });
    connect(ChatPrintItem, &QAction::triggered, this, [this] { ChatPrintItemClick(); });
    connect(ChatMenu, &QMenu::aboutToShow, this, [this] { ChatMenuPopup(); });
    EditorMenu = new QMenu(this);
    EditorMenu->setObjectName(QStringLiteral("EditorMenu"));
    ViewerMenu = new QMenu(this);
    ViewerMenu->setObjectName(QStringLiteral("ViewerMenu"));
    ViewerCopyItem = MakeItem(ViewerMenu, "ViewerCopyItem", QStringLiteral("Copy"));
    ViewerCopyURLItem = MakeItem(ViewerMenu, "ViewerCopyURLItem", QStringLiteral("Copy URL"));
    ViewerClearItem = MakeItem(ViewerMenu, "ViewerClearItem", QStringLiteral("Clear"));
    ViewerSelectAllItem = MakeItem(ViewerMenu, "ViewerSelectAllItem", QStringLiteral("Select all"));
    connect(ViewerCopyItem, &QAction::triggered, this, [this] { ViewerCopyItemClick(); });
    connect(ViewerCopyURLItem, &QAction::triggered, this, [this] { ViewerCopyURLItemClick(); });
    connect(ViewerClearItem, &QAction::triggered, this, [this] { ViewerClearItemClick(); });
    connect(ViewerSelectAllItem, &QAction::triggered, this, [this] { ViewerSelectAllItemClick(); });
    connect(ViewerMenu, &QMenu::aboutToShow, this, [this] { ViewerMenuPopup(); });
    MessagesMenu = new QMenu(this);
    MessagesMenu->setObjectName(QStringLiteral("MessagesMenu"));
    const char* periodNames[6] = {"ThisDayItem", "Last3DaysItem", "Last7DaysItem",
                                  "Last30DaysItem", "LastYearItem", "AllMessagesItem"};
    const char* periodTexts[6] = {"This day", "Last 3 days", "Last 7 days", "Last 30 days", "Last year",
                                  "All messages"};
    // The group is exclusive, so ticking one period takes the tick from the one before it.
    auto* periods = new QActionGroup(this);
    periods->setExclusive(true);
    for (int i = 0; i < 6; ++i) {
        PeriodItems[i] = MakeItem(MessagesMenu, periodNames[i], QString::fromLatin1(periodTexts[i]), true);
        periods->addAction(PeriodItems[i]);
        // triggered comes from the user's choice and not from setChecked(), so LoadHistoryPeriod
        // can tick its item without being called again. The index is captured by value, because
        // the loop variable is gone by then.
        connect(PeriodItems[i], &QAction::triggered, this, [this, i] { PeriodItemClick(i); });
    }
    PeriodItems[0]->setChecked(true);

    // The menu bar.
    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    UserButton = MakeFlatButton(MenuBar, "UserButton", -1);
    UserButton->OnClick = [this] { UserButtonClick(); };
    ChatButton = MakeFlatButton(MenuBar, "ChatButton", -1);
    ChatButton->SetCaption(QStringLiteral("Chat"));
    ChatButton->SetDropDownMenu(ChatMenu);
    EditButton = MakeFlatButton(MenuBar, "EditButton", -1);
    EditButton->SetCaption(QStringLiteral("Edit"));
    EditButton->SetDropDownMenu(EditorMenu);
    ViewButton = MakeFlatButton(MenuBar, "ViewButton", -1);
    ViewButton->SetCaption(QStringLiteral("View"));
    ViewButton->SetDropDownMenu(ViewerMenu);
    MessagesButton = MakeFlatButton(MenuBar, "MessagesButton", -1);
    MessagesButton->SetCaption(QStringLiteral("Messages"));
    MessagesButton->SetDropDownMenu(MessagesMenu);
    for (TTeSpeedButtonX* b : {UserButton, ChatButton, EditButton, ViewButton, MessagesButton})
        bar->addWidget(b);
    bar->addStretch(1);
    layout->addWidget(MenuBar);

    // View over editor.
    HSplitter = new QSplitter(Qt::Vertical, this);
    HSplitter->setObjectName(QStringLiteral("HSplitter"));
    auto* upper = new QWidget(HSplitter);
    auto* upperLayout = new QHBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    ChatView = new RichView(nullptr, upper);
    ChatView->setObjectName(QStringLiteral("ChatView"));
    ChatView->SetScrollToEnd(true);
    // A long conversation shows its end; scrolling up brings the rest.
    ChatView->SetShownLimit(ChatShownLimit);
    upperLayout->addWidget(ChatView, 1);
    AvatarPanel = new QWidget(upper);
    AvatarPanel->setObjectName(QStringLiteral("AvatarPanel"));
    auto* avatarLayout = new QVBoxLayout(AvatarPanel);
    avatarLayout->setContentsMargins(2, 2, 2, 2);
    AvatarImage = new QLabel(AvatarPanel);
    AvatarImage->setObjectName(QStringLiteral("AvatarImage"));
    avatarLayout->addWidget(AvatarImage);
    avatarLayout->addStretch(1);
    AvatarPanel->hide();
    upperLayout->addWidget(AvatarPanel);

    BottomPanel = new QWidget(HSplitter);
    BottomPanel->setObjectName(QStringLiteral("BottomPanel"));
    BottomPanel->setMinimumHeight(120);
    auto* bottom = new QVBoxLayout(BottomPanel);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(1);
    TextAttrPanel = new QWidget(BottomPanel);
    TextAttrPanel->setObjectName(QStringLiteral("TextAttrPanel"));
    auto* attr = new QHBoxLayout(TextAttrPanel);
    attr->setContentsMargins(2, 0, 2, 0);
    attr->setSpacing(2);
    bottom->addWidget(TextAttrPanel);

    auto* editRow = new QWidget(BottomPanel);
    auto* editLayout = new QHBoxLayout(editRow);
    editLayout->setContentsMargins(0, 0, 0, 0);
    editLayout->setSpacing(1);
    MessageEditor = new RichEdit(nullptr, editRow);
    MessageEditor->setObjectName(QStringLiteral("MessageEditor"));
    // The filter sees a key press before the editor does, which lets MessageEditorKeyDown take
    // Enter for sending instead of letting it insert a line break.
    MessageEditor->installEventFilter(this);
    // The formatting toolbar over the editor.
    Toolbar = TEditorToolbar::Attach(TextAttrPanel, MessageEditor, TEditorKind::Chat);
    FontNameBox = Toolbar->FontNameBox;
    FontSizeBox = Toolbar->FontSizeBox;
    FontColorBox = Toolbar->FontColorBox;
    BoldButton = Toolbar->BoldButton;
    ItalicButton = Toolbar->ItalicButton;
    UnderlineButton = Toolbar->UnderlineButton;
    RichButton = Toolbar->RichButton;
    SmilesButton = Toolbar->SmilesButton;
    DictBox = Toolbar->DictBox;
    Toolbar->FillEditorMenu(EditorMenu);
    ChatView->installEventFilter(this);
    ChatView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ChatView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { ViewerMenu->popup(ChatView->viewport()->mapToGlobal(pos)); });
    ChatView->OnJump = [this](RichViewBase*, const QByteArray& target) { ChatViewJump(target); };
    ChatView->OnLinkHover = [this](RichViewBase*, const QByteArray& target) { ChatViewRVMouseMove(target); };
    connect(MessageEditor, &QTextEdit::textChanged, this, [this] { MessageEditorChange(); });
    editLayout->addWidget(MessageEditor, 1);
    AdvToolBar = new QWidget(editRow);
    AdvToolBar->setObjectName(QStringLiteral("AdvToolBar"));
    auto* tools = new QVBoxLayout(AdvToolBar);
    tools->setContentsMargins(1, 1, 1, 1);
    SendBtn = MakePictureButton(AdvToolBar, "SendBtn", SendImage);
    SendBtn->OnClick = [this] { SendBtnClick(); };
    ScrollLockButton = MakePictureButton(AdvToolBar, "ScrollLockButton", ScrollLockImage);
    ScrollLockButton->SetIsSwitch(true);
    tools->addWidget(SendBtn);
    tools->addWidget(ScrollLockButton);
    tools->addStretch(1);
    editLayout->addWidget(AdvToolBar);
    bottom->addWidget(editRow, 1);
    HSplitter->setStretchFactor(0, 1);
    layout->addWidget(HSplitter, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(true);
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(StatusPanel, 1);
    PgpButton = MakeFlatButton(StatusBar, "PgpButton", -1);
    // The same menu hangs under the Chat button, so the OpenPGP items, their ticks and the work
    // done before the menu opens are shared by both places.
    PgpButton->SetDropDownMenu(ChatMenu);
    StatusBar->addPermanentWidget(PgpButton);
    layout->addWidget(StatusBar);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    // NoticeTicksShown counts these ticks: 20 ticks of 500 ms make the ten seconds. The blinking
    // icon changes on each tick too, so a full on and off takes one second. Change the interval
    // and the notice time changes with it.
    Timer->setInterval(500);
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    GifTimer = new QTimer(this);
    GifTimer->setObjectName(QStringLiteral("GifTimer"));
    GifTimer->setInterval(250);
    connect(GifTimer, &QTimer::timeout, this, [this] { ChatView->AdvanceAnimations(); });

    // Placement per contact, with the editor's height and the switches.
    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    // The names written here must match the ones read back in OnRestorePlacement, or the setting
    // silently falls back to its default there.
    FormStorage->OnSavePlacement = [this] {
        FormStorage->WriteInteger(QStringLiteral("BottomPanel.Height"), BottomPanel->height());
        FormStorage->WriteInteger(QStringLiteral("AllowCarriageReturnItem.Checked"),
                                  AllowCarriageReturnItem->isChecked() ? 1 : 0);
        FormStorage->WriteInteger(QStringLiteral("AutocloseModeItem.Checked"), AutocloseModeItem->isChecked() ? 1 : 0);
        FormStorage->WriteInteger(QStringLiteral("rich"), RichButton->Down() ? 1 : 0);
    };
    FormStorage->OnRestorePlacement = [this] {
        const int h = FormStorage->ReadInteger(QStringLiteral("BottomPanel.Height"), -1);
        // A missing height reads as -1 and fails this test, as does one below the panel's minimum;
        // the splitter then stays as it is. In a window 400 high, a stored 150 asks for 250 above
        // and 150 below. If the window is lower than the stored height, the view still asks for
        // one pixel.
        if (h >= BottomPanel->minimumHeight())
            HSplitter->setSizes({qMax(1, height() - h), h});
        AllowCarriageReturnItem->setChecked(
            FormStorage->ReadInteger(QStringLiteral("AllowCarriageReturnItem.Checked"), 0) != 0);
        AutocloseModeItem->setChecked(FormStorage->ReadInteger(QStringLiteral("AutocloseModeItem.Checked"), 0) != 0);
        // Rich text stays off while the messages are encrypted or signed.
        Toolbar->SetRichMode(FormStorage->ReadInteger(QStringLiteral("rich"), 0) != 0 && PgpMode == PgpPlain);
    };
}

// --- creation and showing ------------------------------------------------------------------

void TChatForm::FormCreate()
{
    // Brings every piece of per-conversation state back to its start and ends with FirstShow set,
    // so that the next FormShow does the one-time work of loading dictionary, flag, history and
    // queued messages.
    UseAccountDisplayNames();
    NoticeTicks = 0;
    SetPgpMode(PgpPlain);
    EncryptedArmour.clear();
    SignatureArmour.clear();
    PartnerWantsComposing = false;
    PartnerEventId.clear();
    // Set while the window is being prepared, so that changes to the editor are not reported to
    // the contact as typing. FormShow clears it at the end of the first show.
    ComposingSent = true;
    ChatView->Clear();
    MessageEditor->Clear();
    MessageEditorChange();
    Toolbar->ApplyRememberedFont();
    FirstShow = true;
    Timer->start();
    GifTimer->start();
    SetIconIndex(ChatIcon);
}

// Splits into a first show, which fills the window, and later ones, which refresh the icons and
// stop there. In the first show the history has to be loaded before the queue is emptied, because
// HistoryShows compares the queued messages with the keys that loading leaves behind.
void TChatForm::FormShow()
{
    SetIconIndex(ChatIcon);
    UserButton->SetImageIndex(Account().JidImageIndex(Jid()));
    if (!FirstShow) {
        if (IsOccupant)
            MessagesButton->setEnabled(false);
        return;
    }
    // 1.
    AllowCarriageReturnItem->setChecked(AccountOptions()->ReadBool("messages/carrret", false));
    // 2.
    Toolbar->SelectContactDictionary(Jid());
    Toolbar->ContactJid = Jid();
    // 3.
    const QPixmap flag = CountryFlag(Jid());
    if (!flag.isNull()) {
        // Reached on the first show but not on later ones, so the flag label is not added to the
        // menu bar again each time the window appears.
        auto* picture = new QLabel(MenuBar);
        picture->setObjectName(QStringLiteral("FlagImage"));
        picture->setFixedSize(26, 21);
        picture->setAlignment(Qt::AlignCenter);
        picture->setPixmap(flag);
        static_cast<QHBoxLayout*>(MenuBar->layout())->addWidget(picture);
    }
    if (!IsOccupant) {
        // 5.
        const int count = AccountOptions()->ReadInt("messages/msgcount", 0);
        if (count >= 0 && count <= 5)
            LoadHistoryPeriod(count);
        // 6. The contact's queued chat messages come here.
        TZIMessages* queue = Account().UnreadQueue(Jid());
        // The index moves on past an item that stays in the queue; after a deletion the next item
        // is looked for at the same index. Without a queue the loop does not run at all.
        for (int i = 0; queue && i < queue->Count();) {
            TZIMessage* m = queue->GetItem(i);
            if (m->MsgType != MessageChat) {
                ++i;
                continue;
            }
            m->Spooled = true;
            // Shown unless the loaded history already shows it.
            if (count == 6 || !HistoryShows(*m))
                AddChatMessage(this, *m);
            // Deleted after AddChatMessage has returned, since that works on the queue's own
            // object. Decoding that finishes later uses the copy made in DecodeReceived and does
            // not need this item any more.
            queue->Delete(i);
        }
        // An open reader of the queue counts what is left.
        if (queue)
            UpdateMessageReader(queue, true);
    } else {
        // For an occupant of a room no stored period is loaded and the queue is left alone, so
        // there is nothing to choose in this menu.
        MessagesButton->setEnabled(false);
    }
    // 7.
    FirstShow = false;
    // From here on the first edit may tell the contact that the user is composing.
    ComposingSent = false;
    PlaceAvatars();
    MessageEditor->setFocus();
}

bool TChatForm::IsForeground() const
{
    // Decides whether a new message makes the icon blink and what ShowNotice returns. An active
    // window that is minimised does not count as being in front of the user.
    return isActiveWindow() && !isMinimized();
}

// --- receiving -----------------------------------------------------------------------------

void AddChatMessage(TChatForm* window, TZIMessage& message)
{
    if (!window)
        return;
    TAccount& account = Account();
    // 1.
    if (message.WantsDisplayed && account.Online()) {
        // Cleared before the receipt goes out, so that one message is not acknowledged twice. It
        // is cleared even if the sender can no longer be reached; while the account is offline the
        // mark stays on the message.
        message.WantsDisplayed = false;
        if ((account.Presences() && account.Presences()->FindResource(message.From))
            || account.IsRoomOccupant(message.From))
            account.SendMessageEvent(message.From, message.EventId, QStringLiteral("displayed"));
    }
    // ReplyJid prefers this address, so that an answer goes to the resource that wrote last. An
    // occupant's window keeps answering its own JID and does not need it.
    if (!window->IsOccupant && !message.From.isEmpty())
        window->LastWriter = message.From;
    // 2.
    window->PartnerWantsComposing = message.WantsComposing;
    // Together with PartnerWantsComposing this is replaced by each incoming message, so a
    // composing event refers to the latest one and follows its wish.
    window->PartnerEventId = message.EventId;
    // 3.-4. Protected messages are decoded first.
    if (PgpAvailable() && (!message.Encrypted.isEmpty() || !message.Signed.isEmpty()))
        window->DecodeReceived(message);
    else
        window->RenderReceivedMessage(message);
    // 5.
    message.Spooled = true;
}

// Queues the work and returns; the line appears when the result reaches ShowDecoded, not when the
// message arrives. The message is copied because the caller may free it meanwhile, as FormShow
// does with queued ones. Encrypted text takes precedence: if a signature came along too, this path
// does not look at it.
void TChatForm::DecodeReceived(const TZIMessage& message)
{
    // What the result needs of the message, kept until its turn.
    auto copy = std::make_shared<TZIMessage>();
    copy->From = message.From;
    copy->To = message.To;
    copy->MsgType = message.MsgType;
    copy->DateTime = message.DateTime;
    copy->Body = message.Body;
    copy->Encrypted = message.Encrypted;
    copy->Signed = message.Signed;
    // The result can come after the window was closed. The QPointer is null by then and the
    // callback does nothing, while the shared copy of the message lives as long as the callback
    // does.
    QPointer<TChatForm> window = this;
    if (!message.Encrypted.isEmpty()) {
        PgpService().QueueDecrypt(WrapPgpMessage(message.Encrypted.toLatin1()),
                                  [window, copy](const zirk::platform::PgpResult& r) {
                                      if (window)
                                          window->ShowDecoded(*copy, r, false);
                                  });
        return;
    }
    // A detached signature of the body as it came.
    PgpService().QueueVerify(message.Body.toUtf8(), WrapPgpSignature(message.Signed.toLatin1()),
                             [window, copy](const zirk::platform::PgpResult& r) {
                                 if (window)
                                     window->ShowDecoded(*copy, r, true);
                             });
}

// The route for messages that have just arrived: from the contact, not one's own, and live, so
// that RenderReceivedMessage can mark the window as having something new.
void TChatForm::ShowDecoded(const TZIMessage& received, const zirk::platform::PgpResult& result, bool verified)
{
    ShowProtected(received, result, verified, false, true);
}

// Shared by live messages, the history and a repeated decryption. With verified the result is that
// of a detached signature and the text comes from the message; otherwise the text comes from the
// result. own picks the user's side, and live tells a new message from one loaded from the
// history, which gets no avatar or buttons here and does not set off the blinking.
void TChatForm::ShowProtected(const TZIMessage& message, const zirk::platform::PgpResult& result, bool verified,
                              bool own, bool live)
{
    // A new message carries the sender, type, time and readable text, and leaves the armour
    // behind. The one passed in stays unchanged, since OfferDecryptAgain still needs its armour.
    auto shown = std::make_unique<TZIMessage>();
    shown->From = message.From.isEmpty() ? Jid() : message.From;
    shown->MsgType = MessageChat;
    shown->DateTime = message.DateTime.isValid() ? message.DateTime : QDateTime::currentDateTime();
    int colour = ChatPgpBodyColour;
    QString report;
    if (verified) {
        // The text as it came; whether the signature holds is said beside it.
        shown->Body = message.Body;
        // The colour of protected text is kept for a signature whose check succeeded with status
        // 2. Anything else is drawn with -1, the value ordinary messages use, and the report line
        // below tells the rest.
        if (!result.Ok || result.Signature.Status != 2)
            colour = -1;
        report = result.Ok ? SignatureReportLine(result.Signature) : result.ErrorText;
    } else {
        // When decryption fails the error text takes the place of the body, so the line still
        // shows that a message was there.
        shown->Body = result.Ok ? QString::fromUtf8(result.Output) : result.ErrorText;
        // Status 0 adds no report line. Any other status of decrypted text is reported under the
        // message.
        if (result.Ok && result.Signature.Status != 0)
            report = SignatureReportLine(result.Signature);
    }
    if (own)
        RenderOwnMessage(*shown, colour);
    else if (live)
        RenderReceivedMessage(*shown, colour);
    else
        RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), QImage(), *shown,
                      ChatContactNickColour, false, false, !ScrollLockButton->Down(), false, TExtraContentHandler(),
                      colour);
    // Added after the message, so that the report stands directly below the line it speaks of.
    if (!report.isEmpty())
        AddNoticeLine(report);
    // A wrong or withheld passphrase is not the end of the message.
    if (!verified && !result.Ok && (result.BadPassphrase || result.Cancelled))
        OfferDecryptAgain(message, own);
}

// Adds a notice line with a key button. A click leads to DecryptAgain, and from there back to
// ShowProtected, which calls this again if the passphrase was wrong once more.
void TChatForm::OfferDecryptAgain(const TZIMessage& message, bool own)
{
    // The button can be clicked long after the caller's message is gone, so the handler owns a
    // copy with what a new attempt and its display need.
    auto copy = std::make_shared<TZIMessage>();
    copy->From = message.From;
    copy->MsgType = MessageChat;
    copy->DateTime = message.DateTime;
    copy->Encrypted = message.Encrypted;
    // One flag shared by all copies of the handler. Once a try has succeeded, further clicks do
    // nothing, including a second click that was already waiting for the event loop.
    auto done = std::make_shared<bool>(false);
    QPointer<TChatForm> self = this;
    const TExtraContentHandler button = [self, copy, own, done](zirk::platform::RVDocument& doc, const TZIMessage&) {
        using zirk::platform::RVButton;
        auto key = std::make_shared<RVButton>(ResModule ? ResModule->Images->Pixmap(DecryptAgainImage) : QPixmap());
        key->OnClick = [self, copy, own, done](RVButton*) {
            // The prompt opens after the click has been handled.
            QTimer::singleShot(0, self, [self, copy, own, done] {
                if (self && !*done)
                    self->DecryptAgain(*copy, own, *done);
            });
        };
        const int ascent = QFontMetrics(doc.Style().Font(0)).ascent();
        doc.AddControl(key, -1, zirk::platform::RVVAlign::Baseline, ascent - key->Size().height() / 2 - 1, 0);
    };
    auto notice = std::make_unique<TZIMessage>();
    notice->MsgType = MessageChat;
    notice->Body = Msg("chat_Decrypt_again");
    // The armour makes the view call the handler after the line.
    notice->Encrypted = message.Encrypted;
    RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), QImage(), *notice, ChatNoticeColour,
                  false, true, !ScrollLockButton->Down(), true, button, -1);
    ChatView->Format();
}

// Decrypts while the caller waits, unlike DecodeReceived, and shows the outcome as a new line at
// the end of the view. done refers to the flag that the button's handler holds.
void TChatForm::DecryptAgain(const TZIMessage& message, bool own, bool& done)
{
    if (!PgpAvailable() || message.Encrypted.isEmpty())
        return;
    const zirk::platform::PgpResult r = PgpService().Decrypt(WrapPgpMessage(message.Encrypted.toLatin1()));
    // Cancelled again: the offer stands.
    if (r.Cancelled)
        return;
    // After success the button is spent. After a wrong passphrase the flag stays false, and
    // ShowProtected adds the error together with a fresh offer; a cancelled prompt has returned
    // above without adding a line.
    done = r.Ok;
    ShowProtected(message, r, false, own, true);
}

// The way in for every live line from the contact, plain or decoded. Besides drawing, it lays out
// the view at once, marks the window for blinking and drops the notice in the status bar.
void TChatForm::RenderReceivedMessage(const TZIMessage& message, int bodyColour)
{
    const QImage avatar =
        AccountOptions()->ReadBool("misc/chatavatars", false) ? Account().AvatarBitmap(Jid()) : QImage();
    RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), avatar, message,
                  ChatContactNickColour, false, false, !ScrollLockButton->Down(), true, MessageButtons(this),
                  bodyColour);
    ChatView->Format();
    // This merely leaves a mark. TimerTimer switches the icon on its next tick and clears the mark
    // once the window is in front.
    if (!IsForeground())
        BlinkPending = true;
    // NoticeTicks may still be running; when it reaches zero it clears a label that is already
    // empty.
    StatusPanel->clear();
}

// LoadHistoryPeriod passes false for formatNow on its plain own lines and formats once at the end,
// so a long history is not laid out again for each message.
void TChatForm::RenderOwnMessage(const TZIMessage& message, int bodyColour, bool formatNow)
{
    const QImage avatar =
        AccountOptions()->ReadBool("misc/chatavatars", false) ? Account().AvatarBitmap(Account().OwnJid()) : QImage();
    RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), avatar, message, ChatOwnNickColour,
                  true, false, !ScrollLockButton->Down(), formatNow, MessageButtons(this), bodyColour);
    if (formatNow)
        ChatView->Format();
}

void TChatForm::AddMessageButton(zirk::platform::RVDocument& doc, const TZIMessage& message)
{
    using zirk::platform::RVButton;
    using zirk::platform::RVVAlign;
    auto button = std::make_shared<RVButton>(ResModule ? ResModule->Images->Pixmap(MessageButtonImage) : QPixmap());
    // The message passed in may be gone when the button is clicked, so the window keeps its own
    // copy. The button's tag is the index of that copy, the first one being 0, which is why the
    // list may not be cleared while buttons pointing into it are still in the view.
    MessageCopies.push_back(TZIMessage::CreateCopy(message));
    button->Tag = int(MessageCopies.size()) - 1;
    button->OnClick = [this](RVButton* sender) { ShowMessageCopy(sender->Tag); };
    // Places the button relative to the text of style 0: with an ascent of 12 and a button 16
    // high, the offset is 12 - 8 - 1 = 3.
    const int ascent = QFontMetrics(doc.Style().Font(0)).ascent();
    doc.AddControl(button, -1, RVVAlign::Baseline, ascent - button->Size().height() / 2 - 1, 0);
}

TAdvMsgForm* TChatForm::ShowMessageCopy(int index)
{
    if (index < 0 || index >= int(MessageCopies.size()))
        return nullptr;
    TAdvMsgForm* viewer = ShowAdvMessage(*MessageCopies[size_t(index)]);
    // Viewers closed since the last call have left null pointers; dropping them keeps the list
    // from growing with every message opened.
    m_viewers.removeAll(nullptr);
    m_viewers << viewer;
    return viewer;
}

// Draws the text as a notice through the same renderer as the messages. It goes into the view and
// is not saved to the history here, so loading another period makes it disappear.
void TChatForm::AddNoticeLine(const QString& text)
{
    auto notice = std::make_unique<TZIMessage>();
    notice->MsgType = MessageChat;
    notice->Body = text;
    RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), QImage(), *notice, ChatNoticeColour,
                  false, true, !ScrollLockButton->Down(), true, TExtraContentHandler(), -1);
    ChatView->Format();
}

// --- the history in the view ---------------------------------------------------------------

void TChatForm::LoadHistoryPeriod(int index)
{
    if (index < 0 || index > 5)
        return;
    m_period = index;
    PeriodItems[index]->setChecked(true);
    // The view, the message copies and the keys belong together and are emptied together. Clearing
    // the copies alone would leave buttons whose tags point to other messages, and old keys would
    // hide queued messages that are not in view.
    ChatView->Clear();
    MessageCopies.clear();
    m_historyKeys.clear();
    const QDate today = QDate::currentDate();
    // Counted back from this day: on the 10th, index 1 (3 days) starts at the 7th and index 0 at
    // the 10th itself. The -1 of the last period gives a null date, which stands for no first day.
    const QDate first = PeriodDays[index] >= 0 ? today.addDays(-PeriodDays[index]) : QDate();
    const THistoryEntries entries = LoadHistory(BareJid(Jid()), first, today);
    const std::unique_ptr<TZIMessages> messages = HistoryMessages(entries);
    const QString own = Account().OwnJid();
    // Stored protected messages are decoded again, in order, as one burst.
    const bool pgp = PgpAvailable();
    // Each BeginBurst needs its EndBurst after the loop, so the loop may use continue but must not
    // return. The availability is read once and kept, so that both calls are made or neither is.
    if (pgp)
        PgpService().BeginBurst();
    for (int i = 0; messages && i < messages->Count(); ++i) {
        const TZIMessage& m = *messages->GetItem(i);
        if (m.MsgType != MessageChat)
            continue;
        // Taken from the message as stored, before anything is decoded, because HistoryShows
        // compares it with queued messages that are still in their raw form.
        m_historyKeys.insert(LoadedMessageKey(m));
        const bool mine = !own.isEmpty() && SameBareJid(m.From, own);
        if (mine && !m.Encrypted.isEmpty() && !m.ClearText.isEmpty()) {
            // One's own encrypted line: its entry kept the text.
            zirk::platform::PgpResult kept;
            kept.Ok = true;
            kept.Output = m.ClearText.toUtf8();
            // Nothing is decrypted here, so no key or passphrase is needed: the kept text is
            // wrapped in a successful result and takes the same way to the view as decoded text.
            ShowProtected(m, kept, false, true, false);
            continue;
        }
        if (pgp && (!m.Encrypted.isEmpty() || !m.Signed.isEmpty())) {
            // With encrypted text the message is decrypted; with a signature alone it is checked
            // against the body. The body must go in exactly as stored, since a detached signature
            // covers its UTF-8 bytes and even a trimmed space would make it fail.
            const bool verified = m.Encrypted.isEmpty();
            const zirk::platform::PgpResult r =
                verified ? PgpService().VerifyDetached(m.Body.toUtf8(), WrapPgpSignature(m.Signed.toLatin1()))
                         : PgpService().DecryptInBurst(WrapPgpMessage(m.Encrypted.toLatin1()));
            ShowProtected(m, r, verified, !own.isEmpty() && SameBareJid(m.From, own), false);
            continue;
        }
        if (!own.isEmpty() && SameBareJid(m.From, own))
            RenderOwnMessage(m, -1, false);
        else
            RenderMessage(*ChatView, AccountOptions()->ReadBool("messages/plain", false), QImage(), m,
                          ChatContactNickColour, false, false, !ScrollLockButton->Down(), false,
                          MessageButtons(this), -1);
    }
    if (pgp)
        PgpService().EndBurst();
    // The one layout for all the plain lines that were added above without formatting.
    ChatView->Format();
}

bool TChatForm::HistoryShows(const TZIMessage& message) const
{
    // Without a loaded period the set is empty and the answer is false, so the queued message is
    // shown.
    return m_historyKeys.contains(LoadedMessageKey(message));
}

// --- the editor and sending ----------------------------------------------------------------

void TChatForm::MessageEditorChange()
{
    // Runs on each change of the text, and is also called directly when something else it depends
    // on may have changed, such as the user's own status. An empty editor ends it before the
    // composing event.
    const QString text = MessageEditor->PlainText();
    // 1.
    SendBtn->setEnabled(!text.trimmed().isEmpty() || AccountOptions()->ReadBool("messages/empty", false));
    // 2.
    UpdatePgpItems();
    // 3.
    if (ComposingSent || text.isEmpty())
        return;
    // 4.
    TAccount& account = Account();
    // At most one event for each message being written: the flag below is set even when nothing
    // was sent because the contact did not ask or cannot be reached. It is cleared again after
    // sending.
    if (PartnerWantsComposing && account.Online()) {
        // The same choice of address as for the message itself, so the resource that sees the
        // typing is the one that will get the text.
        const QString to = ReplyJid();
        const bool reachable =
            (account.Presences() && account.Presences()->FindResource(to)) || account.IsRoomOccupant(to);
        if (reachable)
            account.SendMessageEvent(to, PartnerEventId, QStringLiteral("composing"));
    }
    // 5.
    ComposingSent = true;
}

// Returns true when the key is used up and must not reach the editor.
bool TChatForm::MessageEditorKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Enter on the number pad carries the keypad modifier; left in, it would match neither of the
    // exact comparisons below and would not send.
    modifiers &= ~Qt::KeypadModifier;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace)
        Account().PlayEventSound(QStringLiteral("erasing"));
    else if (!enter && key != Qt::Key_ScrollLock)
        Account().PlayEventSound(QStringLiteral("typing"));
    if (enter) {
        const bool allowCr = AllowCarriageReturnItem->isChecked();
        // With carriage returns allowed, Ctrl+Enter sends and plain Enter breaks the line; without
        // them, plain Enter sends. Any other combination, such as Shift+Enter, does not send.
        if (SendBtn->isEnabled()
            && ((modifiers == Qt::ControlModifier && allowCr) || (modifiers == Qt::NoModifier && !allowCr))) {
            // The composer is reset through the event queue, after this key press has been dealt
            // with. If sending was refused there is no reset, and the text stays for another try.
            // If autoclose has deleted the window by then, Qt drops the queued call.
            if (SendBtnClick())
                QMetaObject::invokeMethod(this, &TChatForm::WMResetComposer, Qt::QueuedConnection);
            return true;
        }
        // Without carriage returns the editor takes no line break.
        return !allowCr;
    }
    // Escape closes the window while the editor is empty, so that a half-written message is not
    // lost by one key.
    if (key == Qt::Key_Escape && MessageEditor->PlainText().isEmpty()) {
        close();
        return true;
    }
    return false;
}

bool TChatForm::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (watched == MessageEditor)
            return MessageEditorKeyDown(key->key(), key->modifiers());
        // The same rule when the focus is in the view: text waiting in the editor keeps the window
        // open.
        if (watched == ChatView && key->key() == Qt::Key_Escape && MessageEditor->PlainText().isEmpty()) {
            close();
            return true;
        }
    }
    return TJidForm::eventFilter(watched, e);
}

// Checks everything that can still stop a message, in this order: the button, spelling, the
// contact's OpenPGP default, and then either the question about plain text or the protection
// itself. False means that the text was not handed on and stays in the editor;
// MessageEditorKeyDown relies on that.
bool TChatForm::SendBtnClick()
{
    if (!SendBtn->isEnabled())
        return false;
    // The spell check first; cancelled, nothing is sent.
    if (!Toolbar->CheckBeforeSend(Jid()))
        return false;
    // The contact may have been marked since the window opened.
    ApplyPgpDefault();
    // The question is asked when encryption is the default and OpenPGP is missing. A user who
    // switched to plain while OpenPGP is available made that choice knowingly and is not asked.
    if (PgpMode == PgpPlain) {
        // Never plain text by surprise to a contact that expects encryption.
        if (ModeEncrypts(PgpDefault) && !PgpAvailable() && !PlainConfirmed) {
            if (!ConfirmPlainSend(Jid())) {
                AddNoticeLine(Msg("chat_Message_not_sent"));
                return false;
            }
            // Asked once per window; the state stays in sight.
            PlainConfirmed = true;
        }
        SendChatMessage();
        return true;
    }
    // The text is trimmed here just as SendChatMessage trims the body. Both must stay the same,
    // because a signature made over other text than the body sent would not hold at the receiver.
    TPgpArmour armour;
    const TPgpOutcome outcome =
        ProtectOutgoingText(PgpMode, TrimTrailingLineBreaks(MessageEditor->PlainText()), {Jid()}, armour);
    if (outcome != TPgpOutcome::Done) {
        // The text stays in the editor; a cancel shows no error, only this.
        AddNoticeLine(Msg("chat_Message_not_sent"));
        return false;
    }
    // The armour travels to SendChatMessage in these two members, which that method empties as
    // soon as it has taken them.
    EncryptedArmour = armour.Encrypted;
    SignatureArmour = armour.Signed;
    SendChatMessage();
    return true;
}

void TChatForm::PgpModeItemClick(int mode)
{
    // From now on the user's choice stands, and ApplyPgpDefault no longer changes the mode in this
    // window.
    PgpModeChosen = true;
    // Choosing the active mode again turns it off: from plain, Sign gives signed, and Sign once
    // more gives plain.
    SetPgpMode(PgpMode == mode ? PgpPlain : mode);
}

void TChatForm::SetPgpMode(int mode)
{
    // Everything that shows the mode is brought into line from here, so the mode should be changed
    // through this method rather than by setting PgpMode.
    PgpMode = mode;
    // The clicked item has already flipped its own tick, and the items are not in an exclusive
    // group, so all three ticks are set from the mode.
    ChatEncryptMessages->setChecked(mode == PgpEncrypt);
    ChatSignMessages->setChecked(mode == PgpSign);
    ChatEncryptSignMessages->setChecked(mode == PgpEncryptSign);
    // A mode leaves rich mode (rich text would go in the clear beside the
    // protected text); the switch comes back once the mode is off again.
    if (mode != PgpPlain && Toolbar->RichMode())
        Toolbar->SetRichMode(false);
    RichButton->setEnabled(mode == PgpPlain);
    UpdatePgpItems();
    UpdatePgpButton();
}

void TChatForm::UpdatePgpItems()
{
    // The items stay usable in rich mode: choosing one leaves it. Greyed,
    // they say why.
    const bool available = PgpAvailable();
    for (QAction* a : {ChatEncryptMessages, ChatSignMessages, ChatEncryptSignMessages}) {
        a->setEnabled(available);
        a->setToolTip(available ? QString() : Msg("chat_OpenPGP_is_not_available"));
    }
}

// Follows the contact's default until the user picks a mode. SendBtnClick calls it before each
// message, so a mark set while the window is open takes effect on the next one.
void TChatForm::ApplyPgpDefault()
{
    const int def = IsOccupant ? PgpPlain : ContactPgpDefault(Jid());
    // Read anew when the window opens and when the contact's mark changed;
    // a window that could not encrypt to a marked contact does once it can.
    const bool changed = !m_pgpDefaultRead || def != PgpDefault;
    // Covers a window opened while OpenPGP was missing: the default was encrypted but the mode had
    // to be plain. Later the default is unchanged, so changed is false, yet OpenPGP is there and
    // the mode can now be raised to what the contact expects.
    const bool missing = ModeEncrypts(def) && !ModeEncrypts(PgpMode) && PgpAvailable();
    m_pgpDefaultRead = true;
    PgpDefault = def;
    if (!PgpModeChosen && (changed || missing))
        SetPgpMode(PgpAvailable() ? def : PgpPlain);
    else
        UpdatePgpButton();
}

void TChatForm::UpdatePgpButton()
{
    static const char* const keys[4] = {"chat_Pgp_Plain", "chat_Pgp_Encrypted", "chat_Pgp_Signed",
                                        "chat_Pgp_Encrypted_signed"};
    // The index is limited to the four entries of keys and PgpModeImages; a mode outside 0 to 3 is
    // displayed as plain.
    const int mode = PgpMode >= 0 && PgpMode <= 3 ? PgpMode : 0;
    const bool available = PgpAvailable();
    // Plain text to a contact whose messages are encrypted by default.
    const bool warn = !ModeEncrypts(PgpMode) && ModeEncrypts(PgpDefault);
    QString text = Msg(QByteArray(keys[mode]));
    if (warn && !available)
        text = Msg("chat_Pgp_Unavailable");
    PgpButton->SetImageIndex(available ? PgpModeImages[mode] : -1);
    PgpButton->SetCaption(text);
    PgpButton->setToolTip(text);
    PgpButton->setStyleSheet(warn ? QStringLiteral("color: #c00000; font-weight: bold;") : QString());
    // Without OpenPGP there is nothing to choose, and nothing to show
    // unless the contact expects encryption.
    PgpButton->setVisible(available || warn);
    PgpButton->setEnabled(available);
}

// The order matters: the armour is applied, the message is sent, the clear text is added for the
// history alone, the entry is saved, and then the copy in memory is changed for display. Setting
// ClearText after SendMessage keeps it out of the message that is handed over for sending.
void TChatForm::SendChatMessage()
{
    TAccount& account = Account();
    if (!account.Present())
        return;
    // 1.-3.
    auto message = std::make_unique<TZIMessage>();
    message->To = ReplyJid();
    message->From = account.OwnJid();
    message->MsgType = MessageChat;
    const QString text = TrimTrailingLineBreaks(MessageEditor->PlainText());
    message->Body = text;
    // 3.
    TPgpArmour armour{EncryptedArmour, SignatureArmour};
    // Taken out at once, so that armour made for this text cannot end up on the next message.
    EncryptedArmour.clear();
    SignatureArmour.clear();
    const bool encrypted = PgpMode == PgpEncrypt || PgpMode == PgpEncryptSign;
    if (PgpMode != PgpPlain)
        ApplyPgpArmour(*message, PgpMode, armour);
    // 4. The rich text goes along as XHTML, never beside protected text.
    else
        message->Html = Toolbar->XhtmlElement();
    // 5.
    account.SendMessage(*message);
    // The own entry keeps the text: the user may hold no key that opens
    // the armour.
    if (encrypted)
        message->ClearText = text;
    // Saved before the body is replaced below, so the entry still has the armour beside ClearText.
    // LoadHistoryPeriod looks for just that pair to show the line without decrypting it.
    account.SaveToHistory(*message, false);
    // 6. The user sees the plain text; the encrypted body never shows.
    if (encrypted) {
        message->Body = text;
        message->Encrypted.clear();
    }
    RenderOwnMessage(*message, encrypted ? ChatPgpBodyColour : -1);
    // 7.
    message.reset();
    ClearEditor();
    if (AutocloseModeItem->isChecked())
        close();
    // Comes after the editor has been emptied, so that the first edit of the next message is
    // reported again.
    ComposingSent = false;
}

// Picks the address for the next message. If presence is visible, it tries the resource that wrote
// last, then the one the window was opened for, then a sole online resource, and otherwise falls
// back to the bare JID. An occupant is addressed by the full JID, since the resource is what names
// the person in the room.
QString TChatForm::ReplyJid() const
{
    TAccount& account = Account();
    if (IsOccupant || !account.Presences())
        return Jid();
    const TZIPresences& table = *account.Presences();
    const TZIPresence* presence = table.Find(Jid());
    const TZIRosterItem* item = account.Roster() ? account.Roster()->Find(Jid()) : nullptr;
    // Without a presence, a subscription of type to or both still means that presence would be
    // seen; its absence then says that the contact is offline, not unknown.
    const bool seesPresence =
        presence || (item && (item->Subscription == SubscriptionTo || item->Subscription == SubscriptionBoth));
    if (!seesPresence) {
        // Nothing tells where the contact is: the resource that wrote last.
        return LastWriter.isEmpty() ? Jid() : LastWriter;
    }
    // A candidate counts if it belongs to this contact, names a resource and that resource is
    // online. A resource the window merely followed to was not chosen by the user, so it is passed
    // over here in favour of the rules below.
    for (const QString& candidate : {LastWriter, FollowedResource ? QString() : Jid()}) {
        if (SameBareJid(candidate, Jid()) && !JidResource(candidate).isEmpty() && table.FindResource(candidate))
            return candidate;
    }
    if (presence && !presence->IsError && presence->Resources.size() == 1) {
        const QString& resource = presence->Resources.front()->Resource;
        if (!resource.isEmpty())
            return BareJid(Jid()) + u'/' + resource;
    }
    return BareJid(Jid());
}

void TChatForm::ClearEditor()
{
    MessageEditor->Clear();
    MessageEditorChange();
    Toolbar->ApplyRememberedFont();
}

void TChatForm::WMResetComposer()
{
    ClearEditor();
    ComposingSent = false;
}

// --- notices and hooks ------------------------------------------------------------------------

bool TChatForm::ShowNotice(const QString& text)
{
    if (IsOccupant)
        return false;
    // Shows the text and restarts the countdown, so a second notice gets its full time. The result
    // tells the caller whether the window is in front, where the user can see the notice.
    StatusPanel->setText(text);
    NoticeTicks = NoticeTicksShown;
    return IsForeground();
}

void TChatForm::FollowLiveResource()
{
    const TZIPresences* presences = Account().Presences();
    if (IsOccupant || !presences || JidResource(Jid()).isEmpty())
        return;
    const TZIPresences& table = *presences;
    if (table.FindResource(Jid()))
        return;
    const QString target = ReplyJid();
    const TZIResource* live = JidResource(target).isEmpty() ? nullptr : table.FindResource(target);
    if (!live || target == Jid())
        return;
    // The JID is changed first, because ContactChanged reads it for the caption and the nick.
    SetJid(target);
    FollowedResource = true;
    ContactChanged(target);
}

void TChatForm::ContactChanged(const QString& jid)
{
    // All occupants of a room share its bare JID, so an occupant is compared by the full one. For
    // a contact any resource will do.
    const bool matches = IsOccupant ? jid == Jid() : SameBareJid(jid, Jid());
    if (!matches || !Account().Present())
        return;
    SetCaption(Msg("chat_Chat_with__") + u' ' + Account().DisplayName(Jid(), true));
    const QString old = Nick;
    Nick = Account().DisplayName(Jid(), false);
    UserButton->SetCaption(Nick + u' ');
    if (old != Nick)
        AddNoticeLine(WideFormatLines(Msg("chat__s_is_now__s"), {old, Nick}));
}

void TChatForm::PresenceChanged(const QString& jid, int, int show, const QString& status, const QString&)
{
    // FollowLiveResource may change the window's JID below; the old one is kept to notice that.
    const QString before = Jid();
    if (!IsOccupant && SameBareJid(jid, Jid())) {
        FollowLiveResource();
        // The caption names the resource while the contact has several.
        ContactChanged(Jid());
    }
    UserButton->SetImageIndex(Account().JidImageIndex(Jid()));
    if (Pref("messages/statusinchat", true)) {
        // Say the window was on /home, which went offline, and has moved to /desk. The status
        // passed in then describes /home, so the notice is taken from /desk instead. Changes of
        // resources other than the window's own add no line.
        const TZIResource* live = nullptr;
        if (Jid() != before && jid != Jid() && Account().Presences())
            live = Account().Presences()->FindResource(Jid());
        // Followed to a resource that was already there: how she is there.
        if (live)
            AddNoticeLine(Nick + u' ' + (live->Status.isEmpty() ? ShowName(live->Show) : live->Status));
        else if (jid == Jid())
            AddNoticeLine(Nick + u' ' + (status.isEmpty() ? ShowName(show) : status));
    }
    PlaceAvatars();
}

void TChatForm::AvatarChanged(const QString& jid, const QString&)
{
    if (SameBareJid(jid, Jid()))
        PlaceAvatars();
}

void TChatForm::OwnStatusChanged()
{
    // A window that is not on the screen is given up when the user goes to do-not-disturb. Nothing
    // more is done with it after that, since it is only waiting to be deleted.
    if (!isVisible() && Account().OwnStatus() == StatusDnd) {
        deleteLater();
        return;
    }
    UserButton->SetImageIndex(Account().JidImageIndex(Jid()));
    // Called without a change of text, to refresh the send button and the OpenPGP items.
    MessageEditorChange();
    PlaceAvatars();
}

void TChatForm::ApplyFont()
{
    TJidForm::ApplyFont();
    ChatView->Reformat();
    MessageEditor->Format();
    SmilesButton->setEnabled(Account().HasSmileys());
    DictBox->setVisible(AccountOptions()->ReadBool("messages/aspell", false));
}

// The avatar has one of three places: beside each message, behind the conversation, or in the
// panel next to it. The first two options are tested in that order, and each branch also clears
// the places it does not use, so a changed setting leaves no picture behind.
void TChatForm::PlaceAvatars()
{
    if (!Account().Present())
        return;
    if (AccountOptions()->ReadBool("misc/chatavatars", false)) {
        AvatarPanel->hide();
        ChatView->SetBackgroundPicture(QPixmap());
        return;
    }
    const QImage avatar = Account().AvatarBitmap(Jid());
    if (AccountOptions()->ReadBool("misc/insideavatars", true)) {
        AvatarPanel->hide();
        ChatView->SetBackgroundPicture(avatar.isNull() ? QPixmap() : QPixmap::fromImage(avatar));
        return;
    }
    ChatView->SetBackgroundPicture(QPixmap());
    if (avatar.isNull()) {
        AvatarPanel->hide();
        return;
    }
    // Fitted into 64 by 64 with its proportions kept: 200 by 100 becomes 64 by 32, and a smaller
    // picture is enlarged.
    AvatarImage->setPixmap(QPixmap::fromImage(avatar.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    AvatarPanel->show();
}

// Serves two things on one timer, the blinking icon and the life of the status bar notice. Once
// blinking ends, the second branch puts the normal icon back if the last tick left the other one
// showing.
void TChatForm::TimerTimer()
{
    if (IsForeground())
        BlinkPending = false;
    if (BlinkPending)
        SetIconIndex(IconIndex() == Pic::Blink ? ChatIcon : Pic::Blink);
    else if (IconIndex() == Pic::Blink)
        SetIconIndex(ChatIcon);
    // The count stops at zero, so the label is cleared once and not on every later tick.
    if (NoticeTicks > 0 && --NoticeTicks == 0)
        StatusPanel->clear();
}

void TChatForm::UserButtonClick()
{
    // An occupant: the occupant menu of its room.
    if (IsOccupant) {
        if (TGroupChatForm* room = FindRoomWindow(Jid())) {
            // The room's menu acts on whatever occupant is stored here, so it is set before the
            // menu opens. If the room's window is gone, the click does nothing.
            room->MenuOccupantJid = Jid();
            room->UserMenu->popup(UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
        }
        return;
    }
    if (const auto& show = Account().Openers().ShowContactMenu)
        show(Jid(), UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
}

void TChatForm::CloseItemClick() { close(); }

// --- periods, links and the viewer menu --------------------------------------------------------

void TChatForm::PeriodItemClick(int index)
{
    // The period already shown is not loaded again, because loading starts by emptying the view.
    // The tick is set once more in case the click has changed it.
    if (index == m_period) {
        PeriodItems[index]->setChecked(true);
        return;
    }
    LoadHistoryPeriod(index);
}

void TChatForm::ChatViewJump(const QByteArray& target)
{
    // The target comes from the text of a message, so anything RVLinkOpenable does not accept is
    // ignored.
    if (zirk::platform::RVLinkOpenable(target))
        OpenViewLink(target, this);
}

void TChatForm::ChatViewRVMouseMove(const QByteArray& target) { LinkUnderMouse = target; }

void TChatForm::ViewerMenuPopup()
{
    // Copying depends on a selection and on the link last reported under the mouse, so both items
    // are set anew each time the menu opens.
    ViewerCopyItem->setEnabled(ChatView->HasSelection());
    ViewerCopyURLItem->setEnabled(!LinkUnderMouse.isEmpty());
    ViewerClearItem->setEnabled(true);
    ViewerSelectAllItem->setEnabled(true);
}

void TChatForm::ViewerCopyItemClick()
{
    if (ChatView->HasSelection())
        QGuiApplication::clipboard()->setText(ChatView->SelectedText());
}

void TChatForm::ViewerCopyURLItemClick()
{
    if (!LinkUnderMouse.isEmpty())
        QGuiApplication::clipboard()->setText(QString::fromUtf8(LinkUnderMouse));
}

void TChatForm::ViewerClearItemClick()
{
    if (ThemedMessageBox(Msg("chat_Are_you_sure_"), TMsgDlgType::mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    // The stored history stays as it is.
    ChatView->Clear();
    // MessageCopies is not emptied here, so buttons added later get tags that continue after the
    // old ones.
    ChatView->Format();
}

void TChatForm::ViewerSelectAllItemClick()
{
    // The view holds back the beginning of a long conversation (see ChatShownLimit). Everything is
    // brought in first, so that the selection covers the whole conversation and not just its shown
    // end.
    ChatView->ShowAll();
    ChatView->selectAll();
    ChatView->viewport()->update();
}

// --- saving and printing -------------------------------------------------------------------------

void TChatForm::ChatMenuPopup() { ChatPrintItem->setEnabled(!ChatView->Document().IsEmpty()); }

void TChatForm::SaveAsItemClick()
{
    QFileDialog dialog(this);
    StartInFileDialogFolder(&dialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("html"));
    dialog.setNameFilter(QStringLiteral("HTML files (*.html)"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Errors are not reported.
    SaveViewAsHtml(dialog.selectedFiles().first());
}

bool TChatForm::SaveViewAsHtml(const QString& fileName)
{
    // Numbering starts afresh with each save, so saving to chat.html again writes over
    // chat.html_1.png, chat.html_2.png and so on instead of adding new files.
    PictureCounter = 0;
    return WriteRichViewHtml(ChatView->Document(), fileName, Caption(), QFileInfo(fileName).fileName() + u'_',
                             PictureCounter);
}

void TChatForm::PreviewTranscript(TPrintForm& form)
{
    // Without an account: the bare JID.
    const QString name = Account().Present() ? Account().DisplayName(Jid(), false) : BareJid(Jid());
    const QStringList header{Msg("chat_Chat_with") + u'=' + name + QStringLiteral(" <") + Jid() + u'>'};
    form.PreviewView(Msg("chat_Chat_with") + u' ' + name, header, *ChatView);
}

void TChatForm::ChatPrintItemClick()
{
    // ChatMenuPopup greys the item for an empty view; the check here covers calls that do not come
    // through the menu.
    if (ChatView->Document().IsEmpty())
        return;
    auto* form = new TPrintForm();
    PreviewTranscript(*form);
    form->ShowModal();
}

// --- HTML ------------------------------------------------------------------------------------

namespace {

using zirk::platform::RVDocument;
using zirk::platform::RVItem;
using zirk::platform::RVItemKind;
using zirk::platform::RVTable;

// Turns a view's document into HTML, collected in Out. Document walks the items and calls Table
// for a table, which calls Document for each cell, so nesting of any depth works with one writer.
// The pictures are written to disk along the way.
struct THtmlWriter
{
    QString Folder;
    QString Prefix;
    // A reference, so that numbering runs on through nested tables and the caller gets the last
    // number back.
    int& Counter;
    QString Out;

    static QString Css(const zirk::platform::RVTextStyle& st)
    {
        // Quotes and semicolons are taken out of the font name, since they would end the quoted
        // value or the declaration it stands in.
        QString css = QStringLiteral("font-family:'%1';font-size:%2pt;color:%3")
                          .arg(QString(st.FontName).remove(u'\'').remove(u'"').remove(u';').toHtmlEscaped())
                          .arg(st.Size)
                          .arg(zirk::platform::RVColorText(st.Color));
        if (st.Style & zirk::platform::RVBold)
            css += QStringLiteral(";font-weight:bold");
        if (st.Style & zirk::platform::RVItalic)
            css += QStringLiteral(";font-style:italic");
        if (st.Style & zirk::platform::RVUnderline)
            css += QStringLiteral(";text-decoration:underline");
        if (st.BackColor != zirk::platform::RVNoColor)
            css += QStringLiteral(";background-color:") + zirk::platform::RVColorText(st.BackColor);
        return css;
    }

    // Writes the picture as a PNG file on white; its link, empty when it
    // could not be written.
    QString SavePicture(const QImage& picture)
    {
        if (picture.isNull())
            return QString();
        QImage canvas(picture.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.drawImage(0, 0, picture);
        painter.end();
        // The first picture gets number 1. A number is used up even if the file cannot be written.
        const QString name = Prefix + QString::number(++Counter) + QStringLiteral(".png");
        const QString path = Folder + u'/' + name;
        if (!canvas.save(path, "PNG"))
            return QString();
        // The pictures are part of the conversation, so like the page they can be read and written
        // by their owner alone.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }

    void Picture(const QImage& picture)
    {
        // The link is an absolute file address, so the page finds its pictures as long as they
        // stay in the folder they were saved to. A picture that could not be written leaves no
        // tag.
        const QString link = SavePicture(picture);
        if (!link.isEmpty())
            Out += QStringLiteral("<img src=\"%1\" alt=\"\">").arg(QUrl::fromLocalFile(link).toString(QUrl::FullyEncoded).toHtmlEscaped());
    }

    void Document(const RVDocument& doc)
    {
        // Tells whether a paragraph is waiting for its closing tag. Two texts, a table and a text
        // give one paragraph, the table and a second paragraph, if the second text does not start
        // a new one.
        bool open = false;
        for (int i = 0; i < doc.ItemCount(); ++i) {
            const RVItem& item = doc.Item(i);
            // A table may not stand inside a paragraph in HTML, so an open one is closed first,
            // and what follows the table starts another.
            if (item.Kind == RVItemKind::Table) {
                if (open)
                    Out += QStringLiteral("</p>\n");
                open = false;
                Table(*item.Table);
                continue;
            }
            if (item.NewPara || !open) {
                if (open)
                    Out += QStringLiteral("</p>\n");
                Out += QStringLiteral("<p>");
                open = true;
            }
            switch (item.Kind) {
            case RVItemKind::Text: {
                const auto& st = doc.Style().TextStyle(item.StyleNo);
                QString text = item.Text.toHtmlEscaped();
                // The tag "1" marks text whose spaces must not break and is not a link target,
                // which is why it is excluded below. The replacement comes after the escaping;
                // before it, the ampersand of the entity would be escaped as well.
                if (item.Tag == "1")
                    text.replace(u' ', QStringLiteral("&nbsp;"));
                // Both values go in with one call of arg, so a message that contains "%2" itself
                // is not taken for a placeholder.
                const QString span = QStringLiteral("<span style=\"%1\">%2</span>").arg(Css(st).toHtmlEscaped(), text);
                if (st.Jump && !item.Tag.isEmpty() && item.Tag != "1")
                    Out += QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromUtf8(item.Tag).remove(u'\r').remove(u'\n').toHtmlEscaped(), span);
                else
                    Out += span;
                break;
            }
            case RVItemKind::Picture:
            case RVItemKind::Bullet:
                Picture(item.Picture);
                break;
            case RVItemKind::Control:
                // Buttons are left out, as they would do nothing in a saved page. Other controls
                // are painted into a picture of their own size; one without an area is skipped,
                // since there is nothing to paint on.
                if (item.Control && item.Control->Describe() != QStringLiteral("button")) {
                    const QSize size = item.Control->Size();
                    if (size.isValid() && !size.isEmpty()) {
                        QImage frame(size, QImage::Format_ARGB32_Premultiplied);
                        frame.fill(Qt::transparent);
                        QPainter painter(&frame);
                        item.Control->Paint(painter, QRect(QPoint(0, 0), size));
                        painter.end();
                        Picture(frame);
                    }
                }
                break;
            // Handled before the switch; the case is here so that every kind is named.
            case RVItemKind::Table:
                break;
            }
        }
        if (open)
            Out += QStringLiteral("</p>\n");
    }

    void Table(const RVTable& table)
    {
        Out += QStringLiteral("<table border=\"%1\" cellpadding=\"%2\" cellspacing=\"%3\">\n")
                   .arg(table.BorderWidth)
                   .arg(table.CellPadding)
                   .arg(table.CellSpacing);
        for (int r = 0; r < table.RowCount(); ++r) {
            Out += QStringLiteral("<tr>");
            for (int c = 0; c < table.ColCount(); ++c) {
                Out += QStringLiteral("<td valign=\"top\">");
                // Each cell is a document of its own, and the call closes any paragraph it opened
                // before the cell ends.
                Document(table.Cell(r, c).Doc);
                Out += QStringLiteral("</td>");
            }
            Out += QStringLiteral("</tr>\n");
        }
        Out += QStringLiteral("</table>\n");
    }
};

}  // namespace

// Builds the page in memory and then writes it in one go; the pictures are already on disk by that
// time. False means that the page was not written.
bool WriteRichViewHtml(const RVDocument& doc, const QString& fileName, const QString& title,
                       const QString& picturePrefix, int& counter)
{
    // The values follow the order of the members in THtmlWriter, so a new member has to be added
    // in both places.
    THtmlWriter writer{QFileInfo(fileName).absolutePath(), picturePrefix, counter, QString()};
    writer.Out = QStringLiteral("<html>\n<head>\n<title>") + title.toHtmlEscaped() + QStringLiteral("</title>\n")
                 + QStringLiteral("<META HTTP-EQUIV=\"content-type\" CONTENT=\"text/html; charset=utf-8\">\n")
                 + QStringLiteral("</head>\n<body>\n");
    writer.Document(doc);
    writer.Out += QStringLiteral("</body>\n</html>\n");
    // QSaveFile writes to a temporary file and puts it in place on commit, so an existing page
    // stays whole if anything fails before that.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(writer.Out.toUtf8());
    // A failed write also makes commit return false, so the result of write needs no check of its
    // own.
    if (!file.commit())
        return false;
    QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
