#pragma once
// The element tree: every stanza, stored XML file and callback argument is a
// tree of TXMLTag. A tag owns its children; roots are held in
// std::unique_ptr. TXMLTags is a list of tags that owns none of them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

class TXMLTag;

// One attribute: name (UTF-8) and value.
struct TAttribute
{
    QByteArray Name;
    QString Value;
};

// A non-owning list of tags, as queries return it.
class TXMLTags
{
public:
    using const_iterator = std::vector<TXMLTag*>::const_iterator;

    int Count() const { return int(FItems.size()); }
    bool IsEmpty() const { return FItems.empty(); }
    // The tag at index; nullptr outside 0 .. Count() - 1.
    TXMLTag* Tag(int index) const
    {
        return index >= 0 && index < Count() ? FItems[size_t(index)] : nullptr;
    }
    void Add(TXMLTag* tag) { FItems.push_back(tag); }
    void Clear() { FItems.clear(); }

    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }

private:
    std::vector<TXMLTag*> FItems;
};

struct TXMLTagBody;

// An attribute as the reader stores it beside its element: the name's id
// in the table of names and where the value's UTF-8 bytes (see TextUtf8)
// are: their offset from the tag, in the same block of the arena, or for
// a value kept for good (KeptValue set in Size), its id in the table of
// names.
struct TXMLTagAttr
{
    static constexpr uint16_t KeptValue = 0x8000;
    uint16_t NameId;
    uint16_t Size;
    int32_t Where;
};

// Names shared by every tree, kept for the life of the program; an id
// stands for one, and is below 0xFFFF. Bounded: once full, NoXmlNameId is
// returned and the element keeps its name itself.
constexpr uint32_t NoXmlNameId = 0xFFFFFFFFu;
uint32_t XmlNameId(QByteArrayView utf8);
const QByteArray& XmlNameOf(uint32_t id);

class TXMLTreeBuilder;

// A tag built by hand lives on the heap with its contents in one block
// apart. A tree read by the stanza reader lives in blocks owned by its root
// (the arena): its tags, their attribute tables and short texts, all as
// UTF-8; the first time such a tag is changed, its contents move to a block
// of their own as above. Either kind of tag can be appended to either kind
// of tree, and a root of either kind is deleted as usual.
class TXMLTag
{
public:
    // Named through SetName, so the xml:lang rule applies to "query".
    explicit TXMLTag(const QByteArray& name = QByteArray());
    ~TXMLTag();
    TXMLTag(const TXMLTag&) = delete;
    TXMLTag& operator=(const TXMLTag&) = delete;

    static void* operator new(size_t size);
    // Frees what the tag was allocated in: its own block, or for the root
    // of an arena, the arena.
    static void operator delete(void* p);

    // Element name as written, prefix included ("stream:stream").
    const QByteArray& Name() const;
    // Sets the name; with the language switch on and a language tag set, a
    // tag named exactly "query" also gets xml:lang.
    void SetName(const QByteArray& name);

    // All character content directly inside the element, concatenated. It
    // is kept as UTF-8 and converted here.
    QString GetText() const;
    bool HasText() const;
    void SetText(const QString& text);
    void AppendText(QStringView text);
    // The text as kept: UTF-8 (a lone surrogate from a character reference
    // is written as UTF-8 would write its code point). A base64 payload is
    // decoded straight from it: a long text is shared, not copied.
    QByteArray TextUtf8() const;
    qsizetype TextSize() const;
    // Sets or moves out the kept bytes; what is set must be such bytes.
    void SetTextUtf8(QByteArray utf8);
    // Appends such bytes as they stand. A text that grows piece by piece
    // (a payload read by read) grows in place by a quarter at a time, so
    // that it is never held twice on the way; SqueezeText gives back the
    // room left over once it is complete.
    void AppendTextUtf8(QByteArrayView utf8);
    void SqueezeText();
    // Room for size bytes of text in all, ahead of appending them.
    void ReserveText(qsizetype size);
    QByteArray TakeTextUtf8();

