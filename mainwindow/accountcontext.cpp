/*
 * Puts the main window behind the TAccount interface and fills in the window openers it answers.
 * The adapter keeps no data of its own: a call reads the form's session, connection, contact model
 * or message lists at that moment, so the answers follow log-ins and list changes. Contact
 * questions go to the model, except PickerGroups and ListedContacts, which read the nodes of the
 * view. MainFormAccount makes the adapter, while FillMainFormOpeners stores callbacks that hold a
 * pointer to the form. Both rely on the form outliving what they give out.
 */
#include "mainwindow/accountcontext.h"

#include "core/jid.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/xform.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contactmodel.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/mainform.h"
#include "mainwindow/pluginhost.h"
#include "mainwindow/riser.h"
#include "services/dataform.h"
#include "services/preferences.h"

#include <QMenu>

namespace {

// Holds a reference to the form and nothing else. What its methods return as pointers or
// references still belongs to the form or the session.
class TMainFormAccount final : public TAccount
{
public:
    explicit TMainFormAccount(TZIRKMainForm& form) : m_form(form) {}

    // ---- IAccountSession -----------------------------------------------------------
    TZIRS* Session() override { return m_form.Session; }
    IZISession* ProtocolSession() override { return m_form.ProtocolSession(); }
    // The session owns the roster: without a session this is null, and a pointer got earlier must
    // not be kept past the end of its session.
    TZIRoster* Roster() override { return m_form.Session ? m_form.Session->Roster.get() : nullptr; }
    TZIPresences* Presences() override { return m_form.Connection().Presences.get(); }
    TZIAvatars* Avatars() override { return m_form.Avatars; }
    TZIObjects* Agents() override { return m_form.Connection().Agents.get(); }
    // Empty while there is no session, so an empty result means that the own JID is not known yet.
    QString OwnJid() override { return m_form.Session ? m_form.Session->GetMyJid() : QString(); }
    QString OwnBareJid() override { return m_form.OwnBareJid(); }
    bool Online() override { return m_form.Online; }
    bool Connecting() override { return m_form.Connection().Connecting; }
    int OwnStatus() override { return m_form.Status().OwnStatus; }
    void SendMessage(TZIMessage& message) override { m_form.SendMessage(message); }
    void SendMessageEvent(const QString& to, const QString& id, const QString& event) override
    {
        m_form.SendMessageEvent(to, id, event);
    }
    void ResendPresence() override { m_form.ResendPresence(); }
    bool Present() override { return true; }
    void Disconnect() override
    {
        // Set before the session is told to disconnect, so that code running during the disconnect
        // already sees that the user asked for it. It is set even when there is no session to end.
        m_form.Connection().UserOffline = true;
        if (m_form.Session)
            m_form.Session->Disconnect(false);
    }
    void NoteOwnVCardRequest(const QString& id) override { m_form.NoteOwnVCardRequest(id); }
    bool SendSmsThroughGate(const QString& phone, const QString& text, bool unicode, bool showErrors) override
    {
        return m_form.SendSmsThroughGate(phone, text, unicode, showErrors);
    }

