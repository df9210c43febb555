#include "core/xmltag.h"

#include "core/utf8bytes.h"
#include "core/xmlescape.h"

#include <QMutex>
#include <QMutexLocker>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>

// ---- Language switch ----------------------------------------------------

namespace {

std::atomic<bool> LangEnabled{false};

QMutex& LangMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& LangValue()
{
    static QString value;
    return value;
}

} // namespace

void SetXmlLangEnabled(bool enabled)
{
    LangEnabled.store(enabled, std::memory_order_relaxed);
}

bool XmlLangEnabled()
{
    return LangEnabled.load(std::memory_order_relaxed);
}

void SetXmlLangValue(const QString& language)
{
    QMutexLocker lock(&LangMutex());
    LangValue() = language;
}

QString XmlLangValue()
{
    QMutexLocker lock(&LangMutex());
    return LangValue();
}

// ---- TXMLTag ------------------------------------------------------------

namespace {

constexpr size_t ChildBlock = 4;

// Element and attribute names are UTF-8; nearly all are ASCII.
void AppendName(QString& out, const QByteArray& name)
{
    for (const char c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out.append(QString::fromUtf8(name));
            return;
        }
    }
    out.append(QLatin1StringView(name));
}

bool IsLoneSurrogateAt(const char* p, const char* e)
{
    // ED A0..BF: the first two bytes of a surrogate's code point.
    return e - p >= 3 && uchar(p[0]) == 0xED && uchar(p[1]) >= 0xA0;
}

// No surrogate at all: valid UTF-16 without looking for pairs. Eight units
// at a time where the processor allows.
bool NoSurrogates(QStringView text)
{
    const char16_t* p = text.utf16();
    const char16_t* const e = p + text.size();
#if defined(__SSE2__)
    // U+D800..U+DFFF moved to 0..0x7FF come out of the subtraction as zero.
    const __m128i shift = _mm_set1_epi16(0x2800);
    const __m128i limit = _mm_set1_epi16(0x7FF);
    for (; e - p >= 8; p += 8) {
        const __m128i c = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), shift);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_subs_epu16(c, limit), _mm_setzero_si128())) != 0)
            return false;
    }
#endif
    for (; p < e; ++p) {
        if (QChar::isSurrogate(*p))
            return false;
    }
    return true;
}

} // namespace

void AppendXmlTextUtf8(QByteArray& out, QStringView text)
{
    if (NoSurrogates(text) || text.isValidUtf16()) {
        out.append(text.toUtf8());
        return;
    }
    // A surrogate without its partner: its code point's three bytes.
    qsizetype run = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        if (!QChar::isSurrogate(u))
            continue;
        out.append(text.mid(run, i - run).toUtf8());
        const char bytes[3] = {char(0xE0 | (u >> 12)), char(0x80 | ((u >> 6) & 0x3F)), char(0x80 | (u & 0x3F))};
        out.append(bytes, 3);
        run = i + 1;
    }
    out.append(text.mid(run).toUtf8());
}

namespace {

// QString::fromUtf8 drops a byte-order mark at the front; here it is text.
QString FromUtf8KeepingBom(QByteArrayView utf8)
{
    if (!utf8.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(utf8);
    QString text = QString::fromUtf8(utf8.sliced(3));
    text.prepend(QChar(0xFEFF));
    return text;
}

} // namespace

QString XmlTextFromUtf8(QByteArrayView utf8)
{
    QString text = FromUtf8KeepingBom(utf8);
    // The kept bytes are valid UTF-8 but for lone surrogates, which the
    // conversion above turned into replacement characters.
    if (!text.contains(QChar(QChar::ReplacementCharacter)))
        return text;
    const char* p = utf8.data();
    const char* e = p + utf8.size();
    const char* run = p;
    QString out;
    out.reserve(text.size());
    while (p < e) {
        if (!IsLoneSurrogateAt(p, e)) {
            ++p;
            continue;
        }
        out.append(FromUtf8KeepingBom(QByteArrayView(run, p - run)));
        out.append(QChar(char16_t(((uchar(p[0]) & 0x0F) << 12) | ((uchar(p[1]) & 0x3F) << 6) | (uchar(p[2]) & 0x3F))));
        p += 3;
        run = p;
    }
    if (run == utf8.data())
        return text;
    out.append(FromUtf8KeepingBom(QByteArrayView(run, e - run)));
    return out;
}

// ---- Names ----------------------------------------------------------------

namespace {

class TNameTable
{
public:
    static constexpr uint32_t PageSize = 1024;
    // Far more names than any vocabulary spoken to us, and a bound on what
    // a peer that sends made-up names can make the program keep.
    static constexpr uint32_t Pages = 16;
    static constexpr size_t MostBytes = 256 * 1024;
    // A tag keeps an id in sixteen bits, 0xFFFF standing for none.
    static_assert(PageSize * Pages < 0xFFFF);

