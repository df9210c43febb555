// The contact-list tree and presence changes.
#include "mainwindow/contactlist.h"

#include "core/jidentry.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/utf16units.h"
#include "core/xmltag.h"
#include "core/ziavatars.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "gui/guiutils.h"
#include "gui/iconpacks.h"
#include "gui/resmodule.h"
#include "gui/xform.h"
#include "mainwindow/mainform.h"

#include <QElapsedTimer>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>

QColor RosterGroupBackground(0xC0, 0xC0, 0xC0);
QColor RosterGroupText(Qt::black);
QColor RosterContactText(Qt::black);

namespace {

bool ReadAccountOption(const QByteArray& path, bool def)
{
    TZIOptions* options = AccountOptions();
    return options ? options->ReadBool(path, def) : def;
}

// Sort prefixes of the special groups, by kind.
const char* const SpecialSortPrefix[] = {"    ", " ", "", "   ", "     ", "  "};

// A pass that changes more than this share of the roster (1/n) builds the
// whole tree instead: that is cheaper than moving most nodes one by one.
constexpr int ContactRebuildShare = 4;
// The turn's new entries of strangers join their groups at the turn's end
// while the view shows fewer rows than this. The view lays out every row
// it shows at each join: past it they join every RowsPerJoinMs-th
// millisecond per row shown (at most JoinDelayMostMs), so that joins grow
// rarer as the list grows and a stranger's share stays the same however
// many came before.
constexpr int JoinAtOnceRows = 2000;
constexpr int RowsPerJoinMs = 400;
constexpr int JoinDelayMostMs = 250;

// The rows a view shows: its top level and the children of its expanded
// top-level nodes.
int ShownRows(const TContactTreeView* tree)
{
    if (!tree)
        return 0;
    const int top = tree->topLevelItemCount();
    int rows = top;
    for (int i = 0; i < top; ++i) {
        const TRosterNode* node = tree->topLevelItem(i);
        if (node && node->isExpanded())
            rows += node->childCount();
    }
    return rows;
}

// The language's names of the default and waiting groups, read once per
// pass over the roster.
struct TGroupNames
{
    QString Default = Msg("guiutils_def");
    QString Waiting = Msg("guiutils_waiting");
};

// The group a roster item's node goes in: its key and display text.
// hasUser: whether its JID has a user part (1 or 0), -1 when not told.
void ItemGroup(const TZIRosterItem& item, QString& key, QString& display, const QString& defaultName,
               const QString& waitingName, int hasUser = -1)
{
    if (!item.ItemType.isEmpty()) {
        key = SpecialGroupName(SpecialGroupBookmarks, false);
        display = SpecialGroupName(SpecialGroupBookmarks, true);
        return;
    }
    if (!(hasUser < 0 ? JidHasUser(item.Jid) : hasUser == 1)) {
        key = SpecialGroupName(SpecialGroupAgents, false);
        display = SpecialGroupName(SpecialGroupAgents, true);
    } else {
        key = display = item.GetGroup(defaultName, waitingName);
    }
}

// Entries of the pseudo groups stand for JIDs; they are not roster rows.
bool IsPseudoGroupKey(const QString& key)
{
    return key == SpecialGroupName(SpecialGroupNotInRoster, false) ||
           key == SpecialGroupName(SpecialGroupWaiting, false) ||
           key == SpecialGroupName(SpecialGroupOwnResources, false);
}

// The key of a JID in the row index: the JID in lower case; one with no
// capital and nothing but ASCII is its own key (no copy).
QString RowKey(const QString& jid)
{
    return zirk::utf16::IsLowerAscii(jid) ? jid : jid.toLower();
}

QString StatusSoundEvent(int show)
{
    switch (show) {
    case 0: return QStringLiteral("online");
    case 1: return QStringLiteral("chat");
    case 2: return QStringLiteral("away");
    case 3: return QStringLiteral("xa");
    case 4: return QStringLiteral("dnd");
    default: return QStringLiteral("offline");
    }
}

// A build reads the roster items in key order, and they lie anywhere in
// memory: what the build reads of those a few places ahead is asked for
// now, each part once the part leading to it is in. Each item is looked
// up once, when it is first asked for, and kept until its turn.
class TRosterAhead
{
public:
    TRosterAhead(const TZIRoster& roster, int count) : m_roster(roster), m_count(count) {}

    // The item at index, whose turn it is; those ahead are asked for.
    // Indexes come one after another.
    const TZIRosterItem* Take(int index)
    {
        if (index != m_next) {
            // The first turn, or one after a pause: the items up to 16
            // places ahead are looked up again.
            m_next = index;
            for (int i = index; i < std::min(index + Distance, m_count); ++i)
                m_items[Slot(i)] = m_roster.GetItem(i);
        }
        ++m_next;
        if (index + Distance < m_count) {
            const TZIRosterItem* far = m_roster.GetItem(index + Distance);
            m_items[Slot(index + Distance)] = far;
            __builtin_prefetch(far);
        }
        if (index + 8 < m_count) {
            const TZIRosterItem* item = m_items[Slot(index + 8)];
            __builtin_prefetch(item->Jid.constData());
            __builtin_prefetch(item->Name.constData());
            __builtin_prefetch(item->Groups.constData());
        }
        if (index + 4 < m_count) {
            const TZIRosterItem* item = m_items[Slot(index + 4)];
            if (!item->Groups.isEmpty())
                __builtin_prefetch(item->Groups.first().constData());
        }
        return m_items[Slot(index)];
    }

private:
    static constexpr int Distance = 16;
    static constexpr int Slots = 32;
    static size_t Slot(int index) { return size_t(index) % Slots; }

    const TZIRoster& m_roster;
    const int m_count;
    int m_next = -1;
    std::array<const TZIRosterItem*, Slots> m_items{};
};

// The allocator keeps small freed blocks aside and gathers them at its next
// request of a larger one. A request made right after many small blocks
// are freed makes it do so then, within the time of that work, rather than
// in whatever asks next (a build of the tree).
void GatherFreedMemory()
{
    const QByteArray larger(4096, Qt::Uninitialized);
    Q_UNUSED(larger);
}

}  // namespace

TSpecialGroupKeys::TSpecialGroupKeys()
{
    for (int kind = 0; kind < 6; ++kind)
        Key[kind] = SpecialGroupName(kind, false);
}

bool TSpecialGroupKeys::IsSpecial(const QString& key) const
{
    for (int kind = 0; kind < 6; ++kind) {
        if (kind != SpecialGroupDefault && key == Key[kind])
            return true;
    }
    return false;
}

QString TSpecialGroupKeys::SortKey(const QString& key) const
{
    for (int kind = 0; kind < 6; ++kind) {
        if (key == Key[kind])
            return QLatin1String(SpecialSortPrefix[kind]) + key;
    }
    return QStringLiteral("      ") + key;
}

TRosterNode* TContactList::Node(TRosterNode* node)
{
    return node;
}

QList<TPickerGroup> TContactList::PickerGroups(const TContactTreeView* tree)
{
    QList<TPickerGroup> groups;
    if (!tree)
        return groups;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        const TRosterNode* group = Node(tree->topLevelItem(i));
        if (!group || group->Data.GroupKey.isEmpty() || IsSpecialGroup(group->Data.GroupKey))
            continue;
        TPickerGroup entry{group->Data.GroupName, {}};
        for (int j = 0; j < group->childCount(); ++j) {
            const TRosterNode* child = Node(group->child(j));
            if (!child)
                continue;
            // The name only: a status shown below it stays out of the entry.
            entry.Contacts.append({child->Text().section(u'\n', 0, 0), child->Data.Jid, child->ImageIndex});
        }
        groups.append(entry);
    }
    return groups;
}

const TRosterNode* TContactList::Node(const TRosterNode* node)
{
    return node;
}

TRosterNode* TContactList::NodeOfRow(TContactRow* row)
{
    // Every row of the model is a node of the list.
    return static_cast<TRosterNode*>(row);
}

// ---- the list -----------------------------------------------------------------------

// The presence finder of a run of roster contacts added in key order.
class TContactList::TBuildPresences
{
public:
    explicit TBuildPresences(TContactList& list) : m_list(list)
    {
        m_list.m_model.KeepHostPictures(true);
        if (const TZIPresences* presences = list.Host().ContactPresences()) {
            m_finder.emplace(*presences);
            m_list.m_presenceFinder = &*m_finder;
        }
    }
    ~TBuildPresences()
    {
        m_list.m_presenceFinder = nullptr;
        m_list.m_model.KeepHostPictures(false);
    }
    TBuildPresences(const TBuildPresences&) = delete;
    TBuildPresences& operator=(const TBuildPresences&) = delete;

private:
    TContactList& m_list;
    std::optional<TZIPresences::TKeyWalk> m_finder;
};