    // A new child named through SetName; its parent is this tag.
    TXMLTag* AddChild(const QByteArray& name);
    TXMLTag* AddTextChild(const QByteArray& name, const QString& text);
    // Takes ownership of tag; its parent field is left as it is. Returns it.
    TXMLTag* AppendChild(std::unique_ptr<TXMLTag> tag);
    int ChildCount() const;
    // The child at index; nullptr outside 0 .. ChildCount() - 1.
    TXMLTag* Child(int index) const
    {
        return index >= 0 && index < ChildCount() ? Children()[index] : nullptr;
    }
    // Text of the first child with that name; empty without one.
    QString ChildText(const QByteArray& name) const;
    bool HasChild(const QByteArray& name) const;
    // The children with that name in order; "*" selects every child.
    TXMLTags ChildrenNamed(const QByteArray& name) const;
    // Destroys every child.
    void ClearChildren();

    // Value of the attribute; empty without one.
    QString GetAttribute(const QByteArray& name) const;
    // An empty name does nothing. An existing attribute takes the value
    // (even an empty one, which is then left out when written) and keeps
    // its place; a new one is appended only for a non-empty value.
    void SetAttribute(const QByteArray& name, const QString& value);
    // The same, taking the value's text.
    void SetAttribute(const QByteArray& name, QString&& value);
    // The same for a value given as UTF-8 bytes as TextUtf8 keeps them (a
    // leading byte-order mark and lone surrogates read back as set).
    void SetAttributeUtf8(const QByteArray& name, QByteArrayView value);
    // Appends an attribute without looking for one of the same name: for a
    // parser that knows the name is new and the value is not empty.
    void AppendNewAttribute(const QByteArray& name, QString&& value);
    // Room for count attributes in all, ahead of setting them.
    void ReserveAttributes(int count);
    int AttributeCount() const;
    // The attribute at index, in stored order; an empty one outside
    // 0 .. AttributeCount() - 1.
    TAttribute Attribute(int index) const;
    // Its name alone.
    QByteArray AttributeName(int index) const;
    // Drops own attributes, then sets each of source's in order (empty
    // values are therefore not copied).
    void CopyAttributes(const TXMLTag& source);

    // Deep copy of name, text, raw XML, attributes and children; the parent
    // becomes none. The source position is not copied.
    void CopyFrom(const TXMLTag& source);

    // Verbatim source of the whole element; when set, ToXml writes exactly it.
    // The reader keeps the bytes it received beside the tag; they are
    // decoded here.
    QString RawXml() const;
    void SetRawXml(const QString& raw);

    // The enclosing tag, or nullptr for a root.
    TXMLTag* Parent() const { return FParentAt ? At<TXMLTag>(FParentAt) : nullptr; }
    void SetParent(TXMLTag* parent)
    {
        // A tag of the arena that had a parent, or holds heap, tells its
        // trees (see HoldsHeap).
        if (FParentAt || (FFlags & HoldsHeap))
            Reparent(parent);
        else
            FParentAt = OffsetOf(parent);
    }

    // Where the "<" of the start tag stands in the parser's buffer; only
    // meaningful while the element is being parsed.
    qsizetype SourcePosition() const;
    void SetSourcePosition(qsizetype position);

    // The element as XML text: attributes in double quotes, text before the
    // children, "<name/>" when there is neither text nor a child.
    QString ToXml() const;
    // Appends the same text to out.
    void WriteXml(QString& out) const;

    // Heap the tree below and with this tag holds, as malloc sized its
    // blocks (shared names and values count nothing); for a tag made with
    // new or by the reader.
    size_t TreeHeap() const;

private:
    friend class TXMLTreeBuilder;
    enum : uint8_t {
        KindMask = 3,
        OnHeap = 0,        // allocated alone (or a local)
        ArenaRoot = 1,     // first in its arena, which it frees
        InArena = 2,       // in an arena, freed with it
        ScratchRoot = 3,   // first in an arena whose first block is the builder's
        OwnBody = 4,       // FContents is a TXMLTagBody's address
        RawInArena = 8,    // without a body: the verbatim source follows the attributes
        // The tag or one below it may hold heap of its own (a body, or a
        // child that is not of the arena). Without it, a tag of an arena and
        // everything below it are freed with the arena's blocks alone. Set
        // on every tag of the arena from the one that got its body up the
        // parents, to the first that is not of the arena: a tag that has it
        // has parents that have it, and a tag that changes parent leaves it
        // on the tree it was in, whose lists still hold it.
        HoldsHeap = 16
    };
    static constexpr uint16_t NoName = 0xFFFF;
    struct TArenaTag {};
    TXMLTag(TArenaTag, uint32_t nameId, uint8_t kind)
        : FNameId(uint16_t(nameId)), FFlags(kind)
    {
    }
    // The verbatim source of a tag without a body, in the room of two
    // attributes after its own.
    struct TArenaRaw
    {
        size_t Size;
        uintptr_t At;   // from the tag, as OffsetOf gives it
    };