    TNameTable()
    {
        auto* first = new QByteArray[PageSize];
        FPages[0].store(first, std::memory_order_release);
        FCount = 1;   // id 0: the empty name
    }

    uint32_t Id(QByteArrayView utf8)
    {
        if (utf8.isEmpty())
            return 0;
        const std::string_view key(utf8.data(), size_t(utf8.size()));
        const std::lock_guard<std::mutex> lock(FLock);
        if (const auto found = FIds.find(key); found != FIds.end())
            return found->second;
        if (FCount == PageSize * Pages || FBytes + key.size() + 1 > MostBytes)
            return NoXmlNameId;
        const uint32_t id = FCount;
        QByteArray* page = FPages[id / PageSize].load(std::memory_order_relaxed);
        if (!page) {
            page = new QByteArray[PageSize];
            FPages[id / PageSize].store(page, std::memory_order_release);
        }
        char* kept = new char[key.size() + 1];
        std::memcpy(kept, key.data(), key.size());
        kept[key.size()] = 0;
        FBytes += key.size() + 1;
        page[id % PageSize] = QByteArray::fromRawData(kept, qsizetype(key.size()));
        FIds.emplace(std::string_view(kept, key.size()), id);
        ++FCount;
        return id;
    }

    const QByteArray& Of(uint32_t id) const
    {
        return FPages[id / PageSize].load(std::memory_order_acquire)[id % PageSize];
    }

private:
    std::atomic<QByteArray*> FPages[Pages] = {};
    std::mutex FLock;
    std::unordered_map<std::string_view, uint32_t> FIds;
    uint32_t FCount = 0;
    size_t FBytes = 0;
};

TNameTable& Names()
{
    // Never destroyed: trees may outlive static destruction's order.
    static TNameTable* table = new TNameTable;
    return *table;
}

const QByteArray EmptyName;

} // namespace

uint32_t XmlNameId(QByteArrayView utf8)
{
    return Names().Id(utf8);
}

const QByteArray& XmlNameOf(uint32_t id)
{
    return id == NoXmlNameId ? EmptyName : Names().Of(id);
}

// ---- TXMLTag ------------------------------------------------------------

static_assert(sizeof(TXMLTag) == 24, "a tag of the arena is three words");
static_assert(sizeof(TXMLTagAttr) == 8, "an attribute of the arena is one word");

// The contents of a tag in a block of their own.
struct TXMLTagBody
{
    QByteArray OwnName;   // a name the table did not take
    QByteArray Text;
    std::vector<TAttribute> Attributes;
    std::vector<TXMLTag*> Children;
    QString Raw;
    qsizetype Position = 0;
};

TXMLTag::TXMLTag(const QByteArray& name)
{
    SetName(name);
}

namespace {

// What the tag destroyed last was allocated in: operator delete runs right
// after the destructor, on the same thread.
thread_local uint16_t DestroyedKind = 0;

} // namespace

TXMLTag::~TXMLTag()
{
    // A tree of the arena that nothing in it made hold heap goes with the
    // arena's blocks, unvisited.
    if (HasBody())
        DestroyChildren();
    else if ((FFlags & HoldsHeap) && FChildCount > 0)
        ReleaseChildren(ArenaList(), FChildCount);
    if (HasBody())
        delete Body();
    DestroyedKind = FFlags & KindMask;
}

void* TXMLTag::operator new(size_t size)
{
    // Should the constructor throw, operator delete frees the block.
    DestroyedKind = OnHeap;
    return ::operator new(size);
}

void TXMLTag::operator delete(void* p)
{
    const uint16_t kind = DestroyedKind;
    if (kind == OnHeap) {
        ::operator delete(p);
    } else if (kind == ArenaRoot || kind == ScratchRoot) {
        // The builder's first block stays with the builder.
        void** block = static_cast<void**>(p) - 1;
        if (kind == ScratchRoot)
            block = static_cast<void**>(*block);
        while (block) {
            void** next = static_cast<void**>(*block);
            std::free(block);
            block = next;
        }
    }
}

void TXMLTag::Destroy(TXMLTag* tag)
{
    // A tag of the arena that holds no heap, nor any below it, has nothing
    // to give back.
    if ((tag->FFlags & (KindMask | HoldsHeap)) == InArena)
        return;
    if ((tag->FFlags & KindMask) == InArena)
        tag->~TXMLTag();
    else
        delete tag;
}

void TXMLTag::ReleaseChildren(TXMLTag* const* children, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        TXMLTag* child = children[i];
        const uint8_t flags = child->FFlags & (KindMask | HoldsHeap | OwnBody);
        if (flags == (InArena | HoldsHeap)) {
            if (child->FChildCount > 0)
                ReleaseChildren(child->ArenaList(), child->FChildCount);
        } else if (flags != InArena) {
            Destroy(child);
        }
    }
}

