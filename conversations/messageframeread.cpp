// The received-message frame.
#include "conversations/messageframeread.h"

#include "account/account.h"
#include "conversations/chatutils.h"
#include "conversations/msgrender.h"
#include "conversations/richxhtml.h"
#include "core/armour.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/rostercommands.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "platform/registry.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

// Shows one received message on tabbed pages for its text, error, link, offered contacts and room
// invitation. BuildComponents makes all pages once. The host then fills the frame's single message
// object and calls ShowMessageInFrame, which refills every page, hides the empty ones and picks
// the one in front. Button and key handlers read that same object later, so it must stay unchanged
// while its message is on show. Signed text is checked during the fill, while encrypted text waits
// for a click and is decoded through the event queue. The function variables here connect the
// frame to the composer, the join dialog and the prompts.
std::function<void(const QString& jid)> ReadFrameComposer;
std::function<void(const QString& server, const QString& room, const QString& password)> ReadFrameJoinRoom;
// The value goes in as the suggested text and comes back as the answer. The caller gives up when
// the result is false, so a replacement must return true to let the answer through.
std::function<bool(const QString& caption, const QString& prompt, QString& value)> ReadFrameAskText =
    [](const QString& caption, const QString& prompt, QString& value) {
        return QueryText(caption, prompt, value, false, false);
    };
std::function<void(const QString& text)> ReadFrameError = [](const QString& text) {
    ThemedMessageBox(text, TMsgDlgType::mtError, mbOK);
};

// The registry value counts only when it can be read and is not empty. The result is empty when no
// home folder is known either, so callers must test for that. Nothing is created on disk here.
QString FavoritesFolder()
{
    zirk::platform::Registry registry;
    QString folder;
    if (registry.ReadStringOf(QStringLiteral("\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"),
                              QStringLiteral("Favorites"), folder)
        && !folder.isEmpty())
        return folder;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    return home.isEmpty() ? QString() : home + QStringLiteral("/Favorites");
}

namespace {

// Column 0 holds the name and the check box. These numbers must match the order of the header
// labels set in BuildComponents, because AddRosterRows reads the JID and group back from the
// cells.
constexpr int RosterJidColumn = 1;
constexpr int RosterGroupColumn = 2;
// This and the constants below are positions in the shared image list of ResModule, so they change
// only together with that list.
constexpr int DecryptImage = 94;
constexpr int FavoritesImage = 81;
constexpr int CopyImage = 114;
constexpr int JoinImage = 40;
// The pages' pictures.
constexpr int MessageImage = 31;
constexpr int SystemImage = 109;
constexpr int ErrorImage = 108;
constexpr int UrlImage = 60;
constexpr int RosterImage = 45;
constexpr int InviteImage = 38;

// The tabs shown take their whole row, pictures and all (the tab bar sits
// inside the page frame's edges).
void FitTabs(QTabWidget* tabs)
{
    // The width is the tab bar's wish plus the frame on both sides: a bar of 400 with a frame
    // width of 2 gives 404. The wish depends on captions and visible tabs, so this must run again
    // after either changes.
    tabs->setMinimumWidth(tabs->tabBar()->sizeHint().width()
                          + 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs));
}

QIcon Picture(int index)
{
    // Without the resource module or its images the icon is empty, so the frame can still be built
    // and only lacks its pictures.
    return ResModule && ResModule->Images ? ResModule->Images->Icon(index) : QIcon();
}

QLabel* PlainLabel(QWidget* parent, const char* name, const QString& text = QString())
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    // Peer text is never read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}


}  // namespace

// The comparison uses bare JIDs, so a message from another resource of the user's own account is
// refused too. A sender without a user part, such as a server, is refused as well.
bool MayAnswerSender(const TZIMessage& message, const QString& ownJid)
{
    return message.MsgType != MessageSysmsg && !JidUser(message.From).isEmpty()
           && !SameBareJid(message.From, ownJid);
}

// The message object exists before any widget does and lives as long as the frame, so Message()
// can be used right after construction.
TReadMessageFrame::TReadMessageFrame(QWidget* parent) : TFrame(parent), FMessage(std::make_unique<TZIMessage>())
{
    BuildComponents();
}

// Defined here because the header only forward-declares TZIMessage, and the unique_ptr needs the
// full type to delete it.
TReadMessageFrame::~TReadMessageFrame() = default;

