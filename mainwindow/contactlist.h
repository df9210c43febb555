#pragma once
// The contact-list tree over the model: groups, counters, the offline
// filter and pseudo groups, and the handling of presence changes. Each
// node of the tree is a row of the model; what the list needs of the
// program around it comes through its host.
#include "account/contactdirectory.h"
#include "core/zipresence.h"
#include "mainwindow/contactmodel.h"
#include "mainwindow/contacttreemodel.h"
#include "mainwindow/contacttreeview.h"

#include <QColor>
#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QSet>

#include <deque>
#include <memory>
#include <vector>

class QElapsedTimer;
class QLabel;
class QTimer;
class QWidget;
class TContactList;
class TXMLTag;
class TZIRosterItem;

// How long presence changes and roster pushes gather before one pass
// shows them in the tree.
inline constexpr int ContactRefreshDelayMs = 50;
// A refresh pass builds a roster of more contacts than this over several
// event-loop turns, each adding contacts for at most ContactBuildSliceMs.
inline constexpr int ContactSlicedBuildRows = 20000;
inline constexpr int ContactBuildSliceMs = 50;

// Colours of the contact list, set by the theme handling.
extern QColor RosterGroupBackground;

// The keys of the special groups by kind, read from the language once for
// a pass over many groups.
struct TSpecialGroupKeys
{
    TSpecialGroupKeys();
    // Whether key is one of the special groups (the default group is not).
    bool IsSpecial(const QString& key) const;
    // The key the groups are ordered by: the special ones first.
    QString SortKey(const QString& key) const;
    QString Key[6];
};
extern QColor RosterGroupText;
extern QColor RosterContactText;

class TContactList
{
public:
    explicit TContactList(IContactListHost& host);
    ~TContactList();
    TContactList(const TContactList&) = delete;
    TContactList& operator=(const TContactList&) = delete;

    TContactModel& Model() { return m_model; }
    const TContactModel& Model() const { return m_model; }
    IContactListHost& Host() const { return m_model.Host(); }
    QPointer<TContactTreeView> Tree;

    // ---- avatars -------------------------------------------------------------------------
    void ShowAvatar(const QString& jid, QWidget* panel, QLabel* image);
    void AvatarArrived(const QString& jid, const QString& hash);