void TXMLTag::DestroyChildren()
{
    if (HasBody()) {
        std::vector<TXMLTag*> children = std::move(Body()->Children);
        Body()->Children.clear();
        for (TXMLTag* child : children)
            Destroy(child);
        return;
    }
    const uint32_t count = FChildCount;
    if (count == 0)
        return;
    TXMLTag* const* children = Children();
    // The text follows the children's list.
    FContents = OffsetOf(ArenaText());
    FChildCount = 0;
    for (uint32_t i = 0; i < count; ++i)
        Destroy(children[i]);
}

TXMLTagBody& TXMLTag::OwnedBody()
{
    if (HasBody())
        return *Body();
    auto* body = new TXMLTagBody;
    if (FFlags & RawInArena) {
        body->Raw = ArenaRawText();
        FFlags &= uint8_t(~RawInArena);
    }
    if (FAttrCount > 0) {
        body->Attributes.reserve(FAttrCount);
        const TXMLTagAttr* attrs = ArenaAttrs();
        for (uint16_t i = 0; i < FAttrCount; ++i)
            body->Attributes.push_back(TAttribute{XmlNameOf(attrs[i].NameId), XmlTextFromUtf8(ArenaValue(attrs[i]))});
    }
    if (FChildCount > 0) {
        TXMLTag* const* children = ArenaList();
        body->Children.reserve(std::max<size_t>(FChildCount, ChildBlock));
        body->Children.assign(children, children + FChildCount);
    }
    if (FTextSize > 0)
        body->Text = QByteArray(ArenaText(), FTextSize);
    FAttrCount = 0;
    FChildCount = 0;
    FTextSize = 0;
    FContents = reinterpret_cast<uintptr_t>(body);
    FFlags |= OwnBody;
    MarkHoldsHeap(this);
    return *body;
}

void TXMLTag::MarkHoldsHeap(TXMLTag* tag)
{
    for (; tag && !(tag->FFlags & HoldsHeap); tag = tag->Parent()) {
        tag->FFlags |= HoldsHeap;
        if ((tag->FFlags & KindMask) != InArena)
            return;
    }
}

void TXMLTag::Reparent(TXMLTag* parent)
{
    if ((FFlags & KindMask) != InArena) {
        FParentAt = OffsetOf(parent);
        return;
    }
    // The lists of the tree it was in still hold it: whatever it comes to
    // hold is to be found from there.
    TXMLTag* before = Parent();
    if (before && before != parent)
        MarkHoldsHeap(before);
    FParentAt = OffsetOf(parent);
    if (FFlags & HoldsHeap)
        MarkHoldsHeap(parent);
}

TXMLTag* const* TXMLTag::Children() const
{
    return HasBody() ? Body()->Children.data() : ArenaList();
}

const QByteArray& TXMLTag::Name() const
{
    if (FNameId != NoName)
        return Names().Of(FNameId);
    return HasBody() ? Body()->OwnName : EmptyName;
}

void TXMLTag::SetName(const QByteArray& name)
{
    const uint32_t id = XmlNameId(name);
    FNameId = id == NoXmlNameId ? NoName : uint16_t(id);
    if (FNameId == NoName)
        OwnedBody().OwnName = name;
    else if (HasBody())
        Body()->OwnName = QByteArray();
    AddLanguage();
}

void TXMLTag::AddLanguage()
{
    if (!LangEnabled.load(std::memory_order_relaxed))
        return;
    const QByteArray& name = Name();
    if (name.size() == 5 && name == "query") {
        const QString language = XmlLangValue();
        if (!language.isEmpty())
            SetAttribute("xml:lang", language);
    }
}

bool TXMLTag::HasText() const
{
    return HasBody() ? !Body()->Text.isEmpty() : FTextSize > 0;
}

qsizetype TXMLTag::TextSize() const
{
    return HasBody() ? Body()->Text.size() : qsizetype(FTextSize);
}

QByteArray TXMLTag::TextUtf8() const
{
    if (HasBody())
        return Body()->Text;
    return FTextSize > 0 ? QByteArray(ArenaText(), FTextSize) : QByteArray();
}