// Runs once, from the constructor. All five pages are added here and stay in the tab widget for
// good; a message only changes which tabs are visible. Child widgets belong to their Qt parents,
// so the raw pointers kept in the members need no delete.
void TReadMessageFrame::BuildComponents()
{
    setObjectName(QStringLiteral("MsgReader"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    MsgType = new QTabWidget(this);
    MsgType->setObjectName(QStringLiteral("MsgType"));
    // The frame is as wide as its tabs, pictures and all: none hides
    // behind scroll buttons.
    MsgType->setUsesScrollButtons(false);
    layout->addWidget(MsgType, 1);

    // Message page.
    MessageTab = new QWidget(MsgType);
    MessageTab->setObjectName(QStringLiteral("MessageTab"));
    auto* message = new QVBoxLayout(MessageTab);
    message->setContentsMargins(0, 0, 0, 0);
    message->setSpacing(0);
    SubjectPanel = new QWidget(MessageTab);
    SubjectPanel->setObjectName(QStringLiteral("SubjectPanel"));
    auto* subject = new QHBoxLayout(SubjectPanel);
    subject->setContentsMargins(2, 2, 2, 2);
    SubjectLabel = PlainLabel(SubjectPanel, "SubjectLabel");
    SubjectLabel->setWordWrap(true);
    subject->addWidget(SubjectLabel, 1);
    message->addWidget(SubjectPanel);
    MessageViewer = new RichView(nullptr, MessageTab);
    MessageViewer->setObjectName(QStringLiteral("MessageViewer"));
    MessageViewer->setLineWrapMode(QTextEdit::WidgetWidth);
    // With this policy Qt emits customContextMenuRequested instead of opening the viewer's own
    // menu; the handler connected further down relies on it.
    MessageViewer->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see key presses before the viewer does, which is how Space is caught.
    MessageViewer->installEventFilter(this);
    MessageViewer->OnJump = [this](RichViewBase*, const QByteArray& target) { MessageViewerJump(target); };
    // Remembers the last link target the viewer reported. "Copy URL" in the menu uses it, since
    // the menu itself knows no link.
    MessageViewer->OnLinkHover = [this](RichViewBase*, const QByteArray& target) { HoverUrl = target; };
    message->addWidget(MessageViewer, 1);
    SignatureLabel = PlainLabel(MessageTab, "SignatureLabel");
    SignatureLabel->setWordWrap(true);
    SignatureLabel->hide();
    message->addWidget(SignatureLabel);
    MsgType->addTab(MessageTab, Picture(MessageImage), QStringLiteral("Message"));

    // Error page.
    ErrorTab = new QWidget(MsgType);
    ErrorTab->setObjectName(QStringLiteral("ErrorTab"));
    auto* error = new QVBoxLayout(ErrorTab);
    ErrorCodeLabel = PlainLabel(ErrorTab, "ErrorCodeLabel");
    ErrorLabel = PlainLabel(ErrorTab, "ErrorLabel");
    ErrorLabel->setWordWrap(true);
    error->addWidget(ErrorCodeLabel);
    error->addWidget(ErrorLabel);
    error->addStretch(1);
    MsgType->addTab(ErrorTab, Picture(ErrorImage), QStringLiteral("Error"));

    // URL page.
    URLTab = new QWidget(MsgType);
    URLTab->setObjectName(QStringLiteral("URLTab"));
    auto* url = new QVBoxLayout(URLTab);
    TitleText = PlainLabel(URLTab, "TitleText");
    TitleText->setWordWrap(true);
    UrlLabel = PlainLabel(URLTab, "UrlLabel", QStringLiteral("URL"));
    AddrLabel = PlainLabel(URLTab, "AddrLabel");
    AddrLabel->setWordWrap(true);
    AddrLabel->setCursor(Qt::PointingHandCursor);
    AddrLabel->setStyleSheet(QStringLiteral("color: blue"));
    // A QLabel has no clicked signal, so clicks and the hover underline for the address come
    // through eventFilter.
    AddrLabel->installEventFilter(this);
    CommentLabel = PlainLabel(URLTab, "CommentLabel", QStringLiteral("Description"));
    CommentText = PlainLabel(URLTab, "CommentText");
    CommentText->setWordWrap(true);
    AddToFavoritesButton = MakePush(URLTab, "AddToFavoritesButton", QStringLiteral("Add to favorites"));
    if (ResModule && ResModule->Images)
        AddToFavoritesButton->setIcon(ResModule->Images->Icon(FavoritesImage));
    connect(AddToFavoritesButton, &QPushButton::clicked, this, [this] { AddToFavoritesButtonClick(); });
    CopyButton = MakePush(URLTab, "CopyButton", QStringLiteral("Copy to clipboard"));
    if (ResModule && ResModule->Images)
        CopyButton->setIcon(ResModule->Images->Icon(CopyImage));
    connect(CopyButton, &QPushButton::clicked, this, [this] { CopyButtonClick(); });
    for (QWidget* w : std::initializer_list<QWidget*>{TitleText, UrlLabel, AddrLabel, CommentLabel, CommentText})
        url->addWidget(w);
    auto* urlButtons = new QHBoxLayout;
    urlButtons->addWidget(AddToFavoritesButton);
    urlButtons->addWidget(CopyButton);
    urlButtons->addStretch(1);
    url->addLayout(urlButtons);
    url->addStretch(1);
    MsgType->addTab(URLTab, Picture(UrlImage), QStringLiteral("URL"));

    // Contacts page.
    RosterTab = new QWidget(MsgType);
    RosterTab->setObjectName(QStringLiteral("RosterTab"));
    auto* roster = new QVBoxLayout(RosterTab);
    RosterView = new QTreeWidget(RosterTab);
    RosterView->setObjectName(QStringLiteral("RosterView"));
    RosterView->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("JID"), QStringLiteral("Group")});
    RosterView->setRootIsDecorated(false);
    // This signal fires for a toggled check box but also for a changed text or flag, which is why
    // filling the list blocks it.
    connect(RosterView, &QTreeWidget::itemChanged, this, [this] { UpdateRosterButtons(); });
    roster->addWidget(RosterView, 1);
    auto* rosterButtons = new QHBoxLayout;
    AddBtn = MakePush(RosterTab, "AddBtn", QStringLiteral("Add"));
    AddAllBtn = MakePush(RosterTab, "AddAllBtn", QStringLiteral("Add all"));
    connect(AddBtn, &QPushButton::clicked, this, [this] { AddBtnClick(); });
    connect(AddAllBtn, &QPushButton::clicked, this, [this] { AddAllBtnClick(); });
    rosterButtons->addWidget(AddBtn);
    rosterButtons->addWidget(AddAllBtn);
    rosterButtons->addStretch(1);
    roster->addLayout(rosterButtons);
    MsgType->addTab(RosterTab, Picture(RosterImage), QStringLiteral("Contact list"));

    // Invitation page.
    InviteTab = new QWidget(MsgType);
    InviteTab->setObjectName(QStringLiteral("InviteTab"));
    auto* invite = new QVBoxLayout(InviteTab);
    InviteLabel = PlainLabel(InviteTab, "InviteLabel");
    InviteLabel->setWordWrap(true);
    AgreeButton = MakePush(InviteTab, "AgreeButton", QStringLiteral("Ok"));
    if (ResModule && ResModule->Images)
        AgreeButton->setIcon(ResModule->Images->Icon(JoinImage));
    connect(AgreeButton, &QPushButton::clicked, this, [this] { AgreeButtonClick(); });
    invite->addWidget(InviteLabel);
    invite->addWidget(AgreeButton, 0, Qt::AlignLeft);
    invite->addStretch(1);
    MsgType->addTab(InviteTab, Picture(InviteImage), QStringLiteral("Chat room"));
    // A first fit with all five tabs visible; ShowMessageInFrame fits again once it knows which
    // remain.
    FitTabs(MsgType);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(false);
    // Minimum widths in panel order: message type, character count, date. Longer text can still
    // widen a panel.
    const int widths[3] = {120, 100, 150};
    for (int i = 0; i < 3; ++i) {
        StatusPanels[i] = PlainLabel(StatusBar, "");
        StatusPanels[i]->setMinimumWidth(widths[i]);
        StatusBar->addWidget(StatusPanels[i]);
    }
    layout->addWidget(StatusBar);

    ViewerMenu = new QMenu(this);
    ViewerMenu->setObjectName(QStringLiteral("ViewerMenu"));
    ViewerCopyItem = ViewerMenu->addAction(QStringLiteral("Copy"));
    ViewerCopyItem->setObjectName(QStringLiteral("ViewerCopyItem"));
    ViewerCopyURLItem = ViewerMenu->addAction(QStringLiteral("Copy URL"));
    ViewerCopyURLItem->setObjectName(QStringLiteral("ViewerCopyURLItem"));
    ViewerSelectAllItem = ViewerMenu->addAction(QStringLiteral("Select all"));
    ViewerSelectAllItem->setObjectName(QStringLiteral("ViewerSelectAllItem"));
    connect(ViewerCopyItem, &QAction::triggered, this, [this] { MessageViewer->copy(); });
    connect(ViewerCopyURLItem, &QAction::triggered, this,
            [this] { QApplication::clipboard()->setText(QString::fromLatin1(HoverUrl)); });
    connect(ViewerSelectAllItem, &QAction::triggered, this, [this] { MessageViewer->selectAll(); });
    // The enabled states are refreshed first, so the menu opens with the current selection and
    // link. For a scroll area the position comes in viewport coordinates, hence the mapping
    // through the viewport and not the viewer.
    connect(MessageViewer, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        ViewerMenuPopup();
        ViewerMenu->popup(MessageViewer->viewport()->mapToGlobal(pos));
    });
    GifTimer = new QTimer(this);
    GifTimer->setObjectName(QStringLiteral("GifTimer"));
    GifTimer->setInterval(250);
    connect(GifTimer, &QTimer::timeout, this, [this] { MessageViewer->AdvanceAnimations(); });
    GifTimer->start();
}

