#include "core/xmlstream.h"

#include "core/streamio.h"
#include "core/xmltreetexts.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace {

const QString StreamHeaderName = QStringLiteral("stream:stream");

// Names that nearly every stanza uses. They live as long as the program, so
// the trees refer to them without counting references.
const char* const CommonNames[] = {
    "a", "active", "body", "br", "c", "code", "composing", "delay", "em", "error", "from", "group",
    "hash", "html", "id", "iq", "item", "jid", "message", "name", "node", "p", "photo", "presence",
    "priority", "query", "show", "span", "stamp", "status", "strong", "style", "subject",
    "subscription", "thread", "to", "type", "ver", "x", "xml:lang", "xmlns"};

QByteArray CommonName(QStringView name)
{
    for (const char* common : CommonNames) {
        const qsizetype n = qsizetype(qstrlen(common));
        if (n == name.size() && QLatin1StringView(common, n) == name)
            return QByteArray::fromRawData(common, n);
    }
    return QByteArray();
}

// Length and a few code units make a good enough hash of a short text.
inline size_t ShortHash(QStringView s)
{
    const char16_t* u = s.utf16();
    const size_t n = size_t(s.size());
    if (n == 0)
        return 0;
    return (n * 0x9E3779B1u) ^ (size_t(u[0]) << 7) ^ (size_t(u[n - 1]) << 13) ^ (size_t(u[n / 2]) << 3);
}

// Short texts: a plain loop beats a call to memcmp.
inline bool SameText(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    const char16_t* pa = a.utf16();
    const char16_t* pb = b.utf16();
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (pa[i] != pb[i])
            return false;
    }
    return true;
}

} // namespace

TXMLStream::TNameTable& TXMLStream::Names()
{
    thread_local const std::unique_ptr<TNameTable> table = std::make_unique<TNameTable>();
    return *table;
}

TXMLStream::TValueTable& TXMLStream::Values()
{
    thread_local const std::unique_ptr<TValueTable> table = std::make_unique<TValueTable>();
    return *table;
}

TXMLStream::TXMLStream()
{
    // Received text may not declare anything: a DOCTYPE is passed over.
    FParser.ProcessDtd = false;
    FParser.AttrViews = true;
    FParser.StartScan();
}

TXMLStream::~TXMLStream()
{
    // Children first, top-level element before the header.
    FStack.clear();
    FTop.reset();
    FRoot.reset();
}

QString TXMLStream::AttributeValue(const QByteArray& name, QStringView value)
{
    // The parser's value lies in its text or a reused buffer: the tree gets
    // its own copy.
    if (value.size() > 64 || !RepeatingXmlValue(name))
        return value.toString();
    const size_t hash = ShortHash(value);
    TValueTable& values = Values();
    const size_t mask = values.size() - 1;
    for (size_t probe = 0; probe < 4; ++probe) {
        TValueSlot& slot = values[(hash + probe) & mask];
        if (slot.Value.isNull()) {
            slot.Hash = hash;
            slot.Value = KeptXmlValue(value.toString());
            return slot.Value;
        }
        if (slot.Hash == hash && SameText(slot.Value, value))
            return slot.Value;
    }
    return value.toString();
}

const QByteArray& TXMLStream::InternName(QStringView name)
{
    if (name.size() > 64) {
        FLongName = name.toUtf8();
        return FLongName;
    }
    const size_t hash = ShortHash(name);
    TNameTable& names = Names();
    const size_t mask = names.size() - 1;
    for (size_t probe = 0; probe < 4; ++probe) {
        TNameSlot& slot = names[(hash + probe) & mask];
        if (slot.Value.isNull()) {
            slot.Hash = hash;
            slot.Key = name.toString();
            slot.Value = CommonName(name);
            if (slot.Value.isNull())
                slot.Value = KeptXmlName(name.toUtf8());
            if (slot.Value.isNull())
                slot.Value = QByteArray("");
            return slot.Value;
        }
        if (slot.Hash == hash && SameText(slot.Key, name))
            return slot.Value;
    }
    FLongName = name.toUtf8();
    return FLongName;
}

namespace {

}  // namespace

bool TXMLStream::CurNamesWritable()
{
    const TAttrList& attrs = FParser.CurAttr();
    bool writable = !FParser.CurTagMalformed() && WritableXmlName(FParser.CurNameView());
    if (attrs.ViewsOnly()) {
        for (const TAttrView& a : attrs.Views())
            writable = writable && WritableXmlName(a.Name);
    } else {
        for (int i = 0; i < attrs.Count() && writable; ++i)
            writable = WritableXmlName(attrs.Item(i)->Name);
    }
    return writable;
}

