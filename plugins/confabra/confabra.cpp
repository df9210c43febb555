// The conferencing plug-in's library entry.
#include "plugins/confabra/confabraplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    if (!plugin)
        return;
    *plugin = nullptr;
    try {
        auto* object = new TConfabraPlugin();
        object->AddRef();
        *plugin = object;
    } catch (...) {
        *plugin = nullptr;
    }
}