TContactList::TContactList(IContactListHost& host)
    : m_model(host), m_refreshTimer(std::make_unique<QTimer>()), m_disposeTimer(std::make_unique<QTimer>())
{
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(ContactRefreshDelayMs);
    QObject::connect(m_refreshTimer.get(), &QTimer::timeout, m_refreshTimer.get(), [this] { RefreshPass(); });
    m_disposeTimer->setSingleShot(true);
    m_disposeTimer->setInterval(0);
    QObject::connect(m_disposeTimer.get(), &QTimer::timeout, m_disposeTimer.get(), [this] { DisposeOldNodes(); });
    m_sliceTimer = std::make_unique<QTimer>();
    m_sliceTimer->setSingleShot(true);
    m_sliceTimer->setInterval(0);
    QObject::connect(m_sliceTimer.get(), &QTimer::timeout, m_sliceTimer.get(), [this] { BuildSlice(); });
    m_queueTimer = std::make_unique<QTimer>();
    m_queueTimer->setSingleShot(true);
    m_queueTimer->setInterval(0);
    QObject::connect(m_queueTimer.get(), &QTimer::timeout, m_queueTimer.get(), [this] { ShowQueuedEntries(); });
    m_model.m_settle = [this] {
        if (m_sliceNext >= 0 && !m_inBuildStep)
            CompleteBuild();
    };
}

void TContactList::DisposeOldNodes()
{
    // A share of the nodes per event-loop turn, so that a large old tree
    // goes without holding the window.
    QElapsedTimer clock;
    clock.start();
    // A row index is a few blocks: it goes as a whole. The largest array
    // emptied is kept for the next build (no new memory to be mapped and
    // touched for the first time).
    while (!m_oldRows.empty() && !clock.hasExpired(DisposeSliceMs)) {
        TContactRowIndex& old = m_oldRows.front();
        old.clear();
        if (old.capacity() > m_spareRows.capacity())
            std::swap(old, m_spareRows);
        m_oldRows.pop_front();
        GatherFreedMemory();
    }
    while (!m_oldNodes.empty() && !clock.hasExpired(DisposeSliceMs)) {
        TRosterNode* node = m_oldNodes.back();
        m_oldNodes.pop_back();
        DeleteReplaced(node);
        GatherFreedMemory();
    }
    m_disposalMs += double(clock.nsecsElapsed()) / 1e6;
    if (!m_oldNodes.empty() || !m_oldRows.empty())
        m_disposeTimer->start();
}

void TContactList::DisposeReplacedNow()
{
    while (DisposalPending())
        DisposeOldNodes();
    m_disposeTimer->stop();
}

TContactList::~TContactList()
{
    m_model.m_settle = nullptr;
    m_sliceTimer->stop();
    m_queueTimer->stop();
    for (TRosterNode* entry : std::exchange(m_queuedEntries, {})) {
        entry->m_queued = false;
        delete entry;
    }
    for (const QMetaObject::Connection& c : m_treeConnections)
        QObject::disconnect(c);
    // Nodes report their deletion to the list: they go first.
    m_model.m_groupRows.clear();
    ForgetBuildGroups();
    m_model.m_contactRows.clear();
    if (Tree)
        Tree->clear();
    for (TRosterNode* node : m_oldNodes)
        delete node;
    m_oldNodes.clear();
    for (TRosterNode* root : m_newRoots) {
        AttachPending(root, false);
        delete root;
    }
    ClearPending();
}

void TContactList::ForgetBuildGroups()
{
    m_buildGroups.clear();
    m_lastBuildGroup = nullptr;
}

void TContactList::ClearPending()
{
    for (TRosterNode::TNodeRun& run : m_pendingRuns)
        TRosterNode::EndRun(run);
    m_pendingRuns.clear();
    m_pendingChildren.clear();
}

void TContactList::ShowAvatar(const QString& jid, QWidget* panel, QLabel* image)
{
    ShowAvatarImage(m_model.AvatarBitmap(m_model.ResolveJid(jid)), panel, image);
}

void TContactList::AvatarArrived(const QString& jid, const QString& hash)
{
    BroadcastAvatarChanged(jid, hash);
}

void TContactList::SetTree(TContactTreeView* tree)
{
    CompleteBuild();
    for (const QMetaObject::Connection& c : m_treeConnections)
        QObject::disconnect(c);
    m_treeConnections.clear();
    Tree = tree;
    if (!tree)
        return;
    tree->setSortingEnabled(false);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->setHeaderHidden(true);
    m_treeConnections.push_back(QObject::connect(tree, &TContactTreeView::itemExpanded, tree,
                                                 [this](TRosterNode* item) { RosterItemExpanding(item); }));
    m_treeConnections.push_back(QObject::connect(tree, &TContactTreeView::itemCollapsed, tree,
                                                 [this](TRosterNode* item) { RosterItemCollapsing(item); }));
}

void TContactList::NodeGone(TRosterNode* node)
{
    if (m_pendingFocus == node)
        m_pendingFocus = nullptr;
    if (std::exchange(node->m_queued, false))
        m_queuedEntries.erase(std::remove(m_queuedEntries.begin(), m_queuedEntries.end(), node), m_queuedEntries.end());
    if (node->Data.UnreadImage != -1)
        m_unreadNodes.remove(node);
    // A replaced tree's nodes left the index with it: nothing to look up.
    if (m_deletingReplaced)
        return;
    // Entries of a deleted node must not stay behind.
    const TContactRow* row = node;
    if (!node->Data.Jid.isEmpty())
        m_model.m_contactRows.forget(RowKey(node->Data.Jid), row);
    if (!node->Data.GroupKey.isEmpty()) {
        TContactRowMap& groups = m_model.m_groupRows;
        auto it = groups.find(node->Data.GroupKey);
        if (it != groups.end() && it.value() == row)
            groups.erase(it);
    }
    ForgetBuildGroups();
}

void TContactList::DeleteReplaced(TRosterNode* node)
{
    const QScopedValueRollback<bool> replaced(m_deletingReplaced, true);
    delete node;
}

void TContactList::BeginUpdate()
{
    // The rows alone wait: the frame and the scroll bars are not painted
    // again when the update ends.
    if (m_updateLevel++ == 0 && Tree) {
        m_updatesWereEnabled = Tree->viewport()->updatesEnabled();
        Tree->viewport()->setUpdatesEnabled(false);
    }
}

void TContactList::EndUpdate()
{
    if (m_updateLevel > 0 && --m_updateLevel == 0 && Tree)
        Tree->viewport()->setUpdatesEnabled(m_updatesWereEnabled);
}

TRosterNode* TContactList::NewNode(TRosterNode* parent)
{
    auto* node = new TRosterNode(this);
    if (parent) {
        node->ParentRow = Node(parent);
        parent->addChild(node);
    }
    return node;
}

TRosterNode* TContactList::NewPendingNode(TRosterNode* group)
{
    if (group->m_pendingSlot < 0)
        return NewNode(group);
    auto* node = TRosterNode::NewInRun(this, m_pendingRuns[size_t(group->m_pendingSlot)]);
    node->ParentRow = group;
    m_pendingChildren[size_t(group->m_pendingSlot)].push_back(node);
    return node;
}

void TContactList::AttachPending(TRosterNode* group, bool sort)
{
    const int slot = std::exchange(group->m_pendingSlot, -1);
    if (slot < 0)
        return;
    std::vector<TRosterNode*> pending = std::exchange(m_pendingChildren[size_t(slot)], {});
    TRosterNode::EndRun(m_pendingRuns[size_t(slot)]);
    if (pending.empty())
        return;
    if (sort) {
        // The order SortDetached gives; the contacts' own children first
        // (in order already unless others joined them).
        for (TRosterNode* child : pending) {
            if (child->childCount() > 0 && !ChildrenInOrder(child))
                SortDetached(child);
        }
        SortPendingContacts(pending);
    }
    group->addChildren(std::move(pending));
}

