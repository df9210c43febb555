#pragma once
// The session's reader of received stream bytes. It parses the UTF-8 bytes
// as they arrive, keeping its state from one read to the next, and hands on
// each complete top-level element the moment its end tag has come. Between
// reads it keeps only the element being built and the bytes of a token that
// is not complete yet (a tag, a reference, a character cut by the read).
//
// What it delivers for a sequence of reads is what the stream framer and
// TXMLStream::ParseUtf8 deliver for the same reads: the parts, names,
// attributes and texts follow the stream parser's rules, and the framer's
// state still tells where the parser's text of a read would end (only the
// boundary, not the bytes, is kept). While every part is one the framer
// reads the same way, the reader keeps the framer's depth itself; from a
// part the framer would read differently (a stray quote, a declaration,
// "<a/x>" and the like) the framer scans the bytes, until the two agree
// again.

#include "core/streamframer.h"
#include "core/xmltag.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TStanzaReader
{
public:
    explicit TStanzaReader(qsizetype maxPending = TStreamFramer::DefaultMaxPending);
    ~TStanzaReader();
    TStanzaReader(const TStanzaReader&) = delete;
    TStanzaReader& operator=(const TStanzaReader&) = delete;

    // Reads the next received bytes. A call from inside one of the reader's
    // own handlers does nothing. Once a NUL byte has come, nothing more is
    // read.
    void Feed(QByteArrayView bytes);

    // The last stream header seen, owned by the reader; null before one.
    TXMLTag* Root() const { return FRoot.get(); }

    // A complete top-level element. The handler takes it by moving it out of
    // tag; whatever is left there is destroyed when the handler returns.
    std::function<void(TStanzaReader* sender, std::unique_ptr<TXMLTag>& tag)> OnTag;
    // A stream header has been stored as Root().
    std::function<void(TStanzaReader* sender)> OnStreamStart;
    // Runs first in each Feed, before anything of the read is handed on:
    // the read and the length of its part that ends at the last boundary
    // in it (0 when none), which is where the framer would cut it.
    std::function<void(QByteArrayView read, qsizetype boundary)> OnRead;
    // OnRead runs only while this is set.
    bool ReadsWanted = true;

    // Set once more than the limit arrived without a boundary.
    bool Overflow() const { return FFramer.Overflow(); }
    // Set once a NUL byte arrived.
    bool NulByte() const { return FFramer.NulByte(); }
    // Why the stream cannot go on (StanzaTooLargeText, NulByteText); empty
    // while it can.
    QString ErrorText() const { return FFramer.ErrorText(); }

    // The top-level element being built; null between elements.
    const TXMLTag* Building() const { return FTop.get(); }
    // Bytes kept for the token not complete yet.
    qsizetype HeldBytes() const { return FHeld.size(); }
    // Heap the reader itself holds between reads, apart from the element
    // being built: held bytes, the verbatim text of an element kept as
    // text, the open elements, elements waiting for the end of the
    // parser's text, and its tables of names and values.
    qsizetype OwnHeap() const;

    struct TAttrSpan
    {
        const char* Name;
        const char* NameEnd;
        const char* Value;
        const char* ValueEnd;
        bool Amp;          // the value holds a reference
        bool AsciiName;
        bool AsciiValue;   // all ASCII (false when it holds a reference)
        bool HighValue;    // a byte past ASCII in the value
    };
    // The attributes of a tag as read, at most Most (those after are not
    // taken): the first few in place, all of them in a block of their own
    // once a tag has more.
    class TAttrSpans
    {
    public:
        static constexpr size_t Most = 256;
        TAttrSpans() = default;
        TAttrSpans(const TAttrSpans&) = delete;
        TAttrSpans& operator=(const TAttrSpans&) = delete;
        size_t size() const { return FCount; }
        bool empty() const { return FCount == 0; }
        void clear() { FCount = 0; }
        const TAttrSpan* data() const { return FItems; }
        const TAttrSpan* begin() const { return FItems; }
        const TAttrSpan* end() const { return FItems + FCount; }
        const TAttrSpan& operator[](size_t i) const { return FItems[i]; }
        // Below Most attributes only.
        void push_back(const TAttrSpan& a)
        {
            if (FCount == InPlace && FItems == FInPlace)
                Spill();
            FItems[FCount++] = a;
        }
        // Heap held.
        size_t HeapSize() const { return FBlock ? Most * sizeof(TAttrSpan) : 0; }

    private:
        static constexpr size_t InPlace = 16;
        void Spill();
        TAttrSpan FInPlace[InPlace];
        TAttrSpan* FItems = FInPlace;
        size_t FCount = 0;
        std::unique_ptr<TAttrSpan[]> FBlock;
    };
    struct TTagInfo
    {
        enum TKind { Start, Empty, End } Kind = Start;
        const char* Name = nullptr;
        const char* NameEnd = nullptr;
        bool Malformed = false;
        const char* Stop = nullptr;  // where the attributes ended
        const char* Finish = nullptr;   // after the tag's bytes, its ">" included
        const char* Limit = nullptr;    // the end of the bytes it was read from
        bool EndSlash = false;     // "</"
        bool StrayQuote = false;   // a quote that does not delimit a value
        bool Plain = false;        // ">" right after the name
        TAttrSpans Attrs;
    };
    // A name's bytes as words, for the table of names.
    struct TNameWords;

private:
    enum class THeld { None, Utf8, Ref, Markup };
    struct TFrame
    {
        TXMLTag* Tag = nullptr;   // null for an element that is being discarded
        bool Raw = false;    // kept as its verbatim text
        uint32_t Kids = 0;   // where its ended children begin in FKids
    };
    // Elements deeper than this are never built (TXMLStream::MaxDepth).
    static constexpr int BuiltDepth = 128;
    struct TEvent
    {
        std::unique_ptr<TXMLTag> Tag;
        bool Header;
    };

    void Span(const char* p, const char* end, bool atEnd);
    const char* Run(const char* p, const char* end, bool atEnd);
    const char* Tokens(const char* p, const char* end, bool atEnd);
    // Where the part at s ends (null when more bytes are needed); tags are
    // read into FTag. clean: the framer reads the part the same way, so
    // that its depth follows the open elements.
    // nameEnd: where the name from s + 1 ends when that is known already
    // (TagNameEnd), null otherwise.
    const char* Classify(const char* s, const char* e, bool atEnd, bool& tag, bool& clean,
                         const char* nameEnd = nullptr);
    const char* ClassifyOther(const char* s, const char* e, bool atEnd, bool& tag, bool& clean);
    // Whether the framer reads the tag just read from s to t the same way.
    bool FramerReadsTagAlike(const char* s, const char* t) const;
    // The rest of a read once the framer has scanned it: the part up to
    // boundary (0: none) ends where the framer's text ends; what follows
    // waits for the text it belongs to.
    void TakeFramed(const char* p, const char* end, qsizetype boundary);
    void Resync();
    bool SyncRead(const char* p, const char* end);
    bool HeldEndsCleanly(const char* p, const char* end);
    void SyncBoundary(const char* at);
    // Text [p, q) of a read or held part ending at end; ascii when it is
    // known to hold only ASCII.
    Q_ALWAYS_INLINE void Text(const char* p, const char* q, const char* end, bool ascii)
    {
        if (p != q && FOpen->Tag)
            TextOf(p, q, end, ascii);
    }
    // The same for the text of an element being built.
    void TextOf(const char* p, const char* q, const char* end, bool ascii);
    // A text from p, inside an element being built, read up to its markup
    // as far as it is plain: where the reading stopped. amp is its first
    // "&", the bytes before it plain.
    const char* TextRun(const char* p, const char* end, const char* amp);
    // The same for bytes that are not well-formed UTF-8.
    void DecodedText(const char* p, const char* q);
    void Reference(const char* amp, const char* semi);
    void Tag(const TTagInfo& t, const char* s, const char* end);
    void CloseElement(const char* end);
    const char* EndTagAt(const char* p, const char* end, bool inSync);
    void EndChunk();
    void Raise(std::unique_ptr<TXMLTag>& tag, bool header);
    void Flush();
    // The element of a start or empty tag, null when it cannot be built;
    // html is set when it is named "html". A root starts a new arena, in
    // which the others are made.
    TXMLTag* NewTag(const TTagInfo& t, bool& html, bool root);
    // The same for a tag read from s, most tags without attributes taken
    // here, and tags whose bytes repeat those of one made lately made as
    // that one was.
    TXMLTag* NewElement(const TTagInfo& t, const char* s, bool& html, bool root);
    // An attribute NewTag wrote: a value kept for good, or the offset of
    // its bytes, copied as they are, from the tag's "<".
    struct TMadeAttr
    {
        uint32_t NameId;
        uint32_t Size;
        uint32_t Offset;
        uint32_t Kept;   // NoXmlNameId when not kept
    };
    static constexpr size_t MostMadeAttrs = 4;
    static constexpr size_t MadeTags = 32;
    static constexpr qsizetype MostMadeTag = 192;
    struct TMadeTag
    {
        QByteArray Bytes;   // up to where its attributes ended, that byte included
        uint32_t NameId = 0;
        uint16_t Room = 0;
        uint8_t Count = 0;
        uint32_t ValueBytes = 0;
        bool Html = false;
        bool Raw = false;      // kept as its verbatim text, as its values tell
        bool Query = false;    // "query": made again only while no language is given
        bool Direct = false;   // may be taken before its tag is read (MadeTagAt)
        uint8_t Recent = 0;    // of the first of two ways: the way used last
        uint8_t Skipped = 0;   // tags that could have taken its place since it was last used
        TMadeAttr Attrs[MostMadeAttrs];
    };
    std::vector<TMadeTag> FMadeTags;   // empty until a tag is kept
    // What NewTag wrote for the last tag, while it may be kept.
    TMadeAttr FMade[MostMadeAttrs];
    const char* FMadeFrom[MostMadeAttrs];
    int FMadeCount = -1;   // -1: not to be kept
    TXMLTag* MadeBefore(const TTagInfo& t, const char* s, bool& html);
    // The element of a tag made before, its attributes' values read from s.
    TXMLTag* MakeAgain(const TMadeTag& made, const char* s, const char* limit);
    // A child's start or empty tag at s (at least nine bytes before end)
    // whose bytes are those of a tag made lately, taken without reading it
    // again: where it ends, null when it is not such a tag.
    const char* MadeTagAt(const char* s, const char* end);
    // The same for a child's start tag of a name alone ("<body>") that
    // the table of names has; nameEnd is where its name ends (TagNameEnd).
    const char* PlainTagAt(const char* s, const char* end, const char* nameEnd);
    // Puts the element of a start tag s on the open elements, or that of
    // an empty one in its parent (or hands it on, a stanza of its own).
    void Place(TXMLTag* tag, bool empty, bool html, TXMLTag* parent, const char* s);
    // Puts a start tag's element on the open elements; raw: it is kept as
    // its verbatim text (KeptAsText).
    void Open(TXMLTag* tag, bool raw, TXMLTag* parent, const char* s);
    void KeepMade(const TTagInfo& t, const char* s, TXMLTag* tag, bool html);
    // Whether the element just made is kept as its verbatim text.
    bool KeptAsText(TXMLTag& tag) const;
    // Gives an element kept as text its received bytes.
    void KeepRaw(TXMLTag* tag, QByteArrayView bytes);
    // Destroys the element being built, its ended children and open
    // elements included.
    void AbandonBuilding();
    bool NamesWritable(const TTagInfo& t);
    // The same for a tag read from s inside an element kept as text: the
    // bytes of tags found writable lately are kept, and a tag with the same
    // bytes up to where its attributes end has the same names.
    bool KeptTagNamesWritable(const TTagInfo& t, const char* s);
    static constexpr size_t WritableTags = 32;
    static constexpr qsizetype MostWritableTag = 128;
    std::vector<QByteArray> FWritableTags;   // empty until one is kept
    struct TNameSlot;
    // Attributes by name, as CompareOrdinal orders their names.
    static int CompareNames(const TNameSlot& x, const TNameSlot& y, const TAttrSpan& a, const TAttrSpan& b);
    // The order of count attributes by name (order[k]: the place of the
    // k-th among attrs and names).
    void OrderByName(TNameSlot* const* names, const TAttrSpan* attrs, size_t count, int* order);
    // Sets an attribute of a tag made in the arena after the written ones,
    // the last of them named lastId (NoXmlNameId before the first): its
    // value's bytes as they are, kept for good, or converted; a value that
    // comes to nothing is left out, and a name given again takes the place
    // of the one before it. Its tag's bytes may be read up to limit.
    void WriteAttr(TXMLTag* tag, int& written, uint32_t& lastId, TNameSlot& name, const TAttrSpan& a,
                   const char* limit);
    // Sets the attributes of a tag that keeps its own contents.
    void SetAttributes(TXMLTag* tag, const TTagInfo& t, TNameSlot* const* names, bool references);
    // The UTF-8 bytes of an attribute's value (references replaced) in the
    // arena; empty when the value is. Its tag's bytes may be read up to
    // limit.
    QByteArrayView AttributeUtf8(const TAttrSpan& a, const char* limit);

    // The tree's name for the bytes [b, e) of a name, which may be read up
    // to limit; null when the writer could not put the name back. A name
    // the table does not take is put in spare.
    TNameSlot* TreeName(const char* b, const char* e, const char* limit, TNameSlot& spare);
    // The same for a longer name or one the quick look did not find.
    TNameSlot* OtherName(const char* b, const char* e, const char* limit, TNameSlot& spare);
    // The same for a name not in the table (k: its words, null when it is
    // too long for the table), which it enters when there is room.
    TNameSlot* NewName(const char* b, const char* e, const TNameWords* k, TNameSlot& spare);
    void ReleaseSpares()
    {
        if (FSpareUsed)
            DropSpares();
    }
    void DropSpares();
    // The stored value of an attribute, shared when it repeats; the bytes
    // of its tag may be read up to limit.
    QString AttributeValue(TNameSlot& name, const TAttrSpan& a, bool references, const char* limit);
    // The id of a namespace or type, kept for good in the trees' table of
    // names; NoXmlNameId when it is not.
    uint32_t KeptValue(const TAttrSpan& a, const char* limit);
    // The last value of up to eight bytes an attribute had kept for good
    // (Size 0: none), as a word, with its id.
    struct TLastKept
    {
        uint8_t Size = 0;
        uint32_t Kept = NoXmlNameId;
        uint64_t Value = 0;
    };
    // The same for a value of an attribute whose last one is last: a short
    // one that repeats it is not looked up again.
    uint32_t KeptValueOf(TLastKept& last, const TAttrSpan& a, const char* limit);
    QString RecentValue(TNameSlot& name, const TAttrSpan& a, const char* limit);
    static constexpr int8_t NoRecentValues = -16;

    TStreamFramer FFramer;
    QByteArray FHeld;
    THeld FHeldKind = THeld::None;
    bool FConfirmed = true;            // the bytes being read end the parser's text
    bool FBusy = false;
    // While the framer's depth follows the open elements (FSync), reads are
    // not scanned twice: the reader tells the framer what it found. FInSync
    // is set while such a read's parts are taken; FUnclean is where a part
    // the framer would read differently stopped it.
    bool FSync = true;
    bool FInSync = false;
    const char* FUnclean = nullptr;
    const char* FReadStart = nullptr;
    const char* FReadEnd = nullptr;
    qsizetype FJoinedEnd = 0;          // where a completed held part ends in the read
    qsizetype FSyncLast = 0;           // the read's last boundary so far, 0 for none

    std::unique_ptr<TXMLTag> FRoot;
    std::unique_ptr<TXMLTag> FTop;
    // The open elements: FDepth of them, the one at depth d in FFrames[d]
    // up to BuiltDepth. FFrames[0] stands for none open, and the last one
    // for all deeper than BuiltDepth, which are never built: their frames
    // are all the same. FOpen is the innermost one's.
    int FDepth = 0;
    TFrame FFrames[BuiltDepth + 2];
    TFrame* FOpen = FFrames;
    void Push(const TFrame& frame)
    {
        ++FDepth;
        FOpen = FFrames + std::min(FDepth, BuiltDepth + 1);
        *FOpen = frame;
    }
    TFrame Pop()
    {
        const TFrame frame = *FOpen;
        --FDepth;
        FOpen = FFrames + std::min(FDepth, BuiltDepth + 1);
        return frame;
    }
    bool FDiscard = false;
    int FRawAt = -1;
    QByteArray FRawBytes;              // the element kept as text, from earlier reads
    const char* FRawMark = nullptr;    // and where its bytes in the current ones begin
    TXMLTreeBuilder FBuilder;          // the arena of the element being built
    // What the arenas of the last two stanzas of a few root names used: a
    // stanza's first block is sized from them, so that most trees fit it
    // and give the rest back when they are complete.
    struct TArenaUse
    {
        uint32_t NameId = 0;
        uint32_t Last = 0;
        uint32_t Before = 0;
        uint32_t Stamp = 0;    // when last used (FArenaClock), to drop the oldest
    };
    static constexpr size_t ArenaUses = 4;
    TArenaUse FArenaUse[ArenaUses];
    TArenaUse* FArenaSlot = nullptr;   // the entry of the root being built
    uint32_t FArenaClock = 0;
    uint32_t FArenaRoot = 0;           // the name of the root being built
    size_t ArenaHint(uint32_t nameId);
    void NoteArenaUse(size_t used);
    // A new element of the tree: a root begins an arena sized as roots of
    // its name used.
    TXMLTag* NewTreeTag(uint32_t nameId, int room, size_t valueBytes, bool root)
    {
        if (!root)
            return FBuilder.NewTag(nameId, room, valueBytes);
        FArenaRoot = nameId;
        return FBuilder.NewRoot(nameId, room, ArenaHint(nameId), valueBytes);
    }
    bool FOwnContents = false;         // the element just made keeps its own contents
    // Ended elements not given to their parent yet, FKidCount of them.
    std::unique_ptr<TXMLTag*[]> FKids;
    uint32_t FKidCount = 0;
    uint32_t FKidRoom = 0;
    void AddKid(TXMLTag* kid)
    {
        if (FKidCount == FKidRoom)
            GrowKids();
        FKids[FKidCount++] = kid;
    }
    void GrowKids();
    // The text of each open element that is built, the one at depth d in
    // FTexts[d - 1]; emptied as it ends, its block kept for the next one.
    QByteArray FTexts[BuiltDepth];
    // The whole text of the open element when it lies in the bytes being
    // read right before its end tag: given to the tree from there when the
    // end tag comes at once, copied into FTexts otherwise.
    // It may also lie in the arena's free room, where EndShort puts the
    // element's text (TextRun, only when "</" follows): taken there by the
    // end tag right after, or else copied out at once, before anything
    // else is made ("</a/>" makes an element).
    QByteArrayView FDirectText;
    void KeepDirectText();
    std::vector<TEvent> FWaiting;      // found before the end of the parser's text is known
    TTagInfo FTag;                     // reused from tag to tag
    std::vector<int> FOrder;

    // The bytes of a name kept in the slot itself, as words: the slot is
    // all there is to look at.
    struct TNameSlot
    {
        uint32_t Hash = 0;
        uint8_t Length = 0;    // 0 for a free slot
        bool Repeats = false;  // its values repeat (namespaces, types)
        bool Html = false;     // "html": the element may be kept as text
        bool Query = false;    // "query": the element may be given a language
        // How often its values were found among the recent ones, less how
        // often not; see RecentValue.
        int8_t Score = 0;
        // An ASCII name whose first word of Key is set: read as a number
        // from its first byte on, it sorts as its first eight bytes do.
        bool Ordered = false;
        uint32_t Id = NoXmlNameId;    // in the trees' table of names
        TLastKept Last;
        uint64_t Key[4] = {};
        QByteArray Value;
    };
    // The table starts small, so that a reader that lives for a few
    // stanzas is cheap to make, and doubles up to NameSlots as names come.
    // It grows only between tags (GrowNames), as slots are pointed to while
    // a tag is made; the recent values, which point to slots too, start
    // again then.
    static constexpr size_t FirstNameSlots = 16;
    static constexpr size_t NameSlots = 512;
    std::vector<TNameSlot> FNames;
    size_t FNameCount = 0;
    bool FNamesFull = false;           // the table is to grow before the next tag
    void GrowNames();
    void GrowNamesIfFull()
    {
        if (FNamesFull)
            GrowNames();
    }
    std::vector<TNameSlot*> FNamesOfTag;
    std::vector<TNameSlot> FSpares;    // names the table does not take
    size_t FSpareCount = 0;
    bool FSpareUsed = false;
    struct TValueSlot
    {
        size_t Hash = 0;
        QByteArray Key;
        uint32_t Kept = NoXmlNameId;   // its id in the table of names, when kept
    };
    // Grows from FirstValueSlots up to ValueSlots as values are kept.
    static constexpr size_t FirstValueSlots = 16;
    static constexpr size_t ValueSlots = 256;
    std::vector<TValueSlot> FValues;
    size_t FValueCount = 0;
    void GrowValues();
    // Values of other attributes seen lately, shared while they repeat
    // (the addresses in "to" and "from", for one).
    struct TRecentValue
    {
        const TNameSlot* Name = nullptr;
        size_t Hash = 0;
        QString Value;
    };
    // Grows from FirstRecentValues up to RecentValues as values push
    // others out.
    static constexpr size_t FirstRecentValues = 8;
    static constexpr size_t RecentValues = 64;
    std::vector<TRecentValue> FRecent;   // empty until a value is kept
    void GrowRecent();

    // A kept form or made tag in use gives its place to another only
    // after that many tags of others came in a row: where tags vary too
    // much to be kept, little time goes into keeping them.
    static constexpr uint32_t KeptAgainAfter = 4;

    // A start or empty tag at s of the usual form, taken in one pass: its
    // attributes each a name of the table, "=", a quoted value, and
    // spaces between them, the tag whole in [s, end) and read by the
    // framer alike. Its element is made, opened or added to its parent, as
    // Tag makes it; where the tag ends, null when it is not such a tag
    // (nothing read or made then). nameEnd is where the name from s + 1
    // ends (TagNameEnd).
    const char* LeanTagAt(const char* s, const char* end, const char* nameEnd);
    static constexpr size_t MostLeanAttrs = 16;

    // The most attributes of a kept form.
    static constexpr size_t MostFormAttrs = 6;
    // A start tag in its plainest form, its bytes between its values as
    // the last one of that form had them: "<message from='", "' to='",
    // ..., "'>" (one space before each name, the quote right after the
    // "="). The bytes up to a value's closing quote read the same way
    // whatever the value; so a later tag with the same bytes between its
    // values, each of them well-formed UTF-8 (kept as it is), not empty
    // and without a reference, has the same names in the same order: its
    // element is made from the form, its values found by their closing
    // quotes alone. Most are stanzas' start tags, whose values differ from
    // stanza to stanza. An empty tag's form ends in "'/>": such a child is
    // made the same way.
    // Grows from FirstTagForms up to TagForms as forms of other names
    // come.
    static constexpr size_t FirstTagForms = 8;
    static constexpr size_t TagForms = 32;
    static_assert((FirstTagForms & (FirstTagForms - 1)) == 0 && TagForms % FirstTagForms == 0
                  && ((TagForms / FirstTagForms) & (TagForms / FirstTagForms - 1)) == 0);
    static constexpr size_t MostTagFormBytes = 120;
    struct TFormAttr
    {
        uint32_t NameId = 0;
        uint8_t Index = 0;       // the value's place in the tag
        bool Repeats = false;    // its values are kept for good
        TLastKept Last;
    };
    struct TTagForm
    {
        uint8_t Count = 0;   // attributes; 0 for a free slot
        uint8_t Skipped = 0;   // forms that could have taken its place since it was last used
        bool Empty = false;    // an empty tag's: "/>" after the last value
        // Where each stretch between values ends in Bytes: the one before
        // value i ends at SegEnd[i] with its quote, the last one with ">".
        uint8_t SegEnd[MostFormAttrs + 1] = {};
        uint32_t NameId = 0;
        TFormAttr Attrs[MostFormAttrs];   // in the element's order
        char Bytes[MostTagFormBytes + 8] = {};   // read a word at a time
    };
    std::vector<TTagForm> FTagForms;   // empty until a form is kept
    void GrowTagForms();
    // Keeps the form of a start or empty tag NewTag made.
    void KeepTagForm(const TTagInfo& t, uint32_t nameId, TNameSlot* const* names, const int* order);
    // A start tag at s (at least five bytes before end) of a form kept,
    // where an element is built (a stanza's, or a child of a built one
    // within the depth), or a child's empty tag: its element made and
    // opened (or added to its parent), where the tag ends; null when it is
    // not of such a form.
    const char* TagFormAt(const char* s, const char* end);

    // Whether one of the ways of taking a tag from what was kept of one
    // before (made tags, forms) is worth its time: each keeps what
    // it takes from while it takes at least two in five of the tags that
    // could take it. Below that (content that varies too much to repeat)
    // keeping costs more than the few tags taken save: it rests for Rest
    // of those tags, which are read the general way, nothing kept of them
    // (nor looked up again once that reading has begun), then it is tried
    // for a Window of them again. What it kept stays as it was meanwhile,
    // and a tag that comes again as it was kept is still taken before it
    // is read.
    struct TKeptGate
    {
        static constexpr uint32_t Window = 64;
        static constexpr uint32_t Rest = 1024;
        uint32_t Hits = 0;
        uint32_t Misses = 0;
        uint32_t Off = 0;   // tags left to rest
        bool On() const { return Off == 0; }
        // A tag that could take it: false while it rests.
        bool Try()
        {
            if (Off == 0)
                return true;
            --Off;
            return false;
        }
        // A tag taken from it.
        void Hit() { ++Hits; }
        // A tag it did not take: the tags are counted here, so that one
        // taken costs next to nothing.
        void Miss()
        {
            if (++Misses + Hits < Window)
                return;
            if (uint64_t(Hits) * 5 < (uint64_t(Hits) + Misses) * 2)
                Off = Rest;
            Misses = 0;
            Hits = 0;
        }
    };
    TKeptGate FMadeGate;
    TKeptGate FFormGate;
};
