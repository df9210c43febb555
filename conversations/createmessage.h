#pragma once
// The message composer: one message (normal, chat or headline) with an
// optional subject, link, contacts to pass on, sent to one or several
// recipients. Each checked recipient gets its own stanza and history entry;
// the window closes after sending.
//
// The editor is a RichEdit (a QTextEdit) with the formatting toolbar in
// TextAttrPanel above it; in rich mode the XHTML-IM copy of the text goes
// beside the plain body.
#include "gui/xform.h"

#include <QStringList>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class RichEdit;
class TFormStorage;
class TTeSpeedButtonX;

class TEditorToolbar;

class TNewMessageForm : public TJidForm
{
    Q_OBJECT
public:
    explicit TNewMessageForm(QWidget* parent = nullptr);
    ~TNewMessageForm() override;

    // ---- components ----------------------------------------------------------
    QTabWidget* MsgType = nullptr;
    QWidget* MessageTab = nullptr;
    QWidget* TextAttrPanel = nullptr;
    RichEdit* MessageEditor = nullptr;
    QWidget* URLTab = nullptr;
    QComboBox* UrlBox = nullptr;
    QLineEdit* CommentEdit = nullptr;
    QWidget* RosterTab = nullptr;
    QPushButton* RosterAllBtn = nullptr;
    QPushButton* RosterNoneBtn = nullptr;
    QTreeWidget* RosterList = nullptr;
    QWidget* ReceipTab = nullptr;
    QPushButton* ReceipAllBtn = nullptr;
    QPushButton* ReceipNoneBtn = nullptr;
    QTreeWidget* ReceipList = nullptr;
    QWidget* AvatarPanel = nullptr;
    QLabel* AvatarImage = nullptr;
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* UserButton = nullptr;
    TTeSpeedButtonX* MessageButton = nullptr;
    TTeSpeedButtonX* HistoryButton = nullptr;
    TTeSpeedButtonX* SendMessageButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;
    QMenu* MessageMenu = nullptr;
    QAction* MessageSubjectItem = nullptr;
    QMenu* MessageMessageTypeItem = nullptr;
    QAction* NormalMessageItem = nullptr;
    QAction* ChatMessageType = nullptr;
    QAction* HeadlineMessageType = nullptr;
    QAction* MessageAdvancedModeItem = nullptr;
    QAction* MessageAllowEmptyItem = nullptr;
    QAction* MessageEncryptMessage = nullptr;
    QAction* MessageSignMessage = nullptr;
    QAction* MessageEncryptSignMessage = nullptr;
    QAction* MessagePreferencesItem = nullptr;
    TFormStorage* FormStorage = nullptr;
    QMenu* EditorMenu = nullptr;
    // The formatting toolbar in TextAttrPanel, with the spell checker.
    TEditorToolbar* Toolbar = nullptr;

    // ---- fields ----------------------------------------------------------------
    bool IsOccupant = false;
    bool ComposingSent = true;
    QString Subject;
    bool PartnerWantsComposing = false;
    QString PartnerEventId;
    int PgpMode = 0;
    // The contact's default protection ("pgpdef") when the window opened.
    int PgpDefault = 0;
    // Armour bodies made for the send under way.
    QString SignatureArmour;
    QString EncryptedArmour;
    bool FirstShow = true;
    QStringList InitialRecipients;

    // ---- operations ----------------------------------------------------------------
    // Builds the message and sends it to every checked recipient.
    void SendComposed();
    // JIDs of the checked recipients, in list order.
    QStringList CheckedRecipients() const;
    void AddRecipient(const QString& name, const QString& jid, bool checked, bool locked);

    void MessageEditorChange();
    // True when the key was swallowed.
    bool MessageEditorKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void SendMessageButtonClick();
    // A mode item: toggles its mode (the others go off).
    void PgpModeItemClick(int mode);
    void SetPgpMode(int mode);
    // Enables the three items, or greys them saying why.
    void UpdatePgpItems();
    void RosterAllBtnClick();
    void RosterNoneBtnClick();
    void ReceipAllBtnClick();
    void ReceipNoneBtnClick();
    void MessageSubjectItemClick();
    void MessageAdvancedModeItemClick();
    void MessageAllowEmptyItemClick();
    void UserButtonClick();
    void HistoryButtonClick();
    void EditorMenuPopup();

    void AvatarChanged(const QString& jid, const QString& hash) override;
    void ContactChanged(const QString& jid) override;
    void PresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                         const QString& avatarHash) override;
    void OwnStatusChanged() override;
    void ApplyFont() override;

protected:
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildComponents();
    void ShowAvatarAndButton();
    void SetAllChecked(QTreeWidget* tree, bool checked);
};

// Shows the composer of exactly this JID, or opens a new one: the body, or
// the text to quote (each line prefixed with ">"), the recipients (null:
// the JID alone), and what the answered message asked for.
TNewMessageForm* OpenComposer(const QString& jid, const QString& body = QString(), const QString& quoted = QString(),
                              const QStringList* recipients = nullptr, bool wantsComposing = false,
                              const QString& eventId = QString());
// The open composer of exactly this JID; null when none is.
TNewMessageForm* FindComposer(const QString& jid);