    // Where an object is, as its distance from this tag; 0 for none. The
    // tags keep their parent and the contents of the arena so: a tree of
    // one block that is moved whole (as Compact does) needs no change
    // there.
    uintptr_t OffsetOf(const void* p) const
    {
        return p ? reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(this) : 0;
    }
    template <class T>
    T* At(uintptr_t offset) const
    {
        return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(this) + offset);
    }

    // With the language switch on and a language tag set, a tag named
    // exactly "query" gets xml:lang.
    void AddLanguage();
    bool HasBody() const { return FFlags & OwnBody; }
    TXMLTagBody* Body() const { return reinterpret_cast<TXMLTagBody*>(FContents); }
    // The children of a tag without a body, followed by its text.
    TXMLTag* const* ArenaList() const { return At<TXMLTag* const>(FContents); }
    // The contents in a block of their own, moved there first if need be.
    TXMLTagBody& OwnedBody();
    // Sets HoldsHeap on tag and its parents, as far as it is not yet set
    // or the first tag that is not of an arena.
    static void MarkHoldsHeap(TXMLTag* tag);
    // SetParent for a tag that may have trees to tell.
    void Reparent(TXMLTag* parent);
    TXMLTag* const* Children() const;
    const TXMLTagAttr* ArenaAttrs() const { return reinterpret_cast<const TXMLTagAttr*>(this + 1); }
    // The UTF-8 bytes of an attribute of the arena.
    QByteArrayView ArenaValue(const TXMLTagAttr& attr) const
    {
        if (attr.Size & TXMLTagAttr::KeptValue)
            return XmlNameOf(uint32_t(attr.Where));
        return QByteArrayView(reinterpret_cast<const char*>(this) + attr.Where, attr.Size);
    }
    const TArenaRaw& ArenaRaw() const { return *reinterpret_cast<const TArenaRaw*>(ArenaAttrs() + FAttrCount); }
    // The verbatim source kept in the arena (RawInArena), read as the
    // stream's decoder reads its bytes.
    QString ArenaRawText() const;
    const char* ArenaText() const
    {
        return reinterpret_cast<const char*>(ArenaList() + FChildCount);
    }
    void DestroyChildren();
    static void Destroy(TXMLTag* tag);
    // Frees what the children hold, leaving the tags as they are: a tag of
    // the arena without contents of its own holds only its children.
    static void ReleaseChildren(TXMLTag* const* children, uint32_t count);

    uint16_t FNameId = NoName;
    uint8_t FFlags = OnHeap;
    // Without a body of its own: the attributes that follow the tag in the
    // arena, and at FContents its children followed by its text.
    uint8_t FAttrCount = 0;
    uint16_t FChildCount = 0;
    uint16_t FTextSize = 0;
    uintptr_t FParentAt = 0;    // OffsetOf the parent
    // With a body, its address; without, OffsetOf its children's list.
    uintptr_t FContents = 0;
};

// How the stanza reader builds a tree in an arena. The tags are made
// first, with their attributes; the children and text of each are given
// when it ends.
class TXMLTreeBuilder
{
public:
    TXMLTreeBuilder() = default;
    ~TXMLTreeBuilder();
    TXMLTreeBuilder(const TXMLTreeBuilder&) = delete;
    TXMLTreeBuilder& operator=(const TXMLTreeBuilder&) = delete;

    // Room in a tag of the arena: attributes (the verbatim source of an
    // element takes RawRoom), and bytes of one value.
    static constexpr int MostRoom = 255;
    static constexpr int RawRoom = 2;
    static constexpr size_t MostValue = 0x7FFF;

