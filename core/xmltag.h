#pragma once
// The element tree: every stanza, stored XML file and callback argument is a
// tree of TXMLTag. A tag owns its children; roots are held in
// std::unique_ptr. TXMLTags is a list of tags that owns none of them.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <memory>
#include <utility>
#include <vector>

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

class TXMLTag
{
public:
    // Named through SetName, so the xml:lang rule applies to "query".
    explicit TXMLTag(const QByteArray& name = QByteArray());
    ~TXMLTag();
    TXMLTag(const TXMLTag&) = delete;
    TXMLTag& operator=(const TXMLTag&) = delete;

    // Element name as written, prefix included ("stream:stream").
    const QByteArray& Name() const { return FName; }
    // Sets the name; with the language switch on and a language tag set, a
    // tag named exactly "query" also gets xml:lang.
    void SetName(const QByteArray& name);

    // All character content directly inside the element, concatenated. It
    // is kept as UTF-8 and converted here.
    QString GetText() const;
    bool HasText() const { return !FText.isEmpty(); }
    void SetText(const QString& text);
    void AppendText(QStringView text);
    // The text as kept: UTF-8 (a lone surrogate from a character reference
    // is written as UTF-8 would write its code point). A base64 payload is
    // decoded straight from it.
    const QByteArray& TextUtf8() const { return FText; }
    // Sets or moves out the kept bytes; what is set must be such bytes.
    void SetTextUtf8(QByteArray utf8) { FText = std::move(utf8); }
    // Appends such bytes as they stand. A text that grows piece by piece
    // (a payload read by read) grows in place by a quarter at a time, so
    // that it is never held twice on the way; SqueezeText gives back the
    // room left over once it is complete.
    void AppendTextUtf8(QByteArrayView utf8);
    void SqueezeText();
    // Room for size bytes of text in all, ahead of appending them.
    void ReserveText(qsizetype size)
    {
        if (size > FText.capacity())
            FText.reserve(size);
    }
    QByteArray TakeTextUtf8() { return std::exchange(FText, QByteArray()); }

    // A new child named through SetName; its parent is this tag.
    TXMLTag* AddChild(const QByteArray& name);
    TXMLTag* AddTextChild(const QByteArray& name, const QString& text);
    // Takes ownership of tag; its parent field is left as it is. Returns it.
    TXMLTag* AppendChild(std::unique_ptr<TXMLTag> tag);
    int ChildCount() const { return int(FChildren.size()); }
    // The child at index; nullptr outside 0 .. ChildCount() - 1.
    TXMLTag* Child(int index) const
    {
        return index >= 0 && index < ChildCount() ? FChildren[size_t(index)].get() : nullptr;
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
    // reader that knows the name is new and the value is not empty.
    void AppendNewAttribute(const QByteArray& name, QString&& value)
    {
        FAttributes.push_back(TAttribute{name, std::move(value)});
    }
    // Room for count attributes in all, ahead of setting them.
    void ReserveAttributes(int count) { FAttributes.reserve(size_t(count)); }
    int AttributeCount() const { return int(FAttributes.size()); }
    // The attribute at index, in stored order; an empty one outside
    // 0 .. AttributeCount() - 1.
    const TAttribute& Attribute(int index) const;
    // Drops own attributes, then sets each of source's in order (empty
    // values are therefore not copied).
    void CopyAttributes(const TXMLTag& source);

    // Deep copy of name, text, raw XML, attributes and children; the parent
    // becomes none. The source position is not copied.
    void CopyFrom(const TXMLTag& source);

    // Verbatim source of the whole element; when set, ToXml writes exactly it.
    const QString& RawXml() const { return FRawXml; }
    void SetRawXml(const QString& raw) { FRawXml = raw; }

    // The enclosing tag, or nullptr for a root.
    TXMLTag* Parent() const { return FParent; }
    void SetParent(TXMLTag* parent) { FParent = parent; }

    // Where the "<" of the start tag stands in the parser's buffer; only
    // meaningful while the element is being parsed.
    qsizetype SourcePosition() const { return FSourcePosition; }
    void SetSourcePosition(qsizetype position) { FSourcePosition = position; }

    // The element as XML text: attributes in double quotes, text before the
    // children, "<name/>" when there is neither text nor a child.
    QString ToXml() const;
    // Appends the same text to out.
    void WriteXml(QString& out) const;

private:
    // With the language switch on and a language tag set, a tag named
    // exactly "query" gets xml:lang.
    void AddLanguage();

    QByteArray FName;
    QByteArray FText;
    std::vector<std::unique_ptr<TXMLTag>> FChildren;
    std::vector<TAttribute> FAttributes;
    QString FRawXml;
    qsizetype FSourcePosition = 0;
    TXMLTag* FParent = nullptr;
};

// Appends text as TXMLTag keeps it (see TextUtf8).
void AppendXmlTextUtf8(QByteArray& out, QStringView text);
// The text of such bytes.
QString XmlTextFromUtf8(QByteArrayView utf8);

// The process-wide language switch read by TXMLTag::SetName, set from the
// account options "xmllang/use" and "xmllang". Safe to use from any thread.
void SetXmlLangEnabled(bool enabled);
bool XmlLangEnabled();
void SetXmlLangValue(const QString& language);
QString XmlLangValue();
