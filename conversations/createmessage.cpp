// The message composer.
#include "conversations/createmessage.h"

#include "account/account.h"
#include "conversations/chatpgp.h"
#include "conversations/editortoolbar.h"
#include "conversations/richxhtml.h"
#include "conversations/rmsgutils.h"
#include "conversations/spool.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/pgpservice.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/queryform.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {

constexpr int ComposerIcon = 31;
// Column 0 holds the name and the check mark. The address is read back from this column when
// recipients are collected and contacts are passed on, so the header order in CheckList has to
// match it.
constexpr int JidColumn = 1;
const QString CrLf = QStringLiteral("\r\n");

QTreeWidget* CheckList(QWidget* parent, const char* name)
{
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(QString::fromLatin1(name));
    tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("JID")});
    tree->setRootIsDecorated(false);
    return tree;
}

// A page with "All" and "Nobody" above a check list.
QWidget* ListPage(QTabWidget* tabs, const char* name, QPushButton*& all, const char* allName, QPushButton*& none,
                  const char* noneName, QTreeWidget*& list, const char* listName)
{
    // The page is only built here; the caller adds it to the tabs under its caption. The two
    // buttons and the list come back through the reference parameters, so they are valid only
    // after this call.
    auto* page = new QWidget(tabs);
    page->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(page);
    auto* buttons = new QHBoxLayout;
    all = MakePush(page, allName, QStringLiteral("All"));
    none = MakePush(page, noneName, QStringLiteral("Nobody"));
    buttons->addWidget(all);
    buttons->addWidget(none);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    list = CheckList(page, listName);
    layout->addWidget(list, 1);
    return page;
}

QAction* Item(QMenu* menu, const char* name, const QString& text, bool checkable = false)
{
    return MakeItem(menu, name, text, checkable);
}

}  // namespace

// Compares the whole JID exactly, case and resource included. A bare JID and the same JID with a
// resource therefore get a composer each, unlike the chat windows, which match contacts by bare
// JID.
TNewMessageForm* FindComposer(const QString& jid)
{
    for (TXForm* form : TXForm::Forms()) {
        auto* composer = qobject_cast<TNewMessageForm*>(form);
        if (composer && composer->Jid() == jid)
            return composer;
    }
    return nullptr;
}

// Fills a new composer in a fixed order: partner data, text, recipients, protection, and only then
// the show, because FormShow and MessageEditorChange read what was set before. A non-empty quoted
// wins over body; with both empty the editor is cleared.
TNewMessageForm* OpenComposer(const QString& jid, const QString& body, const QString& quoted,
                              const QStringList* recipients, bool wantsComposing, const QString& eventId)
{
    // 1. One window per exact JID.
    if (TNewMessageForm* open = FindComposer(jid)) {
        // A window already open comes back as it stands: body, quoted, recipients and the event id
        // of this call are dropped, so a text the user has begun is not overwritten.
        open->show();
        open->raise();
        return open;
    }
    // 2.
    auto* composer = new TNewMessageForm;
    // Needed before the show, since MessageEditorChange uses both for the composing event.
    composer->PartnerWantsComposing = wantsComposing;
    composer->PartnerEventId = eventId;
    composer->SetJid(jid);
    composer->IsOccupant = Account().IsRoomOccupant(jid);
    composer->Toolbar->SelectContactDictionary(jid);
    composer->Toolbar->ContactJid = jid;
    // 3. Editor content.
    if (!quoted.isEmpty()) {
        // The pair comes first in the pattern so that CR LF counts as one line break, not two. The
        // text "a", LF, "b" becomes an empty line, ">a" and ">b"; the empty first line leaves room
        // for the answer above the quote.
        QStringList lines = quoted.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        for (QString& line : lines)
            line.prepend(u'>');
        composer->MessageEditor->setPlainText(CrLf + lines.join(CrLf));
    } else if (!body.isEmpty()) {
        composer->MessageEditor->setPlainText(body);
    } else {
        composer->MessageEditor->Clear();
    }
    // 4. The remembered font over what the editor holds.
    composer->Toolbar->ApplyRememberedFont();
    // 5.
    composer->MsgType->setCurrentWidget(composer->MessageTab);
    // The extra pages start empty and hidden until MessageAdvancedModeItemClick shows them. Even
    // while hidden, UrlBox and the recipient list are read by MessageEditorChange and
    // SendComposed.
    composer->UrlBox->clearEditText();
    composer->CommentEdit->clear();
    for (QWidget* page : {composer->URLTab, composer->RosterTab, composer->ReceipTab})
        composer->MsgType->setTabVisible(composer->MsgType->indexOf(page), false);
    // 6. Recipients.
    if (recipients) {
        // Kept apart from the list because advanced mode clears and rebuilds ReceipList, and then
        // needs to know whom to check again.
        composer->InitialRecipients = *recipients;
        for (const QString& to : *recipients)
            composer->AddRecipient(Account().DisplayName(to, true), to, true, false);
    } else {
        composer->AddRecipient(Account().DisplayName(jid, true), jid, true, false);
    }
    // 7. The contact's default protection.
    composer->Subject.clear();
    // Remembered even when OpenPGP is not available and the mode falls back to plain:
    // SendMessageButtonClick compares the two to ask before a plain send.
    composer->PgpDefault = ContactPgpDefault(jid);
    composer->SetPgpMode(PgpAvailable() ? composer->PgpDefault : PgpPlain);
    // 8.
    composer->show();
    composer->MessageEditor->setFocus();
    // Text set earlier ran this too, but with ComposingSent still true. Once FormShow has cleared
    // that flag, this pass can send the composing event.
    composer->MessageEditorChange();
    return composer;
}

