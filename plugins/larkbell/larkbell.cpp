// The mail-notifier plug-in's library entry.
#include "plugins/larkbell/larkbellplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    ZHandOutPlugin<larkbell::TLarkbell>(plugin);
}
