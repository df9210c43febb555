#pragma once
// The one-to-one chat window: a conversation view above a message editor,
// bound to one contact (bare JID) or one room occupant (full JID). It shows
// received chat messages, what the user sends and short notices, sends the
// editor's text as a chat message and reports typing with message events.
#include "gui/xform.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QSplitter;
class QStatusBar;
class QTimer;
class TAdvMsgForm;
class TFormStorage;
class TEditorToolbar;
class TPrintForm;
class TTeSpeedButtonX;
class TZIMessage;
class TZIMessages;

namespace zirk::platform {
struct PgpResult;
}

class RichEdit;
class RichView;
namespace zirk::platform {
class RVDocument;
}
class RichViewBase;
namespace zirk::platform {
class RVDocument;
}

// Window message: empty the editor after a send.
inline constexpr int WM_RESETCOMPOSER = 0x0401;

// Colours of the view (0x00BBGGRR).
inline constexpr uint32_t ChatContactNickColour = 128;
inline constexpr uint32_t ChatOwnNickColour = 8388608;
inline constexpr uint32_t ChatNoticeColour = 8421504;
inline constexpr int ChatPgpBodyColour = 255;
// Messages the view draws while it follows the end of a long conversation
// (see RichView::SetShownLimit).
inline constexpr int ChatShownLimit = 100;

class TChatForm : public TJidForm
{
    Q_OBJECT
public:
    explicit TChatForm(QWidget* parent = nullptr);
    ~TChatForm() override;

    // ---- components ----------------------------------------------------------
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* UserButton = nullptr;
    TTeSpeedButtonX* ChatButton = nullptr;
    TTeSpeedButtonX* EditButton = nullptr;
    TTeSpeedButtonX* ViewButton = nullptr;
    TTeSpeedButtonX* MessagesButton = nullptr;
    QSplitter* HSplitter = nullptr;
    RichView* ChatView = nullptr;
    QWidget* AvatarPanel = nullptr;
    QLabel* AvatarImage = nullptr;
    QWidget* BottomPanel = nullptr;
    QWidget* TextAttrPanel = nullptr;
    QComboBox* FontNameBox = nullptr;
    QComboBox* FontSizeBox = nullptr;
    QComboBox* FontColorBox = nullptr;
    TTeSpeedButtonX* BoldButton = nullptr;
    TTeSpeedButtonX* ItalicButton = nullptr;
    TTeSpeedButtonX* UnderlineButton = nullptr;
    TTeSpeedButtonX* RichButton = nullptr;
    TTeSpeedButtonX* SmilesButton = nullptr;
    QComboBox* DictBox = nullptr;
    RichEdit* MessageEditor = nullptr;
    QWidget* AdvToolBar = nullptr;
    TTeSpeedButtonX* SendBtn = nullptr;
    TTeSpeedButtonX* ScrollLockButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanel = nullptr;  // the status bar's one panel
    // The protection of what the window sends, always in sight (picture
    // and word); a click opens the chat menu with the mode items.
    TTeSpeedButtonX* PgpButton = nullptr;
    QMenu* ChatMenu = nullptr;
    QMenu* EditorMenu = nullptr;
    QMenu* ViewerMenu = nullptr;
    QMenu* MessagesMenu = nullptr;
    QAction* AutocloseModeItem = nullptr;
    QAction* AllowCarriageReturnItem = nullptr;
    QAction* ChatEncryptMessages = nullptr;
    QAction* ChatSignMessages = nullptr;
    QAction* ChatEncryptSignMessages = nullptr;
    QAction* SaveAsItem = nullptr;
    QAction* ChatPrintItem = nullptr;
    QAction* ChatPreferencesItem = nullptr;
    QAction* CloseItem = nullptr;
    QAction* ViewerCopyItem = nullptr;
    QAction* ViewerCopyURLItem = nullptr;
    QAction* ViewerClearItem = nullptr;
    QAction* ViewerSelectAllItem = nullptr;
    // MessagesMenu: the history periods, in "messages/msgcount" order
    // (ThisDayItem, Last3DaysItem, Last7DaysItem, Last30DaysItem,
    // LastYearItem, AllMessagesItem).
    QAction* PeriodItems[6] = {};
    QTimer* Timer = nullptr;     // 500 ms
    QTimer* GifTimer = nullptr;  // 250 ms
    TFormStorage* FormStorage = nullptr;
    // The formatting toolbar, its shortcuts and the spell check.
    TEditorToolbar* Toolbar = nullptr;

    // ---- fields ----------------------------------------------------------------
    int NoticeTicks = 0;
    bool FirstShow = true;
    bool ComposingSent = true;
    bool PartnerWantsComposing = false;
    QString PartnerEventId;
    int PgpMode = 0;
    // The contact's default protection ("pgpdef") as last read.
    int PgpDefault = 0;
    // The user picked a mode in this window: the default no longer applies.
    bool PgpModeChosen = false;
    // The user agreed to send plain text although the contact expects
    // encryption (OpenPGP being unavailable).
    bool PlainConfirmed = false;
    // Armour bodies of the message being sent (cleared after each send).
    QString EncryptedArmour;
    QString SignatureArmour;
    bool IsOccupant = false;
    bool BlinkPending = false;
    QString Nick;
    // The full JID that wrote last; empty before the first message.
    QString LastWriter;
    // The window's resource went offline and it now follows the live one:
    // that resource is not preferred over the server's pick.
    bool FollowedResource = false;
    // The target of the link under the mouse; empty for none.
    QByteArray LinkUnderMouse;
    // Pictures written by the current save.
    int PictureCounter = 0;
    // Copies of the messages behind the view's message buttons; a button's
    // tag is the index of its copy.
    std::vector<std::unique_ptr<TZIMessage>> MessageCopies;