TNewMessageForm::TNewMessageForm(QWidget* parent) : TJidForm(parent)
{
    // Widgets come first, since the options and the refresh below work on them.
    BuildComponents();
    DoCreate();
    SetIconIndex(ComposerIcon);
    // Creation.
    FirstShow = true;
    // True while the window is being filled, so that the changes made by the program send no
    // composing event; FormShow clears it.
    ComposingSent = true;
    // Setting the check mark emits toggled, not triggered, so MessageAllowEmptyItemClick does not
    // run and the stored option is not flipped.
    MessageAllowEmptyItem->setChecked(AccountOptions()->ReadBool("messages/empty", false));
    MessageEditorChange();
}

TNewMessageForm::~TNewMessageForm() = default;

// Creates the widgets, menus and connections by hand, with no content of a particular contact.
// Runs once, from the constructor; the other methods use its widgets without testing for null,
// apart from the test at the start of MessageEditorChange.
void TNewMessageForm::BuildComponents()
{
    setObjectName(QStringLiteral("NewMessageForm"));
    // Closing deletes the window, so a pointer from OpenComposer holds only while the window is
    // open, and no caller has to delete it.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(480, 340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    UserButton = MakeButton(MenuBar, "UserButton", QString());
    UserButton->SetShowCaption(true);
    MessageButton = MakeButton(MenuBar, "MessageButton", QStringLiteral("Message"));
    HistoryButton = MakeButton(MenuBar, "HistoryButton", QStringLiteral("History"), 107);
    SendMessageButton = MakeButton(MenuBar, "SendMessageButton", QStringLiteral("Send"), 92);
    for (TTeSpeedButtonX* b : {UserButton, MessageButton, HistoryButton, SendMessageButton})
        b->SetFlat(true);
    UserButton->OnClick = [this] { UserButtonClick(); };
    HistoryButton->OnClick = [this] { HistoryButtonClick(); };
    SendMessageButton->OnClick = [this] { SendMessageButtonClick(); };
    bar->addWidget(UserButton);
    bar->addStretch(1);
    bar->addWidget(MessageButton);
    bar->addWidget(HistoryButton);
    bar->addWidget(SendMessageButton);
    layout->addWidget(MenuBar);

    auto* body = new QHBoxLayout;
    AvatarPanel = new QWidget(this);
    AvatarPanel->setObjectName(QStringLiteral("AvatarPanel"));
    auto* avatar = new QVBoxLayout(AvatarPanel);
    AvatarImage = new QLabel(AvatarPanel);
    AvatarImage->setObjectName(QStringLiteral("AvatarImage"));
    avatar->addWidget(AvatarImage);
    avatar->addStretch(1);
    AvatarPanel->hide();
    body->addWidget(AvatarPanel);

    MsgType = new QTabWidget(this);
    MsgType->setObjectName(QStringLiteral("MsgType"));
    MessageTab = new QWidget(MsgType);
    MessageTab->setObjectName(QStringLiteral("MessageTab"));
    auto* message = new QVBoxLayout(MessageTab);
    message->setContentsMargins(0, 0, 0, 0);
    message->setSpacing(0);
    // The place of the formatting toolbar.
    TextAttrPanel = new QWidget(MessageTab);
    TextAttrPanel->setObjectName(QStringLiteral("TextAttrPanel"));
    // Given the panel as parent, the layout installs itself there, which is why the next line can
    // reach it through layout().
    new QHBoxLayout(TextAttrPanel);
    TextAttrPanel->layout()->setContentsMargins(0, 0, 0, 0);
    message->addWidget(TextAttrPanel);
    MessageEditor = new RichEdit(nullptr, MessageTab);
    MessageEditor->setObjectName(QStringLiteral("MessageEditor"));
    // Lets eventFilter see a key before the editor does, which Ctrl+Enter and Escape depend on.
    MessageEditor->installEventFilter(this);
    Toolbar = TEditorToolbar::Attach(TextAttrPanel, MessageEditor, TEditorKind::Message);
    EditorMenu = new QMenu(this);
    EditorMenu->setObjectName(QStringLiteral("EditorMenu"));
    Toolbar->FillEditorMenu(EditorMenu);
    connect(EditorMenu, &QMenu::aboutToShow, this, [this] { EditorMenuPopup(); });
    MessageEditor->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area such as the editor, the position counts from the viewport, not from the
    // outer frame, hence the mapping through viewport().
    connect(MessageEditor, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { EditorMenu->popup(MessageEditor->viewport()->mapToGlobal(pos)); });
    // From here on a change of the text runs MessageEditorChange, which also reads UrlBox, both
    // lists, the OpenPGP items and StatusPanel. These are created further down, so the editor's
    // text must stay untouched until this method ends.
    connect(MessageEditor, &QTextEdit::textChanged, this, [this] { MessageEditorChange(); });
    message->addWidget(MessageEditor, 1);
    MsgType->addTab(MessageTab, QStringLiteral("Message"));

    URLTab = new QWidget(MsgType);
    URLTab->setObjectName(QStringLiteral("URLTab"));
    auto* url = new QVBoxLayout(URLTab);
    UrlBox = new QComboBox(URLTab);
    UrlBox->setObjectName(QStringLiteral("UrlBox"));
    UrlBox->setEditable(true);
    connect(UrlBox, &QComboBox::editTextChanged, this, [this] { MessageEditorChange(); });
    CommentEdit = new QLineEdit(URLTab);
    CommentEdit->setObjectName(QStringLiteral("CommentEdit"));
    url->addWidget(UrlBox);
    url->addWidget(CommentEdit);
    url->addStretch(1);
    MsgType->addTab(URLTab, QStringLiteral("URL"));

    RosterTab = ListPage(MsgType, "RosterTab", RosterAllBtn, "RosterAllBtn", RosterNoneBtn, "RosterNoneBtn", RosterList,
                         "RosterList");
    MsgType->addTab(RosterTab, QStringLiteral("Contact list"));
    ReceipTab = ListPage(MsgType, "ReceipTab", ReceipAllBtn, "ReceipAllBtn", ReceipNoneBtn, "ReceipNoneBtn", ReceipList,
                         "ReceipList");
    MsgType->addTab(ReceipTab, QStringLiteral("Recipients"));
    connect(RosterAllBtn, &QPushButton::clicked, this, [this] { RosterAllBtnClick(); });
    connect(RosterNoneBtn, &QPushButton::clicked, this, [this] { RosterNoneBtnClick(); });
    connect(ReceipAllBtn, &QPushButton::clicked, this, [this] { ReceipAllBtnClick(); });
    connect(ReceipNoneBtn, &QPushButton::clicked, this, [this] { ReceipNoneBtnClick(); });
    // The signal comes for a changed text or icon as well as for a check mark. Code that fills or
    // checks many items therefore blocks it and refreshes once afterwards.
    for (QTreeWidget* tree : {RosterList, ReceipList})
        connect(tree, &QTreeWidget::itemChanged, this, [this] { MessageEditorChange(); });
    body->addWidget(MsgType, 1);
    layout->addLayout(body, 1);

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusPanel = new QLabel(StatusBar);
    StatusPanel->setTextFormat(Qt::PlainText);
    StatusBar->addWidget(StatusPanel);
    layout->addWidget(StatusBar);

    // Stored placement (per account, or per contact).
    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    FormStorage->OnSavePlacement = [this] {
        FormStorage->WriteInteger(QStringLiteral("rich"), Toolbar->RichMode() ? 1 : 0);
    };
    // OpenComposer sets the contact's default protection before the show, so a mode may already be
    // on when the placement is restored. Without the test of PgpMode, a stored 1 would switch rich
    // text back on beside protected text.
    FormStorage->OnRestorePlacement = [this] {
        // Rich text stays off while the message is encrypted or signed.
        Toolbar->SetRichMode(FormStorage->ReadInteger(QStringLiteral("rich"), 0) != 0 && PgpMode == PgpPlain);
    };
    MessageMenu = new QMenu(this);
    MessageMenu->setObjectName(QStringLiteral("MessageMenu"));
    // A greyed OpenPGP item says why.
    MessageMenu->setToolTipsVisible(true);
    MessageSubjectItem = Item(MessageMenu, "MessageSubjectItem", QStringLiteral("Subject"));
    MessageMessageTypeItem = MessageMenu->addMenu(QStringLiteral("Message type"));
    MessageMessageTypeItem->setObjectName(QStringLiteral("MessageMessageTypeItem"));
    NormalMessageItem = Item(MessageMessageTypeItem, "NormalMessageItem", QStringLiteral("Normal"), true);
    ChatMessageType = Item(MessageMessageTypeItem, "ChatMessageType", QStringLiteral("Chat"), true);
    HeadlineMessageType = Item(MessageMessageTypeItem, "HeadlineMessageType", QStringLiteral("Headline"), true);
    // The group is exclusive, so one type at most is checked. SendComposed relies on that: neither
    // chat nor headline means normal. The OpenPGP items stay out of it because a second click on
    // one must be able to switch it off.
    auto* types = new QActionGroup(this);
    for (QAction* a : {NormalMessageItem, ChatMessageType, HeadlineMessageType})
        types->addAction(a);
    NormalMessageItem->setChecked(true);
    MessageAdvancedModeItem = Item(MessageMenu, "MessageAdvancedModeItem", QStringLiteral("Advanced mode"));
    MessageAllowEmptyItem = Item(MessageMenu, "MessageAllowEmptyItem", QStringLiteral("Allow empty messages"), true);
    MessageMenu->addSeparator();
    MessageEncryptMessage = Item(MessageMenu, "MessageEncryptMessage", QStringLiteral("Encrypt message"), true);
    MessageSignMessage = Item(MessageMenu, "MessageSignMessage", QStringLiteral("Sign message"), true);
    // The doubled ampersand shows as a single one; alone it would mark the next character as the
    // menu's access key.
    MessageEncryptSignMessage =
        Item(MessageMenu, "MessageEncryptSignMessage", QStringLiteral("Encrypt && sign message"), true);
    MessageMenu->addSeparator();
    MessagePreferencesItem = Item(MessageMenu, "MessagePreferencesItem", QStringLiteral("Preferences"));
    // The preferences window with its messages page only.
    connect(MessagePreferencesItem, &QAction::triggered, this, [] {
        if (const auto& show = Account().Openers().ShowPreferences)
            show(false);
    });
    // Connected to triggered, which only a user's choice (or an explicit trigger) emits. With
    // toggled, the setChecked calls in SetPgpMode would come back here and change the mode again.
    connect(MessageEncryptMessage, &QAction::triggered, this, [this] { PgpModeItemClick(PgpEncrypt); });
    connect(MessageSignMessage, &QAction::triggered, this, [this] { PgpModeItemClick(PgpSign); });
    connect(MessageEncryptSignMessage, &QAction::triggered, this, [this] { PgpModeItemClick(PgpEncryptSign); });
    connect(MessageSubjectItem, &QAction::triggered, this, [this] { MessageSubjectItemClick(); });
    connect(MessageAdvancedModeItem, &QAction::triggered, this, [this] { MessageAdvancedModeItemClick(); });
    connect(MessageAllowEmptyItem, &QAction::triggered, this, [this] { MessageAllowEmptyItemClick(); });
    MessageButton->SetDropDownMenu(MessageMenu);
}

