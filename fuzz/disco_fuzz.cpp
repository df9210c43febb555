// Fuzz entry of the browse and disco model: an object asks an entity for
// its items (disco, with the info request that follows) or browses it; the
// stanzas of the input come back from that entity as answers, each given
// the id of the request then outstanding, through the session's dispatch.
// Byte 0 chooses browse (odd) or disco (even).

#include "core/ziobject.h"
#include "core/zirs.h"
#include "fuzz/fuzzsupport.h"

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString entity = QStringLiteral("service.example.org");
    TZIRS session;
    TZIObject object(&session);
    object.OnError = [](TZIObject*, const QString&, const QString&) {};
    if (data[0] & 1)
        object.RequestBrowse(entity);
    else
        object.RequestItems(entity);
    for (auto& tag : Stanzas(Bytes(data + 1, size - 1))) {
        if (!object.Pending)
            break;
        tag->SetAttribute("id", object.RequestId);
        if (tag->GetAttribute("from").isEmpty())
            tag->SetAttribute("from", entity);
        session.DispatchStanza(*tag, false);
    }
    for (int i = 0; i < object.Children.Count(); ++i)
        Require(object.Children.GetItem(i) != nullptr);
    return 0;
}
