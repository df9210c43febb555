// The contact tree's nodes and its item model.
#include "mainwindow/contacttreemodel.h"

#include "core/utf16units.h"
#include "gui/resmodule.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"

#include <QBrush>
#include <QPainter>
#include <QFont>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ---- nodes -----------------------------------------------------------------------

namespace {

// Fixed-size slots in aligned blocks: a slot's block is found from its
// address. Each block keeps a list of its free slots; blocks with room are
// listed. Empty blocks are kept for reuse as long as they could hold no
// more than the nodes alive and an eighth more (a build's runs hold slots
// ahead of their use), so that a tree replaced by one of its size needs no
// new memory; the others go back to the heap. Nodes are made and
// freed by the GUI thread alone: the pool takes no lock.
class TNodePool
{
public:
    explicit TNodePool(size_t slotBytes)
        : m_slotBytes((slotBytes + 15) & ~size_t(15)), m_perBlock((BlockBytes - HeaderBytes) / m_slotBytes)
    {
    }

    size_t SlotBytes() const { return m_slotBytes; }

    void* Allocate()
    {
        TBlock* block = m_open;
        if (!block)
            block = OpenBlock();
        void* slot;
        if (block->Free) {
            slot = block->Free;
            block->Free = *static_cast<void**>(slot);
        } else {
            slot = reinterpret_cast<char*>(block) + HeaderBytes + block->Bumped * m_slotBytes;
            ++block->Bumped;
        }
        ++block->Live;
        ++m_live;
        if (!block->Free && block->Bumped == m_perBlock)
            Unlist(block);
        return slot;
    }

    // The next slot of a run: a run is RunSlots slots side by side, kept
    // for it as a whole (counted as live until used or ended).
    void* AllocateInRun(TRosterNode::TNodeRun& run)
    {
        if (run.Left == 0) {
            TBlock* block = m_open;
            if (!block || block->Bumped + RunSlots > m_perBlock)
                block = OpenBlock();
            run.Next = reinterpret_cast<char*>(block) + HeaderBytes + block->Bumped * m_slotBytes;
            run.Left = RunSlots;
            block->Bumped += RunSlots;
            block->Live += RunSlots;
            m_live += RunSlots;
            if (!block->Free && block->Bumped == m_perBlock)
                Unlist(block);
        }
        void* slot = run.Next;
        run.Next = static_cast<char*>(run.Next) + m_slotBytes;
        --run.Left;
        return slot;
    }

    // The slots a run did not use go back.
    void EndRun(TRosterNode::TNodeRun& run)
    {
        for (; run.Left > 0; --run.Left) {
            void* slot = run.Next;
            run.Next = static_cast<char*>(run.Next) + m_slotBytes;
            Release(slot);
        }
        run.Next = nullptr;
    }

    void Release(void* slot)
    {
        auto* block = reinterpret_cast<TBlock*>(reinterpret_cast<uintptr_t>(slot) & ~uintptr_t(BlockBytes - 1));
        *static_cast<void**>(slot) = block->Free;
        block->Free = slot;
        --block->Live;
        --m_live;
        if (block->Live == 0) {
            if (block->Listed)
                Unlist(block);
            if ((m_spare.size() + 1) * m_perBlock <= m_live + m_live / 8 + MinSpareSlots) {
                block->Free = nullptr;
                block->Bumped = 0;
                m_spare.push_back(block);
            } else {
                std::free(block);
            }
        } else if (!block->Listed) {
            List(block);
        }
    }

private:
    static constexpr size_t BlockBytes = 64 * 1024;
    static constexpr size_t HeaderBytes = 64;
    static constexpr size_t MinSpareSlots = 4096;
    static constexpr size_t RunSlots = 16;

    struct TBlock
    {
        TBlock* Prev;
        TBlock* Next;
        void* Free;
        size_t Bumped;
        size_t Live;
        bool Listed;
    };
    static_assert(sizeof(TBlock) <= HeaderBytes);

