#pragma once
// The window of one multi-user chat room: the occupant list beside the
// room's traffic, the editor below, and the room, tools and occupant menus.
// The room's protocol state is core/mucroom.h; the main window hands the
// window every presence, message and iq of the room.
#include "core/mucroom.h"
#include "core/roombookmarks.h"
#include "gui/endofturn.h"
#include "gui/xform.h"

#include <QHash>
#include <QList>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <set>

class QAction;
class QComboBox;
class QMenu;
class QMimeData;
class QSplitter;
class QTimer;
class QListWidget;
class QListWidgetItem;
class RichEdit;
class RichView;
class TFormStorage;
class TEditorToolbar;
class TPrintForm;
class TTeSpeedButtonX;
class TWaitForm;
class TXMLTag;
class TZIMessage;
class TZIMessages;
class TZIObject;

// Colours of notice lines (0x00BBGGRR).
inline constexpr uint32_t RoomErrorColour = 255;
inline constexpr uint32_t RoomStatusColour = 8421504;
// Lines the view draws while it follows the end of the room's traffic (see
// RichView::SetShownLimit).
inline constexpr int RoomShownLimit = 100;

class TGroupChatForm : public TJidForm
{
    Q_OBJECT
    Q_PROPERTY(QString Password READ Password)
public:
    explicit TGroupChatForm(QWidget* parent = nullptr);
    ~TGroupChatForm() override;

    // ---- components ------------------------------------------------------------
    QWidget* MenuBar = nullptr;
    TTeSpeedButtonX* GroupchatButton = nullptr;
    TTeSpeedButtonX* ToolsButton = nullptr;
    TTeSpeedButtonX* InviteButton = nullptr;
    QComboBox* StateBox = nullptr;
    QSplitter* Splitter = nullptr;
    RichView* ChatView = nullptr;
    QListWidget* MembersList = nullptr;
    // The formatting toolbar over the editor, with the quick texts and the
    // spell check before sending.
    QWidget* TextAttrPanel = nullptr;
    TEditorToolbar* Toolbar = nullptr;
    RichEdit* MessageEditor = nullptr;
    QMenu* EditorMenu = nullptr;
    TTeSpeedButtonX* SendBtn = nullptr;
    TTeSpeedButtonX* ScrollLockButton = nullptr;
    QMenu* GroupChatMenu = nullptr;
    QAction* AllowCarriageReturnItem = nullptr;
    QAction* ChangeSubjectItem = nullptr;
    QAction* ChangeNickItem = nullptr;
    QAction* ClearItem = nullptr;
    QAction* SaveAsItem = nullptr;
    QAction* PrintItem = nullptr;
    QAction* PreferencesItem = nullptr;
    QAction* CloseItem = nullptr;
    QAction* AutologinItem = nullptr;
    QAction* AddToBookmarksItem = nullptr;
    QMenu* ToolsMenu = nullptr;
    // Voice, ban, member, moderator, admin and owner list.
    QAction* ListItems[6] = {};
    QAction* OwnersFormItem = nullptr;
    QAction* DestroyRoomItem = nullptr;
    QMenu* UserMenu = nullptr;
    QAction* MessageItem = nullptr;
    QAction* ChatItem = nullptr;
    QMenu* InviteToMenu = nullptr;
    QAction* AddToContactListItem = nullptr;
    QAction* UserSeparator1 = nullptr;
    QAction* VCardItem = nullptr;
    QAction* BrowseItem = nullptr;
    QAction* VersionItem = nullptr;
    QAction* TimeItem = nullptr;
    QAction* LastTimeItem = nullptr;
    QAction* BlockContactItem = nullptr;
    QAction* KickItem = nullptr;
    QAction* BanItem = nullptr;
    QMenu* InviteMenu = nullptr;
    // Nick completion (Ctrl+Space).
    QMenu* UsersMenu = nullptr;
    // The view's menu.
    QMenu* ViewerMenu = nullptr;
    QAction* ViewerCopyItem = nullptr;
    QAction* ViewerCopyURLItem = nullptr;
    QAction* ViewerClearItem = nullptr;
    QAction* ViewerSelectAllItem = nullptr;
    QTimer* Timer = nullptr;  // 500 ms
    QTimer* GifTimer = nullptr;  // 250 ms: animated pictures of the view
    TFormStorage* FormStorage = nullptr;

    // ---- state -------------------------------------------------------------------
    TMucRoom Room;
    TRoomBookmarks Bookmarks;
    QString Subject;
    QString RoomTitle;
    // The room's own description (disco#info), asked at the first show:
    // its name is the caption's base.
    std::unique_ptr<TZIObject> RoomInfo;
    // The link under the mouse in the view.
    QByteArray HoverUrl;
    bool JoinHidden = false;
    bool CloseRequested = false;
    bool BlinkPending = false;
    // Shown while a join started by the user is pending.
    QPointer<TWaitForm> JoinWaitWindow;
    // room/nick of the occupant the occupant menu acts on.
    QString MenuOccupantJid;
    // JIDs of the Invite menu's items, by the item's index.
    QStringList InviteJids;

    QString Password() const { return Room.Password(); }
    QString OwnNick() const { return Room.OwnNick(); }