// Looks the tab up by its page, so callers do not depend on tab order. A hidden tab keeps its
// index and contents.
void TReadMessageFrame::ShowPage(QWidget* page, bool visible) { MsgType->setTabVisible(MsgType->indexOf(page), visible); }

bool TReadMessageFrame::PageVisible(QWidget* page) const { return MsgType->isTabVisible(MsgType->indexOf(page)); }

bool TReadMessageFrame::MessagePageActive() const { return MsgType->currentWidget() == MessageTab; }

QString TReadMessageFrame::ViewerText() const { return MessageViewer->PlainText(); }

// The override decides only where roster commands go. SignedIn still asks the account, so an
// override alone does not enable the roster buttons.
IZISession* TReadMessageFrame::Session() const
{
    if (SessionOverride)
        return SessionOverride;
    return Account().ProtocolSession();
}

// A connection still being set up does not count as signed in, even if the account already reports
// itself online.
bool TReadMessageFrame::SignedIn() const
{
    return Account().Online() && !Account().Connecting();
}

// Expects the host to have filled the message first. Because the widgets are reused, each one is
// set or cleared even when its field is empty. Page visibility is decided before the active page,
// which is chosen from what is visible. The call also changes the message itself: Spooled is set
// and WantsDisplayed may be cleared.
void TReadMessageFrame::ShowMessageInFrame()
{
    TZIMessage& m = *FMessage;
    // 1. Freeing this copy deletes the unread copy of the message.
    m.Spooled = true;
    MessageViewer->Clear();
    // Otherwise the menu could offer a link from the message shown before.
    HoverUrl.clear();
    // 2. Body (without OpenPGP, signed text shows unverified).
    UseAccountDisplayNames();
    // Text and controls are added straight to the document here, and the Format call after the
    // last of them lays them out.
    zirk::platform::RVDocument& doc = MessageViewer->Document();
    const int messageIndex = MsgType->indexOf(MessageTab);
    // Only ShowDecoded shows this label again, so the signature report of an earlier message
    // cannot stay beside a new one.
    SignatureLabel->clear();
    SignatureLabel->hide();
    // A message that is both signed and encrypted does not come here; it takes the ordinary path
    // and gets the decrypt button. The signature is checked against the whole body as UTF-8, and
    // only the text for display passes through ShownBody, since a shortened text would not match
    // its signature.
    if (PgpAvailable() && !m.Signed.isEmpty() && m.Encrypted.isEmpty()) {
        // Signed: the text shows once its signature was checked.
        const zirk::platform::PgpResult r =
            PgpService().VerifyDetached(m.Body.toUtf8(), WrapPgpSignature(m.Signed.toLatin1()));
        if (r.Ok)
            ShowDecoded(ShownBody(m.Body), r);
        else
            ReportFailure(r);
    } else if (m.MsgType == MessageSysmsg) {
        AddSystemText(doc, ShownBody(m.Body));
        MsgType->setTabText(messageIndex, Msg("messageframeread_info"));
        MsgType->setTabIcon(messageIndex, Picture(SystemImage));
    } else {
        // Formatted text is used only up to the size limit, and setting "messages/xhtml" to true
        // turns it off. In every other case the plain body is shown.
        if (!m.Html.isEmpty() && m.Html.size() <= MaxShownXhtmlChars
            && !ZIRKOptions->Options->ReadBool("messages/xhtml", false))
            AddXhtml(doc, zirk::platform::RVPlainPara, m.Html, nullptr);
        else
            // Paragraphs that wrap: a long line never runs off the view. A
            // long body shows cut (the history keeps it whole).
            AddMessageText(doc, ShownBody(m.Body), 0, zirk::platform::RVPlainPara, nullptr, true);
        MsgType->setTabText(messageIndex, Translate("TReadMessageFrame", QStringLiteral("MessageTab.Caption"),
                                                    QStringLiteral("Message")));
        MsgType->setTabIcon(messageIndex, Picture(MessageImage));
    }
    // The button follows whatever body text came with the encrypted part. Without OpenPGP there is
    // no button, as it could do nothing.
    if (!m.Encrypted.isEmpty() && PgpAvailable()) {
        using zirk::platform::RVButton;
        auto button = std::make_shared<RVButton>(ResModule ? ResModule->Images->Pixmap(DecryptImage) : QPixmap(),
                                                 QSize(22, 22));
        button->OnClick = [this](RVButton*) { DecryptButtonClick(); };
        doc.AddControl(button, -1, zirk::platform::RVVAlign::Baseline);
    }
    MessageViewer->Format();
    // 3. Pages.
    ShowPage(MessageTab, !m.Body.isEmpty() || !m.Subject.isEmpty());
    AddrLabel->setText(m.Url);
    CommentText->setText(m.UrlDesc);
    ShowPage(URLTab, !m.Url.isEmpty());
    ShowPage(ErrorTab, !m.ErrorText.isEmpty() || !m.ErrorCode.isEmpty());
    ShowPage(RosterTab, !m.RosterItems.isEmpty());
    RosterView->clear();
    if (!m.RosterItems.isEmpty()) {
        // May be null, in which case no contact counts as already known.
        const TZIRoster* roster = Account().Roster();
        // The pattern tries "\r\n" first, so a Windows line end is one break and not two. Each
        // line is name, JID and group, separated by tabs.
        const QStringList lines = m.RosterItems.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        // Each setText below would otherwise run UpdateRosterButtons on a half-filled list; step 8
        // runs it once at the end.
        const QSignalBlocker quiet(RosterView);
        for (const QString& line : lines) {
            const QStringList fields = line.split(u'\t');
            if (line.isEmpty() || fields.isEmpty())
                continue;
            auto* row = new QTreeWidgetItem(RosterView);
            row->setText(0, fields.value(0));
            // A line with a single field uses it as both name and JID. For example "Ann" gives
            // name Ann, JID Ann and group "received", while a second and third field replace the
            // JID and the group.
            const QString jid = fields.size() > 1 ? fields.value(1) : fields.value(0);
            row->setText(RosterJidColumn, jid);
            row->setText(RosterGroupColumn, fields.size() >= 3 ? fields.value(2) : QStringLiteral("received"));
            row->setCheckState(0, Qt::Unchecked);
            // A contact already in the roster, a row without a JID, or any row while signed out
            // stays visible but disabled, so it cannot be checked.
            const bool addable = SignedIn() && !jid.isEmpty() && !(roster && roster->Find(jid));
            row->setFlags(addable ? row->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled
                                  : row->flags() & ~Qt::ItemIsEnabled);
        }
        if (RosterView->topLevelItemCount() > 0)
            RosterView->setCurrentItem(RosterView->topLevelItem(0));
    }
    ShowPage(InviteTab, !m.ConferenceJid.isEmpty());
    InviteLabel->setText(WideFormatLines(Msg("messageframeread_Chat_room_invite___s"), {m.ConferenceJid}));
    AgreeButton->setEnabled(ReadFrameJoinRoom != nullptr);
    // 4. Subject.
    SubjectLabel->setText(QStringLiteral("  ") + WideFormatLines(Msg("messageframeread_Subject___s"), {m.Subject}));
    SubjectPanel->setVisible(!m.Subject.isEmpty());
    TitleText->setText(m.Subject);
    TitleText->setVisible(!m.Subject.isEmpty());
    const int urlIndex = MsgType->indexOf(URLTab);
    MsgType->setTabText(urlIndex, m.MsgType == MessageHeadline
                                      ? Msg("messageframeread_Headline")
                                      : Translate("TReadMessageFrame", QStringLiteral("URLTab.Caption"),
                                                  QStringLiteral("URL")));
    // 5. Status bar.
    const QString kind =
        m.MsgType == MessageNormal ? QStringLiteral("normal") : MessageTypeNames.at(size_t(qBound(0, m.MsgType, 5)));
    // A type outside 0 to 5 is clamped before the name lookup, so 9 reads entry 5 and -1 reads
    // entry 0 instead of going past the table.
    StatusPanels[0]->setText(WideFormatLines(Msg("messageframeread_Msg__type___s"), {kind}));
    // Counts the full body, even when the viewer shows it cut. The unit is UTF-16 code units, so
    // an emoji outside the basic plane counts as 2.
    StatusPanels[1]->setText(WideFormatLines(Msg("messageframeread_Chars___d"), {int(m.Body.size())}));
    StatusPanels[2]->setText(QLocale().toString(m.DateTime, QLocale::ShortFormat));
    // 6. Error page.
    ErrorLabel->setText(m.ErrorText);
    ErrorCodeLabel->setText(WideFormatLines(Msg("messageframeread_Error_code___s"), {m.ErrorCode}));
    // 7. Active page.
    if (PageVisible(ErrorTab)) {
        // An error hides the link, contacts and invitation pages, but the message page keeps its
        // state, so returned text can still be read beside the error. Without an error the order
        // of preference is invitation, link, contacts, message.
        ShowPage(URLTab, false);
        ShowPage(RosterTab, false);
        ShowPage(InviteTab, false);
        MsgType->setCurrentWidget(ErrorTab);
    } else if (PageVisible(InviteTab)) {
        MsgType->setCurrentWidget(InviteTab);
    } else if (PageVisible(URLTab)) {
        MsgType->setCurrentWidget(URLTab);
    } else if (PageVisible(RosterTab)) {
        MsgType->setCurrentWidget(RosterTab);
    } else {
        // Forces the page visible even without body or subject, so one page is always on show. A
        // message with only an encrypted part ends up here, and its decrypt button sits on this
        // page.
        ShowPage(MessageTab, true);
        MsgType->setCurrentWidget(MessageTab);
    }
    // 8.
    UpdateRosterButtons();
    // Captions and visible tabs may have changed above, and with them the width the tab bar needs.
    FitTabs(MsgType);
    // 9. The sender asked to know the message was seen.
    if (m.WantsDisplayed && SignedIn()) {
        // Cleared before sending, so showing the same message again sends no second notice. While
        // signed out this block is skipped and the flag stays set for a later showing.
        m.WantsDisplayed = false;
        TAccount& account = Account();
        // The notice goes only to a sender whose exact resource is known to be present, or to a
        // room occupant.
        const bool present = account.Presences() && account.Presences()->FindResource(m.From);
        if (present || account.IsRoomOccupant(m.From))
            account.SendMessageEvent(m.From, m.EventId, QStringLiteral("displayed"));
    }
}