QString TXMLTag::GetText() const
{
    if (HasBody())
        return XmlTextFromUtf8(Body()->Text);
    return FTextSize > 0 ? XmlTextFromUtf8(QByteArrayView(ArenaText(), FTextSize)) : QString();
}

void TXMLTag::SetText(const QString& text)
{
    OwnedBody().Text = QByteArray();
    AppendText(text);
}

void TXMLTag::AppendText(QStringView text)
{
    QByteArray utf8;
    AppendXmlTextUtf8(utf8, text);
    QByteArray& own = OwnedBody().Text;
    if (!own.isEmpty()) {
        AppendTextUtf8(utf8);
        return;
    }
    // The conversion leaves room for three bytes a character.
    utf8.squeeze();
    own = std::move(utf8);
}

void TXMLTag::SetTextUtf8(QByteArray utf8)
{
    OwnedBody().Text = std::move(utf8);
}

QByteArray TXMLTag::TakeTextUtf8()
{
    if (HasBody())
        return std::exchange(Body()->Text, QByteArray());
    QByteArray text = TextUtf8();
    FTextSize = 0;
    return text;
}

void TXMLTag::ReserveText(qsizetype size)
{
    QByteArray& own = OwnedBody().Text;
    if (size > own.capacity())
        own.reserve(size);
}

void AppendGrowingUtf8(QByteArray& text, QByteArrayView utf8)
{
    const qsizetype n = utf8.size();
    if (n == 0)
        return;
    QByteArray::DataPointer& d = text.data_ptr();
    if (!d.needsDetach() && d.freeSpaceAtEnd() >= n) {
        // Room in the block: the bytes go in and the size moves, without
        // resize's own checks.
        std::memcpy(d.data() + d.size, utf8.data(), size_t(n));
        d.size += n;
        d.data()[d.size] = '\0';
        return;
    }
    const qsizetype size = text.size();
    const qsizetype need = size + n;
    if (need > text.capacity() || !text.isDetached()) {
        const auto at = reinterpret_cast<uintptr_t>(utf8.data());
        const auto own = reinterpret_cast<uintptr_t>(text.constData());
        if (at >= own && at < own + uintptr_t(size)) {
            // Bytes of this very text: taken out before its block moves.
            AppendGrowingUtf8(text, utf8.toByteArray());
            return;
        }
        // QByteArray::append would allocate the next block while the last
        // one is still held, and twice the size; reserve grows the block
        // itself.
        text.reserve(size == 0 ? need : need + std::max<qsizetype>(size / 4, 32));
    }
    text.resize(need);
    std::memcpy(text.data() + size, utf8.data(), size_t(n));
}

void TXMLTag::AppendTextUtf8(QByteArrayView utf8)
{
    if (utf8.isEmpty())
        return;
    // A text in the arena moves out first; the arena's bytes stay where
    // they are, so utf8 may be some of them.
    AppendGrowingUtf8(OwnedBody().Text, utf8);
}

void TXMLTag::SqueezeText()
{
    if (HasBody() && Body()->Text.capacity() > Body()->Text.size())
        Body()->Text.squeeze();
}

TXMLTag* TXMLTag::AddChild(const QByteArray& name)
{
    auto child = std::make_unique<TXMLTag>(name);
    child->FParentAt = child->OffsetOf(this);
    return AppendChild(std::move(child));
}

TXMLTag* TXMLTag::AddTextChild(const QByteArray& name, const QString& text)
{
    TXMLTag* child = AddChild(name);
    child->SetText(text);
    return child;
}

TXMLTag* TXMLTag::AppendChild(std::unique_ptr<TXMLTag> tag)
{
    if (!tag)
        return nullptr;
    std::vector<TXMLTag*>& children = OwnedBody().Children;
    if (children.size() == children.capacity())
        children.reserve(children.capacity() < ChildBlock ? ChildBlock : children.capacity() * 2);
    children.push_back(tag.release());
    return children.back();
}

int TXMLTag::ChildCount() const
{
    return HasBody() ? int(Body()->Children.size()) : int(FChildCount);
}

QString TXMLTag::ChildText(const QByteArray& name) const
{
    TXMLTag* const* children = Children();
    for (int i = 0, n = ChildCount(); i < n; ++i) {
        if (children[i]->Name() == name)
            return children[i]->GetText();
    }
    return QString();
}

bool TXMLTag::HasChild(const QByteArray& name) const
{
    TXMLTag* const* children = Children();
    for (int i = 0, n = ChildCount(); i < n; ++i) {
        if (children[i]->Name() == name)
            return true;
    }
    return false;
}

