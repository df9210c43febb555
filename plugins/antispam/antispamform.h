#pragma once
// The quarantine window: a tree of folders, mailboxes and filter lists on
// the left; on the right the message list with the preview of one message,
// or the filter list. Its state and requests live in TQuarantine; the
// window sends through SendText and takes answers through HandleReply.
// Closing only hides it.

#include "plugins/antispam/antispamsettings.h"
#include "plugins/antispam/mailform.h"
#include "plugins/antispam/quarantine.h"

#include <QPointer>

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace antispam {

class THttpDownload;
class TFilterItemForm;
class TRichEditWithLinks;

// Roles of the tree nodes.
enum : int {
    NodeMessages = 1,
    NodeMailboxes = 2,
    NodeFilters = 3,
    NodeInbox = 4,
    NodeSpam = 5,
    NodeUserFolder = 6,
    NodeBlackList = 7,
    NodeWhiteList = 8,
    NodeMailbox = 9,
};

// The first "(" and what follows cut off, blanks squeezed.
QByteArray NodeName(const QString& text);

class TAntiSpamForm : public QMainWindow, public IMailFormHost
{
public:
    TAntiSpamForm();
    ~TAntiSpamForm() override;

    // The road to the server: one stanza as 8-bit text.
    std::function<void(const QByteArray& stanza)> SendText;
    std::function<QByteArray()> OwnJid;

    // Questions and outside programs, replaceable in tests.
    std::function<QString()> AskFolder;
    std::function<QString(const QString& proposed)> AskSaveFile;
    std::function<bool(const QString& path)> AskOverwrite;
    std::function<bool(bool white, QByteArray& header, QByteArray& value)> AskFilter;
    std::function<QString(const QString& title, const QString& prompt, const QString& proposed)> AskText;
    std::function<bool(const QString& question)> AskYesNo;
    std::function<bool(const QUrl& url)> OpenUrl;
    std::function<bool(const QString& program, const QStringList& arguments)> StartProgram;
    std::function<bool()> ShiftHeld;
    // Tells the user something (a message box unless replaced).
    std::function<void(const QString& text)> Tell;

    std::function<QByteArray()> LocalAddressOf;

    // The settings record: loaded when the window is made, saved when it goes.
    TAntiSpamSettings& Settings() { return FStore.Settings; }
    TDailyClockSync ClockSync;

    // IMailFormHost
    void SendRequest(const QByteArray& stanza) override;
    QByteArray CurrentMailbox() const override { return Quarantine.CurrentMailbox; }
    QByteArray UserName() const override { return Quarantine.UserName; }
    TAntiSpamStore& Store() override { return FStore; }
    QByteArray LocalAddress() const override { return LocalAddressOf ? LocalAddressOf() : QByteArray(); }
    void ServedMailNotFetched(const QString& subject) override;

    TQuarantine Quarantine;

    void Open();
    bool HandleReply(const QByteArray& stanza);
    // The host's timer: requests whose time is up end here.
    void Tick();

    // Handlers.
    void ReloadButtonClick();
    void TreeViewChange();
    void FillMessageList();
    void UpdateCounts();
    // Widens the tree's panel to its widest shown node, counts included (a
    // long folder or mailbox name up to a third of the window).
    void FitTreeToText();
    // Widens the Time and Size columns to their widest texts, narrowing
    // From, Subject and To so that all fit in the list when they can.
    void FitColumnsToText();
    void UpdateActions();
    void DeleteButtonClick(bool move);
    void IndexButtonClick();
    void CreateFolderClick();
    void RenameFolderClick();
    void DeleteFolderClick();
    void MessageListColumnClick(int column);
    void MessageListDblClick();
    void PeekMessage();
    void ShowPreview();
    void ClearPreview();
    void SaveAttachmentItemClick(int tag);
    void SaveAllAttachmentsClick();
    void CancelSaveClick();
    void BlackActionExecute(bool white);
    void FillFilterList(const TFilterPtr& item = {});
    void MailSourceViewClick();
    // Mail actions: 1 reply, 2 redirect, 3 forward, run when the peek they
    // started is answered.
    void MailActionExecute(int action);
    void NewMailButtonClick();
    void ComposeReply();
    void ComposeForward();
    void ComposeRedirect();
    QByteArray GetSourceHeader(const QByteArray& name) const;
    QByteArray GetSourceText() const;
    int PendingMailAction = 0;
    QPointer<TMailForm> LastComposer;
    void OptionsClick();
    void AboutClick();
    void MailClientActionExecute();
    void GoToURLClick();
    void CopyURLClick();
    void TimerTimer();
    // Message rows dragged onto the tree: whether the node takes them (it
    // notes the target folder and whether a drop moves), and the drop.
    bool TreeViewDragOver(QTreeWidgetItem* node);
    void TreeViewDragDrop(QTreeWidgetItem* node);
    QByteArray DropTargetFolder() const { return FDropTarget; }

    // The tree node of a role under Messages or Filters (null when none).
    QTreeWidgetItem* FindNode(int role, const QByteArray& name = {}) const;
    TMessagePtr MessageOfRow(int row) const;
    QList<QByteArray> AttachmentNames() const { return FAttachments; }
    QByteArray MessageSource() const { return FSource; }
    QByteArray ClickedLink;
    QString LastError;
    int IdleCounter = 0;
    bool Downloading() const { return static_cast<bool>(FDownload); }

    QTreeWidget* TreeView = nullptr;
    QTreeWidget* MessageList = nullptr;
    QTreeWidget* FilterList = nullptr;
    QStackedWidget* Pages = nullptr;
    QWidget* MessagePanel = nullptr;
    QWidget* FilterPanel = nullptr;
    QLabel* TitlePanel = nullptr;
    QLabel* TitleImage = nullptr;
    QLabel* FromValue = nullptr;
    QLabel* ToValue = nullptr;
    QLabel* SubjectValue = nullptr;
    QLabel* ErrorLabel = nullptr;
    QToolButton* AttachmentButton = nullptr;
    QPushButton* SaveCancelButton = nullptr;
    TRichEditWithLinks* RichEdit = nullptr;
    QMenu* AttachmentMenu = nullptr;
    QAction* SaveAllItem = nullptr;
    QMenu* LinkMenu = nullptr;
    QMenu* FolderMenu = nullptr;
    QAction* CreateFolderItem = nullptr;
    QAction* RenameFolderItem = nullptr;
    QAction* DeleteFolderItem = nullptr;
    QAction* MailSourceItem = nullptr;
    QAction* MoveAction = nullptr;
    QAction* DeleteAction = nullptr;
    QAction* BlackAction = nullptr;
    QAction* WhiteAction = nullptr;
    QAction* ReloadAction = nullptr;
    QAction* ApplyAction = nullptr;
    QAction* NewMailAction = nullptr;
    QAction* ReplyMailAction = nullptr;
    QAction* ForwardTextAction = nullptr;
    QAction* ForwardMailAction = nullptr;
    QAction* MailClientAction = nullptr;
    QTimer* Timer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the window, frame included, wholly on the available area of its
    // screen, shrinking it first when it is larger.
    void FitOnScreen();
    // Widens the window as far as its tool bar needs to show every button
    // (an administrator's has Index Now too), staying on its screen.
    void FitToolBar();
    // Shares the header row among the shown values: the shorter ones whole,
    // the longer ones cut to what is left, none below a few characters.
    void FitHeaderValues();
    void BuildWindow();
    void RebuildTree();
    void ShowNode(QTreeWidgetItem* node);
    void SetNodeCount(QTreeWidgetItem* node, int count);
    void SetBusy(bool busy);
    void ShowError(const QString& text);
    void ClearError();
    void SaveUrl(const QByteArray& url, const TSaveJob& job);
    void Downloaded(const QByteArray& file, const TSaveJob& job);
    void MoveOrDeleteRow(int row, bool move, const QByteArray& destination);
    void HighlightLinks(const QByteArray& text);
    TMailForm* NewComposer(const char* caption);

    void ApplyLayout();
    void KeepLayout();
    // The layout taken from the window, then the record and histories written.
    void SaveSettings();

    TAntiSpamStore FStore;
    QSplitter* FSplit = nullptr;
    QSplitter* FPreviewSplit = nullptr;
    QWidget* FHeaderPanel = nullptr;
    QToolBar* FToolPanel = nullptr;
    bool FShownOnce = false;
    // The columns have their widths: from the stored layout or fitted once.
    bool FColumnsSet = false;
    QByteArray FDropTarget;
    bool FDropMoves = false;
    QByteArray FLastPeeked;
    QByteArray FSource;
    QList<QByteArray> FAttachments;
    TSaveSnapshot FSnapshot;
    bool FBusy = false;
    // The error line was shown after the requests up to this one were sent.
    quint64 FErrorAfter = 0;
    std::unique_ptr<THttpDownload> FDownload;
    TFilterItemForm* FFilterForm = nullptr;
};

} // namespace antispam
