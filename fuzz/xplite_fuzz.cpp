// Fuzz entry of the path matcher: the lines before the first empty line are
// path texts; each is compiled and matched against a few fixed stanzas and
// against the element tree of the text after the empty line (when it
// parses). A path with no steps matches every element and none matches
// nothing.

#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/xplite.h"

#include <QByteArray>
#include <QList>
#include <QString>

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

const char* const Stanzas[] = {
    "<iq type='get' id='j1' from='a@b/c'><query xmlns='jabber:iq:time'/></iq>",
    "<iq type='result' id='j2'><query xmlns='http://jabber.org/protocol/disco#items'>"
    "<item jid='conference.b' name='Rooms'/><item jid='users.b'/></query></iq>",
    "<message from='conference.b/nick' type='groupchat'><body>hi</body>"
    "<x xmlns='jabber:x:event'><composing/></x><x xmlns='jabber:x:data' type='result'/></message>",
    "<presence from='a@b/c' type='unavailable'><status>gone</status></presence>",
    "<iq type='set' id='p'><query xmlns='jabber:iq:roster'><item jid='x@y' subscription='both'>"
    "<group>Friends</group></item></query></iq>",
};

const std::vector<std::unique_ptr<TXMLTag>>& FixedStanzas()
{
    static const std::vector<std::unique_ptr<TXMLTag>> tags = [] {
        std::vector<std::unique_ptr<TXMLTag>> list;
        for (const char* s : Stanzas) {
            list.push_back(ParseXmlString(QByteArray(s)));
            Require(list.back() != nullptr);
        }
        return list;
    }();
    return tags;
}

// Every element of the tree, the root first.
void Collect(const TXMLTag* tag, std::vector<const TXMLTag*>& out)
{
    out.push_back(tag);
    for (int i = 0; i < tag->ChildCount(); ++i)
        Collect(tag->Child(i), out);
}

int Check(const TXPLite& path, const std::vector<const TXMLTag*>& tags)
{
    int n = 0;
    for (int i = 0; i < path.StepCount(); ++i) {
        const TXPMatch* step = path.Step(i);
        Require(step->ElementName() == path.StepName(i));
        for (int k = 0; k < step->ConditionCount(); ++k)
            Require(step->Condition(k) != nullptr);
        Require(step->Condition(step->ConditionCount()) == nullptr);
    }
    Require(path.Matches(nullptr) == (path.StepCount() == 0));
    for (const TXMLTag* tag : tags) {
        const bool matched = path.Matches(tag);
        Require(matched || path.StepCount() > 0);
        n += matched;
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    qsizetype blank = input.indexOf("\n\n");
    const QByteArray pathPart = blank < 0 ? input : input.left(blank);
    const QByteArray docPart = blank < 0 ? QByteArray() : input.mid(blank + 2);

    std::vector<const TXMLTag*> tags;
    for (const auto& s : FixedStanzas())
        Collect(s.get(), tags);
    const std::unique_ptr<TXMLTag> doc = docPart.isEmpty() ? nullptr : ParseXmlString(docPart);
    if (doc)
        Collect(doc.get(), tags);

    int sink = 0;
    TXPLite reused;
    const QList<QByteArray> lines = pathPart.split('\n');
    for (qsizetype i = 0; i < lines.size() && i < 16; ++i) {
        const QString text = QString::fromUtf8(lines[i]);
        const TXPLite path(text);
        sink += Check(path, tags);
        // Compiling again replaces the steps of the last path.
        reused.Compile(text);
        Require(reused.StepCount() == path.StepCount());
        sink += Check(reused, tags);
    }
    return sink < 0 ? 1 : 0;
}