void TContactList::SortPendingContacts(std::vector<TRosterNode*>& nodes) const
{
    const bool contactsOnly = std::all_of(nodes.begin(), nodes.end(),
                                          [](const TRosterNode* node) { return !node->Data.Jid.isEmpty(); });
    if (m_model.OnlineFirst() || !contactsOnly) {
        std::stable_sort(nodes.begin(), nodes.end(), [this](const TRosterNode* a, const TRosterNode* b) {
            return RosterCompareItems(*a, *b) < 0;
        });
        return;
    }
    // Contacts alone are in the order of their keys. The keys' first words
    // go beside the nodes: most pairs differ within them, and are told
    // apart without reading a node.
    struct TKeyed
    {
        quint64 First;
        quint64 Second;
        quint64 Third;
        TRosterNode* Node;
    };
    static_assert(TRosterNode::SortPrefixWords == 3);
    // Contacts often come in their order already (names that follow their
    // JIDs): then one walk tells so and nothing moves.
    const auto nodeBefore = [](const TRosterNode* a, const TRosterNode* b) {
        if (a->m_sortPrefix[0] != b->m_sortPrefix[0])
            return a->m_sortPrefix[0] < b->m_sortPrefix[0];
        return TRosterNode::CompareSortKeys(*a, *b) < 0;
    };
    if (std::is_sorted(nodes.begin(), nodes.end(), nodeBefore))
        return;
    std::vector<TKeyed> keyed;
    keyed.reserve(nodes.size());
    for (TRosterNode* node : nodes)
        keyed.push_back({node->m_sortPrefix[0], node->m_sortPrefix[1], node->m_sortPrefix[2], node});
    std::stable_sort(keyed.begin(), keyed.end(), [](const TKeyed& a, const TKeyed& b) {
        if (a.First != b.First)
            return a.First < b.First;
        if (a.Second != b.Second)
            return a.Second < b.Second;
        if (a.Third != b.Third)
            return a.Third < b.Third;
        return TRosterNode::CompareSortKeys(*a.Node, *b.Node) < 0;
    });
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = keyed[i].Node;
}

void TContactList::AddRoot(TRosterNode* node)
{
    if (m_building || !Tree)
        m_newRoots.push_back(node);
    else
        Tree->addTopLevelItem(node);
}

void TContactList::SetExpanded(TRosterNode* node, bool expanded)
{
    if (node->treeWidget())
        node->setExpanded(expanded);
    else if (expanded)
        m_pendingExpand.push_back(node);
}

bool TContactList::GroupExpandedSetting(const QString& key) const
{
    if (!AccountOptions())
        return false;
    const QByteArray path = "groups/" + TZIRKMainForm::EscapeGroupKey(key).toUtf8() + "/expanded";
    return ReadAccountOption(path, false);
}

void TContactList::WriteGroupExpanded(TRosterNode* item, bool expanded)
{
    // Programmatic expansion while the tree is built writes nothing.
    const TRosterNode* node = Node(item);
    if (!node || m_updateLevel > 0 || node->childCount() == 0 || node->Data.GroupKey.isEmpty())
        return;
    if (TZIOptions* options = AccountOptions())
        options->WriteBool("groups/" + TZIRKMainForm::EscapeGroupKey(node->Data.GroupKey).toUtf8() + "/expanded",
                          expanded);
}

void TContactList::RosterItemExpanding(TRosterNode* node)
{
    WriteGroupExpanded(node, true);
}

void TContactList::RosterItemCollapsing(TRosterNode* node)
{
    WriteGroupExpanded(node, false);
}

TRosterNode* TContactList::FindOrCreateGroup(const QString& key, const QString& display)
{
    if (m_building) {
        // The roster's contacts of a group mostly come one after another.
        if (m_lastBuildGroup && zirk::utf16::SameUnits(key, m_lastBuildGroupKey))
            return m_lastBuildGroup;
        if (TRosterNode* known = m_buildGroups.value(key)) {
            m_lastBuildGroup = known;
            m_lastBuildGroupKey = key;
            return known;
        }
    }
    if (TRosterNode* found = NodeOfRow(m_model.GroupRow(key))) {
        if (m_building) {
            m_buildGroups.insert(key, found);
            m_lastBuildGroup = found;
            m_lastBuildGroupKey = key;
        }
        return found;
    }
    TRosterNode* node = NewNode(nullptr);
    node->IsGroupNode = true;
    node->Data.GroupKey = key;
    node->Data.GroupName = display;
    node->SetText(display);
    node->SetSortKey((m_building ? m_buildSpecialKeys : TSpecialGroupKeys()).SortKey(key).toLower(), false);
    node->SetShowIndicator(true);
    m_model.m_groupRows.insert(key, node);
    if (m_building) {
        m_buildGroups.insert(key, node);
        m_lastBuildGroup = node;
        m_lastBuildGroupKey = key;
        node->m_pendingSlot = int(m_pendingChildren.size());
        // Room for a run of contacts at once.
        m_pendingChildren.emplace_back().reserve(16);
        m_pendingRuns.emplace_back();
    }
    AddRoot(node);
    if (GroupExpandedSetting(key))
        SetExpanded(node, true);
    return node;
}

void TContactList::DeleteChildren(TRosterNode* node)
{
    for (TRosterNode* child : node->takeChildren())
        delete child;
}

void TContactList::DeleteGroup(const QString& key)
{
    TRosterNode* node = NodeOfRow(m_model.GroupRow(key));
    if (!node)
        return;
    m_model.m_groupRows.remove(key);
    ForgetBuildGroups();
    AttachPending(node, false);
    m_newRoots.erase(std::remove(m_newRoots.begin(), m_newRoots.end(), node), m_newRoots.end());
    m_pendingExpand.erase(std::remove(m_pendingExpand.begin(), m_pendingExpand.end(), node), m_pendingExpand.end());
    delete node;
}

void TContactList::SetNodeJid(TRosterNode* item, const QString& jid)
{
    CompleteBuild();
    TRosterNode* node = Node(item);
    if (!node)
        return;
    QString lowered;
    IndexJid(node, jid, lowered);
}

const QString& TContactList::IndexJid(TRosterNode* node, const QString& jid, QString& lowered)
{
    node->Data.Jid = jid;
    // A JID that is its own key is indexed with the node's copy: no other
    // copy is made and dropped.
    const QString& key = zirk::utf16::IsLowerAscii(jid) ? node->Data.Jid : (lowered = jid.toLower());
    m_model.m_contactRows.insert(key, node);
    return key;
}

QString TContactList::NodeJid(const TRosterNode* node)
{
    const TRosterNode* n = Node(node);
    return n ? n->Data.Jid : QString();
}

int TContactList::NodeContactKind(const TRosterNode* node) const
{
    return m_model.RowKind(Node(node));
}

TRosterNode* TContactList::FindContactNode(const QString& jid) const
{
    return NodeOfRow(m_model.FindRow(jid));
}

TRosterNode* TContactList::ContactNode(const QString& jid) const
{
    return NodeOfRow(m_model.ContactRow(jid));
}

TRosterNode* TContactList::GroupNode(const QString& key) const
{
    return NodeOfRow(m_model.GroupRow(key));
}

void TContactList::SetLabel(TRosterNode* node, const QString& name, const QString& status) const
{
    // Peer text stays plain text; the status goes on a second line.
    if (m_model.ShowStatusText() && !status.isEmpty())
        node->SetText(name + u'\n' + status);
    else
        node->SetText(name);
}

void TContactList::NoteUnreadImage(TRosterNode* node)
{
    if (!node)
        return;
    if (node->Data.UnreadImage != -1)
        m_unreadNodes.insert(node);
    else
        m_unreadNodes.remove(node);
}

void TContactList::UnreadPicture(TRosterNode* node, const QString& jid)
{
    Host().SetNodeUnreadImage(node, jid);
}

void TContactList::ApplyHidden(TRosterNode* node)
{
    const bool hide = m_hideOffline && node->HiddenFlag;
    if (node->treeWidget() && node->isHidden() != hide)
        node->setHidden(hide);
}

void TContactList::ApplyHiddenAll()
{
    if (!Tree)
        return;
    std::vector<TRosterNode*> stack;
    for (int i = Tree->topLevelItemCount() - 1; i >= 0; --i)
        stack.push_back(Tree->topLevelItem(i));
    while (!stack.empty()) {
        TRosterNode* item = stack.back();
        stack.pop_back();
        if (TRosterNode* node = Node(item))
            ApplyHidden(node);
        for (int i = item->childCount() - 1; i >= 0; --i)
            stack.push_back(item->child(i));
    }
}

