#pragma once
// The quarantine window's state without the widgets: the view state, the
// message, folder, mailbox and filter lists, and every request the window
// sends with the table of requests still waiting for their answer.
//
// Each request gets a random id and a deadline. An answer is taken only
// when it comes from the own server (no sender, the own domain or the own
// bare JID) and carries the id of a waiting request; it is then read for
// the request it answers. Errors and requests that time out are reported
// through OnError. Only the latest reload and peek are applied.

#include "plugins/antispam/asprotocol.h"
#include "plugins/antispam/filterlines.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace antispam {

using TMessagePtr = std::shared_ptr<TMessageItem>;
using TFilterPtr = std::shared_ptr<TFilterItem>;

enum class TRequestKind { Reload, Peek, SaveAttachment, Index, Move, Delete, AddFilter, DeleteFilter, FolderAction,
                          Other };

// The message whose attachments the menu lists, noted when it was shown.
struct TSaveSnapshot
{
    QByteArray Mailbox;
    QByteArray MessageId;
    bool Spam = false;
    QByteArray Folder;
};

// One attachment to fetch: its index, its name, and the file to write
// (a path the user chose) or the folder to write its base name into.
struct TSaveJob
{
    int Index = 0;
    QByteArray Name;
    QByteArray TargetPath;
    QByteArray TargetFolder;
};

struct TCounts
{
    int Inbox = 0;
    int Spam = 0;
    int Folder = 0;
    int Black = 0;
    int White = 0;
};

struct TActionStates
{
    bool Move = false;
    bool Delete = false;
    bool Mail = false; // Reply, Forward, Redirect
    bool Lists = false; // Black List, White List
};

class TQuarantine
{
public:
    // Wiring.
    std::function<void(const QByteArray& stanza)> Send;
    std::function<QByteArray()> OwnJid;
    // A reload answer was applied; full: the folders, mailboxes and filters
    // were read as well.
    std::function<void(bool full)> OnReloaded;
    std::function<void(const TPeekReply& reply)> OnPeeked;
    // The URL of one attachment (empty: nothing to fetch). The receiver
    // calls SaveDone when it has finished with it.
    std::function<void(const QByteArray& url, const TSaveJob& job)> OnSaveUrl;
    std::function<void(const QString& text)> OnError;
    // True while requests wait for their answers.
    std::function<void(bool busy)> OnBusy;
    // The server answered a request (not with an error). action: the place
    // among all requests sent (see LastSequence) of the request the user's
    // action sent; a request sent while an answer is applied carries the
    // action of the request answered, one sent on its own (SendOnItsOwn) 0.
    std::function<void(TRequestKind kind, quint64 action)> OnAnswered;

    int RequestTimeoutMs = 30000;

    // View state.
    QByteArray CurrentMailbox;
    QByteArray CurrentFolder;
    bool SpamView = true;
    bool BlackListShown = true;
    bool MessagePanelActive = true;
    bool MailboxView = false;
    std::int32_t MailboxHasInbox = 1;
    bool Administrator = false;
    bool FiltersEnabled = false;
    bool FullRefreshDue = true;
    QByteArray UserName;
    int MaxBodySize = 0;

    // Lists.
    QList<TMessagePtr> Inbox;
    QList<TMessagePtr> Spam;
    QList<TMessagePtr> Folder;
    QList<TFilterPtr> Filters;
    QList<TMailboxItem> Mailboxes;
    QList<QByteArray> Folders;

    // The state a fresh showing of the window starts from.
    void ResetView();

    // Requests.
    void RequestReload(const QByteArray& mailbox);
    // Peeks at a message of the current view.
    void RequestPeek(const QByteArray& messageId, bool wholeBody);
    void RequestIndex();
    // Sends move or delete for one message and moves it in the lists.
    void MoveOrDelete(const TMessagePtr& message, bool move, const QByteArray& destination);
    // Sends addfilter; the new item (null when header or value is empty).
    TFilterPtr AddFilter(bool black, const QByteArray& header, const QByteArray& value);
    void DeleteFilter(const TFilterPtr& item);
    void FolderAction(TFolderAction action, const QByteArray& source, const QByteArray& destination);
    // A request built elsewhere (the composer's sendmsg): it gets an id
    // after its type when it has none, and waits like the others.
    void SendStanza(const QByteArray& stanza);
    // Runs send; the requests it sends are the window's own (a timed
    // reload), not an action of the user.
    void SendOnItsOwn(const std::function<void()>& send);

    // Attachments: one, or all of them one after the other, each asked for
    // when the one before it is done.
    void SaveAttachment(const TSaveSnapshot& snapshot, const TSaveJob& job);
    void SaveAll(const TSaveSnapshot& snapshot, const QList<TSaveJob>& jobs);
    void SaveDone();
    void CancelSaves();
    bool Saving() const { return FSaving; }

    // An answer from the host; true when it was taken.
    bool HandleStanza(const QByteArray& stanza);
    // Ends the requests whose time is up.
    void ExpireRequests();
    int PendingCount() const { return int(FPending.size()); }
    bool IsPending(const QByteArray& id) const { return FPending.contains(id); }
    // The place of the latest request sent, counted from 1 (0: none yet).
    quint64 LastSequence() const { return FSequence; }
    QList<QByteArray> PendingIds() const { return FPending.keys(); }

    const QList<TMessagePtr>& ShownMessages() const;
    TCounts Counts() const;

private:
    struct TPending
    {
        TRequestKind Kind = TRequestKind::Reload;
        qint64 Deadline = 0;
        bool Full = false;
        bool FolderCurrent = false;
        quint64 Sequence = 0;
        quint64 Action = 0;
        TSaveJob Job;
    };
    QByteArray SendRequest(TRequestKind kind, const std::function<QByteArray(const QByteArray& id)>& build,
                           TPending pending);
    QByteArray SendRequest(TRequestKind kind, const std::function<QByteArray(const QByteArray& id)>& build);
    bool FromOwnServer(const QByteArray& from) const;
    void ApplyReload(const QByteArray& stanza, const TPending& p);
    void SetBusy();
    void SaveNext();
    void Report(const QString& text);

    QHash<QByteArray, TPending> FPending;
    QByteArray FLastReload;
    QByteArray FLastPeek;
    QByteArray FSaveId;
    TSaveSnapshot FSnapshot;
    QList<TSaveJob> FQueue;
    bool FSaving = false;
    bool FBusy = false;
    quint64 FSequence = 0;
    // The action that requests sent now belong to, while an answer is
    // applied or the window sends on its own; none: each is its own.
    std::optional<quint64> FCause;
    // The account (bare JID) whose server has answered a request: a
    // refusal from it is one request's, not a missing service. Kept while
    // the window is closed and opened again.
    bool FServiceAnswered = false;
    QByteArray FServiceAnsweredFor;
    QByteArray OwnBareJid() const;
};

// A random request id.
QByteArray NewRequestId();

// The short form of an address for the lists: a display name, else the
// address without angle brackets.
QByteArray DisplayAddress(const QByteArray& address);
// A packed DOS date-time as shown in the list: "dd/MM/yyyy hh:mm:ss", or
// "hh:mm:ss" on the day of `now`.
QString TimeText(std::int32_t dosDate, const QDateTime& now);
QDateTime DosDateToDateTime(std::int32_t dosDate);
TActionStates ActionStates(const TQuarantine& q, int messageRows, int filterRows);

} // namespace antispam
