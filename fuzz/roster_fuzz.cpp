// Fuzz entry of the roster model: the input is received text; every stanza
// in it goes to the roster as the session hands it on (results and pushes
// from the own account). Whatever the roster then holds is saved as its
// cache text, and that text loaded into another roster must give the same
// cache text.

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
    Require(again.CacheText() == cache);
    return 0;
}
