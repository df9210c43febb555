// The main window's contact list, the pictures and names of JIDs, icon
// packs and the smiley set. The logic lives in TContactList and the
// icon-pack unit; these are the window's own entry points over them.
#include "mainwindow/mainform.h"

#include "conversations/groupchatform.h"

#include "core/jidentry.h"
#include "core/settings.h"
#include "core/ziavatars.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "gui/builtinpictures.h"
#include "gui/resmodule.h"
#include "gui/te_controlsx.h"
#include "mainwindow/riser.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>

// ---- what the contact list asks of the window ------------------------------------

namespace {

// Time since the first call of this function, so the first reading is about 0. A single value
// means nothing by itself; only the difference of two readings does.
qint64 SteadyMilliseconds()
{
    // A QElapsedTimer that was not started has no valid elapsed(), so the initialiser starts it. A
    // static local is initialised once, at the first call, and every later reading counts from
    // that same start.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

}  // namespace

// The session is looked up afresh at each question. Without one the answer is an empty string, so
// the contact list can ask at any time.
QString TZIRKMainForm::TContactHost::OwnJid() const
{
    return m_form.Session ? m_form.Session->GetMyJid() : QString();
}

QString TZIRKMainForm::TContactHost::ServerHost() const
{
    return m_form.Session ? m_form.Session->Server : QString();
}

QString TZIRKMainForm::TContactHost::ServerName() const
{
    return m_form.m_connection.ServerInfo ? m_form.m_connection.ServerInfo->Name : QString();
}

bool TZIRKMainForm::TContactHost::IsOnline() const { return m_form.Online; }
bool TZIRKMainForm::TContactHost::IsConnecting() const { return m_form.m_connection.Connecting; }

bool TZIRKMainForm::TContactHost::IsBlocked(const QString& bareJid) const
{
    // Case does not count in the comparison. An empty JID is answered with false before the list
    // is searched, and without a session nobody counts as blocked.
    return m_form.Session && !bareJid.isEmpty() && m_form.Session->BlockList.contains(bareJid, Qt::CaseInsensitive);
}

// The pointer is borrowed: the session keeps the ownership. It may be null, so the caller tests it
// and does not hold it beyond the session.
TZIRoster* TZIRKMainForm::TContactHost::ContactRoster() const
{
    return m_form.Session ? m_form.Session->Roster.get() : nullptr;
}

TZIPresences* TZIRKMainForm::TContactHost::ContactPresences() const { return m_form.m_connection.Presences.get(); }
TZIAvatars* TZIRKMainForm::TContactHost::ContactAvatars() const { return m_form.Avatars; }
// These are references to the window's own containers, not copies. The contact list sees each
// change at once, and must not walk one of them while a call it makes can add or remove entries.
const TUnreadQueues& TZIRKMainForm::TContactHost::ContactUnreadQueues() const { return m_form.m_messages.UnreadQueues; }
const QStringList& TZIRKMainForm::TContactHost::ContactWaitingList() const { return m_form.m_lists.WaitingList; }
int TZIRKMainForm::TContactHost::ContactWaitingIndex(const QString& jid) const
{
    // An entry is a line out of which JidEntryJid takes the JID, so the search goes through the
    // list's own IndexOf. A negative result means that nobody of this JID is waiting.
    return m_form.m_lists.WaitingList.IndexOf(jid);
}
const QStringList& TZIRKMainForm::TContactHost::ContactNotifyList() const { return m_form.m_lists.NotifyList; }

// The first open window of class TGroupChatForm of the JID's bare JID.
TJidForm* TZIRKMainForm::TContactHost::FindRoomWindow(const QString& jid) const
{
    // Asked several times for every stanza: the class is told by its
    // meta-object, not by its name.
    for (TXForm* form : TXForm::Forms()) {
        auto* room = qobject_cast<TGroupChatForm*>(form);
        // Only the bare parts are compared, so an occupant such as room@host/nick finds the window
        // of room@host.
        if (room && SameBareJid(room->Jid(), jid))
            return room;
    }
    // No window is an ordinary answer: OccupantImageIndex then gives the generic picture, and
    // RoomPresence does nothing.
    return nullptr;
}

// The room window's OccupantImageIndex(QString nick) -> int; 86 when absent.
int TZIRKMainForm::TContactHost::OccupantImageIndex(TJidForm* room, const QString& nick) const
{
    // The method is looked up by name and argument types at run time. If it is renamed or no
    // longer invokable, this still compiles but invokeMethod returns false and the generic picture
    // comes back. The direct connection runs it before invokeMethod returns, so the result is
    // there to read.
    int picture = Pic::Generic;
    if (!room || !QMetaObject::invokeMethod(room, "OccupantImageIndex", Qt::DirectConnection,
                                            Q_RETURN_ARG(int, picture), Q_ARG(QString, nick)))
        return Pic::Generic;
    return picture;
}

void TZIRKMainForm::TContactHost::RoomPresence(TJidForm* room, TXMLTag& tag)
{
    // The cast gives null for a null pointer as well as for a window of another class; the
    // presence is dropped in both cases.
    if (auto* window = qobject_cast<TGroupChatForm*>(room))
        window->HandleRoomPresence(tag);
}

// Ask for the count first: it is the call that loads the plug-ins. The caption and picture below
// read only what is already there, and fall back to an empty caption and the plug-in picture when
// there is no such notifier.
int TZIRKMainForm::TContactHost::NotifierCount() const
{
    // The notifiers are rows of the tree: the plug-ins come first.
    m_form.EnsurePluginsLoaded();
    return m_form.m_plugins.PluginNotifiers ? m_form.m_plugins.PluginNotifiers->Count() : 0;
}

QString TZIRKMainForm::TContactHost::NotifierCaption(int index) const
{
    const TZIRKPluginNotifier* n =
        m_form.m_plugins.PluginNotifiers ? m_form.m_plugins.PluginNotifiers->Item(index) : nullptr;
    return n ? n->Caption : QString();
}

int TZIRKMainForm::TContactHost::NotifierImageIndex(int index) const
{
    const TZIRKPluginNotifier* n =
        m_form.m_plugins.PluginNotifiers ? m_form.m_plugins.PluginNotifiers->Item(index) : nullptr;
    return n ? n->ImageIndex : int(Pic::Plugin);
}

void TZIRKMainForm::TContactHost::SetNodeUnreadImage(TRosterNode* node, const QString& jid)
{
    m_form.SetNodeUnreadImage(node, jid);
}

void TZIRKMainForm::TContactHost::PlayEventSound(const QString& event) { m_form.PlayEventSound(event); }
// The leading colons are needed: without them the name would find this method itself, which would
// call itself without end.
void TZIRKMainForm::TContactHost::ShowRiser(const QString& jid, const QString& text) { ::ShowRiser(jid, text); }
qint64 TZIRKMainForm::TContactHost::Milliseconds() const { return SteadyMilliseconds(); }

// ---- set-up -----------------------------------------------------------------------

void TZIRKMainForm::SetupContactList()
{
    // Session, avatars and the tree's control have to exist before this runs. A null session or
    // avatar store is skipped, and nothing here connects one that is made later. The handlers
    // capture the window's bare pointer, so they must not be called after it is gone.
    m_contacts.SetTree(m_components.Roster);
    if (Session)
        Session->OnPresence = [this](TZIRS*, TXMLTag& tag) { HandleSessionPresence(tag); };
    if (Avatars)
        Avatars->OnAvatar = [this](TZIAvatars*, const QString& jid, const QString& hash) { AvatarArrived(jid, hash); };
    m_components.ShowOnlineUsersButton->OnClick = [this] { ShowOnlineUsersButtonClick(); };
}

// ---- kinds and pictures ---------------------------------------------------------

int TZIRKMainForm::ContactKind(const QString& jid) const { return m_contacts.Model().ContactKind(jid); }
// This and its neighbours only forward, so that the rules for kinds, names and pictures stay in
// the list's model. What the contact list needs to know of the window comes back through
// TContactHost above.
QString TZIRKMainForm::ResolveJid(const QString& jid) const { return m_contacts.Model().ResolveJid(jid); }
bool TZIRKMainForm::IsRoom(const QString& jid) const { return m_contacts.Model().IsRoom(jid); }
bool TZIRKMainForm::IsRoomOccupant(const QString& jid) const { return m_contacts.Model().IsRoomOccupant(jid); }
TZIMessages* TZIRKMainForm::UnreadQueue(const QString& jid) const { return m_contacts.Model().UnreadQueue(jid); }

int TZIRKMainForm::StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const
{
    return m_contacts.Model().StatusImageIndex(jid, picture, item);
}

int TZIRKMainForm::JidImageIndex(const QString& jid) const { return m_contacts.Model().JidImageIndex(jid); }
int TZIRKMainForm::ServiceImageIndex(const QString& jid) const { return m_contacts.Model().ServiceImageIndex(jid); }
int TZIRKMainForm::ServiceTypeImageIndex(const QString& type) const
{
    return m_contacts.Model().ServiceTypeImageIndex(type);
}
int TZIRKMainForm::DiscoImageIndex(const TZIObject* object) const { return m_contacts.Model().DiscoImageIndex(object); }
QString TZIRKMainForm::VCardNick(const QString& jid) const { return m_contacts.Model().VCardNick(jid); }
int TZIRKMainForm::WaitingIndex(const QString& jid) const { return m_contacts.Model().WaitingIndex(jid); }

// Takes out of the waiting list the requests that the roster shows as granted. With a push only
// the JIDs of its items are looked at, with null the whole list. Returns true only if at least one
// entry went.
bool TZIRKMainForm::DropAnsweredRequests(const TXMLTag* push)
{
    TZIRoster* roster = Session ? Session->Roster.get() : nullptr;
    if (!roster)
        return false;
    // "From" and "both" mean that the contact already receives our presence, so nothing is left to
    // grant. A JID that is not in the roster, or has another subscription, keeps its request. The
    // roster is read here, not the push, so it must have taken the push in before this call.
    const auto answered = [roster](const QString& jid) {
        const TZIRosterItem* item = roster->Find(jid);
        return item && (item->Subscription == SubscriptionFrom || item->Subscription == SubscriptionBoth);
    };
    const qsizetype before = m_lists.WaitingList.size();
    if (push) {
        // A push can answer only the requests of its own items.
        for (const QString& jid : RosterIqJids(*push)) {
            // One JID may wait more than once, and each removal shifts the entries behind it, so
            // the index is searched again every time. With a, b, a waiting and a granted, index 0
            // goes, then index 1 of the remaining b, a; the next search is negative and b stays.
            for (int at = m_lists.WaitingList.IndexOf(jid);
                 at >= 0 && answered(JidEntryJid(m_lists.WaitingList.at(at))); at = m_lists.WaitingList.IndexOf(jid))
                m_lists.WaitingList.removeAt(at);
        }
    } else {
        m_lists.WaitingList.removeIf([&](const QString& line) { return answered(JidEntryJid(line)); });
    }
    // Entries are only removed above, never added or changed, so an equal size proves that nothing
    // happened and the tree needs no work.
    if (m_lists.WaitingList.size() == before)
        return false;
    // The push itself redoes the entries of its items.
    if (!push)
        m_contacts.PseudoGroupsChanged();
    return true;
}

// ---- names and avatars ------------------------------------------------------------

QString TZIRKMainForm::DisplayName(const QString& jid, bool withResource)
{
    return m_contacts.Model().DisplayName(jid, withResource);
}

QImage TZIRKMainForm::AvatarBitmap(const QString& jid) { return m_contacts.Model().AvatarBitmap(jid); }

bool TZIRKMainForm::HasKnownAvatar(const QString& jid) const { return m_contacts.Model().HasKnownAvatar(jid); }
void TZIRKMainForm::AvatarArrived(const QString& jid, const QString& hash) { m_contacts.AvatarArrived(jid, hash); }

// ---- the tree -----------------------------------------------------------------------

void TZIRKMainForm::BuildRosterTree() { m_contacts.BuildRosterTree(); }

void TZIRKMainForm::AddContactNode(int index, const QString& selectedJid, TRosterNode* node)
{
    m_contacts.AddContactNode(index, selectedJid, node);
}

void TZIRKMainForm::AddPseudoGroups(bool rebuild) { m_contacts.AddPseudoGroups(rebuild); }
void TZIRKMainForm::UpdateGroupCounters() { m_contacts.UpdateGroupCounters(); }
void TZIRKMainForm::SetNodeJid(TRosterNode* node, const QString& jid) { m_contacts.SetNodeJid(node, jid); }
TRosterNode* TZIRKMainForm::FindContactNode(const QString& jid) const { return m_contacts.FindContactNode(jid); }
// The JID is read from the node alone, through a static method, so no state of the window is
// involved.
QString TZIRKMainForm::NodeJid(const TRosterNode* node) { return TContactList::NodeJid(node); }
int TZIRKMainForm::NodeContactKind(const TRosterNode* node) const { return m_contacts.NodeContactKind(node); }

bool TZIRKMainForm::IsOfflineImage(int picture, const QString& jid) const
{
    return m_contacts.Model().IsOfflineImage(picture, jid);
}

void TZIRKMainForm::ShowOnlineUsersButtonClick()
{
    // The button itself holds the choice, and its state is read when the click arrives.
    // WMDisconnected releases it before it builds the tree anew.
    m_contacts.ShowOnlineUsersButtonClick(m_components.ShowOnlineUsersButton->Down());
}

// ---- presence ---------------------------------------------------------------------

void TZIRKMainForm::HandleSessionPresence(TXMLTag& tag) { m_contacts.HandleSessionPresence(tag); }

void TZIRKMainForm::HandlePresenceChange(const QString& jid, int show, TZIPresence* presence, TZIResource* resource)
{
    m_contacts.HandlePresenceChange(jid, show, presence, resource);
}

// ---- icon packs and smileys -----------------------------------------------------------

void TZIRKMainForm::AppendIconPacks()
{
    if (!ResModule)
        return;
    // Packs follow the built-in pictures, once.
    ResModule->Images->SetCount(BuiltinPictureCount);
    // The list was set back to the built-in pictures just before. Without that, a second call
    // would put the packs behind their own first copies.
    AppendIconPackPictures(*ResModule->Images);
}

void TZIRKMainForm::ApplyStatusIconSet()
{
    if (!ResModule)
        return;
    // Without options the title stays empty, but the set is still applied and the tray and tree
    // are still refreshed.
    const QString title = ZIRKOptions && ZIRKOptions->Options
                              ? ZIRKOptions->Options->ReadValue("lookfeel/icons", 0, QString())
                              : QString();
    ::ApplyStatusIconSet(*ResModule->Images, title);
    // The tray and the window take the new pictures.
    if (m_components.TrayIcon && IconIndex() >= 0)
        m_components.TrayIcon->setIcon(ResModule->Images->Icon(IconIndex()));
    // A scrolling view paints its rows on its viewport, so the update has to go there. It only
    // schedules the repaint.
    if (m_components.Roster)
        m_components.Roster->viewport()->update();
}

void TZIRKMainForm::LoadSmileySet(const QString& path)
{
    // A set loaded directly settles the choice. If the flag stayed up, the next HasSmileys would
    // replace this set with the one from the options.
    m_smileysWaiting = false;
    ::LoadSmileySet(path, m_lists.SmileyNames, m_lists.SmileyPictures, m_lists.SmileySetPath);
}

void TZIRKMainForm::ClearSmileySet()
{
    // Having no smileys is a settled choice too; with the flag still up, the next HasSmileys would
    // load a set again.
    m_smileysWaiting = false;
    ::ClearSmileySet(m_lists.SmileyNames, m_lists.SmileyPictures, m_lists.SmileySetPath);
}

void TZIRKMainForm::LoadChosenSmileySet()
{
    // The set is loaded when it is first needed. Both branches below lower the flag, so later
    // calls end here until something raises it again.
    if (!m_smileysWaiting)
        return;
    // A missing option gives the default pack, while one stored as empty means no smileys and
    // clears the set.
    const QString smileys = ZIRKOptions->Options->ReadValue("lookfeel/smiles", 0, DefaultSmileyPack);
    if (!smileys.isEmpty())
        LoadSmileySet(smileys);
    else
        ClearSmileySet();
}

// The first question may load the whole set, which is why this is not a const method. Names and
// pictures read before it may still be those of a set not yet loaded.
bool TZIRKMainForm::HasSmileys()
{
    LoadChosenSmileySet();
    return !m_lists.SmileyNames.isEmpty();
}