    // ---- the tree ------------------------------------------------------------------
    // Shows the list in Tree and follows its expand and collapse events.
    void SetTree(TContactTreeView* tree);
    // The whole tree at once.
    void BuildRosterTree();
    // Times of the last one in ms: the old tree out of the view, the
    // contacts made, the groups sorted and counted, the new tree shown.
    struct TBuildTimes
    {
        double Detach = 0;
        double Contacts = 0;
        double Sort = 0;
        double Show = 0;
    };
    const TBuildTimes& LastBuildTimes() const { return m_buildTimes; }
    // The whole tree over several event-loop turns: the old tree stays in
    // the view until the new one is complete and takes its place in one
    // step. A new start begins again from the first contact; a lookup of
    // rows, a synchronous build or pass, or a change of the tree finishes
    // it at once.
    void StartSlicedBuild();
    bool BuildInProgress() const { return m_sliceNext >= 0; }
    // Nodes or row indexes of a replaced tree still wait to be freed.
    bool DisposalPending() const { return !m_oldNodes.empty() || !m_oldRows.empty(); }
    // Time spent freeing replaced trees over event-loop turns, in ms, since
    // the list was made.
    double DisposalMs() const { return m_disposalMs; }
    // Frees the replaced trees now, as the event-loop turns would.
    void DisposeReplacedNow();
    // Finishes a build in progress now.
    void CompleteBuild();
    // At most this many contacts per slice of a build or refresh pass,
    // besides the time limit (0: no such limit).
    void SetSliceContacts(int count) { m_sliceContacts = count; }
    void AddContactNode(int index, const QString& selectedJid, TRosterNode* node);
    void AddPseudoGroups(bool rebuild);
    // One JID joins the waiting group (waiting) or the not-in-roster group
    // where AddPseudoGroups would show it; the rest of the tree stays as it
    // is, so that the cost does not grow with the entries already there.
    // An entry for a group already shown joins its rows at the end of the
    // event-loop turn, with the others of the turn (see ShowQueuedEntries);
    // until then it is found by its JID, and its group is its ParentRow.
    void AddPseudoEntry(const QString& jid, bool waiting);
    // Puts the entries made in this turn in their groups now, each run of
    // neighbours in one insertion, where one by one would have put them.
    // A pass over the pseudo groups (a build's too) or over a JID's
    // entries, and a sender leaving the not-in-roster group do it first.
    void ShowQueuedEntries();
    bool EntriesQueued() const { return !m_queuedEntries.empty(); }
    // Single shot: the entries of the turn join their groups when it fires.
    QTimer* JoinTimer() const { return m_queueTimer.get(); }
    // The node above a node in the list, also for an entry queued for the
    // end of the turn.
    static TRosterNode* ParentNode(const TRosterNode* node);
    // A waiting (waiting) or not-in-roster entry of the JID for group, made
    // out of the view: the caller puts it in its place.
    TRosterNode* NewPseudoEntry(TRosterNode* group, const QString& jid, bool waiting);
    // The waiting and not-in-roster entries of one bare JID (its row key)
    // as a pass of AddPseudoGroups would leave them; the other entries
    // stay as they are.
    void RefreshPseudoEntries(const QString& bare);
    // Whether the bare JID (a row key) has anything in the waiting and
    // not-in-roster groups: a row, a waiting request or unread messages.
    bool HasPseudoEntries(const QString& bare) const;
    // Passes of AddPseudoGroups and whole builds made so far.
    int PseudoPasses() const { return m_pseudoPasses; }
    int Builds() const { return m_builds; }
    void UpdateGroupCounters();
    void SetNodeJid(TRosterNode* node, const QString& jid);
    TRosterNode* FindContactNode(const QString& jid) const;
    // Exact lookups: the node of a JID (any case) and of a group key.
    TRosterNode* ContactNode(const QString& jid) const;
    TRosterNode* GroupNode(const QString& key) const;
    static QString NodeJid(const TRosterNode* node);
    int NodeContactKind(const TRosterNode* node) const;
    // The record of a node (the node itself).
    static TRosterNode* Node(TRosterNode* node);
    static const TRosterNode* Node(const TRosterNode* node);
    // The node of a row of this list.
    static TRosterNode* NodeOfRow(TContactRow* row);
    // The nodes that show an unread picture (the blink walks these alone):
    // a node is noted after its picture is set, and leaves when it goes.
    void NoteUnreadImage(TRosterNode* node);
    const QSet<TRosterNode*>& UnreadNodes() const { return m_unreadNodes; }
    // What a picker offers of a tree: its ordinary groups with their direct
    // children, each by the first line of its text.
    static QList<TPickerGroup> PickerGroups(const TContactTreeView* tree);

    // Tree events.
    void RosterItemExpanding(TRosterNode* node);
    void RosterItemCollapsing(TRosterNode* node);
    // The "Show only online users" button went up or down.
    void ShowOnlineUsersButtonClick(bool down);
    bool HideOffline() const { return m_hideOffline; }
    // RosterCompareItems: -1, 0 or 1.
    int RosterCompareItems(const TRosterNode& a, const TRosterNode& b) const;

    // Tree updates nest; the tree repaints once when the last one ends.
    void BeginUpdate();
    void EndUpdate();
    // Inside an update or a build of the tree.
    bool Updating() const { return m_updateLevel > 0 || m_building; }

    // ---- presence ------------------------------------------------------------------
    // A presence from the session: to its room window, or to the table.
    void HandleSessionPresence(TXMLTag& tag);
    // The presence table's change event. Sounds, pop-ups and the windows
    // hear of it at once; the tree shows it at the next refresh pass.
    void HandlePresenceChange(const QString& jid, int show, TZIPresence* presence, TZIResource* resource);