// Appends one recipient. A locked item cannot be unchecked by the user, and SetAllChecked leaves
// it checked too. Duplicates are not looked for: the same JID added and checked twice would be
// sent to twice.
void TNewMessageForm::AddRecipient(const QString& name, const QString& jid, bool checked, bool locked)
{
    // Each setter below would otherwise emit itemChanged and run MessageEditorChange on a
    // half-filled item. The caller refreshes when its list is complete.
    const QSignalBlocker quiet(ReceipList);
    auto* item = new QTreeWidgetItem(ReceipList);
    item->setText(0, name);
    item->setText(JidColumn, jid);
    item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
    if (locked)
        item->setFlags(item->flags() & ~Qt::ItemIsUserCheckable);
    else
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
}

// The JIDs in list order, empty when nothing is checked. Both the choice of encryption keys and
// the sending loop read it, so the armour is made for the same people the message goes to.
QStringList TNewMessageForm::CheckedRecipients() const
{
    QStringList jids;
    for (int i = 0; i < ReceipList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = ReceipList->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            jids << item->text(JidColumn);
    }
    return jids;
}

// Work for the first show only. Showing the window again, as OpenComposer does for an open one,
// must not add a second flag or clear ComposingSent for another event.
void TNewMessageForm::FormShow()
{
    if (!FirstShow)
        return;
    FirstShow = false;
    const QPixmap flag = CountryFlag(Jid());
    if (!flag.isNull()) {
        auto* picture = new QLabel(MenuBar);
        picture->setObjectName(QStringLiteral("FlagImage"));
        picture->setFixedSize(26, 21);
        picture->setAlignment(Qt::AlignCenter);
        picture->setPixmap(flag);
        MenuBar->layout()->addWidget(picture);
    }
    // Runs while ComposingSent is still true: it sets the Send button and the counter without
    // telling the partner anything. Clearing the flag further down has to stay after this call.
    MessageEditorChange();
    ShowAvatarAndButton();
    SetCaption(Msg("createmessage_Message_for__") + u' ' + Account().DisplayName(Jid(), true));
    // Falls back to plain but leaves PgpDefault alone, so the question before a plain send still
    // comes.
    if (!PgpAvailable())
        SetPgpMode(PgpPlain);
    ComposingSent = false;
    // SendComposed stores no history for room occupants, so their windows offer none.
    HistoryButton->setEnabled(!IsOccupant);
}