    // ---- IContactDirectory ---------------------------------------------------------
    QString DisplayName(const QString& jid, bool withResource) override
    {
        return Model().DisplayName(jid, withResource);
    }
    int ContactKind(const QString& jid) const override { return Model().ContactKind(jid); }
    bool IsRoom(const QString& jid) const override { return Model().IsRoom(jid); }
    bool IsRoomOccupant(const QString& jid) const override { return Model().IsRoomOccupant(jid); }
    int JidImageIndex(const QString& jid) const override { return Model().JidImageIndex(jid); }
    QImage AvatarBitmap(const QString& jid) override { return Model().AvatarBitmap(jid); }
    // Read from the nodes of the view, so the groups come in the order shown; without a tree the
    // list is empty. ContactsByGroup below asks the model instead.
    QList<TPickerGroup> PickerGroups() override { return TContactList::PickerGroups(m_form.Contacts().Tree); }
    QString ResolveJid(const QString& jid) const override { return Model().ResolveJid(jid); }
    QList<TListedContact> ListedContacts() override
    {
        QList<TListedContact> rows;
        TContactTreeView* tree = m_form.Components().Roster;
        // The loop condition tests the tree before the iterator is read, so a missing tree gives
        // an empty list.
        for (TRosterNodeIterator it(tree); tree && *it; ++it) {
            const TRosterNode* node = *it;
            // Group nodes have no JID and drop out here. A contact's resource nodes do have one
            // and get rows of their own, with the contact's text in the place of the group.
            const QString jid = TZIRKMainForm::NodeJid(node);
            if (jid.isEmpty())
                continue;
            // A node at the top level has no parent, so its own text stands in for the group name.
            rows.append({node->text(0), node->parent() ? node->parent()->text(0) : node->text(0), jid,
                         m_form.NodeContactKind(node), node->icon(0)});
        }
        return rows;
    }
    QList<TPickerGroup> ContactsByGroup() override
    {
        QList<TPickerGroup> groups;
        const TContactModel& model = Model();
        // Every group walks all contact rows again: 10 groups and 500 rows make 5000 visits.
        // Groups without contacts are still added, with an empty list.
        for (const TContactGroupInfo& group : model.Groups()) {
            if (IsSpecialGroup(group.Key))
                continue;
            const TContactRow* groupRow = model.GroupRow(group.Key);
            TPickerGroup entry{group.Name, {}};
            model.ContactRows().ForEach([&](const QString&, const TContactRow* row) {
                // Only direct children of the group pass. The row of a resource has its contact as
                // ParentRow, not the group, so a contact with three resources is listed once.
                if (row->ParentRow != groupRow || row->IsGroupNode || row->Data.Jid.isEmpty())
                    return;
                // A shown status sits on the second line of the text, so only the first line is
                // the name: "Anna\nat lunch" gives "Anna".
                entry.Contacts.append({row->DisplayText.section(u'\n', 0, 0), row->Data.Jid, row->ImageIndex});
            });
            groups.append(entry);
        }
        return groups;
    }
    void RebuildContactList() override { m_form.BuildRosterTree(); }
    int DiscoImageIndex(const TZIObject* object) const override { return m_form.DiscoImageIndex(object); }
    int ServiceImageIndex(const QString& jid) const override { return m_form.ServiceImageIndex(jid); }
    void RememberAvatarHash(const QString& jid, const QString& hash) override
    {
        Model().RememberAvatarHash(jid, hash);
    }
    void ForgetVCardNicks() override { Model().ForgetVCardNicks(); }
    // Calls nest: the list counts them and paints again only when the outermost EndUpdate comes.
    // Each BeginUpdate therefore needs its EndUpdate, on early returns too.
    void BeginUpdate() override { m_form.Contacts().BeginUpdate(); }
    void EndUpdate() override { m_form.Contacts().EndUpdate(); }

    // ---- IMessageDesk --------------------------------------------------------------
    void PlayEventSound(const QString& event) override { m_form.PlayEventSound(event); }
    void ShowNotice(const QString& jid, const QString& text) override { ShowRiser(jid, text); }
    TZIMessages* UnreadQueue(const QString& jid) override { return m_form.UnreadQueue(jid); }
    // Ownership of the message passes to the form; the caller's pointer is empty afterwards.
    void QueueUnread(std::unique_ptr<TZIMessage> message) override { m_form.QueueUnread(std::move(message)); }
    void OpenMessageQueue(TZIMessages* queue) override { m_form.OpenMessageQueue(queue); }
    void SaveToHistory(const TZIMessage& message, bool incoming) override
    {
        m_form.SaveToHistory(message, incoming);
    }
    int WaitingIndex(const QString& jid) override { return m_form.WaitingIndex(jid); }
    void RemoveWaitingRequest(const QString& jid) override { m_form.RemoveWaitingRequest(jid); }
    // This and the next two methods hand out the form's own fields, so a write through the
    // reference changes the form's state at once.
    QStringList& UnreadHeadlines() override { return m_form.Messages().UnreadHeadlines; }
    bool& HeadlinesBlink() override { return m_form.Messages().HeadlinesBlink; }
    QDateTime& FirstHeadlineTime() override { return m_form.Messages().FirstHeadlineTime; }
    QString UnreadQueueKey(const TZIMessages* queue) override
    {
        const QString* key = m_form.UnreadQueueKey(queue);
        // A queue the form does not know has no key and gives an empty string.
        return key ? *key : QString();
    }
    TZIMessages* UnreadQueueUnder(const QString& key) override
    {
        const auto& queues = m_form.Messages().UnreadQueues;
        // Looked up with find, because operator[] would leave an empty entry behind for an unknown
        // key. The map keeps ownership of the queue, and DropUnread ends the pointer's life.
        const auto it = queues.find(key);
        return it != queues.end() ? it->second.get() : nullptr;
    }
    QString WaitingRequest(const QString& jid) override
    {
        // An index of -1, for a JID that is not waiting, is out of range for value(), which then
        // gives an empty string.
        return m_form.Lists().WaitingList.value(m_form.WaitingIndex(jid));
    }
    // Matches by bare JID, so the queues of anna@host/home and anna@host/work both go, whichever
    // of them was named.
    void DropUnread(const QString& jid) override
    {
        TUnreadQueues& queues = m_form.Messages().UnreadQueues;
        for (auto it = queues.begin(); it != queues.end();) {
            if (!SameBareJid(it->first, jid)) {
                ++it;
                continue;
            }
            if (TZIMessages* queue = it->second.get()) {
                // Emptied from the end, so that no remaining message changes its index while the
                // loop runs.
                while (queue->Count() > 0)
                    queue->Delete(queue->Count() - 1);
            }
            // erase gives the next entry, so the iterator moves on with ++ only where nothing was
            // removed.
            it = queues.erase(it);
        }
    }

