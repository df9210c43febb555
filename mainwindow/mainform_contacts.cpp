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
#include "mainwindow/builtinpictures.h"
#include "mainwindow/resmodule.h"
#include "mainwindow/riser.h"
#include "mainwindow/te_controlsx.h"

#include <QSystemTrayIcon>

void TZIRKMainForm::SetupContactList()
{
    TContactList& c = Contacts;
    c.Roster = Session ? Session->Roster.get() : nullptr;
    c.Presences = Presences.get();
    c.Avatars = Avatars;
    c.WaitingList = &WaitingList;
    c.OfflineAvatars = &OfflineAvatars;
    c.VCardNicks = &VCardNicks;
    c.NotifyList = &NotifyList;
    c.UnreadQueues = &UnreadQueues;
    c.GroupNodes = &GroupNodes;
    c.ContactNodes = &ContactNodes;
    c.ForceVCardNicks = &ForceVCardNicks;
    c.ShowStatusText = &ShowStatusText;
    c.ServiceStatusIcons = &ServiceStatusIcons;
    c.OnlineFirst = &OnlineFirst;
    c.OwnJid = [this] { return Session ? Session->GetMyJid() : QString(); };
    c.ServerHost = [this] { return Session ? Session->Server : QString(); };
    c.ServerName = [this] { return ServerInfo ? ServerInfo->Name : QString(); };
    c.IsOnline = [this] { return Online; };
    c.IsConnecting = [this] { return Connecting; };
    c.IsBlocked = [this](const QString& bare) {
        return Session && !bare.isEmpty() && Session->BlockList.contains(bare, Qt::CaseInsensitive);
    };
    c.SetTree(Roster);
    // Unread pictures, status sounds and pop-ups of the message handling.
    c.SetNodeUnreadImage = [this](QTreeWidgetItem* node, const QString& jid) { SetNodeUnreadImage(node, jid); };
    c.PlayEventSound = [this](const QString& event) { PlayEventSound(event); };
    c.ShowRiser = [](const QString& jid, const QString& text) { ShowRiser(jid, text); };

    if (Session)
        Session->OnPresence = [this](TZIRS*, TXMLTag& tag) { HandleSessionPresence(tag); };
    if (Avatars)
        Avatars->OnAvatar = [this](TZIAvatars*, const QString& jid, const QString& hash) { AvatarArrived(jid, hash); };
    ShowOnlineUsersButton->OnClick = [this] { ShowOnlineUsersButtonClick(); };
}

// ---- kinds and pictures ---------------------------------------------------------

int TZIRKMainForm::ContactKind(const QString& jid) const { return Contacts.ContactKind(jid); }
QString TZIRKMainForm::ResolveJid(const QString& jid) const { return Contacts.ResolveJid(jid); }
bool TZIRKMainForm::IsRoom(const QString& jid) const { return Contacts.IsRoom(jid); }
bool TZIRKMainForm::IsRoomOccupant(const QString& jid) const { return Contacts.IsRoomOccupant(jid); }
TZIMessages* TZIRKMainForm::UnreadQueue(const QString& jid) const { return Contacts.UnreadQueue(jid); }

int TZIRKMainForm::StatusImageIndex(const QString& jid, int picture, const TZIRosterItem* item) const
{
    return Contacts.StatusImageIndex(jid, picture, item);
}

int TZIRKMainForm::JidImageIndex(const QString& jid) const { return Contacts.JidImageIndex(jid); }
int TZIRKMainForm::ServiceImageIndex(const QString& jid) const { return Contacts.ServiceImageIndex(jid); }
int TZIRKMainForm::ServiceTypeImageIndex(const QString& type) const { return Contacts.ServiceTypeImageIndex(type); }
int TZIRKMainForm::DiscoImageIndex(const TZIObject* object) const { return Contacts.DiscoImageIndex(object); }
QString TZIRKMainForm::VCardNick(const QString& jid) const { return Contacts.VCardNick(jid); }
int TZIRKMainForm::WaitingIndex(const QString& jid) const { return Contacts.WaitingIndex(jid); }

// ---- names and avatars ------------------------------------------------------------

QString TZIRKMainForm::DisplayName(const QString& jid, bool withResource)
{
    return Contacts.DisplayName(jid, withResource);
}

QImage TZIRKMainForm::AvatarBitmap(const QString& jid) { return Contacts.AvatarBitmap(jid); }

void TZIRKMainForm::ShowAvatar(const QString& jid, QWidget* panel, QLabel* image)
{
    Contacts.ShowAvatar(jid, panel, image);
}

bool TZIRKMainForm::HasKnownAvatar(const QString& jid) const { return Contacts.HasKnownAvatar(jid); }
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
    return Contacts.IsOfflineImage(picture, jid);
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
