#pragma once
// The mail composer: a window in which the user writes a mail that the
// mail server sends for the user. It builds the whole message and hands it
// to the quarantine service as one sendmsg request: inline, or, with
// attachments, as a file the one-shot server serves once. A redirect sends
// no text: the server passes a stored message on to new recipients.

#include "plugins/antispam/antispamsettings.h"

#include <QByteArray>
#include <QList>
#include <QMainWindow>
#include <QString>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace antispam {

// What the composer needs of the quarantine window.
class IMailFormHost
{
public:
    virtual ~IMailFormHost() = default;
    // Sends one request stanza (8-bit text) to the quarantine service.
    virtual void SendRequest(const QByteArray& stanza) = 0;
    // The mailbox the window shows now, and the user name of the last
    // full reload (the sender address).
    virtual QByteArray CurrentMailbox() const = 0;
    virtual QByteArray UserName() const = 0;
    // The settings record and the two histories the window holds; the
    // composer reads them when it is made and writes them when it closes.
    virtual TAntiSpamStore& Store() = 0;
    // The local address the one-shot server listens on for the mail
    // server (the session's own address).
    virtual QByteArray LocalAddress() const = 0;
    // A message offered to the mail server that it never fetched.
    virtual void ServedMailNotFetched(const QString& subject) { Q_UNUSED(subject); }
};

// Captions of the four uses.
inline constexpr auto ComposeCaption = "Compose a new message";
inline constexpr auto ReplyCaption = "Reply to a message";
inline constexpr auto ForwardCaption = "Forward message text";
inline constexpr auto RedirectCaption = "Redirect the whole message";

class TMailForm : public QMainWindow
{
public:
    struct TAttachment
    {
        QByteArray Path; // at most 255 bytes
        bool Removed = false;
    };

    // The host outlives the composer.
    explicit TMailForm(IMailFormHost& host);

    QWidget* ToolPanel = nullptr;
    QToolButton* SendMailButton = nullptr;
    QToolButton* Attachbutton = nullptr;
    QWidget* HeaderPanel = nullptr;
    QLabel* ToLabel = nullptr;
    QLabel* CcLabel = nullptr;
    QLabel* SubjectLabel = nullptr;
    QLabel* AttachL = nullptr;
    QComboBox* ToEdit = nullptr;
    QComboBox* CcEdit = nullptr;
    QLineEdit* SubjectEdit = nullptr;
    QWidget* AttachPanel = nullptr;
    QPlainTextEdit* MessageEdit = nullptr;
    QAction* SendMessage = nullptr;
    QAction* AttachmentAction = nullptr;
    QAction* ExitItem = nullptr;
    QAction* SendXML = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* DeleteItem = nullptr;

    // State the window presets.
    bool Redirect = false;
    bool FromInbox = false;
    QByteArray MessageId;
    QByteArray SourceFolder;
    QByteArray ForwardedFrom;
    QByteArray ForwardedTo;
    QByteArray ReplyTo; // from the settings at creation

    const QList<TAttachment>& Attachments() const { return FAttachments; }
    QLabel* SelectedAttachment() const { return FSelected; }
    bool Modified() const { return FModified; }
    QString BaseCaption() const { return FBaseCaption; }

    // Makes this a redirect composer: text read-only, no attachments.
    void SetRedirect(bool fromInbox, const QByteArray& messageId, const QByteArray& sourceFolder);

    void ShowAtAddress();
    void ShowAtText();

    void SubjectEditChange();
    // Runs the open dialog and adds the chosen file.
    void AttachmentItemClick();
    // Adds one file as an attachment (what the dialog's choice leads to).
    void AddAttachment(const QString& path);
    void DeleteItemClick();
    void SendXMLClick();
    // True when the request went out (the window closes then).
    bool SendMailButtonClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the attachment dialog opened last.
    QString FDialogFolder;
    bool Send();
    void FormShow();
    void FormClose();
    void AttachmentEnter(QLabel* panel);
    void AttachmentExit(QLabel* panel);
    void SetHistory(QComboBox* box, const QByteArray& history);
    static QByteArray History(const QComboBox* box);
    void PutFirst(QComboBox* box);
    QByteArray BuildMessage() const;

    IMailFormHost& FHost;
    QList<TAttachment> FAttachments;
    QLabel* FSelected = nullptr;
    QString FBaseCaption;
    bool FModified = false;
    bool FShown = false;
};

} // namespace antispam
