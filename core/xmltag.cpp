#include "core/xmltag.h"

#include "core/xmlescape.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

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

const TAttribute EmptyAttribute;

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

} // namespace

void AppendXmlTextUtf8(QByteArray& out, QStringView text)
{
    if (text.isValidUtf16()) {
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

TXMLTag::TXMLTag(const QByteArray& name) : FName(name)
{
    AddLanguage();
}

TXMLTag::~TXMLTag() = default;

void TXMLTag::SetName(const QByteArray& name)
{
    FName = name;
    AddLanguage();
}

void TXMLTag::AddLanguage()
{
    if (LangEnabled.load(std::memory_order_relaxed) && FName.size() == 5 && FName == "query") {
        const QString language = XmlLangValue();
        if (!language.isEmpty())
            SetAttribute("xml:lang", language);
    }
}

QString TXMLTag::GetText() const
{
    return XmlTextFromUtf8(FText);
}

void TXMLTag::SetText(const QString& text)
{
    FText = QByteArray();
    AppendText(text);
}

void TXMLTag::AppendText(QStringView text)
{
    QByteArray utf8;
    AppendXmlTextUtf8(utf8, text);
    if (!FText.isEmpty()) {
        AppendTextUtf8(utf8);
        return;
    }
    // The conversion leaves room for three bytes a character.
    utf8.squeeze();
    FText = std::move(utf8);
}

void TXMLTag::AppendTextUtf8(QByteArrayView utf8)
{
    const qsizetype n = utf8.size();
    if (n == 0)
        return;
    const qsizetype size = FText.size();
    const qsizetype need = size + n;
    if (need > FText.capacity() || !FText.isDetached()) {
        const auto at = reinterpret_cast<uintptr_t>(utf8.data());
        const auto own = reinterpret_cast<uintptr_t>(FText.constData());
        if (at >= own && at < own + uintptr_t(size)) {
            // Bytes of this very text: taken out before its block moves.
            AppendTextUtf8(utf8.toByteArray());
            return;
        }
        // QByteArray::append would allocate the next block while the last
        // one is still held, and twice the size; reserve grows the block
        // itself.
        FText.reserve(size == 0 ? need : need + std::max<qsizetype>(size / 4, 32));
    }
    FText.resize(need);
    std::memcpy(FText.data() + size, utf8.data(), size_t(n));
}

void TXMLTag::SqueezeText()
{
    if (FText.capacity() > FText.size())
        FText.squeeze();
}

TXMLTag* TXMLTag::AddChild(const QByteArray& name)
{
    auto child = std::make_unique<TXMLTag>(name);
    child->FParent = this;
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
    if (FChildren.size() == FChildren.capacity())
        FChildren.reserve(FChildren.capacity() < ChildBlock ? ChildBlock
                                                            : FChildren.capacity() * 2);
    FChildren.push_back(std::move(tag));
    return FChildren.back().get();
}

QString TXMLTag::ChildText(const QByteArray& name) const
{
    for (const auto& child : FChildren) {
        if (child->FName == name)
            return child->GetText();
    }
    return QString();
}

bool TXMLTag::HasChild(const QByteArray& name) const
{
    for (const auto& child : FChildren) {
        if (child->FName == name)
            return true;
    }
    return false;
}

TXMLTags TXMLTag::ChildrenNamed(const QByteArray& name) const
{
    TXMLTags list;
    const bool all = name == "*";
    for (const auto& child : FChildren) {
        if (all || child->FName == name)
            list.Add(child.get());
    }
    return list;
}

void TXMLTag::ClearChildren()
{
    FChildren.clear();
}

QString TXMLTag::GetAttribute(const QByteArray& name) const
{
    for (const TAttribute& attr : FAttributes) {
        if (attr.Name == name)
            return attr.Value;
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
    for (TAttribute& attr : FAttributes) {
        if (attr.Name == name) {
            attr.Value = std::move(value);
            return;
        }
    }
    if (value.isEmpty())
        return;
    if (FAttributes.capacity() == 0)
        FAttributes.reserve(4);
    FAttributes.push_back(TAttribute{name, std::move(value)});
}

const TAttribute& TXMLTag::Attribute(int index) const
{
    if (index < 0 || index >= AttributeCount())
        return EmptyAttribute;
    return FAttributes[size_t(index)];
}

void TXMLTag::CopyAttributes(const TXMLTag& source)
{
    // Taken first: source may be this tag.
    const std::vector<TAttribute> from = source.FAttributes;
    FAttributes.clear();
    for (const TAttribute& attr : from)
        SetAttribute(attr.Name, attr.Value);
}

void TXMLTag::CopyFrom(const TXMLTag& source)
{
    if (&source == this) {
        FParent = nullptr;
        return;
    }
    // The copies are made before anything of this tag is dropped, since
    // source may be one of its descendants.
    std::vector<std::unique_ptr<TXMLTag>> children;
    if (!source.FChildren.empty())
        children.reserve(std::max(source.FChildren.size(), ChildBlock));
    for (const auto& child : source.FChildren) {
        auto copy = std::make_unique<TXMLTag>();
        copy->CopyFrom(*child);
        copy->FParent = this;
        children.push_back(std::move(copy));
    }
    QByteArray name = source.FName;
    QByteArray text = source.FText;
    QString raw = source.FRawXml;
    CopyAttributes(source);
    FName = std::move(name);
    FText = std::move(text);
    FRawXml = std::move(raw);
    FChildren = std::move(children);
    FParent = nullptr;
}

QString TXMLTag::ToXml() const
{
    QString out;
    WriteXml(out);
    return out;
}

void TXMLTag::WriteXml(QString& out) const
{
    if (!FRawXml.isEmpty()) {
        out.append(FRawXml);
        return;
    }
    out.append(u'<');
    AppendName(out, FName);
    for (const TAttribute& attr : FAttributes) {
        if (attr.Name.isEmpty() || attr.Value.isEmpty())
            continue;
        out.append(u' ');
        AppendName(out, attr.Name);
        out.append(u"=\"");
        XmlEscapeAppend(out, attr.Value, true);
        out.append(u'"');
    }
    if (FText.isEmpty() && FChildren.empty()) {
        out.append(u"/>");
        return;
    }
    out.append(u'>');
    XmlEscapeAppend(out, GetText(), true);
    for (const auto& child : FChildren)
        child->WriteXml(out);
    out.append(u"</");
    AppendName(out, FName);
    out.append(u'>');
}