TXMLTags TXMLTag::ChildrenNamed(const QByteArray& name) const
{
    TXMLTags list;
    const bool all = name == "*";
    TXMLTag* const* children = Children();
    for (int i = 0, n = ChildCount(); i < n; ++i) {
        if (all || children[i]->Name() == name)
            list.Add(children[i]);
    }
    return list;
}

void TXMLTag::ClearChildren()
{
    DestroyChildren();
}

int TXMLTag::AttributeCount() const
{
    return HasBody() ? int(Body()->Attributes.size()) : int(FAttrCount);
}

QString TXMLTag::GetAttribute(const QByteArray& name) const
{
    if (HasBody()) {
        for (const TAttribute& attr : Body()->Attributes) {
            if (attr.Name == name)
                return attr.Value;
        }
        return QString();
    }
    const TXMLTagAttr* attrs = ArenaAttrs();
    for (uint16_t i = 0; i < FAttrCount; ++i) {
        if (Names().Of(attrs[i].NameId) == name)
            return XmlTextFromUtf8(ArenaValue(attrs[i]));
    }
    return QString();
}

void TXMLTag::SetAttribute(const QByteArray& name, const QString& value)
{
    SetAttribute(name, QString(value));
}

void TXMLTag::SetAttributeUtf8(const QByteArray& name, QByteArrayView value)
{
    SetAttribute(name, XmlTextFromUtf8(value));
}

void TXMLTag::SetAttribute(const QByteArray& name, QString&& value)
{
    if (name.isEmpty())
        return;
    std::vector<TAttribute>& attributes = OwnedBody().Attributes;
    for (TAttribute& attr : attributes) {
        if (attr.Name == name) {
            attr.Value = std::move(value);
            return;
        }
    }
    if (value.isEmpty())
        return;
    if (attributes.capacity() == 0)
        attributes.reserve(4);
    attributes.push_back(TAttribute{name, std::move(value)});
}

void TXMLTag::AppendNewAttribute(const QByteArray& name, QString&& value)
{
    OwnedBody().Attributes.push_back(TAttribute{name, std::move(value)});
}

void TXMLTag::ReserveAttributes(int count)
{
    OwnedBody().Attributes.reserve(size_t(count));
}

TAttribute TXMLTag::Attribute(int index) const
{
    if (index < 0 || index >= AttributeCount())
        return TAttribute();
    if (HasBody())
        return Body()->Attributes[size_t(index)];
    const TXMLTagAttr& attr = ArenaAttrs()[index];
    return TAttribute{Names().Of(attr.NameId), XmlTextFromUtf8(ArenaValue(attr))};
}

QByteArray TXMLTag::AttributeName(int index) const
{
    if (index < 0 || index >= AttributeCount())
        return QByteArray();
    if (HasBody())
        return Body()->Attributes[size_t(index)].Name;
    return Names().Of(ArenaAttrs()[index].NameId);
}

void TXMLTag::CopyAttributes(const TXMLTag& source)
{
    // Taken first: source may be this tag.
    std::vector<TAttribute> from;
    from.reserve(size_t(source.AttributeCount()));
    for (int i = 0; i < source.AttributeCount(); ++i)
        from.push_back(source.Attribute(i));
    OwnedBody().Attributes.clear();
    for (const TAttribute& attr : from)
        SetAttribute(attr.Name, attr.Value);
}

void TXMLTag::CopyFrom(const TXMLTag& source)
{
    if (&source == this) {
        SetParent(nullptr);
        return;
    }
    // The copies are made before anything of this tag is dropped, since
    // source may be one of its descendants.
    std::vector<TXMLTag*> children;
    const int count = source.ChildCount();
    if (count > 0)
        children.reserve(std::max(size_t(count), ChildBlock));
    for (int i = 0; i < count; ++i) {
        auto copy = std::make_unique<TXMLTag>();
        copy->CopyFrom(*source.Child(i));
        copy->FParentAt = copy->OffsetOf(this);
        children.push_back(copy.release());
    }
    const uint16_t nameId = source.FNameId;
    QByteArray name = nameId == NoName ? source.Name() : QByteArray();
    QByteArray text = source.TextUtf8();
    QString raw = source.RawXml();
    CopyAttributes(source);
    TXMLTagBody& body = OwnedBody();
    std::vector<TXMLTag*> old = std::exchange(body.Children, std::move(children));
    for (TXMLTag* child : old)
        Destroy(child);
    FNameId = nameId;
    body.OwnName = std::move(name);
    body.Text = std::move(text);
    body.Raw = std::move(raw);
    SetParent(nullptr);
}