    // A root in a new arena whose first block holds at least firstBlock
    // bytes, or a tag of the current arena, with room for attrs
    // attributes set through SetAttr. The values' bytes, valueBytes in
    // all, are to be taken from the arena right after (Bytes, CopyBytes):
    // they then lie in the tag's block.
    TXMLTag* NewRoot(uint32_t nameId, int attrs, size_t firstBlock, size_t valueBytes = 0);
    TXMLTag* NewTag(uint32_t nameId, int attrs, size_t valueBytes = 0)
    {
        const size_t size = sizeof(TXMLTag) + sizeof(TXMLTagAttr) * size_t(attrs);
        if (size_t(FEnd - FAt) < size + valueBytes + 7)
            NewBlock(size + valueBytes + 7);
        char* at = Bytes(size);
        return ::new (at) TXMLTag(TXMLTag::TArenaTag{}, nameId, TXMLTag::InArena);
    }
    // Sets attribute index of a tag made here: a value of the tag's block,
    // or one kept for good in the table of names.
    static void SetAttr(TXMLTag* tag, int index, uint32_t nameId, const char* value, size_t size)
    {
        Q_ASSERT(size <= MostValue && index < MostRoom);
        Attrs(tag)[index] = TXMLTagAttr{uint16_t(nameId), uint16_t(size),
                                        int32_t(value - reinterpret_cast<const char*>(tag))};
    }
    static void SetKeptAttr(TXMLTag* tag, int index, uint32_t nameId, uint32_t valueId)
    {
        Attrs(tag)[index] = TXMLTagAttr{uint16_t(nameId), TXMLTagAttr::KeptValue, int32_t(valueId)};
    }
    static uint32_t AttrNameId(const TXMLTag* tag, int index) { return Attrs(tag)[index].NameId; }
    static QByteArrayView AttrValue(const TXMLTag* tag, int index) { return tag->ArenaValue(Attrs(tag)[index]); }
    static void SetAttrCount(TXMLTag* tag, int count) { tag->FAttrCount = uint8_t(count); }
    static uint32_t NameId(const TXMLTag* tag) { return tag->FNameId == TXMLTag::NoName ? NoXmlNameId : tag->FNameId; }
    // Bytes of the arena, 8-aligned unless they are for characters.
    char* Bytes(size_t size, bool aligned = true)
    {
        const size_t pad = aligned ? size_t(-reinterpret_cast<uintptr_t>(FAt)) & 7 : 0;
        if (size_t(FEnd - FAt) >= pad + size) {
            char* at = FAt + pad;
            FAt = at + size;
            FUsed += pad + size;
            return at;
        }
        return MoreBytes(size, aligned);
    }
    // The free bytes of the current block when there are at least size of
    // them, null otherwise: written there first, then taken with Take.
    char* FreeRoom(size_t size) const { return size_t(FEnd - FAt) >= size ? FAt : nullptr; }
    void Take(size_t size)
    {
        FAt += size;
        FUsed += size;
    }
    // Bytes of the arena holding a copy of the n bytes at from, as Bytes(n,
    // false) and a copy would. A short copy is made thirty-two bytes at
    // once, without asking how many: the bytes at from may then be read as
    // far as limit, and those past the n written in the block's free room.
    char* CopyBytes(const char* from, size_t n, const char* limit)
    {
        if (CopiesShort(FAt, from, n, limit)) {
            char* at = FAt;
            FAt = at + n;
            FUsed += n;
            return at;
        }
        char* at = Bytes(n, false);
        std::memcpy(at, from, n);
        return at;
    }
    // The children and text of an element that ended. A long text is
    // moved into a block of its own (and text is left empty); a short one
    // is copied into the arena.
    void End(TXMLTag* tag, TXMLTag* const* children, size_t count, QByteArray& text);
    // The same for a text of at most LongText bytes, copied into the arena;
    // false, doing nothing, when the tag keeps its own contents (or has
    // more than 0xFFFF children).
    // The text's bytes may be read as far as limit (null: its end).
    bool EndShort(TXMLTag* tag, TXMLTag* const* children, size_t count, QByteArrayView text,
                  const char* limit = nullptr)
    {
        if (tag->HasBody())
            return false;
        const size_t n = size_t(text.size());
        if (count == 0 && n == 0)
            return true;
        if (count > 0xFFFF || n > 0xFFFF)
            return false;
        char* at = Bytes(sizeof(TXMLTag*) * count + n);
        if (count > 0) {
            std::memcpy(at, children, sizeof(TXMLTag*) * count);
            NoteList(at, count);
        }
        char* to = at + sizeof(TXMLTag*) * count;
        if (n > 0 && to != text.data() && !(limit && CopiesShort(to, text.data(), n, limit)))
            std::memcpy(to, text.data(), n);
        tag->FContents = reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(tag);  // OffsetOf(at), never null
        tag->FChildCount = uint16_t(count);
        tag->FTextSize = uint16_t(n);
        return true;
    }
    // Where EndShort would put the text of a tag with count children, when
    // the current block has room for size bytes there; null otherwise. A
    // text written there first is not copied again.
    char* TextRoom(size_t count, size_t size) const
    {
        const size_t skip = (size_t(-reinterpret_cast<uintptr_t>(FAt)) & 7) + sizeof(TXMLTag*) * count;
        return size_t(FEnd - FAt) >= skip + size ? FAt + skip : nullptr;
    }
    // Keeps the received bytes of a tag's verbatim source in the arena, in
    // the room of RawRoom attributes more than it was given; false, doing
    // nothing, when the tag keeps its own contents.
    bool KeepRaw(TXMLTag* tag, QByteArrayView bytes);
    // Destroys tags that were never given to a parent.
    static void Discard(TXMLTag* tag) { TXMLTag::Destroy(tag); }
    // The tree of root is complete. A root of a first block up to
    // MostScratch bytes is made in the builder's own block: the part of it
    // the tree used moves into a block of just its size (or, for a tree
    // that went on in other blocks, the builder's block goes with it), and
    // the new root is returned (the old one is gone); any other root is
    // returned as it is. Every root made must be given here (or destroyed)
    // before Close.
    TXMLTag* Compact(TXMLTag* root);
    // The arena is complete or gone; returns the bytes it used.
    size_t Close();
    size_t Used() const { return FUsed; }

