/*
 * Keeps the client's copy of a mail quarantine held on a server and exchanges XMPP stanzas with
 * it. Requests that expect an answer go through SendRequest, which files them in FPending under a
 * random id; HandleStanza matches the answer by that id, and ExpireRequests drops those past their
 * deadline. Reload answers replace the message lists, while moves, deletions and filter edits
 * change the local lists at once. Attachments are saved one at a time from a queue. The free
 * functions at the end turn addresses, packed dates and view state into what a window shows.
 */
#include "plugins/antispam/quarantine.h"

#include "plugins/antispam/textutil.h"

#include <QRandomGenerator>

#include <utility>

namespace antispam {

// Two random 64-bit numbers in base 36 after a fixed prefix, at most 28 characters. Letters and
// digits alone need no escaping inside a quoted XML attribute.
QByteArray NewRequestId()
{
    quint64 words[2];
    QRandomGenerator::system()->fillRange(words, 2);
    return "as" + QByteArray::number(words[0], 36) + QByteArray::number(words[1], 36);
}

// Leaves the message lists and pending requests alone. FullRefreshDue makes the next reload ask
// for the account data and filters as well.
void TQuarantine::ResetView()
{
    CurrentFolder.clear();
    CurrentMailbox.clear();
    SpamView = true;
    BlackListShown = true;
    Administrator = false;
    MessagePanelActive = true;
    MailboxView = false;
    FullRefreshDue = true;
}

// Sequence numbers the request itself; Action names the request that caused it. Outside the
// handling of an answer FCause is empty and the two are equal. If request 7 is answered and the
// window then sends request 8 from a callback, 8 carries Action 7.
QByteArray TQuarantine::SendRequest(TRequestKind kind, const std::function<QByteArray(const QByteArray&)>& build,
                                    TPending pending)
{
    const QByteArray id = NewRequestId();
    pending.Kind = kind;
    pending.Sequence = ++FSequence;
    pending.Action = FCause.value_or(pending.Sequence);
    pending.Deadline = TickNow() + RequestTimeoutMs;
    // Filed before it is sent, so that an answer arriving while Send is still running finds its
    // entry.
    FPending.insert(id, pending);
    SetBusy();
    if (Send)
        Send(build(id));
    return id;
}

QByteArray TQuarantine::SendRequest(TRequestKind kind, const std::function<QByteArray(const QByteArray&)>& build)
{
    return SendRequest(kind, build, TPending());
}

// Reports changes only: a second request while one is pending calls nothing. FBusy is set before
// the callback, so a request made from inside OnBusy sees the new state.
void TQuarantine::SetBusy()
{
    const bool busy = !FPending.isEmpty();
    if (busy == FBusy)
        return;
    FBusy = busy;
    if (OnBusy)
        OnBusy(busy);
}

void TQuarantine::Report(const QString& text)
{
    if (OnError)
        OnError(text);
}

// The entry records whether a folder was open at sending time, because the answer must be read by
// what was asked, even if the view has changed since. FLastReload marks the newest request;
// answers to older ones are not applied.
void TQuarantine::RequestReload(const QByteArray& mailbox)
{
    TPending p;
    p.Full = FullRefreshDue;
    p.FolderCurrent = !CurrentFolder.isEmpty();
    const QByteArray folder = CurrentFolder;
    FLastReload = SendRequest(TRequestKind::Reload,
                              [&](const QByteArray& id) { return BuildReload(id, mailbox, folder, p.Full); }, p);
}

void TQuarantine::RequestPeek(const QByteArray& messageId, bool wholeBody)
{
    FLastPeek = SendRequest(TRequestKind::Peek, [&](const QByteArray& id) {
        return BuildPeek(id, CurrentMailbox, messageId, MaxBodySize, wholeBody, SpamView, CurrentFolder);
    });
}

void TQuarantine::RequestIndex()
{
    SendRequest(TRequestKind::Index, [&](const QByteArray& id) { return BuildIndex(id, CurrentMailbox); });
}

// The lists change without waiting for the answer, and the next reload replaces them. With no
// folder open and no destination, a move carries the message between Inbox and Spam; a named
// destination just takes it out of the shown list.
void TQuarantine::MoveOrDelete(const TMessagePtr& message, bool move, const QByteArray& destination)
{
    if (!message)
        return;
    SendRequest(move ? TRequestKind::Move : TRequestKind::Delete, [&](const QByteArray& id) {
        return BuildMoveOrDelete(id, move, CurrentMailbox, message->Id, CurrentFolder, destination, SpamView);
    });
    // removeAll compares shared pointers, so the message must be the very object held in the list,
    // not an equal copy.
    if (!CurrentFolder.isEmpty()) {
        Folder.removeAll(message);
    } else if (!destination.isEmpty()) {
        (SpamView ? Spam : Inbox).removeAll(message);
    } else {
        (SpamView ? Spam : Inbox).removeAll(message);
        if (move)
            (SpamView ? Inbox : Spam).append(message);
    }
}

// An empty line from NewFilterLine means there is nothing to add: no request is sent and the
// result is null.
TFilterPtr TQuarantine::AddFilter(bool black, const QByteArray& header, const QByteArray& value)
{
    const QByteArray line = NewFilterLine(black, header, value);
    if (line.isEmpty())
        return {};
    SendRequest(TRequestKind::AddFilter, [&](const QByteArray& id) { return BuildAddFilter(id, line); });
    auto item = std::make_shared<TFilterItem>(TFilterItem{line, black});
    Filters.append(item);
    return item;
}

void TQuarantine::DeleteFilter(const TFilterPtr& item)
{
    if (!item)
        return;
    SendRequest(TRequestKind::DeleteFilter, [&](const QByteArray& id) { return BuildDeleteFilter(id, item->Line); });
    Filters.removeAll(item);
}

void TQuarantine::FolderAction(TFolderAction action, const QByteArray& source, const QByteArray& destination)
{
    SendRequest(TRequestKind::FolderAction,
                [&](const QByteArray& id) { return BuildFolderAction(id, action, source, destination); });
}

// A stanza that is not an iq, or that already has an id, is passed on untracked, and HandleStanza
// will return false for its answer. Other iq stanzas get an id and are tracked with a deadline.
void TQuarantine::SendStanza(const QByteArray& stanza)
{
    if (!ReadStanzaHead(stanza).Id.isEmpty() || !stanza.startsWith("<iq")) {
        if (Send)
            Send(stanza);
        return;
    }
    SendRequest(TRequestKind::Other, [&](const QByteArray& id) {
        QByteArray text = stanza;
        const qsizetype type = text.indexOf("type='");
        // The id goes right after the type attribute if that lies in the opening tag, otherwise at
        // 3, just behind "<iq". So <iq type='get' to='x'> becomes <iq type='get' id='...' to='x'>.
        const qsizetype at = type >= 0 && type < text.indexOf('>') ? text.indexOf('\'', type + 6) + 1 : 3;
        text.insert(at, " id='" + id + "'");
        return text;
    });
}

// FCause is set to 0 rather than emptied, so requests sent inside carry Action 0 instead of the
// action whose answer is being handled. The former cause is put back afterwards, which lets calls
// nest.
void TQuarantine::SendOnItsOwn(const std::function<void()>& send)
{
    const std::optional<quint64> outer = std::exchange(FCause, quint64(0));
    send();
    FCause = outer;
}

void TQuarantine::SaveAttachment(const TSaveSnapshot& snapshot, const TSaveJob& job)
{
    SaveAll(snapshot, {job});
}

// A new batch replaces the one under way. The snapshot fixes mailbox, message and folder for the
// whole batch, so changing the view meanwhile does not redirect later requests.
void TQuarantine::SaveAll(const TSaveSnapshot& snapshot, const QList<TSaveJob>& jobs)
{
    CancelSaves();
    FSnapshot = snapshot;
    FQueue = jobs;
    FSaving = true;
    SaveNext();
}

// FSaveId is the id of the save request in flight and is empty while a received URL is being used.
// FSaving stays true until the queue is found empty here.
void TQuarantine::SaveNext()
{
    FSaveId.clear();
    if (FQueue.isEmpty()) {
        FSaving = false;
        return;
    }
    TPending p;
    p.Job = FQueue.takeFirst();
    FSaveId = SendRequest(TRequestKind::SaveAttachment, [&](const QByteArray& id) {
        return BuildSaveAttachment(id, FSnapshot.Mailbox, FSnapshot.MessageId, p.Job.Index, FSnapshot.Spam,
                                   FSnapshot.Folder);
    }, p);
}

// To be called when the work started by OnSaveUrl has ended. It does nothing while a request is
// still unanswered or after CancelSaves, so a late call cannot start a second request alongside
// the first.
void TQuarantine::SaveDone()
{
    if (FSaving && FSaveId.isEmpty())
        SaveNext();
}

void TQuarantine::CancelSaves()
{
    FQueue.clear();
    FSaving = false;
    // A late answer to the request in flight is dropped.
    FSaveId.clear();
}

QByteArray TQuarantine::OwnBareJid() const
{
    const QByteArray own = OwnJid ? OwnJid() : QByteArray();
    return own.left(own.indexOf('/') < 0 ? own.size() : own.indexOf('/')).toLower();
}

bool TQuarantine::FromOwnServer(const QByteArray& from) const
{
    if (from.isEmpty())
        return true;
    const QByteArray bare = OwnBareJid();
    const QByteArray domain = bare.mid(bare.indexOf('@') + 1);
    const QByteArray sender = from.toLower();
    return !domain.isEmpty() && (sender == domain || sender == bare);
}

// Returns true when the stanza answered a pending request, even if the answer is out of date and
// is not applied. A wrong sender is turned away before the lookup, so the request stays pending
// for the real answer.
bool TQuarantine::HandleStanza(const QByteArray& stanza)
{
    const TStanzaHead head = ReadStanzaHead(stanza);
    if (head.Type != "result" && head.Type != "error")
        return false;
    if (!FromOwnServer(head.From))
        return false;
    const auto it = FPending.find(head.Id);
    if (it == FPending.end())
        return false;
    // Copied because erase destroys the entry, and taken out before any callback runs, so that
    // callbacks see the request as finished.
    const TPending p = it.value();
    FPending.erase(it);
    SetBusy();

    const bool isSave = p.Kind == TRequestKind::SaveAttachment;
    const bool currentSave = isSave && head.Id == FSaveId;
    if (head.Type == "error") {
        // Once this account has had a successful answer, a no-service error is reported as a plain
        // refusal. The account is compared too, so an answer given to another account does not
        // count.
        const bool answeredBefore = FServiceAnswered && FServiceAnsweredFor == OwnBareJid();
        Report(!answeredBefore && IsNoServiceError(stanza)
                   ? QStringLiteral("This server offers no spam quarantine.")
                   : QStringLiteral("The server refused the request: %1").arg(QString::fromUtf8(ReadErrorText(stanza))));
        // A refused attachment is skipped and the queue goes on.
        if (currentSave)
            SaveNext();
        return true;
    }
    FServiceAnswered = true;
    FServiceAnsweredFor = OwnBareJid();
    if (OnAnswered)
        OnAnswered(p.Kind, p.Action);
    // What the window sends while it applies the answer (a reload of the
    // folder it shows again) belongs to the action that asked.
    const std::optional<quint64> outer = std::exchange(FCause, p.Action);
    switch (p.Kind) {
    case TRequestKind::Reload:
        if (head.Id == FLastReload)
            ApplyReload(stanza, p);
        break;
    case TRequestKind::Peek:
        if (head.Id == FLastPeek && OnPeeked)
            OnPeeked(ParsePeekReply(stanza));
        break;
    case TRequestKind::SaveAttachment:
        if (currentSave) {
            // Cleared before the callback because SaveDone advances only when no request is in
            // flight; the callback may call it directly.
            FSaveId.clear();
            if (OnSaveUrl)
                OnSaveUrl(ParseSaveAttachmentReply(stanza), p.Job);
            else
                SaveNext();
        }
        break;
    default:
        break;
    }
    FCause = outer;
    return true;
}

// Ids are collected first, since removing entries would invalidate the iterators of the loop.
// However many requests expire together, one message is reported. An expired save loses its job
// and the queue moves on.
void TQuarantine::ExpireRequests()
{
    const qint64 now = TickNow();
    QList<QByteArray> expired;
    for (auto it = FPending.cbegin(); it != FPending.cend(); ++it) {
        if (now >= it.value().Deadline)
            expired.append(it.key());
    }
    if (expired.isEmpty())
        return;
    bool saveExpired = false;
    for (const QByteArray& id : expired) {
        FPending.remove(id);
        saveExpired = saveExpired || id == FSaveId;
    }
    SetBusy();
    Report(QStringLiteral("The server did not answer in time."));
    if (saveExpired)
        SaveNext();
}

// New objects are made for each list it fills, so pointers kept from before a reload no longer
// match anything in that list.
void TQuarantine::ApplyReload(const QByteArray& stanza, const TPending& p)
{
    const TReloadReply r = ParseReloadReply(stanza, p.FolderCurrent);
    auto toList = [](const QList<TMessageItem>& items) {
        QList<TMessagePtr> list;
        for (const TMessageItem& m : items)
            list.append(std::make_shared<TMessageItem>(m));
        return list;
    };
    if (p.FolderCurrent) {
        Folder = toList(r.Folder);
    } else {
        Inbox = toList(r.Inbox);
        Spam = toList(r.Spam);
    }
    // Account data and filters are taken only when they were asked for and no folder was open.
    // Otherwise FullRefreshDue stays set and a later reload asks again.
    const bool full = p.Full && !p.FolderCurrent;
    if (full) {
        Administrator = r.Admin;
        UserName = r.UserName;
        FiltersEnabled = r.FiltersEnabled;
        Folders = SplitFolders(r.Folders);
        Mailboxes = Administrator ? r.Mailboxes : QList<TMailboxItem>();
        Filters.clear();
        if (FiltersEnabled) {
            for (const TFilterItem& f : ParseFilterItems(r.Filters))
                Filters.append(std::make_shared<TFilterItem>(f));
        }
        FullRefreshDue = false;
    }
    if (OnReloaded)
        OnReloaded(full);
}

const QList<TMessagePtr>& TQuarantine::ShownMessages() const
{
    if (!CurrentFolder.isEmpty())
        return Folder;
    return SpamView ? Spam : Inbox;
}

TCounts TQuarantine::Counts() const
{
    TCounts c;
    c.Inbox = int(Inbox.size());
    c.Spam = int(Spam.size());
    c.Folder = int(Folder.size());
    for (const TFilterPtr& f : Filters)
        (f->Black ? c.Black : c.White) += 1;
    return c;
}

QByteArray DisplayAddress(const QByteArray& address)
{
    QByteArray s = address;
    const qsizetype lt = s.indexOf('<');
    if (lt > 0)
        s = GetFieldSqueezed(s.left(lt), 0, '\0', false, false);
    const qsizetype q = s.indexOf('"');
    if (q >= 0) {
        const qsizetype q2 = s.indexOf('"', q + 1);
        s = Trim(q2 > q ? s.mid(q + 1, q2 - q - 1) : s.mid(q + 1));
    }
    const qsizetype open = s.lastIndexOf('<');
    if (open >= 0) {
        const qsizetype close = s.indexOf('>', open);
        s = Trim(close > open ? s.mid(open + 1, close - open - 1) : s.mid(open + 1));
    }
    return s;
}

// Unpacks the DOS format: 7 bits of year from 1980, 4 of month, 5 of day, 5 of hour, 6 of minute,
// 5 of seconds halved. 0x586573C5 gives 2024-03-05 14:30:10. Zero has month 0 and gives an invalid
// result.
QDateTime DosDateToDateTime(std::int32_t dosDate)
{
    // Unsigned, because years from 2044 on set the top bit and a signed shift would make the year
    // negative.
    const auto v = static_cast<std::uint32_t>(dosDate);
    const QDate date(int(v >> 25) + 1980, int((v >> 21) & 0xF), int((v >> 16) & 0x1F));
    const QTime time(int((v >> 11) & 0x1F), int((v >> 5) & 0x3F), int(v & 0x1F) * 2);
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

// An unreadable date is replaced by now and so shows as the present time without a date.
QString TimeText(std::int32_t dosDate, const QDateTime& now)
{
    QDateTime t = DosDateToDateTime(dosDate);
    if (!t.isValid())
        t = now;
    if (t.date() == now.date())
        return t.toString(QStringLiteral("hh:mm:ss"));
    return t.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"));
}

TActionStates ActionStates(const TQuarantine& q, int messageRows, int filterRows)
{
    TActionStates a;
    // In mailbox view, moving also needs a nonzero low byte in MailboxHasInbox; a value of 0x100
    // counts as zero here.
    a.Move = q.MessagePanelActive && messageRows > 0 && !(q.MailboxView && (q.MailboxHasInbox & 0xFF) == 0);
    a.Delete = (q.MessagePanelActive ? messageRows : filterRows) > 0;
    a.Mail = q.MessagePanelActive && messageRows > 0;
    a.Lists = q.FiltersEnabled;
    return a;
}

} // namespace antispam
