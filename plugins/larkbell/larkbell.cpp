// The mail-notifier plug-in's library entry.
#include "plugins/larkbell/larkbellplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    if (!plugin)
        return;
    *plugin = nullptr;
    try {
        auto* object = new larkbell::TLarkbell();
        object->AddRef();
        *plugin = object;
    } catch (...) {
        *plugin = nullptr;
    }
}