std::unique_ptr<TXMLTag> TXMLStream::NewTag()
{
    // The tree's name for a name of the tag; false when the writer could
    // not put it back. A name found in the table passed that check when it
    // went in, so it is not checked again.
    const auto treeName = [this](QStringView n, QByteArray& out) {
        if (n.size() <= 64) {
            const size_t hash = ShortHash(n);
            const TNameTable& names = Names();
            const size_t mask = names.size() - 1;
            for (size_t probe = 0; probe < 4; ++probe) {
                const TNameSlot& slot = names[(hash + probe) & mask];
                if (slot.Value.isNull())
                    break;
                if (slot.Hash == hash && SameText(slot.Key, n)) {
                    out = slot.Value;
                    return true;
                }
            }
        }
        if (!WritableXmlName(n))
            return false;
        out = InternName(n);
        return true;
    };
    QByteArray tagName;
    if (FParser.CurTagMalformed() || !treeName(FParser.CurNameView(), tagName))
        return nullptr;
    const TAttrList& attrs = FParser.CurAttr();
    const bool viewsOnly = attrs.ViewsOnly();
    const int count = viewsOnly ? int(attrs.Views().size()) : attrs.Count();
    QVarLengthArray<QByteArray, 8> names(count);
    for (int i = 0; i < count; ++i) {
        const QStringView n = viewsOnly ? attrs.Views()[size_t(i)].Name : QStringView(attrs.Item(i)->Name);
        if (!treeName(n, names[i]))
            return nullptr;
    }
    auto tag = std::make_unique<TXMLTag>(tagName);
    if (viewsOnly) {
        // The order the list would have: by name, a later attribute in
        // front of an earlier one of the same name.
        const std::vector<TAttrView>& views = attrs.Views();
        FOrder.clear();
        const auto before = [&views](int a, int b) {
            return CompareOrdinal(views[size_t(a)].Name, views[size_t(b)].Name) < 0;
        };
        for (int i = 0; i < count; ++i)
            FOrder.insert(std::lower_bound(FOrder.begin(), FOrder.end(), i, before), i);
        for (const int i : FOrder) {
            const TAttrView& a = views[size_t(i)];
            if (!a.Value.isEmpty())
                tag->SetAttribute(names[i], AttributeValue(names[i], a.Value));
        }
        return tag;
    }
    // In the parser's order, which is sorted by name; empty values are dropped.
    for (int i = 0; i < count; ++i) {
        const TNvpNode* a = attrs.Item(i);
        if (!a->Value.isEmpty())
            tag->SetAttribute(names[i], AttributeValue(names[i], a->Value));
    }
    return tag;
}

void TXMLStream::RaiseTag(std::unique_ptr<TXMLTag>& tag)
{
    if (OnTag)
        OnTag(this, tag);
    tag.reset();
}

void TXMLStream::CloseElement(const QChar* endFinal)
{
    const TFrame frame = FStack.back();
    FStack.pop_back();
    if (int(FStack.size()) == FRawAt)
        FRawAt = -1;
    if (frame.Tag && KeepsRawXml(*frame.Tag)) {
        // The whole element as received, cut from the text by position.
        if (FParser.InDocBuffer(frame.Start) && FParser.InDocBuffer(endFinal) && endFinal >= frame.Start
            && endFinal < FParser.DocEnd()) {
            frame.Tag->SetRawXml(QString(frame.Start, endFinal - frame.Start + 1));
            frame.Tag->ClearChildren();
        }
    }
    if (!FStack.empty())
        return;
    std::unique_ptr<TXMLTag> done = std::move(FTop);
    const bool discard = FDiscard;
    FDiscard = false;
    if (!discard && done)
        RaiseTag(done);
}

