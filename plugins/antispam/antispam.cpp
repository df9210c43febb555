// The spam-filter plug-in's library entry. Its plug-in object is not built
// yet: the export hands out no plug-in, so the host unloads the library at
// once and shows nothing of it.
#include "plugins/zirki/zirki.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    if (plugin)
        *plugin = nullptr;
}
