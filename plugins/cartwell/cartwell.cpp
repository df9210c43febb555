// The file-transfer plug-in's library entry.
#include "plugins/cartwell/cartwellplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    if (!plugin)
        return;
    *plugin = nullptr;
    try {
        auto* object = new TCartwellPlugin();
        object->AddRef();
        *plugin = object;
    } catch (...) {
        *plugin = nullptr;
    }
}
