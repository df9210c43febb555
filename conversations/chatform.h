#pragma once
// The one-to-one chat window: a conversation view above a message editor,
// bound to one contact (bare JID) or one room occupant (full JID). It shows
// received chat messages, what the user sends and short notices, sends the
// editor's text as a chat message and reports typing with message events.
#include "mainwindow/xform.h"

#include <QDate>
#include <QDateTime>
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
class TFormStorage;
class TTeSpeedButtonX;
class TZIMessage;
class TZIMessages;

class RichEdit;
class RichView;
class RichViewBase;

// Window message: empty the editor after a send.
inline constexpr int WM_RESETCOMPOSER = 0x0401;

// Colours of the view (0x00BBGGRR).
inline constexpr uint32_t ChatContactNickColour = 128;
inline constexpr uint32_t ChatOwnNickColour = 8388608;
inline constexpr uint32_t ChatNoticeColour = 8421504;
inline constexpr int ChatPgpBodyColour = 255;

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
    // MessagesMenu: the history periods, in "messages/msgcount" order.
    QAction* PeriodItems[6] = {};
    QTimer* Timer = nullptr;     // 500 ms
    QTimer* GifTimer = nullptr;  // 250 ms
    TFormStorage* FormStorage = nullptr;

    // ---- fields ----------------------------------------------------------------
    int NoticeTicks = 0;
    bool FirstShow = true;
    bool ComposingSent = true;
    bool PartnerWantsComposing = false;
    QString PartnerEventId;
    int PgpMode = 0;
    bool IsOccupant = false;
    bool BlinkPending = false;
    QString Nick;
    // The full JID that wrote last; empty before the first message.
    QString LastWriter;

    // ---- operations ----------------------------------------------------------------
    // Builds, sends, stores and shows the editor's message.
    void SendChatMessage();
    // Where messages and typing notices go: the resource that wrote last
    // while it is available, else the window's own, else the contact's only
    // available resource; the bare JID when none is (the server picks).
    // Without the contact's presence (no subscription) the resource that
    // wrote last. A room occupant is always its own JID.
    QString ReplyJid() const;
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
    void SendBtnClick();
    void TimerTimer();
    void UserButtonClick();
    void CloseItemClick();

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
    void RenderReceivedMessage(const TZIMessage& message);
    void RenderOwnMessage(const TZIMessage& message, int bodyColour);

protected:
    void FormCreate() override;
    void FormShow() override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildComponents();
    void ClearEditor();

    // Sender, stamp and body of the messages loaded from the history.
    std::vector<QString> m_historyKeys;
};

// Shows a received message in the window (the caller keeps the message).
void AddChatMessage(TChatForm* window, TZIMessage& message);
