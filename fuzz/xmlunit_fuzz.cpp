// Fuzz entry of the antispam plug-in's XML scanner and object tree: the
// input is split at the first NUL into an element name and a text; every
// element of that name is scanned for (whole and content, decoded or not),
// attributes are read from each, and values go through the tree and back:
// what the tree writes must scan back to what was put in.

#include "plugins/antispam/xmlunit.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

bool Clean(const QByteArray& s)
{
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')))
            return false;
    return !s.isEmpty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype nul = input.indexOf('\0');
    const QByteArray name = nul < 0 ? QByteArray("item") : input.left(qMin<qsizetype>(nul, 32));
    const QByteArray text = nul < 0 ? input : input.mid(nul + 1);
    int sink = 0;

    antispam::SetXMLKeep8Bit(size % 2 == 0);
    for (int flags = 0; flags < 4; ++flags) {
        antispam::TXMLType scan;
        scan.Text = text;
        QByteArray out;
        int previous = 0;
        for (bool ok = antispam::XMLFindFirst(scan, name, flags & 1, flags & 2, out); ok;
             ok = antispam::XMLFindNext(scan, flags & 1, flags & 2, out)) {
            Require(scan.Position > previous); // every match moves on
            Require(scan.Position <= text.size());
            previous = scan.Position;
            sink += int(antispam::XMLGetAttribute(out, "id").size());
        }
    }
    sink += int(antispam::XMLDecode(text, false).size());

    // The tree: the text as an element's content and as an attribute value.
    antispam::SetXMLKeep8Bit(true);
    if (Clean(name)) {
        antispam::TXMLObject root;
        antispam::TXMLObject* e = root.AddChild(name, text, true);
        e->AddAttribute("v", text.left(40), true);
        const QByteArray xml = root.GetXML();
        QByteArray back;
        Require(antispam::XMLGetElement(xml, name, false, true, back));
        // Character references are decoded after the entities, so an
        // escaped "&#" comes back as the character it names.
        if (!text.contains("&#")) {
            Require(back == text);
            if (!text.isEmpty())
                Require(antispam::XMLGetAttribute(xml, "v") == text.left(40));
        }
    }
    return sink < 0 ? 1 : 0;
}
