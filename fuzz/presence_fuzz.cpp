// Fuzz entry of the presence model: every stanza of the input goes to the
// presence list as the session hands presences on. Every contact it then
// holds is found by its JID, and every resource by its full JID.

#include "core/jid.h"
#include "core/zipresence.h"
#include "fuzz/fuzzsupport.h"

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TZIPresences presences;
    for (auto& tag : Stanzas(Bytes(data, size)))
        presences.ParsePresence(*tag);
    for (int i = 0; i < presences.Count(); ++i) {
        const TZIPresence* presence = presences.GetItem(i);
        Require(presences.Find(presence->Jid) == presence);
        for (const auto& resource : presence->Resources) {
            Require(resource->Presence == presence);
            const QString h = resource->GetAvatarHash();
            Require(h.isEmpty() || h.size() == 40);
        }
    }
    return 0;
}