QString TXMLTag::ArenaRawText() const
{
    const TArenaRaw& raw = ArenaRaw();
    const char* bytes = At<const char>(raw.At);
    return zirk::utf8::Decode(bytes, bytes + raw.Size);
}

QString TXMLTag::RawXml() const
{
    if (HasBody())
        return Body()->Raw;
    return FFlags & RawInArena ? ArenaRawText() : QString();
}

void TXMLTag::SetRawXml(const QString& raw)
{
    if (raw.isEmpty() && !HasBody() && !(FFlags & RawInArena))
        return;
    OwnedBody().Raw = raw;
}

qsizetype TXMLTag::SourcePosition() const
{
    return HasBody() ? Body()->Position : 0;
}

void TXMLTag::SetSourcePosition(qsizetype position)
{
    if (position == 0 && !HasBody())
        return;
    OwnedBody().Position = position;
}

QString TXMLTag::ToXml() const
{
    QString out;
    WriteXml(out);
    return out;
}

namespace {

void AppendAttribute(QString& out, const QByteArray& name, const QString& value)
{
    if (name.isEmpty() || value.isEmpty())
        return;
    out.append(u' ');
    AppendName(out, name);
    out.append(u"=\"");
    XmlEscapeAppend(out, value, true);
    out.append(u'"');
}

size_t BlockSize(const void* p)
{
    return p ? malloc_usable_size(const_cast<void*>(p)) + sizeof(size_t) : 0;
}

} // namespace

void TXMLTag::WriteXml(QString& out) const
{
    if (FFlags & RawInArena) {
        out.append(ArenaRawText());
        return;
    }
    if (HasBody() && !Body()->Raw.isEmpty()) {
        out.append(Body()->Raw);
        return;
    }
    const QByteArray& name = Name();
    out.append(u'<');
    AppendName(out, name);
    if (HasBody()) {
        for (const TAttribute& attr : Body()->Attributes)
            AppendAttribute(out, attr.Name, attr.Value);
    } else {
        const TXMLTagAttr* attrs = ArenaAttrs();
        for (uint16_t i = 0; i < FAttrCount; ++i)
            AppendAttribute(out, Names().Of(attrs[i].NameId), XmlTextFromUtf8(ArenaValue(attrs[i])));
    }
    const int count = ChildCount();
    if (!HasText() && count == 0) {
        out.append(u"/>");
        return;
    }
    out.append(u'>');
    XmlEscapeAppend(out, GetText(), true);
    TXMLTag* const* children = Children();
    for (int i = 0; i < count; ++i)
        children[i]->WriteXml(out);
    out.append(u"</");
    AppendName(out, name);
    out.append(u'>');
}

size_t TXMLTag::TreeHeap() const
{
    size_t n = 0;
    switch (FFlags & KindMask) {
    case OnHeap:
        n += BlockSize(this);
        break;
    case ArenaRoot:
    case ScratchRoot:
        for (void* const* block = reinterpret_cast<void* const*>(this) - 1; block;
             block = static_cast<void* const*>(*block))
            n += BlockSize(block);
        break;
    default:
        break;
    }
    if (HasBody()) {
        const TXMLTagBody& b = *Body();
        n += BlockSize(&b);
        n += BlockSize(const_cast<QByteArray&>(b.OwnName).data_ptr().d_ptr());
        n += BlockSize(const_cast<QByteArray&>(b.Text).data_ptr().d_ptr());
        n += BlockSize(const_cast<QString&>(b.Raw).data_ptr().d_ptr());
        n += BlockSize(b.Attributes.data());
        for (const TAttribute& attr : b.Attributes) {
            n += BlockSize(const_cast<QByteArray&>(attr.Name).data_ptr().d_ptr());
            n += BlockSize(const_cast<QString&>(attr.Value).data_ptr().d_ptr());
        }
        n += BlockSize(b.Children.data());
    }
    TXMLTag* const* children = Children();
    for (int i = 0, count = ChildCount(); i < count; ++i)
        n += children[i]->TreeHeap();
    return n;
}

// ---- TXMLTreeBuilder ------------------------------------------------------

TXMLTreeBuilder::~TXMLTreeBuilder()
{
    std::free(FScratch);
}

