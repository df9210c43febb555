// The reader of queued messages.
#include "conversations/readmessage.h"

#include "account/account.h"
#include "conversations/createmessage.h"
#include "conversations/groupchatform.h"
#include "conversations/rmsgutils.h"
#include "conversations/roomrouting.h"
#include "conversations/messageframeread.h"
#include "conversations/singlemessage.h"
#include "conversations/spool.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/guiutils.h"
#include "gui/jidqueryform.h"
#include "gui/richviewwidget.h"
#include "gui/te_controlsx.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QStatusBar>
#include <QVBoxLayout>

namespace {

// Shows queued messages one at a time and offers replying, forwarding, printing and history for
// the one on show. BindQueue ties the window to a queue it does not own; NextButtonClick then
// moves the front message into the frame, and the other buttons work from that copy. Because the
// queue can disappear while the window is open, it is reached through LiveQueue, which checks that
// it still exists. Changes of contact, presence or avatar only refresh the sender's button and
// picture.
constexpr int ReaderIcon = 75;

}  // namespace

// The address alone is not enough: a reader may still hold the pointer of a queue that is gone,
// and a new queue could get the same address. LiveQueue checks the reader's key or the room
// windows as well.
TReadMessageForm* FindMessageReader(const TZIMessages* queue)
{
    if (!queue)
        return nullptr;
    for (TXForm* form : TXForm::Forms()) {
        auto* reader = qobject_cast<TReadMessageForm*>(form);
        if (reader && reader->Queue == queue && reader->LiveQueue() == queue)
            return reader;
    }
    return nullptr;
}

TReadMessageForm::TReadMessageForm(QWidget* parent) : TXForm(parent)
{
    SetEscapeCloses(true);
    BuildComponents();
    DoCreate();
    SetIconIndex(ReaderIcon);
    FirstShow = true;
}

TReadMessageForm::~TReadMessageForm() = default;