// Label, picture, hidden flag and resource sub-nodes of a contact node.
void TContactList::FillContactNode(TRosterNode* node, const TZIRosterItem* item, const QString& jid,
                                   const QString& key, QStringView host)
{
    // The JID is split once: its host tells whether it has a user part
    // and where its bare part ends.
    if (host.isNull())
        host = JidHostView(jid);
    const bool hasUser = JidViewHasUser(jid, host);
    QString shownName;
    const QString& name = item->Name.isEmpty() || m_model.ForceVCardNicks()
                              ? (shownName = m_model.DisplayName(jid, false))
                              : item->Name;
    // An offline picture hides a contact with a user part.
    const auto isOffline = [this, hasUser](int picture) { return hasUser && m_model.IsOfflinePicture(picture); };

    if (!item->ItemType.isEmpty()) {
        SetLabel(node, name, QString());
        node->SetImageIndex(m_model.ServiceTypeImageIndex(item->ItemType));
        node->HiddenFlag = false;
        return;
    }
    const TZIPresence* presence;
    if (!m_presenceFinder)
        presence = m_model.PresenceOf(jid);
    else if (!key.isNull() && JidViewSlash(jid, host) < 0)
        presence = m_presenceFinder->FindKey(key);
    else
        presence = m_presenceFinder->Find(jid);
    if (!presence) {
        SetLabel(node, name, QString());
        node->SetImageIndex(m_model.StatusImageIndex(jid, host, Pic::StatusOffline, item));
        node->HiddenFlag = isOffline(node->ImageIndex);
    } else if (presence->Resources.size() > 1) {
        SetLabel(node, name, QString());
        node->Data.GroupKey = presence->Jid;
        node->Data.GroupName = presence->Jid;
        // A build comes to the contacts in key order: a key past the last
        // one goes to the end without a search through the keys.
        TContactRowMap& groups = m_model.m_groupRows;
        if (m_building && groups.isDetached() && !groups.isEmpty() && groups.lastKey() < presence->Jid)
            groups.insert(groups.cend(), presence->Jid, node);
        else
            groups.insert(presence->Jid, node);
        if (!m_buildGroups.isEmpty()) {
            m_buildGroups.remove(presence->Jid);
            if (m_lastBuildGroupKey == presence->Jid)
                m_lastBuildGroup = nullptr;
        }
        if (GroupExpandedSetting(presence->Jid))
            SetExpanded(node, true);
        bool anyVisible = false;
        // A contact of a build gets its resources in order at once, made
        // beside its group's contacts.
        const bool detached = m_building && !node->treeWidget();
        const TRosterNode* group = NodeOfRow(node->ParentRow);
        TRosterNode::TNodeRun* run =
            detached && group && group->m_pendingSlot >= 0 ? &m_pendingRuns[size_t(group->m_pendingSlot)] : nullptr;
        std::vector<TRosterNode*> children;
        if (detached)
            children.reserve(presence->Resources.size());
        // The resources share the bare JID: it is split once for all.
        const QStringView presenceHost = JidHostView(presence->Jid);
        for (const auto& r : presence->Resources) {
            TRosterNode* child;
            if (detached) {
                child = run ? TRosterNode::NewInRun(this, *run) : new TRosterNode(this);
                child->ParentRow = node;
                children.push_back(child);
            } else {
                child = NewNode(node);
            }
            child->SetImageIndex(m_model.StatusImageIndex(presence->Jid, presenceHost, r->Show, item));
            child->HiddenFlag = isOffline(child->ImageIndex);
            SetLabel(child, r->Resource, r->Status);
            // The full JID made in one piece, not grown a part at a time.
            QString full;
            full.reserve(presence->Jid.size() + 1 + r->Resource.size());
            full.append(QStringView(presence->Jid)).append(u'/').append(QStringView(r->Resource));
            SetNodeJid(child, full);
            UnreadPicture(child, child->Data.Jid);
            anyVisible = anyVisible || !child->HiddenFlag;
            ApplyHidden(child);
        }
        if (detached) {
            const auto before = [](const TRosterNode* a, const TRosterNode* b) { return *a < *b; };
            if (children.size() > 16) {
                std::stable_sort(children.begin(), children.end(), before);
            } else {
                // A stable sort of the few resources in place, with no buffer.
                for (size_t i = 1; i < children.size(); ++i) {
                    TRosterNode* const next = children[i];
                    size_t j = i;
                    for (; j > 0 && before(next, children[j - 1]); --j)
                        children[j] = children[j - 1];
                    children[j] = next;
                }
            }
            node->addChildren(std::move(children));
        }
        node->HiddenFlag = !anyVisible;
        node->SetImageIndex(Pic::Conference);
    } else if (presence->IsError) {
        SetLabel(node, name, QString());
        node->SetImageIndex(Pic::UnreadError);
        node->HiddenFlag = isOffline(Pic::UnreadError);
    } else {
        const TZIResource* r = presence->Resources.empty() ? nullptr : presence->Resources.front().get();
        const int show = r ? r->Show : Pic::StatusOffline;
        SetLabel(node, name, r ? r->Status : QString());
        node->SetImageIndex(m_model.StatusImageIndex(jid, host, show, item));
        node->HiddenFlag = isOffline(node->ImageIndex);
    }
}

void TContactList::AddContactNode(int index, const QString& selectedJid, TRosterNode* existing)
{
    CompleteBuild();
    TZIRoster* roster = Host().ContactRoster();
    if (const TZIRosterItem* item = roster ? roster->GetItem(index) : nullptr)
        AddItemNode(item, selectedJid, Node(existing));
}

void TContactList::AddItemNode(const TZIRosterItem* item, const QString& selectedJid, TRosterNode* node)
{
    QString lowered;
    const QString* key = nullptr;
    QStringView host;
    if (node) {
        DeleteChildren(node);
        if (!node->Data.GroupKey.isEmpty()) {
            // It may no longer have resource sub-nodes.
            TContactRowMap& groups = m_model.m_groupRows;
            auto it = groups.find(node->Data.GroupKey);
            if (it != groups.end() && it.value() == static_cast<TContactRow*>(node))
                groups.erase(it);
            ForgetBuildGroups();
            node->Data.GroupKey.clear();
            node->Data.GroupName.clear();
        }
    } else {
        host = JidHostView(item->Jid);
        const int hasUser = JidViewHasUser(item->Jid, host);
        TRosterNode* group;
        if (m_building && item->ItemType.isEmpty() && hasUser) {
            // A contact of a build goes in its roster group, read in place.
            const QString& name = item->GroupOf(m_defaultGroupName, m_waitingGroupName);
            group = FindOrCreateGroup(name, name);
        } else {
            QString groupKey, display;
            if (m_building) {
                ItemGroup(*item, groupKey, display, m_defaultGroupName, m_waitingGroupName, hasUser);
            } else {
                const TGroupNames names;
                ItemGroup(*item, groupKey, display, names.Default, names.Waiting, hasUser);
            }
            group = FindOrCreateGroup(groupKey, display);
        }
        node = NewPendingNode(group);
        key = &IndexJid(node, item->Jid, lowered);
        UnreadPicture(node, item->Jid);
    }
    // The node's JID is the item's and stays so while the node is filled.
    const QString& jid = node->Data.Jid;
    if (!host.isNull())
        host = QStringView(jid).mid(host.utf16() - QStringView(item->Jid).utf16(), host.size());
    FillContactNode(node, item, jid, key ? *key : QString(), host);
    ApplyHidden(node);
    if (!selectedJid.isEmpty() && SameBareJid(jid, selectedJid)) {
        // A contact of a build may still wait for its place.
        if (TRosterNode* parent = node->parent() ? node->parent() : NodeOfRow(node->ParentRow))
            SetExpanded(parent, true);
        if (node->treeWidget() && Tree)
            Tree->setCurrentItem(node);
        else
            m_pendingFocus = node;
    }
}

void TContactList::BuildRosterTree()
{
    if (!Tree)
        return;
    ++m_builds;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    const auto lap = [&clock, &last] {
        const qint64 now = clock.nsecsElapsed();
        return double(now - std::exchange(last, now)) / 1e6;
    };
    AbandonBuild();
    BeginBuild(false);
    m_buildTimes.Detach = lap();
    const TZIRoster* roster = Host().ContactRoster();
    const int count = roster ? roster->Count() : 0;
    {
        const TBuildPresences presences(*this);
        TRosterAhead items(*roster, count);
        for (int i = 0; i < count; ++i)
            AddItemNode(items.Take(i), m_sliceSelected, nullptr);
    }
    m_buildTimes.Contacts = lap();
    SortNewRoots(nullptr);
    m_buildTimes.Sort = lap();
    EndBuild();
    m_buildTimes.Show = lap();
}