void TReadMessageFrame::DecryptButtonClick()
{
    // The click comes from a button inside the viewer's document, and decoding replaces that
    // document's content. Queuing lets the button's handler return first.
    QMetaObject::invokeMethod(this, &TReadMessageFrame::WMStartDecode, Qt::QueuedConnection);
}

// Checks everything again because it runs from the event queue, and the frame may hold a different
// message by then.
void TReadMessageFrame::WMStartDecode()
{
    if (!PgpAvailable()) {
        ThemedMessageBox(Msg("messageframeread_PGP_init_failed"), TMsgDlgType::mtError, mbOK);
        return;
    }
    if (FMessage->Encrypted.isEmpty())
        return;
    // Works on the message's current encrypted part. A failure or cancel leaves the viewer as it
    // was, button included, so the user can try again.
    const zirk::platform::PgpResult r = PgpService().Decrypt(WrapPgpMessage(FMessage->Encrypted.toLatin1()));
    if (r.Ok)
        ShowDecoded(ShownBody(QString::fromUtf8(r.Output)), r);
    else
        ReportFailure(r);
}

void TReadMessageFrame::ShowDecoded(const QString& text, const zirk::platform::PgpResult& result)
{
    // The report is a line of its own beside the viewer: the sender's text
    // cannot pass for it.
    const bool signedBy = !result.Signature.Signer.isEmpty() || result.Signature.Status != 0;
    // Either a signer or a nonzero status counts as a signature, so one with a status but no named
    // signer is still reported. Decrypted text without a signature gets no line at all.
    SignatureLabel->setText(signedBy ? SignatureReportLine(result.Signature) : QString());
    SignatureLabel->setVisible(signedBy);
    // Replaces the whole viewer content, including the decrypt button and any text that was shown
    // before decoding.
    SetRichViewText(*MessageViewer, text, true);
}

