// The main window's handling of incoming messages: how each is treated,
// the unread queues with their spool copies, the tray hint that lists them,
// room invitations, and message events (typing and delivery notices).
#include "mainwindow/mainform.h"

#include "account/account.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/groupchatform.h"
#include "conversations/roomrouting.h"
#include "conversations/rmsgutils.h"
#include "conversations/unreadarrival.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/messageevents.h"
#include "core/mucroom.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "gui/resmodule.h"
#include "mainwindow/contacttreemodel.h"
#include "mainwindow/riser.h"
#include "services/headlines.h"
#include "services/messagehandover.h"

#include <QDir>
#include <QPointer>
#include <QSet>

#include <limits>

namespace {

const QString CrLf = QStringLiteral("\r\n");

}  // namespace

// --- incoming messages ---------------------------------------------------------------

void TZIRKMainForm::HandleMessage(TZIRS*, std::unique_ptr<TZIMessage> message, TXMLTag&)
{
    TMessageHandOver handOver(*m_account);
    handOver.OnUnread = [this] { m_messages.UnreadBlink = true; };
    handOver.PopupsSuppressed = [this] { return m_messages.PopupsSuppressed; };
    handOver.HandleMessage(std::move(message));
}

void TZIRKMainForm::StoreMessageAtTheEnd(std::unique_ptr<TZIMessage> message)
{
    TMessageHandOver(*m_account).StoreAtTheEnd(std::move(message));
}

void TZIRKMainForm::QueueUnread(std::unique_ptr<TZIMessage> message)
{
    if (!message)
        return;
    // 1.
    m_messages.UnreadBlink = true;
    const QString from = message->From;
    const int type = message->MsgType;
    const bool occupant = IsRoomOccupant(from);
    const TZIRosterItem* item = occupant ? nullptr : Session->Roster->Find(from);
    // 2., 3.
    TUnreadArrival arrival(*m_account, type, m_status.OwnStatus, m_messages.PopupsSuppressed);
    if (!arrival.Kept())
        return;
    // 4.
    TZIMessages* queue = UnreadQueue(from);
    if (!queue) {
        queue = NewUnreadQueue(from);
        RequestSenderVCard(from);
        // The not-in-roster group shows the sender.
        if (occupant || !item)
            m_contacts.AddPseudoEntry(from, false);
    }
    queue->Add(std::move(message));
    // 5.
    if (Pref("roster/expandunreaded", true)) {
        // A new stranger's entry joins its group at the end of the turn.
        if (TRosterNode* group = TContactList::ParentNode(FindContactNode(from)))
            group->setExpanded(true);
    }
    // 6., 7.
    arrival.Announce(queue);
}

const QString* TZIRKMainForm::UnreadQueueKey(const TZIMessages* queue, const QString& key) const
{
    const auto kept = [&](const QString& jid) -> const QString* {
        const auto it = m_messages.UnreadQueues.find(jid);
        return it != m_messages.UnreadQueues.end() && it->second.get() == queue ? &it->first : nullptr;
    };
    if (!queue)
        return nullptr;
    if (!key.isEmpty()) {
        if (const QString* found = kept(key))
            return found;
    }
    // A queue is kept under the sender of its messages.
    if (const TZIMessage* first = queue->GetItem(0)) {
        if (const QString* found = kept(first->From))
            return found;
    }
    for (const auto& [jid, q] : m_messages.UnreadQueues) {
        if (q.get() == queue)
            return &jid;
    }
    return nullptr;
}

TZIMessages* TZIRKMainForm::NewUnreadQueue(const QString& key)
{
    auto created = std::make_unique<TZIMessages>();
    // The events know where the queue is kept: one emptied by a reader
    // has no message left to tell.
    created->OnChange = [this, key](TZIMessages* q) { UnreadQueueChanged(q, key); };
    created->OnEmpty = [this, key](TZIMessages* q) { UnreadQueueEmptied(q, key); };
    TZIMessages* queue = created.get();
    m_messages.UnreadQueues[key] = std::move(created);
    return queue;
}

int TZIRKMainForm::UnreadImageIndex(const TZIMessages* queue, bool forTray)
{
    const TZIMessage* first = queue ? queue->GetItem(0) : nullptr;
    if (!first)
        return -1;
    if (first->NotifierId >= 0)
        return first->NotifierId;
    switch (first->MsgType) {
    case MessageNormal:
        return Pic::UnreadNormal;
    case MessageChat:
        return Pic::UnreadChat;
    case MessageError:
        return Pic::UnreadError;
    case MessageHeadline:
        return Pic::UnreadHeadline;
    case MessageSysmsg:
        return Pic::UnreadSystem;
    default:
        return forTray ? 46 : 30;
    }
}

