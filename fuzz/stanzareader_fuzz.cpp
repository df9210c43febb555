// Fuzz entry of the session's stanza reader: arbitrary bytes are received
// once whole, once cut into pieces at points chosen by the input and once
// byte by byte through a window of 256 bytes, and each time the reader must give exactly what the stream
// framer and TXMLStream::ParseUtf8 give for the same reads: the same stream
// headers, the same elements (names, attributes in order, texts, verbatim
// parts, children) in the same order, and the same failure. The cut run is
// repeated with a small limit, so that the too-large failure is met too, and
// with the reader told of every read, which makes it scan each read with the
// framer first (as the session does while the protocol log is on).
//
// Input: byte 0 holds the number of cuts (bits 0-3) and where the window
// read byte by byte begins (bits 4-7, a fifteenth of the input's length
// past the window each); then one byte per cut (its place as a fraction of
// the rest); then the received bytes.

#include "core/stanzareader.h"
#include "core/streamframer.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace zirk::fuzz;

namespace {

// Everything a consumer can see of a tree, its texts' bytes as kept too.
void Dump(const TXMLTag& tag, QString& out)
{
    out += QStringLiteral("<") + QString::fromUtf8(tag.Name());
    for (int i = 0; i < tag.AttributeCount(); ++i)
        out += QStringLiteral(" ") + QString::fromUtf8(tag.Attribute(i).Name) + QStringLiteral("=[") + tag.Attribute(i).Value
               + QStringLiteral("]");
    // The bytes as kept too, but for texts past the 16-bit range: two
    // references to the halves of a pair are kept as each one's own bytes.
    const QString text = tag.GetText();
    const bool pairs = std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSurrogate(); });
    out += QStringLiteral("|text=[") + text + QStringLiteral("]|utf8=[")
           + (pairs ? QString() : QString::fromLatin1(tag.TextUtf8().toHex())) + QStringLiteral("]|raw=[") + tag.RawXml()
           + QStringLiteral("]");
    for (int i = 0; i < tag.ChildCount(); ++i) {
        Require(tag.Child(i)->Parent() == &tag);
        Dump(*tag.Child(i), out);
    }
    out += QStringLiteral(">");
}

QString Dumped(const TXMLTag& tag)
{
    QString out;
    Dump(tag, out);
    return out;
}

// With reads, each read's part up to its last boundary is listed too.
QStringList OldPath(const QByteArray& bytes, const std::vector<qsizetype>& points, qsizetype limit,
                    bool reads = false)
{
    QStringList events;
    TStreamFramer framer(limit);
    TXMLStream stream;
    stream.OnTag = [&events](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { events << Dumped(*tag); };
    stream.OnStreamStart = [&events](TXMLStream* s) { events << QStringLiteral("start:") + Dumped(*s->Root()); };
    qsizetype from = 0;
    for (const qsizetype to : points) {
        const QByteArrayView ready = framer.Take(QByteArrayView(bytes).sliced(from, to - from));
        if (reads)
            events << QString::number(ready.size());
        if (!ready.isEmpty())
            stream.ParseUtf8(ready, [&framer] { framer.Release(); });
        from = to;
        if (!framer.ErrorText().isEmpty()) {
            events << QStringLiteral("error:") + framer.ErrorText();
            break;
        }
    }
    return events;
}

QStringList NewPath(const QByteArray& bytes, const std::vector<qsizetype>& points, qsizetype limit,
                    bool reads = false)
{
    QStringList events;
    TStanzaReader reader(limit);
    qsizetype pending = 0;
    if (reads) {
        // The reader then scans each read with the framer first.
        reader.OnRead = [&events, &pending](QByteArrayView read, qsizetype boundary) {
            events << QString::number(boundary > 0 ? pending + boundary : 0);
            pending = boundary > 0 ? read.size() - boundary : pending + read.size();
        };
    }
    reader.OnTag = [&events](TStanzaReader*, std::unique_ptr<TXMLTag>& tag) { events << Dumped(*tag); };
    reader.OnStreamStart = [&events](TStanzaReader* r) { events << QStringLiteral("start:") + Dumped(*r->Root()); };
    qsizetype from = 0;
    for (const qsizetype to : points) {
        reader.Feed(QByteArrayView(bytes).sliced(from, to - from));
        from = to;
        if (!reader.ErrorText().isEmpty()) {
            events << QStringLiteral("error:") + reader.ErrorText();
            break;
        }
        // Between reads only an unfinished token is held.
        Require(reader.HeldBytes() <= to);
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const TCutInput input = CutInput(data, size, 15);
    const QByteArray& payload = input.Payload;
    const std::vector<qsizetype>& points = input.Points;

    constexpr qsizetype Large = TStreamFramer::DefaultMaxPending;
    Require(NewPath(payload, points, Large) == OldPath(payload, points, Large));
    Require(NewPath(payload, {payload.size()}, Large) == OldPath(payload, {payload.size()}, Large));
    {
        // Byte by byte through a window of the input, whole before and
        // after it: the window's place is the input's choice, so that
        // every byte of a long input can be met as a cut.
        constexpr qsizetype Window = 256;
        const qsizetype from = std::max<qsizetype>(payload.size() - Window, 0) * (data[0] >> 4) / 15;
        const qsizetype to = std::min(payload.size(), from + Window);
        std::vector<qsizetype> every;
        if (from > 0)
            every.push_back(from);
        for (qsizetype i = from + 1; i <= to; ++i)
            every.push_back(i);
        if (to < payload.size())
            every.push_back(payload.size());
        Require(NewPath(payload, every, Large) == OldPath(payload, every, Large));
    }
    Require(NewPath(payload, points, 24) == OldPath(payload, points, 24));
    Require(NewPath(payload, points, Large, true) == OldPath(payload, points, Large, true));
    return 0;
}