void TReadMessageFrame::ReportFailure(const zirk::platform::PgpResult& result)
{
    // The frame may be filled while a stanza is handled: the box opens
    // after, and never waits there.
    if (!result.Cancelled)
        ThemedNotice(QStringLiteral("messageframeread/pgp"), result.ErrorText, TMsgDlgType::mtError);
}

// Only enabled rows count, so a disabled row never turns a button on. It runs after each change in
// the list and after each fill; a change of the connection alone does not call it.
void TReadMessageFrame::UpdateRosterButtons()
{
    bool anyChecked = false, anyEnabled = false;
    for (int i = 0; i < RosterView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = RosterView->topLevelItem(i);
        const bool enabled = row->flags() & Qt::ItemIsEnabled;
        anyEnabled |= enabled;
        anyChecked |= enabled && row->checkState(0) == Qt::Checked;
    }
    AddBtn->setEnabled(SignedIn() && anyChecked);
    AddAllBtn->setEnabled(SignedIn() && anyEnabled);
}

// Tests the sign-in and the roster again instead of trusting the row flags, because both may have
// changed since the message was shown. Contacts added in the meantime are skipped.
void TReadMessageFrame::AddRosterRows(bool checkedOnly)
{
    IZISession* session = Session();
    if (!SignedIn() || !session)
        return;
    const TZIRoster* roster = Account().Roster();
    TRosterCommands commands([session] { return session; });
    // Owns the new items until the function returns; the list handed to SendItems only borrows
    // them.
    std::vector<std::unique_ptr<TZIRosterItem>> items;
    for (int i = 0; i < RosterView->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = RosterView->topLevelItem(i);
        if (checkedOnly && row->checkState(0) != Qt::Checked)
            continue;
        const QString jid = row->text(RosterJidColumn);
        if (jid.isEmpty() || (roster && roster->Find(jid)))
            continue;
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = jid;
        item->Name = row->text(0);
        item->Groups << row->text(RosterGroupColumn);
        items.push_back(std::move(item));
    }
    // One roster set, then a subscription request to each.
    QList<const TZIRosterItem*> list;
    for (const auto& item : items)
        list << item.get();
    // With nothing left to add, neither a roster set nor a subscription request goes out.
    if (list.isEmpty())
        return;
    commands.SendItems(list);
    // Follows the roster set, so each contact's name and group are sent before the request to
    // subscribe.
    for (const auto& item : items)
        commands.SendPresence(item->Jid, 0);  // subscribe
}

