#pragma once
// Which window shows an unread queue: a chat queue the contact's chat
// window, any other the queue's reader (conversations/readmessage.h), one
// reader per queue. The same routines keep an open reader's Next button and
// counter in step with its queue. TAdvMsgForm shows one message on its own
// in the received-message frame.
#include "gui/xform.h"

class QLabel;
class RichViewBase;
class TReadMessageFrame;
class TZIMessage;
class TZIMessages;

// Refreshes and shows the queue's reader; opens one (placement per contact
// with "lookfeel/peruserwin") when none is open, unless doNotOpen or the
// readers open for the sender, its domain or in all are at their cap (the
// queue then waits, and a notice says so once).
void UpdateMessageReader(TZIMessages* queue, bool doNotOpen);
inline constexpr int MaxReadersPerBareJid = 3;
inline constexpr int MaxReadersPerDomain = 6;
inline constexpr int MaxReaders = 12;
// True when one more reader for jid stays within that cap; otherwise false,
// and the notice.
bool MayOpenReaderFor(const QString& jid);
// A queue that starts with a chat message opens the sender's chat window
// first (and no reader then); otherwise as UpdateMessageReader, a new
// reader always placed per contact.
void OpenMessageQueue(TZIMessages* queue, bool doNotOpen);
// The picture that stands for a message of that type in lists and rows.
int MessageKindPicture(int msgType);
// The avatar of a JID (its one resource on line resolved) as the view's
// background; in the label, the panel shown only with a picture.
void ShowAvatarBackground(const QString& jid, RichViewBase* view);
void ShowAvatarPanel(const QString& jid, QWidget* panel, QLabel* image);

class TAdvMsgForm : public TXForm
{
    Q_OBJECT
public:
    explicit TAdvMsgForm(QWidget* parent = nullptr);

    TReadMessageFrame* MsgReader = nullptr;

protected:
    void FormShow() override;
};

// A viewer of a copy of the message, shown.
TAdvMsgForm* ShowAdvMessage(const TZIMessage& message);