    TBlock* OpenBlock()
    {
        TBlock* block;
        if (!m_spare.empty()) {
            block = m_spare.back();
            m_spare.pop_back();
        } else {
            block = static_cast<TBlock*>(std::aligned_alloc(BlockBytes, BlockBytes));
            if (!block)
                throw std::bad_alloc();
            block->Free = nullptr;
            block->Bumped = 0;
        }
        block->Live = 0;
        block->Listed = false;
        List(block);
        return block;
    }
    void List(TBlock* block)
    {
        block->Prev = nullptr;
        block->Next = m_open;
        if (m_open)
            m_open->Prev = block;
        m_open = block;
        block->Listed = true;
    }
    void Unlist(TBlock* block)
    {
        if (block->Prev)
            block->Prev->Next = block->Next;
        else
            m_open = block->Next;
        if (block->Next)
            block->Next->Prev = block->Prev;
        block->Listed = false;
    }

    const size_t m_slotBytes;
    const size_t m_perBlock;
    TBlock* m_open = nullptr;
    std::vector<TBlock*> m_spare;
    size_t m_live = 0;
};

// A build and a freeing of a large tree walk every node: a node that grows
// past four cache lines makes both slower by more than its share.
static_assert(sizeof(void*) != 8 || sizeof(TRosterNode) <= 256, "a contact-tree node outgrew four cache lines");

// Never destroyed: nodes may outlive static objects.
TNodePool& NodePool()
{
    static TNodePool* pool = new TNodePool(sizeof(TRosterNode));
    return *pool;
}

}  // namespace

void* TRosterNode::operator new(size_t size)
{
    TNodePool& pool = NodePool();
    return size <= pool.SlotBytes() ? pool.Allocate() : ::operator new(size);
}

TRosterNode* TRosterNode::NewInRun(TContactList* owner, TNodeRun& run)
{
    return ::new (NodePool().AllocateInRun(run)) TRosterNode(owner);
}

void TRosterNode::EndRun(TNodeRun& run)
{
    NodePool().EndRun(run);
}

void TRosterNode::operator delete(void* p, size_t size)
{
    if (!p)
        return;
    TNodePool& pool = NodePool();
    if (size <= pool.SlotBytes())
        pool.Release(p);
    else
        ::operator delete(p);
}

TRosterNode::TRosterNode(TContactList* owner) : m_owner(owner) {}

TRosterNode::~TRosterNode()
{
    if (m_owner)
        m_owner->NodeGone(this);
    if (m_parent)
        m_parent->takeChild(Row());
    // The children lie wherever the pool put them, and what they share of
    // the roster's texts anywhere: the parts of those a few places ahead
    // are asked for now.
    const size_t count = m_children.size();
    for (size_t i = 0; i < count; ++i) {
        if (i + 8 < count)
            PrefetchNode(m_children[i + 8]);
        if (i + 4 < count)
            PrefetchTexts(m_children[i + 4]);
        TRosterNode* child = m_children[i];
        child->m_parent = nullptr;
        delete child;
    }
}

void TRosterNode::PrefetchNode(const TRosterNode* node)
{
    const char* p = reinterpret_cast<const char*>(node);
    for (size_t line = 0; line < sizeof(TRosterNode); line += 64)
        __builtin_prefetch(p + line, 1);
}

void TRosterNode::PrefetchTexts(const TRosterNode* node)
{
    for (const QString* text : {&node->Data.Jid, &node->DisplayText, &node->m_ownSortKey}) {
        if (const auto* d = const_cast<QString*>(text)->data_ptr().d_ptr())
            __builtin_prefetch(d, 1);
    }
}

void TRosterNode::SetText(const QString& text)
{
    if (DisplayText != text) {
        DisplayText = text;
        Changed();
    }
    if (!IsGroupNode) {
        const bool fold = zirk::utf16::IsPlainAscii(text);
        SetSortKey(fold ? DisplayText : text.toLower(), fold);
    }
}