// Shows the avatar in one of two places, behind the text or in the side panel, depending on
// "misc/insideavatars" (on by default), and renews the contact's button. Called again on avatar,
// presence and own status changes; without an account it leaves everything as it is.
void TNewMessageForm::ShowAvatarAndButton()
{
    TAccount& account = Account();
    if (!account.Present())
        return;
    if (AccountOptions()->ReadBool("misc/insideavatars", true)) {
        ShowAvatarBackground(Jid(), MessageEditor);
        AvatarPanel->hide();
    } else {
        ShowAvatarPanel(Jid(), AvatarPanel, AvatarImage);
    }
    UserButton->SetCaption(account.DisplayName(Jid(), false) + u' ');
    UserButton->SetImageIndex(account.JidImageIndex(Jid()));
}

static int CheckedCount(const QTreeWidget* tree)
{
    int n = 0;
    // The comparison adds 1 or 0 for each top-level item.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        n += tree->topLevelItem(i)->checkState(0) == Qt::Checked;
    return n;
}

// The common refresh after any change of text, URL, check marks or options: the Send button, the
// OpenPGP items, the composing event and the character counter. Callers that block signals have to
// call it themselves at the end.
void TNewMessageForm::MessageEditorChange()
{
    if (!SendMessageButton)
        return;
    const QString text = MessageEditor->PlainText();
    // 1.
    const int contacts = CheckedCount(RosterList);
    const int recipients = CheckedCount(ReceipList);
    // Without a checked recipient nothing can be sent. With one, some content is needed: text of
    // three blanks, no URL and no contacts leaves the button grey unless "messages/empty" is on,
    // while a URL alone enables it. SendComposed tests this state again, so the rule lives only
    // here.
    SendMessageButton->setEnabled(recipients > 0
                                  && (!text.trimmed().isEmpty() || AccountOptions()->ReadBool("messages/empty", false)
                                      || !UrlBox->currentText().isEmpty() || contacts > 0));
    // 2.
    UpdatePgpItems();
    // 3. One "composing" event at most, once shown.
    if (!ComposingSent) {
        // The event goes out only if the partner asked for it, the account is online, and the JID
        // has a known presence or is a room occupant. The flag is set afterwards in either case,
        // so a partner who was not reachable at the first change is not told later.
        TAccount& account = Account();
        if (PartnerWantsComposing && account.Online()) {
            const bool reachable = (account.Presences() && account.Presences()->FindResource(Jid()))
                                   || account.IsRoomOccupant(Jid());
            if (reachable)
                account.SendMessageEvent(Jid(), PartnerEventId, QStringLiteral("composing"));
        }
        ComposingSent = true;
    }
    // 4.
    StatusPanel->setText(QString::number(text.size()));
}