    // ---- IAccountPrefs -------------------------------------------------------------
    QStringList& CustomPresences() override { return m_form.Lists().CustomPresences; }
    QStringList& VisibleList() override { return m_form.Lists().VisibleList; }
    QStringList& NotesList() override { return m_form.Lists().NotesList; }
    QStringList& AutoJoinRooms() override { return m_form.Lists().AutoJoinRooms; }
    QStringList& ContactDictionaries() override { return m_form.Lists().ContactDictionaries; }
    bool HasSmileys() override { return m_form.HasSmileys(); }
    void LoadSmileySet(const QString& path) override
    {
        // An empty path stands for no smiley set at all, so the current one is cleared and nothing
        // is loaded.
        if (path.isEmpty())
            m_form.ClearSmileySet();
        else
            m_form.LoadSmileySet(path);
    }
    void SavePreferences() override { m_form.SavePreferences(); }
    void PreferencesApplied() override
    {
        TZIRKMainForm* main = &m_form;
        main->RegisterHotKeys();
        // The callback captures the form's pointer and not this adapter, so it does not depend on
        // the adapter still being there.
        PreferencesSavedHooks(main, RiserForm, [main] {
            // The order flag has to be set before the rebuild, since the comparison that sorts the
            // new tree reads it.
            main->Contacts().Model().SetOnlineFirst(PreferencesOrOptions()->ReadBool("roster/sbs", false));
            main->BuildRosterTree();
        });
    }

    void RegisterHotKeys() override { m_form.RegisterHotKeys(); }
    void DropOnTop() override { m_form.DropOnTop(); }

    // ---- the windows ---------------------------------------------------------------
    TWindowOpeners& Openers() override { return m_form.Menus().Windows; }

private:
    // The constness of the adapter does not reach through the reference, so const lookups and
    // changing calls can share this one accessor.
    TContactModel& Model() const { return m_form.Contacts().Model(); }

    TZIRKMainForm& m_form;
};

}  // namespace

// The caller owns the adapter and must let go of it before the form is destroyed.
std::unique_ptr<TAccount> MainFormAccount(TZIRKMainForm& form)
{
    return std::make_unique<TMainFormAccount>(form);
}

void FillMainFormOpeners(TZIRKMainForm& form, TWindowOpeners& openers)
{
    // The callbacks keep this pointer after the function has returned, so none of those that use
    // it may be called once the form is gone.
    TZIRKMainForm* main = &form;
    openers.ShowContactMenu = [main](const QString& jid, const QPoint& globalPos) {
        // Stored before the menu opens: popup returns at once, so the menu's actions can learn the
        // contact only from here.
        main->ContactView().MenuJid = jid;
        // A kind above 4, or a JID without a user part such as a bare host, gets the agents' menu;
        // other JIDs get the contact menu.
        QMenu* menu = (main->ContactKind(jid) > 4 || JidUser(jid).isEmpty()) ? main->Components().AgentMenu
                                                                            : main->Components().UserMenu;
        if (menu && !menu->isEmpty())
            menu->popup(globalPos);
    };
    openers.InviteToRoom = [main](const QString& roomJid, const QString& jid) { main->InviteToRoom(roomJid, jid); };
    openers.ShowPreferences = [](bool groupchat) { ShowPreferencesModal(groupchat); };
    openers.OpenRoomConfiguration = [](const TXMLTag& form, const QString& from, const QString& id) {
        OpenRoomConfigurationForm(form, from, id);
    };
    openers.AddPluginOccupantItems = [main](QMenu* menu, const std::function<QString()>& occupantJid) {
        main->AddPluginOccupantItems(menu, occupantJid);
    };
    openers.DropFilesOnContact = [main](const QString& jid, const QString& files) {
        if (!main->Plugins().DropHandlers)
            return false;
        // The presence is looked up once for all handlers. Without a presence list the contact
        // counts as not present.
        const bool present = main->Connection().Presences && main->Connection().Presences->Find(jid);
        const TZIRKPluginsDragDrops& handlers = *main->Plugins().DropHandlers;
        // With Flags 5 (1 + 4) a handler is asked only when the contact has a presence, with Flags
        // 1 in either case. Flags 4 alone is passed over, because bit 1 is missing.
        for (int i = 0; i < handlers.Count(); ++i) {
            const TZIRKPluginDragDrop* h = handlers.Item(i);
            // Flags: 1 files, 4 only onto contacts with a presence.
            if (!h || !h->Handler || !(h->Flags & 1) || ((h->Flags & 4) && !present))
                continue;
            // The handlers are asked in list order, and the first that accepts ends the search.
            // False at the end tells the caller that nobody took the files.
            if (h->Handler->DropFiles(ToWide(jid), ToWide(files)))
                return true;
        }
        return false;
    };
}