void TRosterNode::SetSortKey(const QString& key, bool fold)
{
    // An ASCII key is the node's text itself (see SetText).
    if (fold)
        m_ownSortKey = QString();
    else
        m_ownSortKey = key;
    m_foldKey = fold;
    // The units are copied in pieces of fixed size (no call to copy a few
    // bytes): the whole prefix, or a first and a last piece that overlap.
    char16_t units[4 * SortPrefixWords] = {};
    const auto* from = reinterpret_cast<const char16_t*>(key.constData());
    const qsizetype n = key.size();
    static_assert(SortPrefixWords == 3);
    if (n >= 12) {
        std::memcpy(units, from, 12 * sizeof(char16_t));
    } else if (n > 8) {
        std::memcpy(units, from, 8 * sizeof(char16_t));
        std::memcpy(units + n - 4, from + n - 4, 4 * sizeof(char16_t));
    } else if (n >= 4) {
        std::memcpy(units, from, 4 * sizeof(char16_t));
        std::memcpy(units + n - 4, from + n - 4, 4 * sizeof(char16_t));
    } else {
        for (qsizetype i = 0; i < n; ++i)
            units[i] = from[i];
    }
    for (int w = 0; w < SortPrefixWords; ++w) {
        quint64 four = zirk::utf16::LoadUnits(units + 4 * w);
        // Every unit of a folded key is ASCII: four are put in lower case at
        // a time, the 0x80 marking a capital shifted to the 0x20 of its
        // lower case.
        if (fold)
            four |= zirk::utf16::CapitalUnits(four) >> 2;
        // The first unit goes highest: the bytes reversed, then each unit's
        // two put back in their order.
        four = __builtin_bswap64(four);
        m_sortPrefix[w] = ((four & 0x00FF00FF00FF00FFULL) << 8) | ((four >> 8) & 0x00FF00FF00FF00FFULL);
    }
}