void TXMLStream::Parse(const QString& text)
{
    if (FParsing)
        return;
    struct TBusy
    {
        bool& Flag;
        explicit TBusy(bool& flag) : Flag(flag) { Flag = true; }
        ~TBusy() { Flag = false; }
    } busy(FParsing);
    FParser.SetBuffer(text);
    FParser.ResetPositions();
    FStack.clear();
    FRawAt = -1;
    FTop.reset();
    FDiscard = false;

    while (FParser.Scan()) {
        switch (FParser.CurPartType()) {
        case TPartType::StartTag: {
            if (FStack.empty() && FParser.CurNameView() == StreamHeaderName) {
                std::unique_ptr<TXMLTag> header = NewTag();
                if (header) {
                    FRoot = std::move(header);
                    if (OnStreamStart)
                        OnStreamStart(this);
                }
                break;
            }
            if (FRawAt >= 0) {
                // Inside an element kept as text: checked, not built.
                if (int(FStack.size()) >= MaxDepth || !CurNamesWritable())
                    FDiscard = true;
                FStack.push_back({nullptr, FParser.CurStart()});
                break;
            }
            TXMLTag* parent = FStack.empty() ? nullptr : FStack.back().Tag;
            if (!FStack.empty() && (!parent || int(FStack.size()) >= MaxDepth)) {
                FDiscard = true;
                FStack.push_back({nullptr, FParser.CurStart()});
                break;
            }
            std::unique_ptr<TXMLTag> tag = NewTag();
            if (!tag) {
                FDiscard = true;
                FStack.push_back({nullptr, FParser.CurStart()});
                break;
            }
            TXMLTag* raw = tag.get();
            if (FParser.InDocBuffer(FParser.CurStart()))
                raw->SetSourcePosition(FParser.CurStart() - FParser.DocBuffer());
            if (parent) {
                raw->SetParent(parent);
                parent->AppendChild(std::move(tag));
            } else {
                FTop = std::move(tag);
            }
            // Received text holds no entities, so the whole element lies in
            // the text and will be cut from it when it closes: its inside
            // need not be built.
            if (!FParser.ProcessDtd && FParser.Entities().Count() == 0 && KeepsRawXml(*raw))
                FRawAt = int(FStack.size());
            FStack.push_back({raw, FParser.CurStart()});
            break;
        }
        case TPartType::EmptyTag: {
            if (FRawAt >= 0) {
                if (int(FStack.size()) >= MaxDepth || !CurNamesWritable())
                    FDiscard = true;
                break;
            }
            TXMLTag* parent = FStack.empty() ? nullptr : FStack.back().Tag;
            if (!FStack.empty() && (!parent || int(FStack.size()) >= MaxDepth)) {
                FDiscard = true;
                break;
            }
            std::unique_ptr<TXMLTag> tag = NewTag();
            if (!tag) {
                FDiscard |= !FStack.empty();
                break;
            }
            if (parent) {
                tag->SetParent(parent);
                parent->AppendChild(std::move(tag));
            } else {
                RaiseTag(tag);
            }
            break;
        }
        case TPartType::EndTag:
            // Not compared with the open element's name; with nothing open
            // (as for the closing stream header) it does nothing.
            if (!FStack.empty())
                CloseElement(FParser.CurFinal());
            break;
        case TPartType::Content:
            if (!FStack.empty() && FStack.back().Tag) {
                FStack.back().Tag->AppendText(FParser.CurContentView());
            }
            break;
        default:
            // Declaration, comments, instructions, DOCTYPE and CDATA.
            break;
        }
    }
    // An element still open at the end of the text is dropped.
    FStack.clear();
    FRawAt = -1;
    FTop.reset();
    FDiscard = false;
    // Let go of the caller's text.
    FParser.SetBuffer(QString());
}

void TXMLStream::ParseUtf8(QByteArrayView bytes, const std::function<void()>& decoded)
{
    if (FParsing)
        return;
    // A buffer that a large stanza grew is let go afterwards; smaller ones
    // are kept for the next read.
    constexpr qsizetype KeptCapacity = 64 * 1024;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const qsizetype space = decoder.requiredSpace(bytes.size());
    if (space > FDecoded.capacity())
        FDecoded = QString(space, Qt::Uninitialized);   // exactly, not with room to grow
    else
        FDecoded.resize(space);
    const QChar* end = decoder.appendToBuffer(FDecoded.data(), bytes);
    FDecoded.truncate(end - FDecoded.constData());
    if (decoded)
        decoded();
    Parse(FDecoded);
    if (FDecoded.capacity() > KeptCapacity)
        FDecoded = QString();
}

void TfakeObject::HandleTag(TXMLStream*, std::unique_ptr<TXMLTag>& tag)
{
    Tag = std::move(tag);
}

std::unique_ptr<TXMLTag> ParseXmlString(const QByteArray& utf8)
{
    const QString text = QString::fromUtf8(utf8);
    TfakeObject holder;
    TXMLStream stream;
    // The program's own documents may declare entities and defaults.
    stream.Parser().ProcessDtd = true;
    stream.OnTag = [&holder](TXMLStream* sender, std::unique_ptr<TXMLTag>& tag) {
        holder.HandleTag(sender, tag);
    };
    stream.Parse(text);
    return std::move(holder.Tag);
}

std::unique_ptr<TXMLTag> LoadXmlFile(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() || !info.isFile())
        return nullptr;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    bool ok = false;
    const QByteArray bytes = ReadAnsiFromStream(file, file.size(), &ok);
    if (!ok)
        return nullptr;
    return ParseXmlString(bytes);
}