void TReadMessageForm::BuildComponents()
{
    setObjectName(QStringLiteral("ReadMessageForm"));
    // Closing destroys the window, so handlers must finish with the frame's message before they
    // call close().
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Never narrower than the buttons' captions need.
    layout->setSizeConstraint(QLayout::SetMinimumSize);

    MenuBar = new QWidget(this);
    MenuBar->setObjectName(QStringLiteral("MenuBar"));
    auto* bar = new QHBoxLayout(MenuBar);
    bar->setContentsMargins(2, 2, 2, 2);
    bar->setSpacing(2);
    UserButton = MakeButton(MenuBar, "UserButton", QString());
    UserButton->SetShowCaption(true);
    ReplyButton = MakeButton(MenuBar, "ReplyButton", QStringLiteral("Reply"), 92);
    CReplyButton = MakeButton(MenuBar, "CReplyButton", QStringLiteral("Cit. reply"), 92);
    ForwardButton = MakeButton(MenuBar, "ForwardButton", QStringLiteral("Forward"), 27);
    PrintButton = MakeButton(MenuBar, "PrintButton", QStringLiteral("Print"), 148);
    HistoryButton = MakeButton(MenuBar, "HistoryButton", QStringLiteral("History"), 107);
    NextButton = MakeButton(MenuBar, "NextButton", QStringLiteral("Next"), 54);
    UserButton->OnClick = [this] { UserButtonClick(); };
    ReplyButton->OnClick = [this] { ReplyButtonClick(); };
    CReplyButton->OnClick = [this] { CReplyButtonClick(); };
    ForwardButton->OnClick = [this] { ForwardButtonClick(); };
    PrintButton->OnClick = [this] { PrintButtonClick(); };
    HistoryButton->OnClick = [this] { HistoryButtonClick(); };
    NextButton->OnClick = [this] { NextButtonClick(); };
    bar->addWidget(UserButton);
    bar->addStretch(1);
    for (TTeSpeedButtonX* b : {ReplyButton, CReplyButton, ForwardButton, PrintButton, HistoryButton, NextButton}) {
        b->SetFlat(true);
        bar->addWidget(b);
    }
    UserButton->SetFlat(true);
    layout->addWidget(MenuBar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    AvatarPanel = new QWidget(this);
    AvatarPanel->setObjectName(QStringLiteral("AvatarPanel"));
    auto* avatar = new QVBoxLayout(AvatarPanel);
    avatar->setContentsMargins(2, 2, 2, 2);
    AvatarImage = new QLabel(AvatarPanel);
    AvatarImage->setObjectName(QStringLiteral("AvatarImage"));
    avatar->addWidget(AvatarImage);
    avatar->addStretch(1);
    AvatarPanel->hide();
    body->addWidget(AvatarPanel);
    // Stored placement (per account, or per contact).
    FormStorage = new TFormStorage(this);
    FormStorage->setObjectName(QStringLiteral("FormStorage"));
    MsgReader = new TReadMessageFrame(this);
    // With the button row, at least 500 x 300.
    MsgReader->setMinimumSize(500, 300 - MenuBar->sizeHint().height());
    body->addWidget(MsgReader, 1);
    layout->addLayout(body, 1);
}

// Call this before NextButtonClick: the key stored here is what LiveQueue looks the queue up by
// later, and the placement is taken from the front message, which NextButtonClick removes.
void TReadMessageForm::BindQueue(TZIMessages* queue, bool perContact)
{
    Queue = queue;
    FQueueKey = queue ? Account().UnreadQueueKey(queue) : QString();
    const TZIMessage* first = queue ? queue->GetItem(0) : nullptr;
    // An empty location is used for a null or empty queue, or when placement is not wanted per
    // contact.
    SetPlacementLocation(perContact && first ? BareJid(first->From) : QString());
}

// Queue may point to freed memory, so it is only compared here and not dereferenced. Callers
// should use the returned pointer, which is null when the queue is no longer known.
TZIMessages* TReadMessageForm::LiveQueue() const
{
    if (!Queue || !Account().Present())
        return nullptr;
    // The queue must still be the one kept under its key, or one that a
    // room window keeps for an occupant.
    if (Account().UnreadQueueUnder(FQueueKey) == Queue)
        return Queue;
    for (TXForm* form : TXForm::Forms()) {
        const auto* room = qobject_cast<TGroupChatForm*>(form);
        if (room && room->OwnsQueue(Queue))
            return Queue;
    }
    return nullptr;
}

void TReadMessageForm::ShowQueueState(const QString& counterFormat)
{
    TZIMessages* queue = LiveQueue();
    // A queue that is gone counts as empty: Next is disabled and the counter cleared, just as
    // after the last message.
    const int left = queue ? queue->Count() : 0;
    NextButton->setEnabled(left > 0);
    MsgReader->StatusPanels[2]->setText(left > 0 ? WideFormatLines(counterFormat, {left}) : QString());
}

QString TReadMessageForm::NextCounterFormat()
{
    return Msg("readmessage_Unreaded") + QStringLiteral(" %d");
}

// Copies the front message into the frame, deletes it from the queue, then updates the window from
// the copy. With three messages waiting, the first is shown and the counter says 2.
void TReadMessageForm::NextButtonClick()
{
    TZIMessages* queue = LiveQueue();
    if (!queue || queue->Count() == 0) {
        ShowQueueState(NextCounterFormat());
        return;
    }
    TReadMessageFrame& frame = *MsgReader;
    // 1. Print follows the page on show before the new message.
    frame.Message().Assign(*queue->GetItem(0));
    PrintButton->setEnabled(frame.MessagePageActive() && SingleMessagePrinter != nullptr);
    // 2.
    TAccount& account = Account();
    // Remembered for UserButtonClick, which chooses between the room's menu and the contact menu
    // by it.
    FromRoomOccupant = account.IsRoomOccupant(frame.Message().From);
    // 3. Read: out of the queue, its unread copy deleted.
    queue->GetItem(0)->Spooled = true;
    // The copy in the frame must be made before this, as the item is gone afterwards and the
    // following message becomes item 0.
    queue->Delete(0);
    // 5. (the frame first, then the counter over its date)
    frame.ShowMessageInFrame();
    // 4., 6.
    ShowQueueState(NextCounterFormat());
    // 7.
    const TZIMessage& m = frame.Message();
    const bool notifier = account.ContactKind(m.From) == ContactKinds::Notifier;
    // History follows the same condition as the two reply buttons, while Forward needs no
    // answerable sender.
    const bool reply = MayAnswerSender(m, account.OwnJid()) && !notifier;
    ReplyButton->setEnabled(reply);
    CReplyButton->setEnabled(reply);
    HistoryButton->setEnabled(reply);
    ForwardButton->setEnabled(true);
    // 8., 9.
    PlaceAvatar();
    ShowSender();
    UserButton->setEnabled(!notifier);
    // 10.
    show();
}

void TReadMessageForm::ShowSender()
{
    const QString from = MsgReader->Message().From;
    TAccount& account = Account();
    SetCaption(account.DisplayName(from, true));
    UserButton->SetCaption(account.DisplayName(from, false) + u' ');
    if (account.Present())
        UserButton->SetImageIndex(account.JidImageIndex(from));
}

// Reads the option on each call, so a changed setting takes effect at the next message, avatar or
// status change. Without a stored value the avatar goes behind the text and the side panel is
// hidden.
void TReadMessageForm::PlaceAvatar()
{
    if (!Account().Present())
        return;
    const QString from = MsgReader->Message().From;
    if (ZIRKOptions->Options->ReadBool("misc/insideavatars", true)) {
        ShowAvatarBackground(from, MsgReader->MessageViewer);
        AvatarPanel->hide();
    } else {
        ShowAvatarPanel(from, AvatarPanel, AvatarImage);
    }
}

void TReadMessageForm::FormShow()
{
    // Later shows stop here; otherwise each one could add another flag label to the button row and
    // take the focus again.
    if (!FirstShow)
        return;
    FirstShow = false;
    const QPixmap flag = CountryFlag(MsgReader->Message().From);
    if (!flag.isNull()) {
        auto* picture = new QLabel(MenuBar);
        picture->setObjectName(QStringLiteral("FlagImage"));
        picture->setFixedSize(21, 21);
        picture->setAlignment(Qt::AlignCenter);
        picture->setPixmap(flag);
        MenuBar->layout()->addWidget(picture);
    }
    if (MsgReader->MessagePageActive())
        MsgReader->MessageViewer->setFocus();
}

// The composer is opened first because m refers to the message inside the frame, which is
// destroyed along with the window. An empty quoted text makes a plain reply.
void TReadMessageForm::OpenComposerAndClose(const QString& quoted)
{
    const TZIMessage& m = MsgReader->Message();
    OpenComposer(m.From, QString(), quoted, nullptr, m.WantsComposing, m.EventId);
    close();
}

void TReadMessageForm::ReplyButtonClick() { OpenComposerAndClose(QString()); }

void TReadMessageForm::CReplyButtonClick() { OpenComposerAndClose(MsgReader->ViewerText()); }

void TReadMessageForm::ForwardButtonClick()
{
    QString jid;
    // Cancelling the query leaves the reader open with its message.
    if (!QueryJid(QStringLiteral("ZIRK"), QStringLiteral("Jid"), jid))
        return;
    // Only the plain body travels on.
    OpenComposer(jid, MsgReader->Message().Body, QString(), nullptr, false, QString());
    close();
}

// Builds "label=value" entries, where a person appears as the display name followed by the JID in
// angle brackets. The header has three entries, or four when the message has a subject; the viewer
// itself supplies the body.
void TReadMessageForm::PrintButtonClick()
{
    if (!SingleMessagePrinter)
        return;
    const TZIMessage& m = MsgReader->Message();
    auto person = [](const QString& jid) {
        return Account().DisplayName(jid, false) + QStringLiteral(" <") + jid + u'>';
    };
    QStringList header;
    header << Msg("readmessage_From") + u'=' + person(m.From) << Msg("readmessage_To") + u'=' + person(m.To)
           << Msg("readmessage_Date") + u'=' + QLocale().toString(m.DateTime, QLocale::ShortFormat);
    if (!m.Subject.isEmpty())
        header << Msg("readmessage_Subject") + u'=' + m.Subject;
    SingleMessagePrinter(QStringLiteral("ZIRK"), header, *MsgReader->MessageViewer);
}

void TReadMessageForm::HistoryButtonClick() { OpenHistoryWindow(MsgReader->Message().From); }

void TReadMessageForm::UserButtonClick()
{
    // Falls back to the contact menu when the sender was no room occupant or the room's window has
    // been closed since.
    const QString from = MsgReader->Message().From;
    // An occupant's message: the menu of its room while the room is open.
    if (TGroupChatForm* room = FromRoomOccupant ? FindRoomWindow(from) : nullptr) {
        // Set before the popup so that the room's menu, shared by its occupants, refers to this
        // sender.
        room->MenuOccupantJid = from;
        room->UserMenu->popup(UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
        return;
    }
    if (const auto& show = Account().Openers().ShowContactMenu)
        show(from, UserButton->mapToGlobal(UserButton->rect().bottomLeft()));
}

// The arguments are ignored: the avatar is simply placed again for the sender on show, whoever's
// picture changed.
void TReadMessageForm::AvatarChanged(const QString&, const QString&) { PlaceAvatar(); }

void TReadMessageForm::OwnStatusChanged() { PlaceAvatar(); }

void TReadMessageForm::ContactChanged(const QString& jid)
{
    // Compared without the resource, so a change reported for the contact also matches a message
    // sent from one of its devices.
    if (SameBareJid(jid, MsgReader->Message().From))
        ShowSender();
}

void TReadMessageForm::PresenceChanged(const QString& jid, int, int, const QString&, const QString&)
{
    const QString from = MsgReader->Message().From;
    // Other contacts' presence is skipped, and without an account there is no image index to ask
    // for.
    if (!SameBareJid(jid, from) || !Account().Present())
        return;
    UserButton->SetImageIndex(Account().JidImageIndex(from));
    PlaceAvatar();
}

void TReadMessageForm::ApplyFont()
{
    // The base class goes first, so that the viewer lays out its text after the font change.
    TXForm::ApplyFont();
    if (MsgReader)
        MsgReader->MessageViewer->Reformat();
}

// Clearing the pointer makes LiveQueue return null, so FindMessageReader no longer offers this
// window while it waits to be destroyed. The messages not yet read stay in the queue.
void TReadMessageForm::closeEvent(QCloseEvent* e)
{
    // The queue stays with the main window.
    Queue = nullptr;
    TXForm::closeEvent(e);
}
