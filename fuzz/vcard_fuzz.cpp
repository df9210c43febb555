// Fuzz entry of the vCard model: every stanza of the input, and every
// vCard element inside one, is read as a vCard and built as XML. Building
// what that XML reads as is stable: the second build equals the third (the
// first may drop what the stream parser passes over, blank texts).

#include "core/vcard.h"
#include "fuzz/fuzzsupport.h"

using namespace zirk::fuzz;

namespace {

void Check(const TXMLTag& element)
{
    TVCard card;
    card.FromXml(element);
    QString xml = card.BuildXml()->ToXml();
    for (int round = 0; round < 2; ++round) {
        std::unique_ptr<TXMLTag> parsed = ParseXmlString(xml.toUtf8());
        Require(parsed != nullptr);
        TVCard again;
        again.FromXml(*parsed);
        const QString next = again.BuildXml()->ToXml();
        if (round == 1)
            Require(next == xml);
        xml = next;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (auto& tag : Stanzas(Bytes(data, size))) {
        Check(*tag);
        for (int i = 0; i < tag->ChildCount(); ++i)
            Check(*tag->Child(i));
    }
    return 0;
}