// True means the key is used up and the editor does not get it. Other keys return false and are
// typed as usual, after their sound.
bool TNewMessageForm::MessageEditorKeyDown(int key, Qt::KeyboardModifiers modifiers)
{
    // Enter on the number pad arrives with the keypad flag. Without removing it, Ctrl with that
    // key would fail the exact comparison with Ctrl below.
    modifiers &= ~Qt::KeypadModifier;
    const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace)
        Account().PlayEventSound(QStringLiteral("erasing"));
    else if (!enter && key != Qt::Key_ScrollLock)
        Account().PlayEventSound(QStringLiteral("typing"));
    // Escape closes only an empty composer, so a written text is not lost to one key press.
    if (key == Qt::Key_Escape && MessageEditor->PlainText().isEmpty()) {
        close();
        return true;
    }
    // Exactly Ctrl: with Shift held as well, the key goes on to the editor. The key is used up
    // even while Send is grey, so no line break gets into the text.
    if (enter && modifiers == Qt::ControlModifier) {
        if (SendMessageButton->isEnabled())
            SendMessageButtonClick();
        return true;
    }
    return false;
}

bool TNewMessageForm::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == MessageEditor && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        if (MessageEditorKeyDown(key->key(), key->modifiers()))
            return true;
    }
    return TJidForm::eventFilter(watched, e);
}

