#pragma once
// The reader of one contact's unread queue: each Next takes the first queued
// message out of the queue and shows it in the received-message frame. From
// here the user replies (plain or quoting), forwards, prints, opens the
// contact's history or menu. The routing of conversations/rmsgutils.h binds
// a reader to its queue.
#include "gui/xform.h"

#include <QString>

class QLabel;
class TReadMessageFrame;
class TFormStorage;
class TTeSpeedButtonX;
class TZIMessages;

class TReadMessageForm : public TXForm
{
    Q_OBJECT
public:
    explicit TReadMessageForm(QWidget* parent = nullptr);
    ~TReadMessageForm() override;

    // ---- components ----------------------------------------------------------
    TReadMessageFrame* MsgReader = nullptr;
    QWidget* AvatarPanel = nullptr;
    QLabel* AvatarImage = nullptr;
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* UserButton = nullptr;
    TTeSpeedButtonX* ReplyButton = nullptr;
    TTeSpeedButtonX* CReplyButton = nullptr;
    TTeSpeedButtonX* ForwardButton = nullptr;
    TTeSpeedButtonX* PrintButton = nullptr;
    TTeSpeedButtonX* HistoryButton = nullptr;
    TTeSpeedButtonX* NextButton = nullptr;
    TFormStorage* FormStorage = nullptr;

    // ---- fields ----------------------------------------------------------------
    bool FromRoomOccupant = false;
    bool FirstShow = true;
    // The unread queue read here; kept by the main window. A queue the main
    // window no longer keeps is never touched.
    TZIMessages* Queue = nullptr;

    // ---- operations ----------------------------------------------------------------
    // Binds the reader to a queue; placement per contact when perContact.
    void BindQueue(TZIMessages* queue, bool perContact);
    // Whether the bound queue is still one of the main window's.
    TZIMessages* LiveQueue() const;
    // Next button and the counter of the queue, the counter written with
    // counterFormat (one %d).
    void ShowQueueState(const QString& counterFormat);
    // The counter as Next writes it.
    static QString NextCounterFormat();

    void NextButtonClick();
    void ReplyButtonClick();
    void CReplyButtonClick();
    void ForwardButtonClick();
    void PrintButtonClick();
    void HistoryButtonClick();
    void UserButtonClick();

    void AvatarChanged(const QString& jid, const QString& hash) override;
    void ContactChanged(const QString& jid) override;
    void PresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                         const QString& avatarHash) override;
    void OwnStatusChanged() override;
    void ApplyFont() override;

protected:
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildComponents();
    void PlaceAvatar();
    // The main window's key of the bound queue.
    QString FQueueKey;
    void ShowSender();
    void OpenComposerAndClose(const QString& quoted);
};

// The first open reader bound to the queue; null when none is.
TReadMessageForm* FindMessageReader(const TZIMessages* queue);
