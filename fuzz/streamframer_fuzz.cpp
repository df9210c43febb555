// Fuzz entry of the stream framer: arbitrary bytes are received once whole
// and once cut into pieces at points chosen by the input. However the bytes
// arrive, the framer hands on the same text and keeps the same rest, and
// nothing is lost or doubled. The pieces it hands on go through the stream
// parser as the reader gives them; when the text is well-formed content
// they give the same elements as the whole text handed on at once: no piece
// ends inside an element. A small limit is checked as well.
//
// Input: byte 0 holds the number of cuts (bits 0-3); then one byte per cut
// (its place as a fraction of the rest); then the received bytes.

#include "core/streamframer.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zirk::fuzz;

namespace {

// Elements, text, comments, CDATA sections and instructions that would
// make a well-formed document inside one element; a leading XML declaration
// and a stream header left open are allowed.
bool WellFormedContent(QByteArray text)
{
    if (text.startsWith("<?xml ")) {
        const qsizetype end = text.indexOf("?>");
        if (end < 0)
            return false;
        text.remove(0, end + 2);
    }
    for (const QByteArray& close : {QByteArray(), QByteArray("</stream:stream>")}) {
        QXmlStreamReader reader("<r>" + text + close + "</r>");
        reader.setNamespaceProcessing(false);
        while (!reader.atEnd())
            reader.readNext();
        if (!reader.hasError())
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const TCutInput input = CutInput(data, size, 15);
    const QByteArray& payload = input.Payload;
    const std::vector<qsizetype>& points = input.Points;

    TStreamFramer whole;
    const QByteArray wholeReady = whole.Append(payload);
    Require(wholeReady + whole.Pending() == payload);
    Require(!whole.Overflow());

    TStreamFramer framer;
    TStreamFramer small(16);
    QByteArray ready;
    QByteArray smallReady;
    QStringList pieceTags;
    TXMLStream stream;
    stream.OnTag = [&pieceTags](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { pieceTags << tag->ToXml(); };
    qsizetype from = 0;
    for (qsizetype to : points) {
        const QByteArrayView piece(payload.constData() + from, to - from);
        const QByteArray part = framer.Append(piece);
        ready += part;
        if (!part.isEmpty())
            stream.Parse(QString::fromUtf8(part));
        if (!small.Overflow())
            smallReady += small.Append(piece);
        from = to;
    }
    Require(ready == wholeReady);
    Require(framer.Pending() == whole.Pending());
    Require(!framer.Overflow());
    QStringList wholeTags;
    TXMLStream wholeStream;
    wholeStream.OnTag = [&wholeTags](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { wholeTags << tag->ToXml(); };
    wholeStream.Parse(QString::fromUtf8(wholeReady));
    if (WellFormedContent(wholeReady))
        Require(pieceTags == wholeTags);
    // Below its limit a small framer works like a large one.
    if (!small.Overflow()) {
        Require(smallReady == wholeReady);
        Require(small.Pending() == whole.Pending());
    } else {
        Require(small.Pending().size() > 16 && wholeReady.startsWith(smallReady));
    }

    // A reset framer starts again from nothing.
    framer.Reset();
    Require(framer.Pending().isEmpty() && !framer.Overflow());
    Require(framer.Append(payload) == wholeReady);
    return 0;
}
