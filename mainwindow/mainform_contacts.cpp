// The main window's contact list, the pictures and names of JIDs, icon
// packs and the smiley set. The logic lives in TContactList and the
// icon-pack unit; these are the window's own entry points over them.
#include "mainwindow/mainform.h"

#include "core/settings.h"
#include "core/ziavatars.h"
#include "core/ziobject.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "core/ziutil.h"
#include "core/jid.h"
#include "mainwindow/builtinpictures.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/riser.h"
#include "mainwindow/te_controlsx.h"

#include <QElapsedTimer>
#include <QSystemTrayIcon>

// ---- what the contact list asks of the window ------------------------------------

namespace {

qint64 SteadyMilliseconds()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

}  // namespace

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
    return m_form.ServerInfo ? m_form.ServerInfo->Name : QString();
}

bool TZIRKMainForm::TContactHost::IsOnline() const { return m_form.Online; }
bool TZIRKMainForm::TContactHost::IsConnecting() const { return m_form.Connecting; }

bool TZIRKMainForm::TContactHost::IsBlocked(const QString& bareJid) const
{
    return m_form.Session && !bareJid.isEmpty() && m_form.Session->BlockList.contains(bareJid, Qt::CaseInsensitive);
}

TZIRoster* TZIRKMainForm::TContactHost::ContactRoster() const
{
    return m_form.Session ? m_form.Session->Roster.get() : nullptr;
}

TZIPresences* TZIRKMainForm::TContactHost::ContactPresences() const { return m_form.Presences.get(); }
TZIAvatars* TZIRKMainForm::TContactHost::ContactAvatars() const { return m_form.Avatars; }
const TUnreadQueues& TZIRKMainForm::TContactHost::ContactUnreadQueues() const { return m_form.UnreadQueues; }
const QStringList& TZIRKMainForm::TContactHost::ContactWaitingList() const { return m_form.WaitingList; }
const QStringList& TZIRKMainForm::TContactHost::ContactNotifyList() const { return m_form.NotifyList; }

// The first open window of class TGroupChatForm of the JID's bare JID.
TJidForm* TZIRKMainForm::TContactHost::FindRoomWindow(const QString& jid) const
{
    for (TXForm* form : TXForm::Forms()) {
        if (!form->inherits("TGroupChatForm"))
            continue;
        auto* room = static_cast<TJidForm*>(form);
        if (SameBareJid(room->Jid(), jid))
            return room;
    }
    return nullptr;
}

// The room window's OccupantImageIndex(QString nick) -> int; 86 when absent.
int TZIRKMainForm::TContactHost::OccupantImageIndex(TJidForm* room, const QString& nick) const
{
    int picture = Pic::Generic;
    if (!room || !QMetaObject::invokeMethod(room, "OccupantImageIndex", Qt::DirectConnection,
                                            Q_RETURN_ARG(int, picture), Q_ARG(QString, nick)))
        return Pic::Generic;
    return picture;
}

// Room windows take their presences with the rooms.
void TZIRKMainForm::TContactHost::RoomPresence(TJidForm*, TXMLTag&) {}

int TZIRKMainForm::TContactHost::NotifierCount() const
{
    return m_form.PluginNotifiers ? m_form.PluginNotifiers->Count() : 0;
}

QString TZIRKMainForm::TContactHost::NotifierCaption(int index) const
{
    const TZIRKPluginNotifier* n = m_form.PluginNotifiers ? m_form.PluginNotifiers->Item(index) : nullptr;
    return n ? n->Caption : QString();
}

int TZIRKMainForm::TContactHost::NotifierImageIndex(int index) const
{
    const TZIRKPluginNotifier* n = m_form.PluginNotifiers ? m_form.PluginNotifiers->Item(index) : nullptr;
    return n ? n->ImageIndex : int(Pic::Plugin);
}

void TZIRKMainForm::TContactHost::SetNodeUnreadImage(QTreeWidgetItem* node, const QString& jid)
{
    m_form.SetNodeUnreadImage(node, jid);
}

void TZIRKMainForm::TContactHost::PlayEventSound(const QString& event) { m_form.PlayEventSound(event); }
void TZIRKMainForm::TContactHost::ShowRiser(const QString& jid, const QString& text) { ::ShowRiser(jid, text); }
qint64 TZIRKMainForm::TContactHost::Milliseconds() const { return SteadyMilliseconds(); }

// ---- set-up -----------------------------------------------------------------------

void TZIRKMainForm::SetupContactList()
{
    Contacts.SetTree(Roster);
    if (Session)
        Session->OnPresence = [this](TZIRS*, TXMLTag& tag) { HandleSessionPresence(tag); };
    if (Avatars)
        Avatars->OnAvatar = [this](TZIAvatars*, const QString& jid, const QString& hash) { AvatarArrived(jid, hash); };
    ShowOnlineUsersButton->OnClick = [this] { ShowOnlineUsersButtonClick(); };
}

// ---- kinds and pictures ---------------------------------------------------------

int TZIRKMainForm::ContactKind(const QString& jid) const { return Contacts.Model().ContactKind(jid); }
QString TZIRKMainForm::ResolveJid(const QString& jid) const { return Contacts.Model().ResolveJid(jid); }
bool TZIRKMainForm::IsRoom(const QString& jid) const { return Contacts.Model().IsRoom(jid); }
bool TZIRKMainForm::IsRoomOccupant(const QString& jid) const { return Contacts.Model().IsRoomOccupant(jid); }
TZIMessages* TZIRKMainForm::UnreadQueue(const QString& jid) const { return Contacts.Model().UnreadQueue(jid); }

