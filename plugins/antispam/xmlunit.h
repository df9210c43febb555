#pragma once
// The plug-in's own small XML layer: TXMLObject builds and writes requests;
// the scanner routines pull elements and attributes out of received XML
// text by position, without building a tree. Text is 8-bit throughout.

#include <QByteArray>
#include <QList>

namespace antispam {

// Off at start: XMLEncode and XMLDecode convert between 8-bit text and
// UTF-8. On: text passes through unchanged.
void SetXMLKeep8Bit(bool keep);
bool XMLKeep8Bit();

class TXMLObject;
using TXMLChildren = QList<TXMLObject*>;
struct TXMLAttribute
{
    QByteArray Name;
    QByteArray Value;
};
using TXMLAttributes = QList<TXMLAttribute>;

// One element; an empty name makes it an unnamed container. It owns its
// children.
class TXMLObject
{
public:
    TXMLObject() = default;
    ~TXMLObject();
    TXMLObject(const TXMLObject&) = delete;
    TXMLObject& operator=(const TXMLObject&) = delete;

    void Clear();
    // Nothing for an empty value; the stored value is cut to 255 characters
    // (never inside a character reference).
    void AddAttribute(const QByteArray& name, const QByteArray& value, bool escape);
    TXMLObject* AddChild(const QByteArray& name, const QByteArray& text, bool escape);
    void SetText(const QByteArray& text, bool escape);
    QByteArray GetXML() const;

    TXMLChildren Children;
    TXMLAttributes Attributes;
    QByteArray Text;
    QByteArray Name;
};

// State of one scan. Position is 0 before the first match, afterwards the
// 1-based index of the last ">" consumed.
struct TXMLType
{
    QByteArray Text;
    QByteArray Name;
    int Position = 0;
};

bool XMLNeedsUTF8(const QByteArray& text);
QByteArray XMLEncode(const QByteArray& text);
QByteArray XMLDecode(const QByteArray& text, bool alreadyDecoded);
bool XMLFindFirst(TXMLType& scan, const QByteArray& name, bool whole, bool decode, QByteArray& out);
bool XMLFindNext(TXMLType& scan, bool whole, bool decode, QByteArray& out);
bool XMLGetElement(const QByteArray& text, const QByteArray& name, bool whole, bool decode,
                   QByteArray& out);
QByteArray XMLGetAttribute(const QByteArray& text, const QByteArray& name);

} // namespace antispam