void TContactList::StartSlicedBuild()
{
    if (!Tree)
        return;
    AbandonBuild();
    BeginBuild(true);
    m_sliceNext = 0;
    m_sliceTimer->start();
}

void TContactList::BuildSlice()
{
    if (m_sliceNext < 0) {
        // The rest of a refresh pass.
        if (!m_refreshTimer->isActive())
            Flush(true);
        return;
    }
    if (!Tree) {
        AbandonBuild();
        return;
    }
    if (m_rebuildPending) {
        StartSlicedBuild();
        return;
    }
    QElapsedTimer clock;
    clock.start();
    if (!BuildStep(&clock)) {
        m_sliceTimer->start();
        return;
    }
    m_sliceNext = -1;
    EndBuild();
}

bool TContactList::BuildStep(const QElapsedTimer* clock)
{
    const auto expired = [clock] { return clock && clock->hasExpired(ContactBuildSliceMs); };
    const TZIRoster* roster = Host().ContactRoster();
    const int count = roster ? roster->Count() : 0;
    const int first = m_sliceNext;
    m_inBuildStep = true;
    // First the contacts, then each group's order and counter.
    const TBuildPresences presences(*this);
    std::optional<TRosterAhead> items;
    if (roster)
        items.emplace(*roster, count);
    while (m_sliceNext < count) {
        AddItemNode(items->Take(m_sliceNext++), m_sliceSelected, nullptr);
        if (clock && m_sliceContacts > 0 && m_sliceNext - first >= m_sliceContacts)
            break;
        if (m_sliceNext % 256 == 0 && expired())
            break;
    }
    bool done = m_sliceNext >= count;
    if (done && !expired())
        SortNewRoots(clock);
    done = done && m_sortedRoots >= m_newRoots.size();
    m_inBuildStep = false;
    return done;
}

void TContactList::SortNewRoots(const QElapsedTimer* clock)
{
    while (m_sortedRoots < m_newRoots.size()) {
        TRosterNode* root = m_newRoots[m_sortedRoots++];
        m_sorted.insert(root);
        if (root->childCount() > 0) {
            AttachPending(root, false);
            SortDetached(root);
        } else {
            AttachPending(root, true);
        }
        UpdateGroupCounter(root);
        if (clock && clock->hasExpired(ContactBuildSliceMs))
            break;
    }
}

bool TContactList::ChildrenInOrder(const TRosterNode* node)
{
    for (int i = 1; i < node->childCount(); ++i) {
        if (*node->child(i) < *node->child(i - 1))
            return false;
    }
    return true;
}

void TContactList::SortDetached(TRosterNode* node)
{
    // The order sortItems gives: a stable sort of every level.
    std::vector<TRosterNode*> children = node->takeChildren();
    for (TRosterNode* child : children) {
        if (child->childCount() > 0)
            SortDetached(child);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const TRosterNode* a, const TRosterNode* b) { return *a < *b; });
    node->addChildren(std::move(children));
}

void TContactList::CompleteBuild()
{
    if (m_sliceNext < 0 || m_inBuildStep)
        return;
    m_sliceTimer->stop();
    if (!Tree) {
        AbandonBuild();
        return;
    }
    if (m_rebuildPending) {
        AbandonBuild();
        BeginBuild(true);
        m_sliceNext = 0;
    }
    BuildStep(nullptr);
    m_sliceNext = -1;
    EndBuild();
}

void TContactList::AbandonBuild()
{
    if (m_sliceNext < 0)
        return;
    m_sliceNext = -1;
    m_sliceTimer->stop();
    m_building = false;
    m_slicedBuild = false;
    m_model.m_groupRows.clear();
    ForgetBuildGroups();
    m_model.m_contactRows.clear();
    // The unfinished nodes go as the old ones do.
    for (TRosterNode* root : m_newRoots)
        AttachPending(root, false);
    ClearPending();
    m_oldNodes.insert(m_oldNodes.end(), m_newRoots.begin(), m_newRoots.end());
    m_newRoots.clear();
    m_sortedRoots = 0;
    m_sorted.clear();
    m_pendingExpand.clear();
    m_pendingFocus = nullptr;
    if (!m_oldNodes.empty())
        m_disposeTimer->start();
}

void TContactList::BeginBuild(bool sliced)
{
    m_model.SetShowStatusText(Pref("roster/status", false));
    m_sliceSelected = NodeJid(Tree->currentItem());
    // The whole tree shows every change marked so far.
    m_dirtyContacts.clear();
    m_pseudoJids.clear();
    m_pseudoDirty = false;
    m_rebuildPending = false;
    m_refreshTimer->stop();

    m_model.m_groupRows.clear();
    ForgetBuildGroups();
    const qsizetype oldRows = m_model.m_contactRows.size();
    if (sliced || oldRows > DisposeAtOnce) {
        // The old tree's row index goes later as its nodes do.
        m_oldRows.push_back(std::exchange(m_model.m_contactRows, std::exchange(m_spareRows, {})));
        m_disposeTimer->start();
    } else {
        m_model.m_contactRows.clear();
    }
    // A roster rebuilt as it was needs no growing of the index.
    if (const TZIRoster* roster = Host().ContactRoster())
        m_model.m_contactRows.reserveEntries(qMax<qsizetype>(oldRows, roster->Count()));
    m_pendingFocus = nullptr;
    m_slicedBuild = sliced;
    // The old nodes stay in the view until the new tree takes their place;
    // their rows are no longer in the model.
    if (!sliced)
        BeginUpdate();
    m_newRoots.clear();
    ClearPending();
    m_sortedRoots = 0;
    m_sorted.clear();
    m_pendingExpand.clear();
    m_pendingFocus = nullptr;
    m_building = true;

    m_model.SetServiceStatusIcons(ReadAccountOption("roster/imsicons", true));
    const TGroupNames names;
    m_buildSpecialKeys = TSpecialGroupKeys();
    m_defaultGroupName = names.Default;
    m_waitingGroupName = names.Waiting;
}

void TContactList::EndBuild()
{
    const bool sliced = std::exchange(m_slicedBuild, false);
    m_inBuildStep = true;
    if (sliced)
        BeginUpdate();

    TRosterNode* agents = FindOrCreateGroup(SpecialGroupName(SpecialGroupAgents, false),
                                            SpecialGroupName(SpecialGroupAgents, true));
    const QString server = Host().ServerHost();
    TRosterNode* serverNode = NewNode(agents);
    serverNode->SetText(server);
    SetNodeJid(serverNode, server);
    serverNode->SetImageIndex(Host().IsOnline() ? Pic::ServerOnline : Pic::ServerOffline);
    UnreadPicture(serverNode, server);

    for (int n = 0; n < Host().NotifierCount(); ++n) {
        const QString jid = u'#' + QString::number(n) + u'#';
        TRosterNode* notifier = NewNode(agents);
        notifier->SetText(Host().NotifierCaption(n));
        notifier->SetImageIndex(Host().NotifierImageIndex(n));
        SetNodeJid(notifier, jid);
        UnreadPicture(notifier, jid);
    }

    AddPseudoGroups(false);

    // Into the view in one step, then what needs the view.
    m_building = false;
    ForgetBuildGroups();
    std::vector<TRosterNode*> roots = m_newRoots;
    m_sortedRoots = 0;
    const QSet<TRosterNode*> sorted = std::exchange(m_sorted, {});
    // The groups' contacts are in order: what came since is the services
    // and the pseudo groups. The order is the one sortItems gives.
    const QString agentsKey = SpecialGroupName(SpecialGroupAgents, false);
    for (TRosterNode* root : m_newRoots) {
        AttachPending(root, false);
        if (!sorted.contains(root) || root->Data.GroupKey == agentsKey)
            SortDetached(root);
    }
    ClearPending();
    std::stable_sort(roots.begin(), roots.end(),
                     [](const TRosterNode* a, const TRosterNode* b) { return *a < *b; });
    m_newRoots.clear();
    // The view starts over with the new tree. The old one is freed over
    // the next event-loop turns when it is large; after a build in slices
    // whoever still holds one of its nodes may use it until the next turn.
    const std::vector<TRosterNode*> old = Tree->TreeModel().ReplaceTopLevel(std::move(roots));
    if (sliced || old.size() > size_t(DisposeAtOnce)) {
        m_oldNodes.insert(m_oldNodes.end(), old.begin(), old.end());
        if (!m_oldNodes.empty())
            m_disposeTimer->start();
    } else {
        for (TRosterNode* node : old)
            DeleteReplaced(node);
    }
    for (TRosterNode* node : m_pendingExpand)
        node->setExpanded(true);
    m_pendingExpand.clear();
    // New nodes are shown: only the filter hides any.
    if (m_hideOffline)
        ApplyHiddenAll();
    if (!sliced)
        Tree->header()->setSortIndicator(0, Qt::AscendingOrder);
    if (m_pendingFocus)
        Tree->setCurrentItem(m_pendingFocus);
    m_pendingFocus = nullptr;
    m_inBuildStep = false;
    EndUpdate();
    // Changes marked while it was built are shown by the next pass.
    if (sliced && ChangesPending())
        ScheduleRefresh();
}