// Every way of sending, button or Ctrl+Enter, passes here: spell check, then the plain question or
// the armour, then SendComposed. Each step can stop the sending, and the window stays open with
// its text.
void TNewMessageForm::SendMessageButtonClick()
{
    // The spell check first; cancelled, nothing is sent.
    if (!Toolbar->CheckBeforeSend(Jid()))
        return;
    if (PgpMode == PgpPlain) {
        // Never plain text by surprise to a contact that expects encryption.
        if (ModeEncrypts(PgpDefault) && !PgpAvailable() && !ConfirmPlainSend(Jid()))
            return;
        SendComposed();
        return;
    }
    // Protected: one armour for every checked recipient. A cancel or a
    // failure sends nothing and leaves the text in the editor.
    TPgpArmour armour;
    if (ProtectOutgoingText(PgpMode, MessageEditor->PlainText(), CheckedRecipients(), armour) != TPgpOutcome::Done)
        return;
    // Handed over through the two fields. SendComposed takes them out and clears them at once, so
    // an armour is not used again for a text edited later.
    EncryptedArmour = armour.Encrypted;
    SignatureArmour = armour.Signed;
    SendComposed();
}

// Choosing the active mode switches it off: in mode 1, Encrypt gives 0, while Sign gives 2.
void TNewMessageForm::PgpModeItemClick(int mode) { SetPgpMode(PgpMode == mode ? PgpPlain : mode); }

// Changes of the mode go through here, which keeps the field, the three check marks and the
// rich-text switch in step. At most one mark is set, and none for plain. Availability is the
// caller's business: a mode passed in is taken as it is.
void TNewMessageForm::SetPgpMode(int mode)
{
    PgpMode = mode;
    MessageEncryptMessage->setChecked(mode == PgpEncrypt);
    MessageSignMessage->setChecked(mode == PgpSign);
    MessageEncryptSignMessage->setChecked(mode == PgpEncryptSign);
    // A mode leaves rich mode (rich text would go in the clear beside the
    // protected text); the switch comes back once the mode is off again.
    if (mode != PgpPlain && Toolbar->RichMode())
        Toolbar->SetRichMode(false);
    Toolbar->RichButton->setEnabled(mode == PgpPlain);
    UpdatePgpItems();
}

// Repeated on each refresh of the window, so the items follow OpenPGP becoming available or not.
// It changes only the items; the mode in force stays.
void TNewMessageForm::UpdatePgpItems()
{
    // The items stay usable in rich mode: choosing one leaves it. Greyed,
    // they say why.
    const bool available = PgpAvailable();
    for (QAction* a : {MessageEncryptMessage, MessageSignMessage, MessageEncryptSignMessage}) {
        a->setEnabled(available);
        a->setToolTip(available ? QString() : Msg("chat_OpenPGP_is_not_available"));
    }
}