void TZIRKMainForm::UnreadQueueChanged(TZIMessages* queue, const QString& where)
{
    const QString* key = UnreadQueueKey(queue, where);
    if (!key) {
        m_messages.NewestKnown = false;
        return;
    }
    if (m_messages.NewestKnown) {
        const TZIMessage* first = queue->GetItem(0);
        if (*key == m_messages.NewestKey) {
            if (first != m_messages.NewestFirst)
                m_messages.NewestKnown = false;
        } else if (first
                   && (first->DateTime > m_messages.NewestTime
                       || (first->DateTime == m_messages.NewestTime
                           && m_messages.UnreadQueues.key_comp()(*key, m_messages.NewestKey)))) {
            // The same as a look through all: the first in order among equals.
            m_messages.NewestKey = *key;
            m_messages.NewestFirst = first;
            m_messages.NewestTime = first->DateTime;
        }
    }
    SetUnreadImageOfNodes(*key, UnreadImageIndex(queue, false));
}

void TZIRKMainForm::UnreadQueueEmptied(TZIMessages* queue, const QString& where)
{
    const QString* key = UnreadQueueKey(queue, where);
    if (!key || *key == m_messages.NewestKey)
        m_messages.NewestKnown = false;
    if (!key)
        return;
    SetUnreadImageOfNodes(*key, -1);
}

void TZIRKMainForm::SetNodeUnreadImage(TRosterNode* node, const QString& jid)
{
    const TZIMessages* queue = UnreadQueue(jid);
    if (!node || !queue || queue->Count() == 0)
        return;
    SetNodeUnreadPicture(node, UnreadImageIndex(queue, false));
    m_messages.UnreadBlink = true;
}

void TZIRKMainForm::SetNodeUnreadPicture(TRosterNode* item, int image)
{
    TRosterNode* node = TContactList::Node(item);
    if (!node || node->Data.UnreadImage == image)
        return;
    // The main timer blinks the node's blink picture with it; once read,
    // the blink picture goes. The status picture stays throughout.
    node->Data.UnreadImage = image;
    m_contacts.NoteUnreadImage(node);
    if (image == -1)
        node->SetBlinkImage(-1);
}

void TZIRKMainForm::SetUnreadImageOfNodes(const QString& jid, int image)
{
    // The rows of the bare JID and of its full JIDs, found by key.
    const QString bare = BareJid(jid).toLower();
    const TContactRowIndex& rows = m_contacts.Model().ContactRows();
    if (TContactRow* row = rows.value(bare))
        SetNodeUnreadPicture(TContactList::NodeOfRow(row), image);
    for (TContactRow* row : rows.FullRows(bare, std::numeric_limits<int>::max()))
        SetNodeUnreadPicture(TContactList::NodeOfRow(row), image);
}

// --- the unread spool --------------------------------------------------------------

bool TZIRKMainForm::UnreadQueuesMatchSpool() const
{
    if (m_messages.UnreadQueues.empty() || !Session || OwnBareJid().isEmpty())
        return false;
    // The copies the writer thread was given are on disk first.
    TStoreWriter::Wait();
    const QString folder = UnreadSpoolFolder();
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.msg")}, QDir::Files | QDir::NoSymLinks,
                                                     QDir::Unsorted);
    QSet<QString> files;
    files.reserve(names.size());
    for (const QString& name : names)
        files.insert(folder + u'/' + name);
    // Each message holds its own file, and no file is left over.
    for (const auto& [key, queue] : m_messages.UnreadQueues) {
        for (int i = 0; queue && i < queue->Count(); ++i) {
            const TZIMessage* message = queue->GetItem(i);
            if (message->Spooled || !files.remove(message->SpoolCopy()))
                return false;
        }
    }
    return files.isEmpty();
}

void TZIRKMainForm::LoadUnreadSpool()
{
    // 1.
    FreeUnreadQueues();
    if (!Session || OwnBareJid().isEmpty())
        return;
    // 2. The copies the writer thread was given are on disk first.
    TStoreWriter::Wait();
    const QDir folder(UnreadSpoolFolder());
    const QFileInfoList files =
        folder.entryInfoList({QStringLiteral("*.msg")}, QDir::Files | QDir::NoSymLinks, QDir::Unsorted);
    bool loaded = false;
    bool rebuild = false;
    for (const QFileInfo& file : files) {
        std::unique_ptr<TXMLTag> tag = LoadXmlFile(file.filePath());
        if (!tag || tag->Name() != "message")
            continue;
        std::unique_ptr<TZIMessage> message = TZIMessage::CreateFromTag(*tag, false);
        tag.reset();
        // A copy names its own file (freeing the message deletes the file
        // of its index); one that does not is left alone.
        if (QFileInfo(message->SpoolFileName()).fileName() != file.fileName())
            continue;
        const QString from = message->From;
        TZIMessages* queue = UnreadQueue(from);
        if (!queue) {
            queue = NewUnreadQueue(from);
            RequestSenderVCard(from);
            if (IsRoomOccupant(from) || !Session->Roster->Find(from))
                rebuild = true;
        }
        queue->Add(std::move(message));
        loaded = true;
    }
    if (rebuild)
        AddPseudoGroups(true);
    // 3.
    if (loaded)
        m_messages.UnreadBlink = true;
}