    // Texts longer than this get a block of their own.
    static constexpr qsizetype LongText = 256;

private:
    // Copies the n bytes at from to at, in the current block, thirty-two
    // bytes at once when there are no more, the block has room for as
    // many from at, and from may be read as far; false, copying nothing,
    // otherwise.
    bool CopiesShort(char* at, const char* from, size_t n, const char* limit) const
    {
#if defined(__SSE2__)
        if (n <= 32 && FEnd - at >= 32 && limit - from >= 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at), a);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 16), b);
            return true;
        }
#else
        (void)at;
        (void)from;
        (void)n;
        (void)limit;
#endif
        return false;
    }
    static TXMLTagAttr* Attrs(TXMLTag* tag) { return reinterpret_cast<TXMLTagAttr*>(tag + 1); }
    static const TXMLTagAttr* Attrs(const TXMLTag* tag) { return tag->ArenaAttrs(); }
    // Bytes when the block has no room for them.
    char* MoreBytes(size_t size, bool aligned);
    // Goes on in a new block with room for size bytes at least.
    void NewBlock(size_t size);
    // Moves the pointers of a tag copied with its arena, and of every tag
    // below it (relocation: how).
    static void Relocate(TXMLTag* tag, const void* relocation);

    // The lists of children made in the builder's block, whose addresses
    // Compact moves when it moves the block: each as its place in the block
    // (high half) and its count. Noted while the tree is in that block
    // alone, up to MostLists of them; Listing tells whether all were.
    static constexpr int MostLists = 64;
    void NoteList(const char* at, size_t count)
    {
        if (FListing) {
            if (FListCount < MostLists)
                FLists[FListCount++] = uint32_t(at - FScratch) << 16 | uint32_t(count);
            else
                FListing = false;
        }
    }
    bool FListing = false;
    int FListCount = 0;
    uint32_t FLists[MostLists];

    static constexpr size_t FirstScratch = 1024;
    static constexpr size_t MostScratch = 8192;
    char* FAt = nullptr;
    char* FEnd = nullptr;
    void** FLastBlock = nullptr;
    size_t FUsed = 0;
    char* FScratch = nullptr;       // the builder's own first block
    size_t FScratchSize = 0;
    bool FLent = false;             // a tree is being built in it
    char* FScratchEnd = nullptr;    // where that tree stopped using it, once it went on
};

// Appends text as TXMLTag keeps it (see TextUtf8).
void AppendXmlTextUtf8(QByteArray& out, QStringView text);
// Appends bytes to a text that grows piece by piece, in place by a quarter
// at a time (see TXMLTag::AppendTextUtf8).
void AppendGrowingUtf8(QByteArray& text, QByteArrayView utf8);
// The text of such bytes.
QString XmlTextFromUtf8(QByteArrayView utf8);

// The process-wide language switch read by TXMLTag::SetName, set from the
// account options "xmllang/use" and "xmllang". Safe to use from any thread.
void SetXmlLangEnabled(bool enabled);
bool XmlLangEnabled();
void SetXmlLangValue(const QString& language);
QString XmlLangValue();