TXMLTag* TXMLTreeBuilder::NewRoot(uint32_t nameId, int attrs, size_t firstBlock, size_t valueBytes)
{
    const size_t need = sizeof(void*) + sizeof(TXMLTag) + sizeof(TXMLTagAttr) * size_t(attrs);
    size_t size = (std::max(firstBlock, need + valueBytes) + 7) & ~size_t(7);
    uint8_t kind = TXMLTag::ArenaRoot;
    void** block;
    if (size <= MostScratch && !FLent) {
        // Built in the builder's own first block, and moved out of it into
        // a block of just its size once complete (Compact).
        if (FScratchSize < size) {
            // Grown to the trees met, so that a builder that makes a few
            // small trees stays small.
            const size_t grown = std::min(std::max({size, FScratchSize * 2, FirstScratch}), MostScratch);
            std::free(FScratch);
            FScratchSize = 0;
            FScratch = static_cast<char*>(std::malloc(grown));
            if (!FScratch)
                throw std::bad_alloc();
            FScratchSize = grown;
        }
        block = reinterpret_cast<void**>(FScratch);
        size = FScratchSize;
        kind = TXMLTag::ScratchRoot;
        FLent = true;
        FScratchEnd = nullptr;
    } else {
        block = static_cast<void**>(std::malloc(size));
        if (!block)
            throw std::bad_alloc();
    }
    *block = nullptr;
    // Blocks of the builder are at most MostScratch bytes, lists in them
    // of fewer children: both fit in the halves of a noted list.
    static_assert(MostScratch <= 0xFFFF);
    FListing = kind == TXMLTag::ScratchRoot;
    FListCount = 0;
    FLastBlock = block;
    FAt = reinterpret_cast<char*>(block) + need;
    FEnd = reinterpret_cast<char*>(block) + size;
    FUsed = need;
    return ::new (block + 1) TXMLTag(TXMLTag::TArenaTag{}, nameId, kind);
}

char* TXMLTreeBuilder::MoreBytes(size_t size, bool aligned)
{
    if (aligned) {
        const size_t pad = size_t(-reinterpret_cast<uintptr_t>(FAt)) & 7;
        if (size_t(FEnd - FAt) >= pad) {
            FAt += pad;
            FUsed += pad;
        }
    }
    FUsed += size;
    if (size_t(FEnd - FAt) < size)
        NewBlock(size);
    char* at = FAt;
    FAt += size;
    return at;
}

void TXMLTreeBuilder::NewBlock(size_t size)
{
    // The next block as large as all before it, so that a large tree
    // takes few blocks.
    const size_t blockSize = std::max(size + sizeof(void*), std::max<size_t>(FUsed, 256));
    void** block = static_cast<void**>(std::malloc(blockSize));
    if (!block)
        throw std::bad_alloc();
    *block = nullptr;
    if (FLent && !FScratchEnd)
        FScratchEnd = FAt;   // the rest of the builder's block stays unused
    FListing = false;
    *FLastBlock = block;
    FLastBlock = block;
    FAt = reinterpret_cast<char*>(block + 1);
    FEnd = reinterpret_cast<char*>(block) + blockSize;
}

void TXMLTreeBuilder::End(TXMLTag* tag, TXMLTag* const* children, size_t count, QByteArray& text)
{
    const qsizetype n = text.size();
    if (n > LongText || tag->HasBody() || count > 0xFFFF) {
        TXMLTagBody& body = tag->OwnedBody();
        body.Children.assign(children, children + count);
        if (n > LongText) {
            // Moved, not copied: a payload is never held twice. The room
            // it kept to grow is given back.
            if (text.capacity() > n)
                text.squeeze();
            body.Text = std::move(text);
            text = QByteArray();
        } else if (n > 0) {
            body.Text = QByteArray(text.constData(), n);
        }
        return;
    }
    EndShort(tag, children, count, text);
}

bool TXMLTreeBuilder::KeepRaw(TXMLTag* tag, QByteArrayView bytes)
{
    static_assert(sizeof(TXMLTag::TArenaRaw) == sizeof(TXMLTagAttr) * RawRoom);
    if (tag->HasBody())
        return false;
    char* at = Bytes(size_t(bytes.size()), false);
    std::memcpy(at, bytes.data(), size_t(bytes.size()));
    ::new (Attrs(tag) + tag->FAttrCount) TXMLTag::TArenaRaw{size_t(bytes.size()), tag->OffsetOf(at)};
    tag->FFlags |= TXMLTag::RawInArena;
    return true;
}

namespace {

// Moves what a tree copied from [from, end) by delta holds: addresses in
// that room move by delta; those outside it (own blocks, tags that are not
// of the room) are left as they are.
struct TRelocation
{
    const char* From;
    const char* End;
    ptrdiff_t Delta;