void TContactList::UpdateGroupCounter(TRosterNode* group, const TSpecialGroupKeys* keys)
{
    if (!group || group->parent() || group->childCount() == 0 || !group->Data.Jid.isEmpty())
        return;
    if (!keys && m_building)
        keys = &m_buildSpecialKeys;
    if (keys ? keys->IsSpecial(group->Data.GroupKey) : IsSpecialGroup(group->Data.GroupKey))
        return;
    int visible = 0;
    const int all = group->childCount();
    for (int i = 0; i < all; ++i) {
        const TRosterNode* child = Node(group->child(i));
        if (child && !child->HiddenFlag)
            ++visible;
    }
    group->VisibleCount = visible;
    group->TotalCount = all;
    group->SetText(QStringLiteral("%1 (%2/%3)").arg(group->Data.GroupName).arg(visible).arg(all));
    // Without the filter every child counts as visible.
    group->HiddenFlag = m_hideOffline && visible == 0;
    ApplyHidden(group);
}

void TContactList::UpdateGroupCounters()
{
    CompleteBuild();
    if (m_building) {
        for (TRosterNode* root : m_newRoots)
            UpdateGroupCounter(root);
        return;
    }
    if (!Tree)
        return;
    const TSpecialGroupKeys keys;
    for (int i = 0; i < Tree->topLevelItemCount(); ++i)
        UpdateGroupCounter(Node(Tree->topLevelItem(i)), &keys);
}

void TContactList::AddPseudoEntry(const QString& jid, bool waiting)
{
    CompleteBuild();
    const QString notInRosterKey = SpecialGroupName(SpecialGroupNotInRoster, false);
    const QString waitingKey = SpecialGroupName(SpecialGroupWaiting, false);
    const QString& key = waiting ? waitingKey : notInRosterKey;
    const auto inGroup = [](const TRosterNode* node, const QString& group) {
        return node && node->ParentRow && node->ParentRow->Data.GroupKey == group;
    };
    TRosterNode* shown = ContactNode(jid);
    if (inGroup(shown, key))
        return;
    if (!waiting && (FindContactNode(jid) || m_model.WaitingIndex(jid) >= 0))
        return;
    BeginUpdate();
    // A sender who now waits leaves the not-in-roster group, with any of
    // its full JIDs.
    if (waiting) {
        QList<TContactRow*> rows = m_model.m_contactRows.FullRows(RowKey(BareJid(jid)), std::numeric_limits<int>::max());
        rows.append(shown);
        std::vector<TRosterNode*> leaving;
        for (TContactRow* row : rows) {
            TRosterNode* node = NodeOfRow(row);
            if (inGroup(node, notInRosterKey))
                leaving.push_back(node);
        }
        // They leave a group that holds the turn's entries already, as one
        // by one would have left it.
        if (!leaving.empty())
            ShowQueuedEntries();
        for (TRosterNode* node : leaving)
            delete node;
        if (TRosterNode* group = GroupNode(notInRosterKey); !leaving.empty() && group && group->childCount() == 0)
            DeleteGroup(notInRosterKey);
    }
    TRosterNode* group = GroupNode(key);
    const bool newGroup = !group;
    if (newGroup)
        group = FindOrCreateGroup(key, SpecialGroupName(waiting ? SpecialGroupWaiting : SpecialGroupNotInRoster, true));
    // The entry is made out of the view. In a group shown already it waits
    // for the end of the turn, with the turn's other entries: the view
    // hears of them together and lays the list out once for them.
    TRosterNode* entry = NewPseudoEntry(group, jid, waiting);
    if (!newGroup && group->treeWidget()) {
        entry->m_queued = true;
        m_queuedEntries.push_back(entry);
        if (!m_queueTimer->isActive()) {
            const int rows = ShownRows(Tree);
            m_queueTimer->start(rows < JoinAtOnceRows ? 0 : std::min(rows / RowsPerJoinMs, JoinDelayMostMs));
        }
    } else {
        group->insertChild(SortedPlace(group, *entry), entry);
    }
    if (newGroup)
        Reposition(group);
    EndUpdate();
}

void TContactList::ShowQueuedEntries()
{
    m_queueTimer->stop();
    if (m_queuedEntries.empty())
        return;
    std::vector<TRosterNode*> entries = std::exchange(m_queuedEntries, {});
    for (TRosterNode* entry : entries)
        entry->m_queued = false;
    // By group, each group's in the list's order; equal ones as they came,
    // as one by one would have placed them (after their equals).
    std::stable_sort(entries.begin(), entries.end(), [this](const TRosterNode* a, const TRosterNode* b) {
        if (a->ParentRow != b->ParentRow)
            return std::less<const TContactRow*>()(a->ParentRow, b->ParentRow);
        return RosterCompareItems(*a, *b) < 0;
    });
    BeginUpdate();
    for (size_t i = 0; i < entries.size();) {
        TRosterNode* group = NodeOfRow(entries[i]->ParentRow);
        // The run that goes before the same sibling joins at once.
        const int place = SortedPlace(group, *entries[i]);
        const TRosterNode* next = group->child(place);
        size_t end = i + 1;
        while (end < entries.size() && entries[end]->ParentRow == entries[i]->ParentRow &&
               (!next || RosterCompareItems(*entries[end], *next) < 0))
            ++end;
        group->insertChildren(place, entries, i, end);
        i = end;
    }
    EndUpdate();
}

TRosterNode* TContactList::ParentNode(const TRosterNode* node)
{
    if (!node)
        return nullptr;
    return node->m_queued ? NodeOfRow(node->ParentRow) : node->parent();
}

TRosterNode* TContactList::NewPseudoEntry(TRosterNode* group, const QString& jid, bool waiting)
{
    TRosterNode* entry = NewNode(nullptr);
    entry->ParentRow = group;
    entry->SetText(m_model.DisplayName(jid, false));
    entry->SetImageIndex(Pic::Generic);
    // A waiting entry takes the JID's row only where no roster row has it:
    // the contact's own row keeps taking its presence changes.
    if (waiting) {
        entry->Data.Jid = jid;
        if (!m_model.ContactRow(jid))
            m_model.m_contactRows.insert(RowKey(jid), entry);
    } else {
        SetNodeJid(entry, jid);
    }
    UnreadPicture(entry, jid);
    return entry;
}