int TRosterNode::CompareSortKeys(const TRosterNode& a, const TRosterNode& b)
{
    for (int w = 0; w < SortPrefixWords; ++w) {
        if (a.m_sortPrefix[w] != b.m_sortPrefix[w])
            return a.m_sortPrefix[w] < b.m_sortPrefix[w] ? -1 : 1;
    }
    if (!a.m_foldKey && !b.m_foldKey) {
        const int c = a.SortText().compare(b.SortText(), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // One side at least is ASCII: where the lower-case keys differ, one of
    // the units is ASCII, and an ASCII unit sorts before any other.
    const QString& ka = a.SortText();
    const QString& kb = b.SortText();
    const QChar* pa = ka.constData();
    const QChar* pb = kb.constData();
    const qsizetype na = ka.size();
    const qsizetype nb = kb.size();
    const qsizetype n = qMin(na, nb);
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = pa[i].unicode();
        char16_t cb = pb[i].unicode();
        if (ca == cb)
            continue;
        if (a.m_foldKey && ca >= u'A' && ca <= u'Z')
            ca += u'a' - u'A';
        if (b.m_foldKey && cb >= u'A' && cb <= u'Z')
            cb += u'a' - u'A';
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return na < nb ? -1 : (na > nb ? 1 : 0);
}

int TRosterNode::Pictures() const
{
    if (!ResModule)
        return 0;
    const TImageList& images = *ResModule->Images;
    return int(images.Valid(ImageIndex)) + int(images.Valid(BlinkImage));
}

QSize TRosterNode::MeasuredSize(quint32 generation) const
{
    // The pictures are all of one size: a row that blinks between two keeps
    // its size. The text is compared whole: a row whose text changed is
    // measured again however the text was set.
    if (generation == 0 || !m_measure || m_measure->Generation != generation || m_measure->Pictures != Pictures())
        return {};
    const bool sameText = m_measure->Text.constData() == DisplayText.constData()
                              ? m_measure->Text.size() == DisplayText.size()
                              : m_measure->Text == DisplayText;
    if (!sameText)
        return {};
    return m_measure->Size;
}

void TRosterNode::KeepMeasuredSize(quint32 generation, const QSize& size) const
{
    if (!m_measure)
        m_measure = std::make_unique<TMeasure>();
    m_measure->Text = DisplayText;
    m_measure->Pictures = Pictures();
    m_measure->Generation = generation;
    m_measure->Size = size;
}

void TRosterNode::SetImageIndex(int index)
{
    if (ImageIndex == index)
        return;
    ImageIndex = index;
    Changed();
}

void TRosterNode::SetBlinkImage(int index)
{
    // No list holds as many pictures as to need more.
    const qint16 picture = index >= 0 && index <= std::numeric_limits<qint16>::max() ? qint16(index) : qint16(-1);
    if (BlinkImage == picture)
        return;
    BlinkImage = picture;
    Changed();
}

QVariant TRosterNode::data(int column, int role) const
{
    if (column != 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return DisplayText;
    case Qt::DecorationRole: {
        if (!ResModule)
            return {};
        const TImageList& images = *ResModule->Images;
        const bool blink = images.Valid(BlinkImage);
        if (!images.Valid(ImageIndex))
            return blink ? QVariant(images.Icon(BlinkImage)) : QVariant();
        if (!blink)
            return images.Icon(ImageIndex);
        // The blink picture and the status picture side by side, as one
        // picture of twice the width (a picture's size is the room the row
        // gives it).
        const TContactTreeModel* model = TreeModel();
        return model ? model->PicturePair(BlinkImage, ImageIndex) : TContactTreeModel::MakePicturePair(BlinkImage, ImageIndex);
    }
    case Qt::ForegroundRole:
        return QBrush(IsGroupNode ? RosterGroupText : RosterContactText);
    case Qt::BackgroundRole:
        if (IsGroupNode)
            return QBrush(RosterGroupBackground);
        return {};
    case Qt::FontRole:
        if (IsGroupNode) {
            const TContactTreeView* view = treeWidget();
            QFont f = view ? view->font() : QFont();
            f.setBold(true);
            return f;
        }
        return {};
    default:
        return {};
    }
}

QIcon TRosterNode::icon(int column) const
{
    const QVariant picture = data(column, Qt::DecorationRole);
    if (picture.typeId() == QMetaType::QPixmap)
        return QIcon(picture.value<QPixmap>());
    return picture.value<QIcon>();
}

Qt::ItemFlags TRosterNode::flags() const
{
    return Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled |
           Qt::ItemIsDropEnabled;
}

bool TRosterNode::operator<(const TRosterNode& other) const
{
    if (!m_owner)
        return DisplayText < other.DisplayText;
    return m_owner->RosterCompareItems(*this, other) < 0;
}

// ---- the tree ------------------------------------------------------------------------

TContactTreeModel* TRosterNode::TreeModel() const
{
    const TRosterNode* node = this;
    while (node->m_parent)
        node = node->m_parent;
    return node->m_isRoot ? node->m_model : nullptr;
}

TContactTreeView* TRosterNode::treeWidget() const
{
    const TContactTreeModel* model = TreeModel();
    return model ? model->View() : nullptr;
}

void TRosterNode::Changed()
{
    // A node of no view (one of a build) has nobody to tell.
    if (!m_parent)
        return;
    if (TContactTreeModel* model = TreeModel())
        model->NodeChanged(this);
}

void TRosterNode::NumberChildren() const
{
    for (size_t i = m_numbered; i < m_children.size(); ++i)
        m_children[i]->m_row = int(i);
    m_numbered = m_children.size();
}

void TRosterNode::insertChild(int index, TRosterNode* node)
{
    if (!node || node->m_parent || index < 0 || index > childCount())
        return;
    TContactTreeModel* model = TreeModel();
    if (model)
        model->Inserting(this, index, index);
    m_children.insert(m_children.begin() + index, node);
    node->m_parent = this;
    Renumber(size_t(index));
    if (model)
        model->Inserted();
}

void TRosterNode::insertChildren(int index, const std::vector<TRosterNode*>& nodes, size_t first, size_t last)
{
    if (first >= last || last > nodes.size() || index < 0 || index > childCount())
        return;
    TContactTreeModel* model = TreeModel();
    if (model)
        model->Inserting(this, index, index + int(last - first) - 1);
    m_children.insert(m_children.begin() + index, nodes.begin() + ptrdiff_t(first), nodes.begin() + ptrdiff_t(last));
    for (size_t i = first; i < last; ++i)
        nodes[i]->m_parent = this;
    Renumber(size_t(index));
    if (model)
        model->Inserted();
}

void TRosterNode::addChildren(const std::vector<TRosterNode*>& nodes)
{
    addChildren(std::vector<TRosterNode*>(nodes));
}

void TRosterNode::addChildren(std::vector<TRosterNode*>&& nodes)
{
    if (nodes.empty())
        return;
    TContactTreeModel* model = TreeModel();
    const size_t first = m_children.size();
    if (model)
        model->Inserting(this, int(first), int(first + nodes.size()) - 1);
    // A node without children takes the array as it is.
    if (m_children.empty())
        m_children.swap(nodes);
    else
        m_children.insert(m_children.end(), nodes.begin(), nodes.end());
    for (size_t i = first; i < m_children.size(); ++i) {
        m_children[i]->m_parent = this;
        m_children[i]->m_row = int(i);
    }
    if (m_numbered == first)
        m_numbered = m_children.size();
    if (model)
        model->Inserted();
}

TRosterNode* TRosterNode::takeChild(int index)
{
    if (index < 0 || index >= childCount())
        return nullptr;
    TContactTreeModel* model = TreeModel();
    if (model)
        model->Removing(this, index, index);
    TRosterNode* node = m_children[size_t(index)];
    m_children.erase(m_children.begin() + index);
    node->m_parent = nullptr;
    node->m_row = -1;
    Renumber(size_t(index));
    if (model)
        model->Removed();
    return node;
}

void TRosterNode::moveChild(int from, int to)
{
    if (from < 0 || from >= childCount() || to < 0 || to >= childCount() || from == to)
        return;
    TContactTreeModel* model = TreeModel();
    // The model counts the place before the move.
    const bool moving = model && model->Moving(this, from, to > from ? to + 1 : to);
    const auto first = m_children.begin();
    if (to > from)
        std::rotate(first + from, first + from + 1, first + to + 1);
    else
        std::rotate(first + to, first + from, first + from + 1);
    Renumber(size_t(std::min(from, to)));
    if (moving)
        model->Moved();
}

std::vector<TRosterNode*> TRosterNode::takeChildren()
{
    if (m_children.empty())
        return {};
    TContactTreeModel* model = TreeModel();
    if (model)
        model->Removing(this, 0, childCount() - 1);
    std::vector<TRosterNode*> children = std::exchange(m_children, {});
    m_numbered = 0;
    for (TRosterNode* child : children) {
        child->m_parent = nullptr;
        child->m_row = -1;
    }
    if (model)
        model->Removed();
    return children;
}

void TRosterNode::sortChildren()
{
    if (TContactTreeModel* model = TreeModel()) {
        model->SortLevel(this, false);
        return;
    }
    std::stable_sort(m_children.begin(), m_children.end(),
                     [](const TRosterNode* a, const TRosterNode* b) { return *a < *b; });
    Renumber(0);
}

bool TRosterNode::isExpanded() const
{
    const TContactTreeModel* model = TreeModel();
    return model && model->View()->isExpanded(model->IndexOf(this));
}

void TRosterNode::setExpanded(bool expanded)
{
    if (const TContactTreeModel* model = TreeModel())
        model->View()->setExpanded(model->IndexOf(this), expanded);
}

bool TRosterNode::isHidden() const
{
    const TContactTreeModel* model = TreeModel();
    return model && model->View()->isRowHidden(Row(), model->ParentIndex(m_parent));
}

void TRosterNode::setHidden(bool hidden)
{
    if (const TContactTreeModel* model = TreeModel())
        model->View()->setRowHidden(Row(), model->ParentIndex(m_parent), hidden);
}

// ---- the model -----------------------------------------------------------------------

TContactTreeModel::TContactTreeModel(TContactTreeView* view) : QAbstractItemModel(view), m_view(view)
{
    m_root.m_isRoot = true;
    m_root.m_model = this;
}

TContactTreeModel::~TContactTreeModel()
{
    // Nobody watches any more: the nodes go without notifications.
    for (TRosterNode* node : std::exchange(m_root.m_children, {})) {
        node->m_parent = nullptr;
        delete node;
    }
}

QModelIndex TContactTreeModel::IndexOf(const TRosterNode* node) const
{
    if (!node || node == &m_root || node->TreeModel() != this)
        return {};
    return createIndex(node->Row(), 0, const_cast<TRosterNode*>(node));
}

std::vector<TRosterNode*> TContactTreeModel::ReplaceTopLevel(std::vector<TRosterNode*> roots)
{
    beginResetModel();
    std::vector<TRosterNode*> old = std::exchange(m_root.m_children, std::move(roots));
    for (TRosterNode* node : old) {
        node->m_parent = nullptr;
        node->m_row = -1;
    }
    for (size_t i = 0; i < m_root.m_children.size(); ++i) {
        m_root.m_children[i]->m_parent = &m_root;
        m_root.m_children[i]->m_row = int(i);
    }
    m_root.m_numbered = m_root.m_children.size();
    endResetModel();
    return old;
}

void TContactTreeModel::Clear()
{
    for (TRosterNode* node : ReplaceTopLevel({}))
        delete node;
}

void TContactTreeModel::SortAll()
{
    SortLevel(&m_root, true);
}

void TContactTreeModel::SortLevel(TRosterNode* parent, bool deep)
{
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    SortNodes(parent, deep);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TContactTreeModel::SortNodes(TRosterNode* parent, bool deep)
{
    std::vector<TRosterNode*>& children = parent->m_children;
    // The places before the sort are the ones the view knows.
    parent->NumberChildren();
    if (deep) {
        for (TRosterNode* child : children)
            if (!child->m_children.empty())
                SortNodes(child, true);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const TRosterNode* a, const TRosterNode* b) { return *a < *b; });
    // What the view keeps of a row (expanded, hidden, current) follows it.
    for (size_t i = 0; i < children.size(); ++i) {
        TRosterNode* node = children[i];
        if (node->m_row == int(i))
            continue;
        changePersistentIndex(createIndex(node->m_row, 0, node), createIndex(int(i), 0, node));
        node->m_row = int(i);
    }
    parent->m_numbered = children.size();
}

void TContactTreeModel::NodeChanged(TRosterNode* node)
{
    if (m_holding) {
        m_heldChanges = true;
        return;
    }
    const QModelIndex index = createIndex(node->Row(), 0, node);
    emit dataChanged(index, index);
}

QPixmap TContactTreeModel::MakePicturePair(int first, int second)
{
    if (!ResModule)
        return {};
    const TImageList& images = *ResModule->Images;
    QPixmap pair(images.Width() * 2, images.Height());
    pair.fill(Qt::transparent);
    QPainter painter(&pair);
    images.Draw(painter, 0, 0, first);
    images.Draw(painter, images.Width(), 0, second);
    return pair;
}

QPixmap TContactTreeModel::PicturePair(int first, int second) const
{
    if (!ResModule)
        return {};
    const TImageList& images = *ResModule->Images;
    // A picture replaced (another icon pack) has another key.
    const QPair<qint64, qint64> key(images.Pixmap(first).cacheKey(), images.Pixmap(second).cacheKey());
    if (const auto it = m_picturePairs.constFind(key); it != m_picturePairs.constEnd())
        return *it;
    // Few pairs are in use at once: the unread pictures by the status ones.
    if (m_picturePairs.size() >= 64)
        m_picturePairs.clear();
    return *m_picturePairs.insert(key, MakePicturePair(first, second));
}

void TContactTreeModel::ReleaseChanges()
{
    m_holding = false;
    if (m_heldChanges && m_view)
        m_view->viewport()->update();
    m_heldChanges = false;
}

QModelIndex TContactTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const TRosterNode* p = parent.isValid() ? NodeAt(parent) : &m_root;
    if (column != 0 || row < 0 || row >= p->childCount())
        return {};
    return createIndex(row, 0, p->m_children[size_t(row)]);
}

QModelIndex TContactTreeModel::parent(const QModelIndex& index) const
{
    const TRosterNode* node = NodeAt(index);
    if (!node || !node->m_parent || node->m_parent == &m_root)
        return {};
    return createIndex(node->m_parent->Row(), 0, node->m_parent);
}

int TContactTreeModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    return parent.isValid() ? NodeAt(parent)->childCount() : m_root.childCount();
}

int TContactTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool TContactTreeModel::hasChildren(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return false;
    return parent.isValid() ? NodeAt(parent)->ShowsIndicator() : !m_root.m_children.empty();
}

QVariant TContactTreeModel::data(const QModelIndex& index, int role) const
{
    const TRosterNode* node = NodeAt(index);
    return node ? node->data(index.column(), role) : QVariant();
}

Qt::ItemFlags TContactTreeModel::flags(const QModelIndex& index) const
{
    const TRosterNode* node = NodeAt(index);
    return node ? node->flags() : Qt::ItemIsDropEnabled;
}
