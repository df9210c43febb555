// Fuzz entry of the roster model: the input is received text; every stanza
// in it goes to the roster as the session hands it on (results and pushes
// from the own account). Whatever the roster then holds is saved as its
// cache text; loaded into another roster it gives as many items, and from
// there on the cache text is stable (the first save drops what XML cannot
// hold, such as control characters in a group name).

#include "core/ziroster.h"
#include "fuzz/fuzzsupport.h"

#include <QTemporaryDir>

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TZIRoster roster;
    for (auto& tag : Stanzas(Bytes(data, size))) {
        tag->SetAttribute("from", QString());
        roster.HandleRosterIq(*tag);
    }
    for (int i = 0; i < roster.Count(); ++i)
        Require(roster.Find(roster.GetItem(i)->Jid) != nullptr);
    const QString cache = roster.CacheText();
    std::unique_ptr<TXMLTag> root = ParseXmlString(cache.toUtf8());
    Require(root != nullptr);
    TZIRoster again;
    again.LoadFromTree(*root);
    Require(again.Count() == roster.Count());
    const QString second = again.CacheText();
    std::unique_ptr<TXMLTag> root2 = ParseXmlString(second.toUtf8());
    Require(root2 != nullptr);
    TZIRoster third;
    third.LoadFromTree(*root2);
    Require(third.CacheText() == second);
    return 0;
}
