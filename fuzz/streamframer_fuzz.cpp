// Fuzz entry of the stream framer: arbitrary bytes are received once whole
// and once cut into pieces at points chosen by the input. However the bytes
// arrive, the framer hands on the same text and keeps the same rest, and
// nothing is lost or doubled. The pieces it hands on go through the stream
// parser as the reader gives them. A small limit is checked as well.
//
// Input: byte 0 holds the number of cuts (bits 0-3); then one byte per cut
// (its place as a fraction of the rest); then the received bytes.

#include "core/streamframer.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int cuts = data[0] & 15;
    size_t at = 1;
    std::vector<unsigned> fractions;
    for (int i = 0; i < cuts && at < size; ++i)
        fractions.push_back(data[at++]);
    const QByteArray payload(reinterpret_cast<const char*>(data + at), qsizetype(size - at));

    std::vector<qsizetype> points;
    for (unsigned f : fractions)
        points.push_back(payload.size() * qsizetype(f) / 255);
    points.push_back(payload.size());
    std::sort(points.begin(), points.end());

    TStreamFramer whole;
    const QByteArray wholeReady = whole.Append(payload);
    Require(wholeReady + whole.Pending() == payload);
    Require(!whole.Overflow());

    TStreamFramer framer;
    TStreamFramer small(16);
    QByteArray ready;
    QByteArray smallReady;
    int sink = 0;
    TXMLStream stream;
    stream.OnTag = [&sink](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { sink += int(tag->ToXml().size() & 1); };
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
    return sink < 0 ? 1 : 0;
}