    // ---- batched refresh ----------------------------------------------------------
    // Changes are marked and shown by one pass when RefreshTimer fires, so
    // that a burst of presences or roster pushes updates the tree once.
    // The roster changed: the items of a push, or the whole roster (null).
    void RosterChanged(const TXMLTag* iq);
    // The unread queues, the waiting list or the own resources changed.
    void PseudoGroupsChanged();
    // Shows every marked change now; the timer calls it.
    void FlushChanges();
    bool ChangesPending() const
    {
        return m_rebuildPending || m_pseudoDirty || !m_pseudoJids.isEmpty() || !m_dirtyContacts.isEmpty();
    }
    // Single shot, ContactRefreshDelayMs; started by the first change of a
    // burst.
    QTimer* RefreshTimer() const { return m_refreshTimer.get(); }
    // Starts the quiet time of pop-ups (at every log-in).
    void LoggedIn();

private:
    friend class TRosterNode;

    TRosterNode* NewNode(TRosterNode* parent);
    TRosterNode* FindOrCreateGroup(const QString& key, const QString& display);
    void AddRoot(TRosterNode* node);
    void SetExpanded(TRosterNode* node, bool expanded);
    void ApplyHidden(TRosterNode* node);
    void ApplyHiddenAll();
    void DeleteChildren(TRosterNode* node);
    void DeleteGroup(const QString& key);
    void NodeGone(TRosterNode* node);
    // Deletes a node of a replaced tree (none of whose rows is indexed).
    void DeleteReplaced(TRosterNode* node);
    void SetLabel(TRosterNode* node, const QString& name, const QString& status) const;
    // key: the JID's key in the row index when known; host: JidHostView
    // of jid when told already.
    void FillContactNode(TRosterNode* node, const TZIRosterItem* item, const QString& jid,
                         const QString& key = QString(), QStringView host = {});
    // Gives a node its JID and indexes it; the JID's key: the node's JID
    // itself, or lowered made its lower case.
    const QString& IndexJid(TRosterNode* node, const QString& jid, QString& lowered);
    void AddItemNode(const TZIRosterItem* item, const QString& selectedJid, TRosterNode* node);
    // keys: the special groups' keys when read already.
    void UpdateGroupCounter(TRosterNode* group, const TSpecialGroupKeys* keys = nullptr);
    void Reposition(TRosterNode* node);
    // Where node goes among parent's children (in order): after those
    // that sort before it or equal to it.
    int SortedPlace(const TRosterNode* parent, const TRosterNode& node) const;
    void UnreadPicture(TRosterNode* node, const QString& jid);
    bool GroupExpandedSetting(const QString& key) const;
    void WriteGroupExpanded(TRosterNode* node, bool expanded);
    void ScheduleRefresh();
    // The refresh timer's pass: a large rebuild goes in slices.
    void RefreshPass();
    void Flush(bool sliced);
    // The start and the end of a whole build. sliced: the old nodes stay
    // in the view until the end.
    void BeginBuild(bool sliced);
    void EndBuild();
    void BuildSlice();
    // Adds contacts, then sorts and counts the groups, until clock (when
    // given) runs out; true when all is done.
    bool BuildStep(const QElapsedTimer* clock);
    static void SortDetached(TRosterNode* node);
    // A new contact node of a group of the build, added in order later.
    TRosterNode* NewPendingNode(TRosterNode* group);
    // Adds a group's waiting contacts in their order.
    void AttachPending(TRosterNode* group, bool sort);
    // Puts a group's contacts in the contact-list order (a stable sort).
    void SortPendingContacts(std::vector<TRosterNode*>& nodes) const;
    // Sorts and counts the groups of the build, until clock (when given)
    // runs out.
    void SortNewRoots(const QElapsedTimer* clock);
    static bool ChildrenInOrder(const TRosterNode* node);
    // Drops a build in progress; the old tree stays.
    void AbandonBuild();
    // Brings one roster contact's node in line with the roster: made,
    // refreshed, moved to its group or deleted. Adds the groups it touched.
    void ApplyContact(const QString& key, QSet<TRosterNode*>& groups);