void TReadMessageFrame::AddBtnClick() { AddRosterRows(true); }

void TReadMessageFrame::AddAllBtnClick() { AddRosterRows(false); }

void TReadMessageFrame::AgreeButtonClick()
{
    const QString room = FMessage->ConferenceJid;
    if (!ReadFrameJoinRoom || room.isEmpty())
        return;
    // A room's JID carries the server in its host part and the room name in its user part, so it
    // is split into the first two arguments.
    ReadFrameJoinRoom(JidHost(room), JidUser(room), FMessage->InvitePassword);
    // Closes the host window around the frame. When the frame is itself the top-level window, it
    // stays open.
    if (QWidget* w = window(); w && w != this)
        w->close();
}

// Stops quietly on a missing folder, a cancelled prompt or a file error; only forbidden characters
// in the name bring up a message.
void TReadMessageFrame::AddToFavoritesButtonClick()
{
    const QString favorites = FavoritesFolder();
    if (favorites.isEmpty() || FMessage->Url.isEmpty())
        return;
    // A copy of the description, which the prompt offers and then overwrites with the answer. The
    // message keeps its own text.
    QString name = FMessage->UrlDesc;
    if (!ReadFrameAskText(QStringLiteral("ZIRK"), Msg("messageframeread_Shortcut_name"), name) || name.isEmpty())
        return;
    // Used both for the test and in the error text, so the user sees exactly the set that is
    // checked. The slashes matter most, since the name becomes part of a path and could otherwise
    // leave the folder.
    static const QString forbidden = QStringLiteral("\\/:*?\"<>|");
    for (const QChar c : forbidden) {
        if (name.contains(c)) {
            ReadFrameError(WideFormatLines(Msg("messageframeread_Shortcut_name_can_t_contains_characters___s"),
                                           {forbidden}));
            return;
        }
    }
    // Neither a leading dot nor a control character makes a file name here.
    if (name.startsWith(u'.') || name.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f]"))))
        return;
    const QString folder = QDir(favorites).filePath(QStringLiteral("ZIRK"));
    if (!QDir().mkpath(folder))
        return;
    // An existing shortcut with the same name is replaced, because the file is opened with
    // Truncate.
    QFile file(QDir(folder).filePath(name + QStringLiteral(".url")));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // Access is limited to the owner before the link is written.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    // The link is written as given, one line: line breaks would add keys.
    QString url = FMessage->Url;
    // Breaks are removed and not replaced: a link "a\r\nb" is written as "ab" on the single URL
    // line.
    url.remove(u'\r');
    url.remove(u'\n');
    // Written in the system's local 8-bit encoding, so characters it lacks do not survive in the
    // file.
    file.write(QStringLiteral("[InternetShortcut]\r\nURL=%1\r\n").arg(url).toLocal8Bit());
}