// Builds one message from the window and sends it to each checked recipient, then closes the
// window. In a protected mode the armour has to be in the two fields already. The early returns
// send nothing and leave the window open.
void TNewMessageForm::SendComposed()
{
    TAccount& account = Account();
    if (!SendMessageButton->isEnabled() || !account.Present())
        return;
    // 1.
    const int type = ChatMessageType->isChecked()       ? MessageChat
                     : HeadlineMessageType->isChecked() ? MessageHeadline
                                                        : MessageNormal;
    // 2. Contacts to pass on: name, JID, an empty group.
    QStringList contacts;
    // Each contact is one line of name, tab, JID, tab, the last field being empty. Three checked
    // contacts give three lines joined by CR LF. The list is empty until advanced mode fills it.
    for (int i = 0; i < RosterList->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = RosterList->topLevelItem(i);
        if (item->checkState(0) == Qt::Checked)
            contacts << item->text(0) + u'\t' + item->text(JidColumn) + u'\t';
    }
    // 3. Encrypted: the text travels only inside the armour.
    const bool encrypted = PgpMode == PgpEncrypt || PgpMode == PgpEncryptSign;
    // The body is left empty when encrypting, so the readable text is not in the message at all;
    // ApplyPgpArmour puts the notice there. Jid() is only a first addressee, replaced for each
    // recipient in the loop below.
    auto message =
        TZIMessage::CreateWith(account.OwnJid(), Jid(), type, encrypted ? QString() : MessageEditor->PlainText(),
                               Subject, UrlBox->currentText(), CommentEdit->text(), QString(), contacts.join(CrLf));
    // Moved into a local and cleared before any of the returns below, so one armour serves one
    // attempt.
    TPgpArmour armour{EncryptedArmour, SignatureArmour};
    EncryptedArmour.clear();
    SignatureArmour.clear();
    // A protected mode without its armour sends nothing.
    if (PgpMode != PgpPlain) {
        if ((encrypted ? armour.Encrypted : armour.Signed).isEmpty())
            return;
        ApplyPgpArmour(*message, PgpMode, armour);
    }
    // 5. Fall-backs of an empty body (an encrypted one has the notice).
    if (message->Body.isEmpty() && !message->Url.isEmpty())
        message->Body = message->Url + CrLf + message->UrlDesc;
    // Comes after the URL fall-back and only for a body still empty: with both a URL and contacts,
    // the body is the URL and its comment.
    if (message->Body.isEmpty() && !contacts.isEmpty())
        message->Body = contacts.join(CrLf);
    // 6. In rich mode the XHTML copy goes along, never beside protected text.
    if (PgpMode == PgpPlain)
        message->Html = Toolbar->XhtmlElement();
    // 8.
    if (message->Body.isEmpty()) {
        // Nothing to send: the window stays, and the next MessageEditorChange decides about the
        // button again.
        SendMessageButton->setEnabled(false);
        return;
    }
    // 7. One stanza and one history entry per recipient.
    for (const QString& to : CheckedRecipients()) {
        // One message object serves all rounds, so whatever a round sets for its recipient must be
        // overwritten or cleared for the next.
        message->To = to;
        // Sent before ClearText is filled in and cleared again at the end of the round. The
        // readable text of an encrypted message is thus set only while the history entry is
        // written, also with several recipients.
        account.SendMessage(*message);
        // The own entry keeps the text: the user may hold no key that
        // opens the armour.
        if (encrypted)
            message->ClearText = MessageEditor->PlainText();
        // Room occupants get the message but no entry in the history.
        if (!account.IsRoomOccupant(to))
            account.SaveToHistory(*message, false);
        message->ClearText.clear();
    }
    message.reset();
    // Deletes the window too, so it has to stay the last step.
    close();
}

