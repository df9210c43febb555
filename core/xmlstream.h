#pragma once
// Element trees from text: the XMPP stream parser, which turns received text
// into complete top-level elements, and the loaders of whole documents.

#include "core/xmlparser.h"
#include "core/xmltag.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class TXMLStream
{
public:
    TXMLStream();
    ~TXMLStream();
    TXMLStream(const TXMLStream&) = delete;
    TXMLStream& operator=(const TXMLStream&) = delete;

    // Parses one piece of received text, which should end at an element
    // boundary: a top-level element that is not complete at its end is
    // discarded. The text is scanned in place. A call from inside one of the
    // stream's own handlers does nothing.
    void Parse(const QString& text);
    // The same for received UTF-8 bytes (broken sequences become U+FFFD),
    // decoded into a buffer the stream keeps from call to call. decoded,
    // when given, runs once the bytes have been decoded and before the
    // parsing: the caller may let go of them there.
    void ParseUtf8(QByteArrayView bytes, const std::function<void()>& decoded = {});

    // The last stream header seen, owned by the stream; null before one.
    TXMLTag* Root() const { return FRoot.get(); }
    TXmlParser& Parser() { return FParser; }

    // A complete top-level element. The handler takes it by moving it out of
    // tag; whatever is left there is destroyed when the handler returns.
    std::function<void(TXMLStream* sender, std::unique_ptr<TXMLTag>& tag)> OnTag;
    // A stream header has been stored as Root().
    std::function<void(TXMLStream* sender)> OnStreamStart;

    // Bounds for text from outside: deeper nesting, or an element or
    // attribute name longer than this, discards the whole top-level element,
    // as does a name the writer could not put back (empty, or holding "<",
    // ">", "&", quotes or "=").
    static constexpr int MaxDepth = 128;
    static constexpr int MaxNameLength = 1024;

private:
    struct TFrame
    {
        TXMLTag* Tag;          // null for an element that is being discarded
        const QChar* Start;    // "<" of its start tag
    };

    // Whether the writer can put back the current tag's names.
    bool CurNamesWritable();
    // Null for an element whose names are refused.
    std::unique_ptr<TXMLTag> NewTag();
    const QByteArray& InternName(QStringView name);
    QString AttributeValue(const QByteArray& name, QStringView value);
    void RaiseTag(std::unique_ptr<TXMLTag>& tag);
    void CloseElement(const QChar* endFinal);

    TXmlParser FParser;
    std::unique_ptr<TXMLTag> FRoot;
    std::unique_ptr<TXMLTag> FTop;     // the top-level element being built
    std::vector<TFrame> FStack;        // open elements, top-level first
    bool FDiscard = false;             // FTop broke a bound
    int FRawAt = -1;                   // frame of the open element kept as text
    bool FParsing = false;

    // Names seen before, so that a name is converted and allocated once.
    // A slot once filled never changes and gives the same name to every
    // stream, so the streams of a thread share one table: a new stream costs
    // nothing to set up.
    struct TNameSlot
    {
        size_t Hash = 0;
        QString Key;
        QByteArray Value;
    };
    using TNameTable = std::array<TNameSlot, 512>;
    static TNameTable& Names();
    // Values of namespace and type attributes, which repeat all the time.
    struct TValueSlot
    {
        size_t Hash = 0;
        QString Value;
    };
    using TValueTable = std::array<TValueSlot, 256>;
    static TValueTable& Values();
    QByteArray FLongName;              // a name not kept in Names()
    QString FDecoded;                  // ParseUtf8's text
    std::vector<int> FOrder;           // attribute views in the parser's order
};

// Holds the last element it was given.
class TfakeObject
{
public:
    void HandleTag(TXMLStream* sender, std::unique_ptr<TXMLTag>& tag);

    std::unique_ptr<TXMLTag> Tag;
};

// The last complete top-level element of a UTF-8 text; null when there is
// none. A stream header in the text is ignored.
std::unique_ptr<TXMLTag> ParseXmlString(const QByteArray& utf8);
// The root element of a UTF-8 XML file; null when the file is missing,
// unreadable or holds no complete element.
std::unique_ptr<TXMLTag> LoadXmlFile(const QString& fileName);