    // While a build adds roster contacts in key order: their presences.
    class TBuildPresences;
    TZIPresences::TKeyWalk* m_presenceFinder = nullptr;
    TBuildTimes m_buildTimes;

    TContactModel m_model;
    bool m_hideOffline = false;
    int m_updateLevel = 0;
    bool m_updatesWereEnabled = true;
    // While the whole tree is built it is detached from the view.
    bool m_building = false;
    std::vector<TRosterNode*> m_newRoots;
    // While the tree is built: group key -> the node FindOrCreateGroup gave
    // for it, as long as the group index has not changed that key.
    QHash<QString, TRosterNode*> m_buildGroups;
    // The last of them asked for, by its key.
    TRosterNode* m_lastBuildGroup = nullptr;
    QString m_lastBuildGroupKey;
    void ForgetBuildGroups();
    std::vector<std::vector<TRosterNode*>> m_pendingChildren;
    // Where the slot's contacts are made: side by side.
    std::vector<TRosterNode::TNodeRun> m_pendingRuns;
    void ClearPending();
    // The special groups' keys while the tree is built.
    TSpecialGroupKeys m_buildSpecialKeys;
    // The language's names of the default and waiting groups while the
    // tree is built.
    QString m_defaultGroupName;
    QString m_waitingGroupName;
    std::vector<TRosterNode*> m_pendingExpand;
    TRosterNode* m_pendingFocus = nullptr;
    std::vector<QMetaObject::Connection> m_treeConnections;
    bool m_quietStart = false;
    qint64 m_loginTime = 0;
    // Marked changes: roster keys of contacts, the pseudo groups, the
    // whole tree.
    QSet<QString> m_dirtyContacts;
    bool m_pseudoDirty = false;
    // Row keys of bare JIDs whose pseudo entries are to be made again.
    QSet<QString> m_pseudoJids;
    int m_pseudoPasses = 0;
    int m_builds = 0;
    bool m_rebuildPending = false;
    std::unique_ptr<QTimer> m_refreshTimer;
    // A build in slices: the next roster index (-1: none), the selection
    // to keep, and the timer of the next slice (of a build, or else of a
    // refresh pass). m_inBuildStep: lookups of the build itself do not finish it.
    int m_sliceNext = -1;
    QString m_sliceSelected;
    bool m_inBuildStep = false;
    bool m_slicedBuild = false;
    int m_sliceContacts = 0;
    // m_newRoots before this are sorted and counted; those roots.
    size_t m_sortedRoots = 0;
    QSet<TRosterNode*> m_sorted;
    std::unique_ptr<QTimer> m_sliceTimer;
    // Top-level nodes of a replaced tree, out of the view, deleted a slice
    // per event-loop turn by m_disposeTimer.
    void DisposeOldNodes();
    static constexpr int DisposeAtOnce = 64;
    static constexpr int DisposeSliceMs = 20;
    std::vector<TRosterNode*> m_oldNodes;
    bool m_deletingReplaced = false;
    QSet<TRosterNode*> m_unreadNodes;
    // Entries waiting for the end of the turn (AddPseudoEntry), in the
    // order they came; the timer of that end.
    std::vector<TRosterNode*> m_queuedEntries;
    std::unique_ptr<QTimer> m_queueTimer;
    double m_disposalMs = 0;
    // The row indexes of replaced trees, and the emptied array of the
    // last one freed, kept for the next build's index.
    std::deque<TContactRowIndex> m_oldRows;
    TContactRowIndex m_spareRows;
    std::unique_ptr<QTimer> m_disposeTimer;
};