// Checks or clears a whole list. The blocker ends with the inner block, and a list of 50 items
// costs one refresh instead of 50.
void TNewMessageForm::SetAllChecked(QTreeWidget* tree, bool checked)
{
    {
        const QSignalBlocker quiet(tree);
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = tree->topLevelItem(i);
            // The locked addressee stays checked.
            if (!checked && !(item->flags() & Qt::ItemIsUserCheckable))
                continue;
            item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    MessageEditorChange();
}

void TNewMessageForm::RosterAllBtnClick() { SetAllChecked(RosterList, true); }

void TNewMessageForm::RosterNoneBtnClick()
{
    // Contacts to pass on have no locked item.
    SetAllChecked(RosterList, false);
}

void TNewMessageForm::ReceipAllBtnClick() { SetAllChecked(ReceipList, true); }

void TNewMessageForm::ReceipNoneBtnClick() { SetAllChecked(ReceipList, false); }

void TNewMessageForm::MessageSubjectItemClick()
{
    // The dialog works on a copy, so a cancelled one leaves the subject as it was.
    QString subject = Subject;
    if (QueryText(Msg("createmessage_Message_subject"), Msg("createmessage_New_subject"), subject, false, false))
        Subject = subject;
}

void TNewMessageForm::MessageAllowEmptyItemClick()
{
    // Flips the stored account option, not the check mark, and then sets the mark from it. The
    // refresh is needed because the option decides whether Send is enabled for an empty text.
    const bool on = !AccountOptions()->ReadBool("messages/empty", false);
    AccountOptions()->WriteBool("messages/empty", on);
    MessageAllowEmptyItem->setChecked(on);
    MessageEditorChange();
}

// Rebuilds both lists from the account's contacts and shows the extra pages. Plain contacts go
// into both lists, full JIDs only among the recipients. The addressee of the window ends up
// checked and locked when it is listed.
void TNewMessageForm::MessageAdvancedModeItemClick()
{
    TAccount& account = Account();
    if (!account.Present())
        return;
    {
        const QSignalBlocker quietRoster(RosterList);
        const QSignalBlocker quietReceip(ReceipList);
        RosterList->clear();
        ReceipList->clear();
        for (const TListedContact& row : account.ListedContacts()) {
            const QString& jid = row.Jid;
            // JIDs without a user part, such as a bare server name, are left out of both lists.
            if (JidUser(jid).isEmpty())
                continue;
            if (row.Kind == ContactKinds::None || row.Kind == ContactKinds::OneResource) {
                const bool own = jid == Jid();
                // Checked in advance when it is the window's own JID or one that OpenComposer was
                // given. Only the window's own is locked; the others can be unchecked.
                AddRecipient(row.Text, jid, own || InitialRecipients.contains(jid), own);
                // A new item goes to the end as long as the list is not sorted, so the last one is
                // the one just added. Sorting therefore waits until the loop is over.
                ReceipList->topLevelItem(ReceipList->topLevelItemCount() - 1)->setIcon(0, row.Icon);
                auto* contact = new QTreeWidgetItem(RosterList);
                contact->setText(0, row.Text);
                // Passed on as a bare JID, since a resource names a single session and not the
                // contact.
                contact->setText(JidColumn, BareJid(jid));
                contact->setIcon(0, row.Icon);
                contact->setFlags(contact->flags() | Qt::ItemIsUserCheckable);
                contact->setCheckState(0, Qt::Unchecked);
            } else if (row.Kind == ContactKinds::FullJid) {
                const bool own = jid == Jid();
                AddRecipient(row.OwnerText, jid, own, own);
            }
        }
        // An addressee who is not listed, such as somebody outside the roster, would leave the
        // list without a check mark and Send grey. It is then added by hand, locked.
        if (CheckedCount(ReceipList) == 0)
            AddRecipient(account.DisplayName(Jid(), true), Jid(), true, true);
        RosterList->sortItems(0, Qt::AscendingOrder);
        ReceipList->sortItems(0, Qt::AscendingOrder);
    }
    UrlBox->clearEditText();
    CommentEdit->clear();
    for (QWidget* page : {URLTab, RosterTab, ReceipTab})
        MsgType->setTabVisible(MsgType->indexOf(page), true);
    // Works once per window: a second run would clear the lists and lose the user's check marks
    // and URL.
    MessageAdvancedModeItem->setEnabled(false);
    MessageEditorChange();
}

void TNewMessageForm::UserButtonClick()
{
    // The hook may be unset, and then the button does nothing.
    if (const auto& show = Account().Openers().ShowContactMenu)
        show(Jid(), UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
}

void TNewMessageForm::HistoryButtonClick() { OpenHistoryWindow(Jid()); }

void TNewMessageForm::EditorMenuPopup()
{
    // The toolbar's own pass goes first, so that the greying below has the last word.
    Toolbar->EditorMenuPopup();
    // Protected text is not edited from the menu.
    if (PgpMode != 0) {
        // Only these menu items are greyed. Typing still changes the text, and the armour is made
        // from what the editor holds when Send is pressed.
        for (QAction* a : {Toolbar->UndoItem, Toolbar->RedoItem, Toolbar->CutItem, Toolbar->DeleteItem,
                           Toolbar->PasteItem})
            a->setEnabled(false);
    }
}

// Besides the font, brings the smiley button and the dictionary box in line with the account's
// current options.
void TNewMessageForm::ApplyFont()
{
    TJidForm::ApplyFont();
    MessageEditor->Format();
    Toolbar->SmilesButton->setEnabled(Account().HasSmileys());
    Toolbar->DictBox->setVisible(AccountOptions()->ReadBool("messages/aspell", false));
}

void TNewMessageForm::ContactChanged(const QString& jid)
{
    // Before the first show there is nothing to renew: FormShow sets caption and button itself.
    // The bare JID is compared, so a change reported without a resource also reaches a window
    // opened for a full JID.
    if (!FirstShow && SameBareJid(jid, Jid()) && Account().Present()) {
        SetCaption(Msg("createmessage_Message_for__") + u' ' + Account().DisplayName(Jid(), true));
        UserButton->SetCaption(Account().DisplayName(Jid(), false) + u' ');
    }
}

void TNewMessageForm::AvatarChanged(const QString& jid, const QString&)
{
    if (!FirstShow && SameBareJid(jid, Jid()))
        ShowAvatarAndButton();
}

void TNewMessageForm::PresenceChanged(const QString&, int, int, const QString&, const QString&)
{
    // Whose presence changed is not looked at: any change renews the icon on the button, after the
    // first show.
    if (!FirstShow)
        ShowAvatarAndButton();
}

void TNewMessageForm::OwnStatusChanged()
{
    if (!FirstShow)
        ShowAvatarAndButton();
}
