#pragma once
// The received-message frame: one message with everything it carries (body
// and subject, an error, a link, contacts offered for the roster, a room
// invitation), embedded in the queue reader and the one-message viewer.
// The host copies a message into Message and calls ShowMessageInFrame.
//
// Every text from the peer reaches a label as plain text; the body is shown
// wrapped.
#include "gui/xform.h"
#include "platform/pgp.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class IZISession;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class RichView;
class TZIMessage;

// Opens the composer to a JID (set with the composer); without it Space in
// the viewer does nothing.
extern std::function<void(const QString& jid)> ReadFrameComposer;
// Opens the join dialog of a room (server, room, password); without it the
// invitation's Ok stays disabled.
extern std::function<void(const QString& server, const QString& room, const QString& password)> ReadFrameJoinRoom;

class TReadMessageFrame : public TFrame
{
    Q_OBJECT
public:
    explicit TReadMessageFrame(QWidget* parent = nullptr);
    ~TReadMessageFrame() override;

    // ---- components ----------------------------------------------------------
    QTabWidget* MsgType = nullptr;
    QWidget* MessageTab = nullptr;
    QWidget* SubjectPanel = nullptr;
    QLabel* SubjectLabel = nullptr;
    RichView* MessageViewer = nullptr;
    // The signature report, apart from the sender's text.
    QLabel* SignatureLabel = nullptr;
    QWidget* ErrorTab = nullptr;
    QLabel* ErrorCodeLabel = nullptr;
    QLabel* ErrorLabel = nullptr;
    QWidget* URLTab = nullptr;
    QLabel* TitleText = nullptr;
    QLabel* UrlLabel = nullptr;
    QLabel* AddrLabel = nullptr;
    QLabel* CommentLabel = nullptr;
    QLabel* CommentText = nullptr;
    QPushButton* AddToFavoritesButton = nullptr;
    QPushButton* CopyButton = nullptr;
    QWidget* RosterTab = nullptr;
    QTreeWidget* RosterView = nullptr;
    QPushButton* AddBtn = nullptr;
    QPushButton* AddAllBtn = nullptr;
    QWidget* InviteTab = nullptr;
    QLabel* InviteLabel = nullptr;
    QPushButton* AgreeButton = nullptr;
    QStatusBar* StatusBar = nullptr;
    QLabel* StatusPanels[3] = {};
    QMenu* ViewerMenu = nullptr;
    QAction* ViewerCopyItem = nullptr;
    QAction* ViewerCopyURLItem = nullptr;
    QAction* ViewerSelectAllItem = nullptr;
    // Animated pictures of the viewer move on every 250 ms.
    QTimer* GifTimer = nullptr;

    // ---- fields ----------------------------------------------------------------
    QByteArray HoverUrl;
    // The message shown; owned, reused for every message.
    TZIMessage& Message() { return *FMessage; }
    const TZIMessage& Message() const { return *FMessage; }
    // Where roster additions go; null: the main window's session.
    IZISession* SessionOverride = nullptr;

    // ---- operations ----------------------------------------------------------------
    void ShowMessageInFrame();
    // Whether the message page is the page on show.
    bool MessagePageActive() const;
    void ShowPage(QWidget* page, bool visible);
    bool PageVisible(QWidget* page) const;
    QString ViewerText() const;

    void AddrLabelClick();
    // The link as an Internet shortcut "<name>.url" in the ZIRK folder of
    // the user's Favorites; the name is asked, the description offered.
    void AddToFavoritesButtonClick();
    void CopyButtonClick();
    void AddBtnClick();
    void AddAllBtnClick();
    void AgreeButtonClick();
    void UpdateRosterButtons();
    void MessageViewerJump(const QByteArray& target);
    // Space in the viewer: the composer to the sender; true when taken.
    bool MessageViewerKeyDown(int key);
    void ViewerMenuPopup();
    // The button in an encrypted message: decrypting starts once the click
    // is over.
    void DecryptButtonClick();
    // Decrypts the message's encrypted part (may ask for the passphrase).
    void WMStartDecode();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildComponents();
    void AddRosterRows(bool checkedOnly);
    IZISession* Session() const;
    bool SignedIn() const;
    // The text a decoder gave, with the report of its signature.
    void ShowDecoded(const QString& text, const zirk::platform::PgpResult& result);
    // A decoder's failure in an error box; a cancel is silent.
    static void ReportFailure(const zirk::platform::PgpResult& result);

    std::unique_ptr<TZIMessage> FMessage;
};

// The user's Favorites folder: the one the shell folders of the registry
// name, else "Favorites" in the home folder.
QString FavoritesFolder();
// The prompt for a shortcut's name and the error box of the frame; tests
// replace them.
extern std::function<bool(const QString& caption, const QString& prompt, QString& value)> ReadFrameAskText;
extern std::function<void(const QString& text)> ReadFrameError;

// Whether a message's sender may be written to from a reader: not a system
// message, a user part, not the user's own account.
bool MayAnswerSender(const TZIMessage& message, const QString& ownJid);
