// Fuzz entry of the XML stream: arbitrary bytes, cut into pieces at points
// chosen by the input, go through the stream parser as received text; every
// element that comes out is serialised and matched against the program's
// paths. The same bytes are then read as one of the program's own
// documents (DTD allowed, bounded), and a path taken from the input is
// compiled and matched.
//
// Input: byte 0 holds the number of cuts (bits 0-2) and whether to compile
// the first line as a path (bit 3); then one byte per cut (its place as a
// fraction of the rest); then the text.

#include "core/xmlstream.h"
#include "core/xplite.h"
#include "fuzz/fuzzsupport.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

using namespace zirk::fuzz;

namespace {

const char* const ProgramPaths[] = {
    "/iq",
    "/iq[@id=\"j1\"]",
    "/iq[@type=\"get\"]/query[@xmlns=\"jabber:iq:time\"]",
    "/iq[@type=\"get\"]/query[@xmlns=\"http://jabber.org/protocol/disco#info\"]",
    "/iq[@type=\"set\"]/query[@xmlns=\"zirk:logoff\"]",
    "/iq[@type=\"result\"]/query[@xmlns=\"zirk:messages:unreaded\"]",
    "/message/x[@xmlns=\"jabber:x:event\"]",
    "/*/query[@xmlns=\"jabber:iq:data\"]",
    "/*/*/x[@xmlns=\"jabber:x:data\"]",
    "/iq[@type=\"result\"]/query/x[@xmlns=\"jabber:x:data\"][@type=\"result\"]",
    "/iq[@type=\"result\"]/vCard",
    "/iq[@type=\"result\"][@id=\"avatar\"]",
    "/message[@from=\"conference*\"]",
    "/presence@type",
};

const std::vector<std::unique_ptr<TXPLite>>& Paths()
{
    static const std::vector<std::unique_ptr<TXPLite>> paths = [] {
        std::vector<std::unique_ptr<TXPLite>> list;
        for (const char* p : ProgramPaths)
            list.push_back(std::make_unique<TXPLite>(QString::fromUtf8(p)));
        return list;
    }();
    return paths;
}

// The input read as one of the program's own documents, as ParseXmlString
// reads it (DTD declarations taken, the last top-level element kept), with
// the bound on entity expansion a sixty-fourth of the program's: a
// document that expands without end meets it as surely, in far less time.
std::unique_ptr<TXMLTag> ParseDocument(const QByteArray& utf8)
{
    std::unique_ptr<TXMLTag> doc;
    TXMLStream stream;
    stream.Parser().ProcessDtd = true;
    stream.Parser().MaxExpansion /= 64;
    stream.OnTag = [&doc](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { doc = std::move(tag); };
    stream.Parse(QString::fromUtf8(utf8));
    return doc;
}

int Use(const TXMLTag& tag)
{
    int n = 0;
    for (const auto& path : Paths())
        n += path->Matches(&tag);
    n += int(tag.ToXml().size() & 1);
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool withPath = data[0] & 8;
    const TCutInput input = CutInput(data, size, 7);
    const QByteArray& payload = input.Payload;
    const std::vector<qsizetype>& points = input.Points;

    std::vector<std::unique_ptr<TXMLTag>> kept;
    int sink = 0;
    {
        TXMLStream stream;
        stream.OnStreamStart = [&sink](TXMLStream* s) { sink += int(s->Root()->ToXml().size() & 1); };
        stream.OnTag = [&](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
            sink += Use(*tag);
            // Keep every other element past the end of the stream.
            if (sink & 1)
                kept.push_back(std::move(tag));
        };
        qsizetype from = 0;
        for (qsizetype to : points) {
            stream.Parse(QString::fromUtf8(payload.mid(from, to - from)));
            from = to;
        }
    }
    for (const auto& tag : kept)
        sink += Use(*tag);

    std::unique_ptr<TXMLTag> doc = ParseDocument(payload);
    if (doc) {
        sink += Use(*doc);
        // What the program writes it can read again.
        std::unique_ptr<TXMLTag> again = ParseXmlString(doc->ToXml().toUtf8());
        if (again)
            sink += Use(*again);
    }
    if (withPath) {
        const qsizetype nl = payload.indexOf('\n');
        const TXPLite path(QString::fromUtf8(nl < 0 ? payload : payload.left(nl)));
        sink += path.Matches(doc.get());
        for (const auto& tag : kept)
            sink += path.Matches(tag.get());
    }
    return sink < 0 ? 1 : 0;
}
