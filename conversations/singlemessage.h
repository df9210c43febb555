#pragma once
// The stored-message viewer: one message of a history window in full, with
// steps to the previous and next message of its list, replies, forwarding
// and the contact's menu. Each history window owns one, made hidden with it.
// The message shows in the received-message frame.
#include "gui/xform.h"

#include <QPointer>
#include <QString>

class RichView;
class TZIMessage;

#include <functional>
#include <memory>

class QTreeWidgetItem;
class TReadMessageFrame;
class TSpoolForm;
class TTeSpeedButtonX;
class TZIMessage;

// Opens the message composer (to, body, text to quote); set by the
// composer's unit. Without it the commands do nothing but hide the viewer.
extern std::function<void(const QString& to, const QString& body, const QString& quoted)> SingleMessageComposer;
// Shows a print preview of the viewer's message view as it stands (title,
// header entries "label=value"); set at start-up
// (InstallSingleMessagePrinter). Without it Print does nothing.
extern std::function<void(const QString& title, const QStringList& header, const RichView& view)>
    SingleMessagePrinter;
// Shows a print preview of one message with its formatting under a From,
// To, Date (and Subject) header; set with SingleMessagePrinter. The history
// window prints with it.
extern std::function<void(const QString& title, const TZIMessage& message)> StoredMessagePrinter;

class TSingleMessageForm : public TXForm
{
    Q_OBJECT
public:
    explicit TSingleMessageForm(QWidget* parent = nullptr);
    ~TSingleMessageForm() override;

    // ---- components ----------------------------------------------------------
    TReadMessageFrame* MsgReader = nullptr;
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* UserButton = nullptr;
    TTeSpeedButtonX* ReplyButton = nullptr;
    TTeSpeedButtonX* CReplyButton = nullptr;
    TTeSpeedButtonX* ForwardButton = nullptr;
    TTeSpeedButtonX* PrintButton = nullptr;
    TTeSpeedButtonX* PrevButton = nullptr;
    TTeSpeedButtonX* NextButton = nullptr;

    // ---- fields ----------------------------------------------------------------
    bool FirstShow = true;
    QPointer<TSpoolForm> HistoryWindow;
    QByteArray ContactJid;
    QTreeWidgetItem* CurrentItem = nullptr;

    // ---- operations ----------------------------------------------------------------
    // Shows a copy of the message of row (set by the history window).
    void ShowMessage(const TZIMessage& message, QTreeWidgetItem* row);
    // The frame's message; null before the first.
    const TZIMessage* Message() const;
    // Button states for the shown message and row.
    void UpdateButtons();
    void UpdateReplyButtons();
    void NextButtonClick();
    void PrevButtonClick();
    void ReplyButtonClick();
    void CReplyButtonClick();
    void ForwardButtonClick();
    void PrintButtonClick();
    void UserButtonClick();
    // The row is going: the viewer forgets it.
    void ForgetRow(const QTreeWidgetItem* row);

    void ContactChanged(const QString& jid) override;
    void PresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                         const QString& avatarHash) override;
    void ApplyFont() override;

protected:
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildComponents();
    void StepToMessage(bool forward);
    void ShowCaptions();

    bool m_hasMessage = false;
    // The message page was on show before the message came.
    bool m_printable = false;
};