    // ---- operations ----------------------------------------------------------------
    // Builds, sends, stores and shows the editor's message.
    void SendChatMessage();
    // Where messages and typing notices go: the resource that wrote last
    // while it is available, else the window's own, else the contact's only
    // available resource; the bare JID when none is (the server picks).
    // Without the contact's presence (no subscription) the resource that
    // wrote last. A room occupant is always its own JID.
    QString ReplyJid() const;
    // When the resource the window is bound to is offline, binds it to the
    // contact's live resource replies go to; caption and notices follow.
    void FollowLiveResource();
    // Window message $0401.
    Q_INVOKABLE void WMResetComposer();
    bool ShowNotice(const QString& text) override;
    void AvatarChanged(const QString& jid, const QString& hash) override;
    void ContactChanged(const QString& jid) override;
    void PresenceChanged(const QString& jid, int presenceType, int show, const QString& status,
                         const QString& avatarHash) override;
    void OwnStatusChanged() override;
    void ApplyFont() override;

    // Event handlers.
    void MessageEditorChange();
    // True when the key was swallowed.
    bool MessageEditorKeyDown(int key, Qt::KeyboardModifiers modifiers);
    // True when the message went (a cancelled or failed OpenPGP step
    // sends nothing and keeps the editor's text).
    bool SendBtnClick();
    // The three OpenPGP items: a checked one unchecks to plain, another
    // checks alone and sets its mode (1 encrypt, 2 sign, 3 both).
    void PgpModeItemClick(int mode);
    void SetPgpMode(int mode);
    // Enables the three items, or greys them saying why.
    void UpdatePgpItems();
    // The contact's default protection, unless the user picked a mode here.
    // Every new chat window gets it, whatever opened it.
    void ApplyPgpDefault();
    // Shows the mode on PgpButton.
    void UpdatePgpButton();
    void TimerTimer();
    void UserButtonClick();
    void CloseItemClick();
    // Period items: the checked one does nothing; another loads its period.
    void PeriodItemClick(int index);
    void ChatViewJump(const QByteArray& target);
    void ChatViewRVMouseMove(const QByteArray& target);
    void ViewerMenuPopup();
    void ViewerCopyItemClick();
    void ViewerCopyURLItemClick();
    void ViewerClearItemClick();
    void ViewerSelectAllItemClick();
    void ChatMenuPopup();
    // Asks for a file and saves the view there as HTML.
    void SaveAsItemClick();
    // Saves the view as HTML (pictures as PNG files beside it, named after
    // the file); false when the file could not be written.
    bool SaveViewAsHtml(const QString& fileName);
    // Shows the print preview of the view modally.
    void ChatPrintItemClick();
    // Makes form preview the view under the "Chat with" header.
    void PreviewTranscript(TPrintForm& form);

    // Whether the window is the active window and not minimised.
    virtual bool IsForeground() const;
    // The view's stored messages of the last days (0: today only; -1:
    // everything); checks the period item.
    void LoadHistoryPeriod(int index);
    // Whether a message loaded from the history is the same as message
    // (sender, time to the second, body).
    bool HistoryShows(const TZIMessage& message) const;
    // Shows a notice line in the view (grey, with the time); not stored.
    void AddNoticeLine(const QString& text);
    // Places the avatars as the options say.
    void PlaceAvatars();
    // Renders a received message (contact's nick) or one of the user's own
    // (bold own nick; bodyColour -1 for the default).
    void RenderReceivedMessage(const TZIMessage& message, int bodyColour = -1);
    // A received message with an encrypted or signed part goes to the
    // decoding queue; the result shows when its turn comes.
    void DecodeReceived(const TZIMessage& message);
    // The outcome of decoding: the text in red, the signature report
    // beside it as a notice line of the window, never inside the text.
    void ShowDecoded(const TZIMessage& received, const zirk::platform::PgpResult& result, bool verified);
    // The same for a stored message (own: the user's; live: just received).
    void ShowProtected(const TZIMessage& message, const zirk::platform::PgpResult& result, bool verified, bool own,
                       bool live);
    void RenderOwnMessage(const TZIMessage& message, int bodyColour, bool formatNow = true);
    // After a message that could not be decrypted for its passphrase: a
    // notice line with a key button that asks again.
    void OfferDecryptAgain(const TZIMessage& message, bool own);
    // Decrypts the message again, asking for the passphrase; done is set
    // once it opened.
    void DecryptAgain(const TZIMessage& message, bool own, bool& done);
    // Extra-content handler of the view: a button after the body of a
    // message with more than the view shows (link, contacts, subject ...).
    void AddMessageButton(zirk::platform::RVDocument& doc, const TZIMessage& message);
    // Opens a viewer on the copy behind a message button; null for a tag
    // without a copy.
    TAdvMsgForm* ShowMessageCopy(int index);

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildComponents();
    void ClearEditor();

    // Sender, stamp and body of the messages loaded from the history.
    QSet<QString> m_historyKeys;
    // The viewers opened from message buttons; closed with the window.
    QList<QPointer<TAdvMsgForm>> m_viewers;
    // The contact's default has been read once.
    bool m_pgpDefaultRead = false;
    // The period loaded last; -1 before the first.
    int m_period = -1;
};

// Writes doc as an HTML page: every text HTML-escaped, items tagged "1"
// (message headers) with their blanks as "&nbsp;", each picture and
// animated picture as a PNG file named prefix + counter + ".png" in the
// page's folder (counter counts them). False when the page could not be
// written.
bool WriteRichViewHtml(const zirk::platform::RVDocument& doc, const QString& fileName, const QString& title,
                       const QString& picturePrefix, int& counter);

// Shows a received message in the window (the caller keeps the message).
void AddChatMessage(TChatForm* window, TZIMessage& message);
