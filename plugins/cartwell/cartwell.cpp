// The file-transfer plug-in's library entry.
#include "plugins/cartwell/cartwellplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    ZHandOutPlugin<TCartwellPlugin>(plugin);
}