int TZIRKMainForm::StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const
{
    return Contacts.Model().StatusImageIndex(jid, picture, item);
}

int TZIRKMainForm::JidImageIndex(const QString& jid) const { return Contacts.Model().JidImageIndex(jid); }
int TZIRKMainForm::ServiceImageIndex(const QString& jid) const { return Contacts.Model().ServiceImageIndex(jid); }
int TZIRKMainForm::ServiceTypeImageIndex(const QString& type) const { return Contacts.Model().ServiceTypeImageIndex(type); }
int TZIRKMainForm::DiscoImageIndex(const TZIObject* object) const { return Contacts.Model().DiscoImageIndex(object); }
QString TZIRKMainForm::VCardNick(const QString& jid) const { return Contacts.Model().VCardNick(jid); }
int TZIRKMainForm::WaitingIndex(const QString& jid) const { return Contacts.Model().WaitingIndex(jid); }

bool TZIRKMainForm::DropAnsweredRequests()
{
    TZIRoster* roster = Session ? Session->Roster.get() : nullptr;
    if (!roster)
        return false;
    const qsizetype before = WaitingList.size();
    WaitingList.removeIf([roster](const QString& line) {
        const qsizetype eq = line.indexOf(u'=');
        const TZIRosterItem* item = roster->Find(eq < 0 ? line : line.left(eq));
        return item && (item->Subscription == SubscriptionFrom || item->Subscription == SubscriptionBoth);
    });
    if (WaitingList.size() == before)
        return false;
    Contacts.PseudoGroupsChanged();
    return true;
}

// ---- names and avatars ------------------------------------------------------------

QString TZIRKMainForm::DisplayName(const QString& jid, bool withResource)
{
    return Contacts.Model().DisplayName(jid, withResource);
}

QImage TZIRKMainForm::AvatarBitmap(const QString& jid) { return Contacts.Model().AvatarBitmap(jid); }

void TZIRKMainForm::ShowAvatar(const QString& jid, QWidget* panel, QLabel* image)
{
    Contacts.ShowAvatar(jid, panel, image);
}

bool TZIRKMainForm::HasKnownAvatar(const QString& jid) const { return Contacts.Model().HasKnownAvatar(jid); }
void TZIRKMainForm::AvatarArrived(const QString& jid, const QString& hash) { Contacts.AvatarArrived(jid, hash); }

// ---- the tree -----------------------------------------------------------------------

void TZIRKMainForm::BuildRosterTree() { Contacts.BuildRosterTree(); }

void TZIRKMainForm::AddContactNode(int index, const QString& selectedJid, QTreeWidgetItem* node)
{
    Contacts.AddContactNode(index, selectedJid, node);
}

void TZIRKMainForm::AddPseudoGroups(bool rebuild) { Contacts.AddPseudoGroups(rebuild); }
void TZIRKMainForm::UpdateGroupCounters() { Contacts.UpdateGroupCounters(); }
void TZIRKMainForm::SetNodeJid(QTreeWidgetItem* node, const QString& jid) { Contacts.SetNodeJid(node, jid); }
QTreeWidgetItem* TZIRKMainForm::FindContactNode(const QString& jid) const { return Contacts.FindContactNode(jid); }
QString TZIRKMainForm::NodeJid(const QTreeWidgetItem* node) { return TContactList::NodeJid(node); }
int TZIRKMainForm::NodeContactKind(const QTreeWidgetItem* node) const { return Contacts.NodeContactKind(node); }

bool TZIRKMainForm::IsOfflineImage(int picture, const QString& jid) const
{
    return Contacts.Model().IsOfflineImage(picture, jid);
}

void TZIRKMainForm::ShowOnlineUsersButtonClick()
{
    Contacts.ShowOnlineUsersButtonClick(ShowOnlineUsersButton->Down());
}

// ---- presence ---------------------------------------------------------------------

void TZIRKMainForm::HandleSessionPresence(TXMLTag& tag) { Contacts.HandleSessionPresence(tag); }

void TZIRKMainForm::HandlePresenceChange(const QString& jid, int show, TZIPresence* presence, TZIResource* resource)
{
    Contacts.HandlePresenceChange(jid, show, presence, resource);
}

// ---- icon packs and smileys -----------------------------------------------------------

void TZIRKMainForm::AppendIconPacks()
{
    if (!ResModule)
        return;
    // Packs follow the built-in pictures, once.
    ResModule->Images->SetCount(BuiltinPictureCount);
    AppendIconPackPictures(*ResModule->Images);
}

void TZIRKMainForm::ApplyStatusIconSet()
{
    if (!ResModule)
        return;
    const QString title = ZIRKOptions && ZIRKOptions->Options
                              ? ZIRKOptions->Options->ReadValue("lookfeel/icons", 0, QString())
                              : QString();
    ::ApplyStatusIconSet(*ResModule->Images, title);
    // The tray and the window take the new pictures.
    if (TrayIcon && IconIndex() >= 0)
        TrayIcon->setIcon(ResModule->Images->Icon(IconIndex()));
    if (Roster)
        Roster->viewport()->update();
}

void TZIRKMainForm::LoadSmileySet(const QString& path)
{
    ::LoadSmileySet(path, SmileyNames, SmileyPictures, SmileySetPath);
}

void TZIRKMainForm::ClearSmileySet()
{
    ::ClearSmileySet(SmileyNames, SmileyPictures, SmileySetPath);
}
