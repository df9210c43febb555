// Reader window routing, the one-message viewer and the avatars of message windows.
#include "conversations/rmsgutils.h"

#include "account/account.h"
#include "conversations/chatutils.h"
#include "conversations/messageframeread.h"
#include "conversations/readmessage.h"
#include "core/language.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "gui/guiutils.h"
#include "gui/richviewwidget.h"
#include "gui/windowcap.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {

constexpr int ViewerIcon = 31;

// Shows the reader already bound to the queue; false when there is none.
bool RefreshReader(TZIMessages* queue)
{
    TReadMessageForm* reader = FindMessageReader(queue);
    if (!reader)
        return false;
    reader->ShowQueueState(Msg("rmsgutils_Unreaded___d"));
    reader->show();
    return true;
}

void OpenReader(TZIMessages* queue, bool perContact)
{
    // No reader for an empty queue.
    if (!queue || queue->Count() == 0)
        return;
    auto* reader = new TReadMessageForm;
    reader->BindQueue(queue, perContact);
    // Next draws from the bound queue, so BindQueue has to come first. This call stands in for the
    // user's first click and loads the opening message.
    reader->NextButtonClick();
}

}  // namespace

bool MayOpenReaderFor(const QString& jid)
{
    static const TWindowCap cap{MaxReadersPerBareJid, MaxReadersPerDomain, MaxReaders};
    // A reader counts under the sender of the message it holds now, not under its queue; windows
    // of other kinds give an empty JID.
    const bool allowed = WindowCapAllows(cap, jid, [](TXForm* form) {
        const auto* reader = qobject_cast<const TReadMessageForm*>(form);
        return reader ? reader->MsgReader->Message().From : QString();
    });
    if (!allowed)
        NoteWindowsHeldBack(QStringLiteral("reader"), Msg("rmsgutils_Many_messages_wait"));
    return allowed;
}

void UpdateMessageReader(TZIMessages* queue, bool doNotOpen)
{
    // The order matters: an open reader is refreshed even when opening is barred or the queue has
    // just run empty. The count test also guards GetItem(0) below.
    if (!queue || RefreshReader(queue) || doNotOpen || queue->Count() == 0)
        return;
    if (!MayOpenReaderFor(queue->GetItem(0)->From))
        return;
    OpenReader(queue, ZIRKOptions->Options->ReadBool("lookfeel/peruserwin", false));
}

void OpenMessageQueue(TZIMessages* queue, bool doNotOpen)
{
    if (!queue)
        return;
    if (queue->Count() > 0 && queue->GetItem(0)->MsgType == MessageChat) {
        // Copied before OpenChat runs, since the chat window may take this very message out of the
        // queue.
        const QString sender = queue->GetItem(0)->From;
        // A room occupant's messages move into the window; a contact's new
        // window takes its chat messages out of the queue itself.
        OpenChat(sender, Account().IsRoomOccupant(sender) ? queue : nullptr);
        // Set instead of returning, so that a reader already open for the queue still gets its new
        // count.
        doNotOpen = true;
    }
    if (RefreshReader(queue) || doNotOpen)
        return;
    // OpenReader itself turns away a queue that is empty by now, so the count is not tested here.
    OpenReader(queue, true);
}

void ShowAvatarBackground(const QString& jid, RichViewBase* view)
{
    const QImage avatar = Account().AvatarBitmap(Account().ResolveJid(jid));
    // A missing avatar sets an empty pixmap, which clears the picture of the sender shown before.
    if (view)
        view->SetBackgroundPicture(avatar.isNull() ? QPixmap() : QPixmap::fromImage(avatar));
}

void ShowAvatarPanel(const QString& jid, QWidget* panel, QLabel* image)
{
    ShowAvatarImage(Account().AvatarBitmap(Account().ResolveJid(jid)), panel, image);
}

// ---- the one-message viewer ------------------------------------------------------------

TAdvMsgForm::TAdvMsgForm(QWidget* parent) : TXForm(parent)
{
    setObjectName(QStringLiteral("AdvMsgForm"));
    // The form deletes itself on close, so the pointer returned by ShowAdvMessage is good only
    // while the window is open.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(460, 300);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    MsgReader = new TReadMessageFrame(this);
    layout->addWidget(MsgReader);
    DoCreate();
    SetIconIndex(ViewerIcon);
}

void TAdvMsgForm::FormShow()
{
    const QString from = MsgReader->Message().From;
    SetCaption(Account().DisplayName(from, true));
}

TAdvMsgForm* ShowAdvMessage(const TZIMessage& message)
{
    auto* form = new TAdvMsgForm;
    // Filled before show(), because FormShow takes the sender for the caption from this message.
    form->MsgReader->Message().Assign(message);
    form->MsgReader->ShowMessageInFrame();
    form->show();
    return form;
}

int MessageKindPicture(int msgType)
{
    switch (msgType) {
    case MessageChat:
        return 110;
    case MessageError:
        return 108;
    case MessageHeadline:
        return 107;
    case MessageSysmsg:
        return 109;
    // Ordinary messages and unknown types share this picture, the same number as ViewerIcon.
    default:
        return 31;
    }
}