    // Sends the join presence; the window shows once the room lists the
    // first occupant (stays hidden with hidden).
    void JoinRoom(const QString& room, const QString& nick, const QString& description, const QString& password,
                  bool hidden);
    // A presence, message or iq of the room.
    void HandleRoomPresence(const TXMLTag& tag);
    void ShowRoomMessage(std::unique_ptr<TZIMessage> message);
    void ShowRoomError(const TXMLTag& iq);
    Q_INVOKABLE void RoomIq(const QString& xml);
    // The status picture of an occupant (86 without one).
    Q_INVOKABLE int OccupantImageIndex(const QString& nick) const;
    // The messages of an occupant that are not room traffic (normal,
    // headline, system, and chat while queued in do-not-disturb); null
    // when none wait. The window owns them until the occupant leaves.
    TZIMessages* OccupantQueue(const QString& nick) const;
    bool OwnsQueue(const TZIMessages* queue) const;
    // The picture before an occupant's status: -1 none, 51 blocked, the
    // blinking pair 36 / message kind while messages wait.
    int FirstPicture(const QString& nick) const;
    // The picture after an occupant's nick: 145 for a moderator, else -1.
    int NickPicture(const QString& nick) const;

    // Commands. Sending stops when the spell check is cancelled.
    void SendBtnClick();
    void ChangeSubject(const QString& subject);
    void ChangeNick(const QString& nick);
    void ChangeSubjectItemClick();
    void ChangeNickItemClick();
    void AutologinItemClick();
    void AddToBookmarksItemClick();
    void CloseItemClick();
    void StateBoxChange();
    void KickItemClick();
    void BanItemClick();
    void BlockContactItemClick();
    void OpenList(int kind);
    void DestroyRoomItemClick();
    void SaveAsItemClick();
    void PrintItemClick();
    // The view's print preview with the room's header.
    void PreviewView(TPrintForm& form);
    // Invitations: the Invite menu of the contacts on line, another room of
    // the occupant menu, and contacts dropped on the view.
    void InviteMenuPopup();
    void InviteContactClick(int index);
    void InviteToOtherRoomClick(const QString& otherRoom);
    bool AcceptsDrop(const QMimeData* data) const;
    bool DropContact(const QMimeData* data);
    // Nick completion: Tab completes the word before the caret to the one
    // nick it begins; Ctrl+Space lists the other occupants.
    bool CompleteNick();
    void UsersMenuPopup();
    void InsertNickClick(const QString& nick);
    bool SaveViewAsHtml(const QString& fileName);
    void GroupChatMenuPopup();
    void UserMenuPopup();
    // The bare real JID of the menu's occupant; empty where the room hides it.
    QString OccupantRealJid() const;
    void MembersListDblClick(QListWidgetItem* row);
    void TimerTimer();
    void PreferencesItemClick();
    void RoomInfoReceived();
    // Asks the room for its name (the caption follows the answer).
    void RequestRoomInfo();
    // The configuration form of a room this window created, with the
    // description of the join filled in.
    void OpenConfigurationForm(const TXMLTag& answer);
    // Links of the view: a click opens, the menu copies.
    void ChatViewJump(const QByteArray& target);
    void ViewerMenuPopup();

    // The notice lines of the view.
    void AddNoticeLine(const QString& text, uint32_t nickColour, bool bold);
    // The occupant row of a nick; null without one. Costs the same in a
    // crowded room as in an empty one.
    QListWidgetItem* OccupantRow(const QString& nick) const;
    // Rows of occupants that came this turn join MembersList together once
    // the turn is over; this adds them at once.
    void FlushOccupantRows();

    void ApplyFont() override;
    void OwnStatusChanged() override;
    void AutoAwayStarted() override;
    void AutoAwayEnded() override;

    // Message boxes and prompts of all room windows; tests replace them.
    static std::function<void(const QString& text, bool error)> ShowMessageBox;
    static std::function<bool(const QString& caption, const QString& prompt, QString& value)> AskText;
    static std::function<bool(const QString& text)> AskYesNo;
    // The question to join a room a stranger invites to: asked after the
    // stanza's dispatch, one at a time; answered gets the choice.
    static std::function<void(const QString& text, std::function<void(bool yes)> answered)> AskToJoin;

protected:
    void FormCreate() override;
    void FormShow() override;
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildComponents();
    void WireRoom();
    void UpdateCaption();
    void UpdateOccupantRow(QListWidgetItem* row, const TRoomOccupant& occupant);
    void AddOccupantRow(QListWidgetItem* row);
    void RemoveOccupantRow(const QString& nick);
    void UpdateTools();
    void SetFirstPicture(const QString& nick, int picture);
    void QueueOnOccupant(std::unique_ptr<TZIMessage> message, const QString& nick);
    QString LeftText(const TRoomOccupant& occupant, const TRoomPresence& presence) const;
    void Joined();
    void Refused(const QString& code, const QString& text);
    void Removed(const TRoomPresence& presence);
    void Release();
    void ReleaseJoinWaitWindow();
    // Cancel in the join wait window: the join is given up.
    void JoinCancelled();
    bool IsForeground() const;

    // nick -> its row in MembersList
    QHash<QString, QListWidgetItem*> m_rows;
    // Rows not yet in MembersList (owned here until then).
    QList<QListWidgetItem*> m_pendingRows;
    TEndOfTurn m_rowsQueued{this, [this] { FlushOccupantRows(); }};
    int m_statusBeforeAway = 0;
    bool m_firstShow = true;
    bool m_released = false;
    QPoint m_dragStart{-1, -1};
    // Queued messages by nick; the nicks whose row shows a first picture.
    std::map<QString, std::unique_ptr<TZIMessages>> m_occupantQueues;
    std::set<QString> m_firstPictures;
};