// --- the tray hint -----------------------------------------------------------------

QString TZIRKMainForm::TrayIconBeforeExtendedHintShow()
{
    if (m_tray.TrayMenuOpen)
        return QString();
    // 1.
    QString text = QStringLiteral("<html><body>");
    if (Session && !OwnBareJid().isEmpty())
        text += QStringLiteral("ZIRK v%1<br>%2").arg(m_connection.ClientVersion.toHtmlEscaped(),
                                                     Session->GetMyJid().toHtmlEscaped());
    else
        text += QStringLiteral("ZIRK v%1").arg(m_connection.ClientVersion.toHtmlEscaped());
    // 2. The queues.
    QString lines;
    for (const auto& [key, queue] : m_messages.UnreadQueues) {
        if (!queue || queue->Count() == 0)
            continue;
        lines += QStringLiteral("<br><img src=\"i%1\"> %2 %3 %4")
                     .arg(JidImageIndex(key))
                     .arg(queue->Count())
                     .arg(Msg("main_message_s_from").toHtmlEscaped(),
                          DisplayName(BareJid(key), false).toHtmlEscaped());
    }
    // 3. Conversation windows with lines not seen yet.
    for (TXForm* form : TXForm::Forms()) {
        auto* chat = qobject_cast<TChatForm*>(form);
        if (!chat || !chat->BlinkPending)
            continue;
        QString caption = chat->Caption();
        if (caption.size() >= 26)
            caption = caption.left(25) + QStringLiteral("...");
        lines += QStringLiteral("<br><img src=\"i%1\"> %2 \"%3\"")
                     .arg(chat->IconIndex())
                     .arg(Msg("main_New_message_s_in").toHtmlEscaped(), caption.toHtmlEscaped());
    }
    // 4.
    if (!lines.isEmpty())
        text += QStringLiteral("<br>------------") + lines;
    text += QStringLiteral("</body></html>");
    return text;
}

// --- invitations ------------------------------------------------------------------------

void TZIRKMainForm::InviteToRoom(const QString& roomJid, const QString& jid) { ::InviteToRoom(*m_account, roomJid, jid); }

// --- message events -----------------------------------------------------------------------

bool TZIRKMainForm::HandleMessageEvents(TXMLTag& tag)
{
    // 1.
    const QString id = tag.GetAttribute("id");
    QString from = tag.GetAttribute("from");
    if (from.isEmpty())
        from = OwnBareJid();
    const TMessageEvents events = ReadMessageEvents(tag);
    const bool offline = events.Offline, delivered = events.Delivered, displayed = events.Displayed,
               composing = events.Composing;
    // 2. A notice.
    if (tag.ChildText("body").isEmpty() && !tag.HasChild("error")) {
        if (Pref("events/show", true)) {
            const QString name = DisplayName(from, false);
            QString text;
            if (!offline && !delivered && !displayed && !composing)
                text = name + CrLf + Msg("main_Cancelling_message_composing");
            else if (delivered)
                text = Msg("main_Message_for_") + CrLf + name + CrLf + Msg("main_delivered");
            else if (displayed)
                text = Msg("main_Message_for_") + CrLf + name + CrLf + Msg("main_displayed");
            else if (composing)
                text = name + CrLf + Msg("main_Composing_message");
            else
                text = Msg("main_Message_for_") + CrLf + name + CrLf + Msg("main_stored_offline");
            ShowRiser(from, text);
        }
        return true;
    }
    // 3. A message that asks for events: "delivered" goes once the message
    // was handled (in the history and the unread queue) and is on disk: at
    // the end of the stanzas' batch.
    if (delivered && ((m_connection.Presences && m_connection.Presences->Find(from)) || IsRoomOccupant(from))) {
        auto answer = [form = QPointer<TZIRKMainForm>(this), from, id] {
            if (form)
                form->SendMessageEvent(from, id, QStringLiteral("delivered"));
        };
        // Outside a batch the message is not stored yet: answer after it is.
        if (TStoreBatch::Open())
            TStoreBatch::AfterStored(std::move(answer));
        else
            QMetaObject::invokeMethod(this, std::move(answer), Qt::QueuedConnection);
    }
    return false;
}

void TZIRKMainForm::SendMessageEvent(const QString& to, const QString& id, const QString& event)
{
    // 1.
    if (m_status.OwnStatus == StatusInvisible)
        return;
    if (event == u"displayed" && Pref("events/dc", false))
        return;
    if (!Online || !Session)
        return;
    // 2.
    SendMessageEventTo(*Session, to, id, event);
}

// --- the contact menu -------------------------------------------------------------------------

void TZIRKMainForm::UserShowNotificationsItemClick()
{
    const QString bare = BareJid(m_contactView.MenuJid);
    if (bare.isEmpty())
        return;
    const qsizetype at = m_lists.NotifyList.indexOf(bare);
    if (at >= 0)
        m_lists.NotifyList.removeAt(at);
    else
        m_lists.NotifyList.append(bare);
    SavePreferences();
}