void TReadMessageFrame::CopyButtonClick() { QApplication::clipboard()->setText(FMessage->Url); }

void TReadMessageFrame::AddrLabelClick()
{
    // Only the schemes a view would hand on.
    const QByteArray target = FMessage->Url.toUtf8();
    if (zirk::platform::RVLinkOpenable(target))
        OpenViewLink(target, window());
}

// A target that may not be opened is ignored without a message, just as for the address label.
void TReadMessageFrame::MessageViewerJump(const QByteArray& target)
{
    if (zirk::platform::RVLinkOpenable(target))
        OpenViewLink(target, window());
}

// Returning false passes the key on to the viewer for its normal handling. That happens for every
// key but Space, and for Space when the sender may not be answered.
bool TReadMessageFrame::MessageViewerKeyDown(int key)
{
    if (key != Qt::Key_Space)
        return false;
    if (!MayAnswerSender(*FMessage, Account().OwnJid()))
        return false;
    if (ReadFrameComposer)
        ReadFrameComposer(FMessage->From);
    if (QWidget* w = window(); w && w != this)
        w->close();
    return true;
}

// Called right before the menu opens, because selection and hovered link change without updating
// the actions.
void TReadMessageFrame::ViewerMenuPopup()
{
    ViewerCopyItem->setEnabled(MessageViewer->HasSelection());
    ViewerCopyURLItem->setEnabled(!HoverUrl.isEmpty());
    ViewerSelectAllItem->setEnabled(true);
}

bool TReadMessageFrame::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == MessageViewer && e->type() == QEvent::KeyPress) {
        // Returning true keeps the key from the viewer, so a Space that was taken does not also
        // act there.
        if (MessageViewerKeyDown(static_cast<QKeyEvent*>(e)->key()))
            return true;
    } else if (watched == AddrLabel) {
        if (e->type() == QEvent::MouseButtonRelease) {
            AddrLabelClick();
            return true;
        }
        // The underline follows the pointer. These events are not consumed, so the label still
        // receives them below.
        if (e->type() == QEvent::Enter || e->type() == QEvent::Leave) {
            QFont f = AddrLabel->font();
            f.setUnderline(e->type() == QEvent::Enter);
            AddrLabel->setFont(f);
        }
    }
    return TFrame::eventFilter(watched, e);
}