    // Without a turn to guess: most addresses are inside.
    uintptr_t Moved(uintptr_t c) const
    {
        const bool inside = c - reinterpret_cast<uintptr_t>(From) <= uintptr_t(End - From);
        return c + uintptr_t(inside ? Delta : 0);
    }
    template <class T>
    void Move(T*& p) const
    {
        p = reinterpret_cast<T*>(Moved(reinterpret_cast<uintptr_t>(p)));
    }
    // An offset kept by the tag now at self (see TXMLTag::OffsetOf), from
    // where the tag was to where what it names was, made again between
    // where both are now.
    void Shift(uintptr_t& offset, const void* self) const
    {
        const auto now = reinterpret_cast<uintptr_t>(self);
        const bool moved = now - (reinterpret_cast<uintptr_t>(From) + uintptr_t(Delta)) <= uintptr_t(End - From);
        const uintptr_t was = now - uintptr_t(moved ? Delta : 0);
        offset = Moved(was + offset) - now;
    }
};

} // namespace

void TXMLTreeBuilder::Relocate(TXMLTag* tag, const void* relocation)
{
    // Only trees that Compact cannot move by their noted lists come here;
    // their depth is bounded by the reader's.
    const TRelocation& r = *static_cast<const TRelocation*>(relocation);
    r.Shift(tag->FParentAt, tag);
    TXMLTag** children;
    size_t count;
    if (tag->HasBody()) {
        children = tag->Body()->Children.data();
        count = tag->Body()->Children.size();
    } else {
        r.Shift(tag->FContents, tag);
        children = const_cast<TXMLTag**>(tag->ArenaList());
        count = tag->FChildCount;
        // The values lie in the tag's block, and move with it.
        if (tag->FFlags & TXMLTag::RawInArena)
            r.Shift(const_cast<TXMLTag::TArenaRaw&>(tag->ArenaRaw()).At, tag);
    }
    for (size_t i = 0; i < count; ++i) {
        r.Move(children[i]);
        Relocate(children[i], relocation);
    }
}

TXMLTag* TXMLTreeBuilder::Compact(TXMLTag* root)
{
    if ((root->FFlags & TXMLTag::KindMask) != TXMLTag::ScratchRoot)
        return root;
    // The part of the builder's block the tree used, into a block of its
    // own; the blocks that follow stay where they are.
    char* block = FScratch;
    const bool single = reinterpret_cast<void**>(block) == FLastBlock;
    char* end = single ? FAt : FScratchEnd;
    const size_t used = size_t(end - block);
    if (!single && used >= FScratchSize / 2) {
        // A large tree went on in blocks of its own, the builder's mostly
        // used: that block goes with the tree as it is, nothing moved, and
        // the builder takes a new one of the same size.
        char* fresh = static_cast<char*>(std::malloc(FScratchSize));
        if (!fresh)
            throw std::bad_alloc();
        root->FFlags = uint8_t((root->FFlags & ~TXMLTag::KindMask) | TXMLTag::ArenaRoot);
        FScratch = fresh;
        FListing = false;
        FLent = false;
        FScratchEnd = nullptr;
        return root;
    }
    char* copy = static_cast<char*>(std::malloc(used));
    if (!copy)
        throw std::bad_alloc();
    std::memcpy(copy, block, used);
    const TRelocation r{block, end, copy - block};
    TXMLTag* moved = reinterpret_cast<TXMLTag*>(copy + sizeof(void*));
    moved->FFlags = uint8_t((moved->FFlags & ~TXMLTag::KindMask) | TXMLTag::ArenaRoot);
    if (FListing && !(moved->FFlags & TXMLTag::HoldsHeap)) {
        // Every tag of the tree is in the block and has no body: what they
        // hold of it are offsets, which stay right, and the lists of
        // children, all of which were noted. The children were made in
        // the block too (no block came after it): all of them move.
        for (int i = 0; i < FListCount; ++i) {
            auto* const children = reinterpret_cast<uintptr_t*>(copy + (FLists[i] >> 16));
            for (uint32_t k = 0, count = FLists[i] & 0xFFFF; k < count; ++k) {
                Q_ASSERT(children[k] - reinterpret_cast<uintptr_t>(block) < used);
                children[k] += uintptr_t(r.Delta);
            }
        }
    } else {
        Relocate(moved, &r);
    }
    FListing = false;
    if (single) {
        FLastBlock = reinterpret_cast<void**>(copy);
        FAt = copy + used;
        FEnd = FAt;
    }
    FLent = false;
    FScratchEnd = nullptr;
    return moved;
}

size_t TXMLTreeBuilder::Close()
{
    // A tree still in the builder's block was destroyed (it leaves the
    // block to the builder).
    FLent = false;
    FScratchEnd = nullptr;
    FListing = false;
    const size_t used = FUsed;
    FAt = nullptr;
    FEnd = nullptr;
    FLastBlock = nullptr;
    FUsed = 0;
    return used;
}