int TContactList::SortedPlace(const TRosterNode* parent, const TRosterNode& node) const
{
    // After the siblings that sort before it or equal to it.
    int lo = 0, hi = parent->childCount();
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        const TRosterNode* sibling = Node(parent->child(mid));
        if (sibling && RosterCompareItems(node, *sibling) < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

void TContactList::RefreshPseudoEntries(const QString& bare)
{
    CompleteBuild();
    ShowQueuedEntries();
    const QString notInRosterKey = SpecialGroupName(SpecialGroupNotInRoster, false);
    const QString waitingKey = SpecialGroupName(SpecialGroupWaiting, false);
    const auto pseudo = [&](const TRosterNode* node) {
        const QString group = node && node->ParentRow ? node->ParentRow->Data.GroupKey : QString();
        return group == notInRosterKey || group == waitingKey;
    };
    // The entries of the bare JID go: those that take its rows, and any
    // waiting entry (a roster contact keeps it out of them).
    QList<TContactRow*> rows = m_model.m_contactRows.FullRows(bare, std::numeric_limits<int>::max());
    rows.append(m_model.ContactRow(bare));
    QSet<TRosterNode*> gone;
    for (TContactRow* row : rows) {
        if (TRosterNode* node = NodeOfRow(row); pseudo(node))
            gone.insert(node);
    }
    QStringList waiting;
    for (const QString& line : Host().ContactWaitingList()) {
        const QString jid = JidEntryJid(line);
        if (BareJid(jid).compare(bare, Qt::CaseInsensitive) == 0)
            waiting.append(jid);
    }
    if (const TRosterNode* group = GroupNode(waitingKey)) {
        for (int i = 0; i < group->childCount(); ++i) {
            TRosterNode* entry = group->child(i);
            if (entry->Data.Jid.startsWith(bare, Qt::CaseInsensitive) &&
                BareJid(entry->Data.Jid).compare(bare, Qt::CaseInsensitive) == 0)
                gone.insert(entry);
        }
    }
    BeginUpdate();
    for (TRosterNode* node : gone)
        delete node;
    // Then they come back as a whole pass would make them, at their places.
    std::vector<TRosterNode*> newGroups;
    const auto place = [&](const QString& jid, bool waiting) {
        const int kind = waiting ? SpecialGroupWaiting : SpecialGroupNotInRoster;
        const QString key = SpecialGroupName(kind, false);
        TRosterNode* group = GroupNode(key);
        if (!group) {
            group = FindOrCreateGroup(key, SpecialGroupName(kind, true));
            newGroups.push_back(group);
        }
        TRosterNode* entry = NewPseudoEntry(group, jid, waiting);
        group->insertChild(SortedPlace(group, *entry), entry);
    };
    const TUnreadQueues& queues = Host().ContactUnreadQueues();
    for (auto it = queues.lower_bound(TUnreadOrder::TBare{bare});
         it != queues.end() && TUnreadOrder::BareOf(it->first).compare(bare, Qt::CaseInsensitive) == 0; ++it) {
        const QString& jid = it->first;
        // A read queue stays empty: its sender is shown no more.
        if (it->second && it->second->Count() > 0 && !FindContactNode(jid) && m_model.WaitingIndex(jid) < 0)
            place(jid, false);
    }
    for (const QString& jid : waiting)
        place(jid, true);
    for (TRosterNode* group : newGroups)
        Reposition(group);
    for (const QString& key : {notInRosterKey, waitingKey}) {
        if (TRosterNode* group = GroupNode(key); group && group->childCount() == 0)
            DeleteGroup(key);
    }
    EndUpdate();
}

bool TContactList::HasPseudoEntries(const QString& bare) const
{
    if (m_model.ContactRow(bare) || !m_model.m_contactRows.FullRows(bare, 1).isEmpty() ||
        m_model.WaitingIndex(bare) >= 0)
        return true;
    const TUnreadQueues& queues = Host().ContactUnreadQueues();
    const auto it = queues.lower_bound(TUnreadOrder::TBare{bare});
    return it != queues.end() && TUnreadOrder::BareOf(it->first).compare(bare, Qt::CaseInsensitive) == 0;
}

void TContactList::AddPseudoGroups(bool rebuild)
{
    CompleteBuild();
    ShowQueuedEntries();
    ++m_pseudoPasses;
    if (rebuild)
        BeginUpdate();
    const QString notInRosterKey = SpecialGroupName(SpecialGroupNotInRoster, false);
    const QString waitingKey = SpecialGroupName(SpecialGroupWaiting, false);
    const QString ownKey = SpecialGroupName(SpecialGroupOwnResources, false);
    // An entry finds its JID only where no roster row has it: the contact's
    // own row keeps taking its presence changes.
    const auto setEntryJid = [this](TRosterNode* entry, const QString& jid) {
        entry->Data.Jid = jid;
        if (!m_model.ContactRow(jid))
            m_model.m_contactRows.insert(RowKey(jid), entry);
    };

    // The entries of a group are made out of the view and join it in one
    // step, in order: the view hears of one insertion, not of each entry.
    const auto attach = [this](TRosterNode* group, std::vector<TRosterNode*>&& entries) {
        if (!group || entries.empty())
            return;
        std::stable_sort(entries.begin(), entries.end(), [this](const TRosterNode* a, const TRosterNode* b) {
            return RosterCompareItems(*a, *b) < 0;
        });
        group->addChildren(std::move(entries));
    };

    // Senders of unread messages outside the roster.
    if (rebuild) {
        if (TRosterNode* group = GroupNode(notInRosterKey))
            DeleteChildren(group);
    }
    {
        TRosterNode* group = nullptr;
        std::vector<TRosterNode*> entries;
        for (const auto& [jid, queue] : Host().ContactUnreadQueues()) {
            // A read queue stays empty: its sender is shown no more.
            if (!queue || queue->Count() == 0 || FindContactNode(jid) || m_model.WaitingIndex(jid) >= 0)
                continue;
            if (!group)
                group = FindOrCreateGroup(notInRosterKey, SpecialGroupName(SpecialGroupNotInRoster, true));
            entries.push_back(NewPseudoEntry(group, jid, false));
        }
        attach(group, std::move(entries));
    }
    if (TRosterNode* group = GroupNode(notInRosterKey); group && group->childCount() == 0)
        DeleteGroup(notInRosterKey);

    // Subscription requests waiting for an answer.
    if (rebuild) {
        if (TRosterNode* group = GroupNode(waitingKey))
            DeleteChildren(group);
    }
    {
        TRosterNode* group = nullptr;
        std::vector<TRosterNode*> entries;
        for (const QString& line : Host().ContactWaitingList()) {
            const QString jid = JidEntryJid(line);
            if (!group)
                group = FindOrCreateGroup(waitingKey, SpecialGroupName(SpecialGroupWaiting, true));
            entries.push_back(NewPseudoEntry(group, jid, true));
        }
        attach(group, std::move(entries));
    }
    if (TRosterNode* group = GroupNode(waitingKey); group && group->childCount() == 0)
        DeleteGroup(waitingKey);

    // The own account's other resources: the one signed in here is not
    // among them.
    DeleteGroup(ownKey);
    const QString own = Host().OwnJid();
    if (!own.isEmpty()) {
        if (const TZIPresence* presence = m_model.PresenceOf(own)) {
            const QString bare = BareJid(own);
            const QString ownResource = JidResource(own);
            for (const auto& r : presence->Resources) {
                if (r->Resource == ownResource)
                    continue;
                TRosterNode* group = FindOrCreateGroup(ownKey, SpecialGroupName(SpecialGroupOwnResources, true));
                TRosterNode* entry = NewNode(group);
                entry->SetText(r->Resource);
                entry->SetImageIndex(r->Show);
                setEntryJid(entry, bare + u'/' + r->Resource);
                UnreadPicture(entry, entry->Data.Jid);
            }
        }
    }

    if (rebuild) {
        UpdateGroupCounters();
        for (TRosterNode* node : m_pendingExpand)
            node->setExpanded(true);
        m_pendingExpand.clear();
        if (Tree)
            Tree->sortItems();
        EndUpdate();
    }
}

void TContactList::ShowOnlineUsersButtonClick(bool down)
{
    CompleteBuild();
    BeginUpdate();
    m_hideOffline = down;
    ApplyHiddenAll();
    UpdateGroupCounters();
    if (TZIOptions* options = AccountOptions())
        options->WriteBool("roster/hideoffline", down);
    EndUpdate();
}

int TContactList::RosterCompareItems(const TRosterNode& a, const TRosterNode& b) const
{
    if (m_model.OnlineFirst()) {
        const auto present = [this](const TRosterNode& n) {
            if (n.Data.Jid.isEmpty() || !m_model.RosterFind(n.Data.Jid))
                return false;
            const TZIPresence* p = m_model.PresenceOf(n.Data.Jid);
            return p && !p->IsError && !p->Resources.empty();
        };
        const bool pa = present(a);
        const bool pb = present(b);
        if (pa != pb)
            return pa ? -1 : 1;
    }
    const bool groupA = a.Data.Jid.isEmpty();
    const bool groupB = b.Data.Jid.isEmpty();
    if (groupA != groupB)
        return 0;
    // Ties keep their order: the sort is stable.
    return TRosterNode::CompareSortKeys(a, b);
}

// ---- presence ---------------------------------------------------------------------

void TContactList::LoggedIn()
{
    m_loginTime = Host().Milliseconds();
    m_quietStart = true;
}

void TContactList::HandleSessionPresence(TXMLTag& tag)
{
    const QString from = tag.GetAttribute("from");
    if (TJidForm* room = Host().FindRoomWindow(from); room && SameBareJid(room->Jid(), from)) {
        Host().RoomPresence(room, tag);
        return;
    }
    if (TZIPresences* presences = Host().ContactPresences())
        presences->ParsePresence(tag);
}

// Moves a node whose key changed to its place among its sorted siblings.
void TContactList::Reposition(TRosterNode* node)
{
    if (!node->treeWidget())
        return;
    TRosterNode* parent = node->Container();
    const int count = parent->childCount();
    const int at = parent->indexOfChild(node);
    const auto before = [this](const TRosterNode* x, const TRosterNode* y) {
        const TRosterNode* a = Node(x);
        const TRosterNode* b = Node(y);
        return a && b && RosterCompareItems(*a, *b) < 0;
    };
    const bool afterPrevious = at == 0 || !before(node, parent->child(at - 1));
    const bool beforeNext = at == count - 1 || !before(parent->child(at + 1), node);
    if (afterPrevious && beforeNext)
        return;

    // The first sibling that sorts after the node, among the others.
    const auto other = [parent, at](int k) { return parent->child(k < at ? k : k + 1); };
    int lo = 0, hi = count - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (before(node, other(mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    // The view keeps the row's state (expanded, hidden, current) over a move.
    parent->moveChild(at, lo);
}

void TContactList::HandlePresenceChange(const QString& jid, int show, TZIPresence* presence, TZIResource* resource)
{
    TZIRosterItem* item = m_model.RosterFind(jid);
    if (item)
        item->Presence = presence;

    if (show == ShowError) {
        if (!item)
            m_rebuildPending = true;
        else
            m_dirtyContacts.insert(RosterKey(item->Jid));
        ScheduleRefresh();
        BroadcastPresenceChanged(jid, 5, ShowError, ShowName(ShowError), QString());
        return;
    }
    const QString own = Host().OwnJid();
    if (!own.isEmpty() && SameBareJid(jid, own)) {
        m_pseudoDirty = true;
    } else if (!item) {
        // Only the stranger's own entries are redone, and only when there
        // are any: a pass over every stranger would cost more the more
        // came before.
        const QString bare = RowKey(BareJid(jid));
        if (HasPseudoEntries(bare))
            m_pseudoJids.insert(bare);
    } else {
        m_dirtyContacts.insert(RosterKey(item->Jid));
    }
    ScheduleRefresh();

    Host().PlayEventSound(StatusSoundEvent(show));

    // Pop-ups stay quiet for 15 s after the log-in.
    const bool quiet = m_quietStart && Host().Milliseconds() - m_loginTime <= 15000;
    if (!quiet && item && !JidUser(jid).isEmpty() && Pref("roster/showriser", true) &&
        (!Pref("roster/showrisersel", false) ||
         Host().ContactNotifyList().contains(BareJid(jid), Qt::CaseInsensitive))) {
        // A resource that leaves while another stays: the contact is there
        // as the one that stays is.
        const TZIResource* shown = resource;
        int shownShow = show;
        QString shownJid = jid;
        if (!resource && presence && !presence->IsError && !presence->Resources.empty()) {
            shown = presence->Resources.front().get();
            shownShow = shown->Show;
            shownJid = shown->Resource.isEmpty() ? BareJid(jid) : BareJid(jid) + u'/' + shown->Resource;
        }
        const QString status = shown && !shown->Status.isEmpty() ? shown->Status : ShowName(shownShow);
        Host().ShowRiser(shownJid, m_model.DisplayName(jid, false) + u'\n' + status);
    }

    if (resource && !JidUser(jid).isEmpty() && show >= 0 && show <= 4) {
        const QString hash = resource->GetAvatarHash();
        if (!hash.isEmpty()) {
            if (TZIAvatars* avatars = Host().ContactAvatars())
                avatars->FetchIfMissing(jid, hash);
        }
        if (!m_model.IsRoomOccupant(jid) && !m_model.IsRoom(jid))
            m_model.RememberAvatarHash(jid, hash);
    }

    if (resource)
        BroadcastPresenceChanged(jid, PresenceAvailable, resource->Show, resource->Status, resource->GetAvatarHash());
    else
        BroadcastPresenceChanged(jid, 5, ShowUnavailable, ShowName(ShowUnavailable), QString());
}

// ---- batched refresh ----------------------------------------------------------------

void TContactList::ScheduleRefresh()
{
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void TContactList::RosterChanged(const TXMLTag* iq)
{
    // A build in slices walks the roster by position: any change of it
    // starts the build again.
    if (!iq || BuildInProgress()) {
        m_rebuildPending = true;
    } else {
        for (const QString& jid : RosterIqJids(*iq)) {
            m_dirtyContacts.insert(RosterKey(jid));
            // The waiting and not-in-roster entries of the JID follow the
            // roster; the others stay as they are.
            m_pseudoJids.insert(RowKey(BareJid(jid)));
        }
    }
    ScheduleRefresh();
}

void TContactList::PseudoGroupsChanged()
{
    m_pseudoDirty = true;
    ScheduleRefresh();
}

void TContactList::ApplyContact(const QString& key, QSet<TRosterNode*>& groups)
{
    const TZIRosterItem* item = m_model.RosterFind(key);
    TRosterNode* node = NodeOfRow(m_model.ContactRow(item ? item->Jid : key));
    if (node && (!node->ParentRow || IsPseudoGroupKey(node->ParentRow->Data.GroupKey)))
        node = nullptr;
    QString groupKey, groupName;
    if (item) {
        const TGroupNames names;
        ItemGroup(*item, groupKey, groupName, names.Default, names.Waiting);
    }
    // A focused contact that moves keeps the focus in its new group, shown
    // open, as a whole build keeps it.
    QString selected;
    if (node && (!item || node->ParentRow->Data.GroupKey != groupKey)) {
        // Gone from the roster or moved to another group.
        if (item && Tree) {
            const TRosterNode* current = Tree->currentItem();
            if (current && (current == node || current->parent() == node))
                selected = item->Jid;
        }
        groups.insert(NodeOfRow(node->ParentRow));
        delete node;
        node = nullptr;
    }
    if (!item)
        return;
    if (!node) {
        const bool newGroup = !m_model.GroupRow(groupKey);
        AddItemNode(item, selected, nullptr);
        node = NodeOfRow(m_model.ContactRow(item->Jid));
        if (!node)
            return;
        if (newGroup)
            Reposition(NodeOfRow(node->ParentRow));
    } else {
        AddItemNode(item, QString(), node);
    }
    node->sortChildren();
    Reposition(node);
    groups.insert(NodeOfRow(node->ParentRow));
}

void TContactList::FlushChanges()
{
    CompleteBuild();
    Flush(false);
}

void TContactList::RefreshPass()
{
    if (BuildInProgress()) {
        // The end of the build shows what was marked meanwhile; a change of
        // the whole roster starts it again.
        if (m_rebuildPending)
            StartSlicedBuild();
        return;
    }
    Flush(true);
}

void TContactList::Flush(bool sliced)
{
    m_refreshTimer->stop();
    if (!ChangesPending())
        return;
    if (!Tree) {
        m_dirtyContacts.clear();
        m_pseudoJids.clear();
        m_pseudoDirty = m_rebuildPending = false;
        return;
    }
    const TZIRoster* roster = Host().ContactRoster();
    const qsizetype rosterCount = roster ? roster->Count() : 0;
    if (m_rebuildPending || m_dirtyContacts.size() > qMax<qsizetype>(64, rosterCount / ContactRebuildShare)) {
        if (sliced && rosterCount > ContactSlicedBuildRows)
            StartSlicedBuild();
        else
            BuildRosterTree();
        return;
    }
    BeginUpdate();
    QSet<TRosterNode*> groups;
    if (sliced) {
        // A share per event-loop turn; the next turn goes on with the rest.
        QElapsedTimer clock;
        clock.start();
        int applied = 0;
        while (!m_dirtyContacts.isEmpty()) {
            const QString key = *m_dirtyContacts.cbegin();
            m_dirtyContacts.erase(m_dirtyContacts.cbegin());
            ApplyContact(key, groups);
            ++applied;
            if (m_sliceContacts > 0 && applied >= m_sliceContacts)
                break;
            if (applied % 64 == 0 && clock.hasExpired(ContactBuildSliceMs))
                break;
        }
    } else {
        const QSet<QString> contacts = std::exchange(m_dirtyContacts, {});
        for (const QString& key : contacts)
            ApplyContact(key, groups);
    }
    for (TRosterNode* group : groups) {
        if (!group)
            continue;
        if (group->childCount() == 0)
            DeleteGroup(group->Data.GroupKey);
        else
            UpdateGroupCounter(group);
    }
    if (!m_dirtyContacts.isEmpty()) {
        EndUpdate();
        m_sliceTimer->start();
        return;
    }
    if (std::exchange(m_pseudoDirty, false)) {
        m_pseudoJids.clear();
        AddPseudoGroups(true);
    } else {
        for (const QString& bare : std::exchange(m_pseudoJids, {}))
            RefreshPseudoEntries(bare);
    }
    EndUpdate();
}
