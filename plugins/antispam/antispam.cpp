// The spam-filter plug-in's library entry: it hands out the plug-in object.
#include "plugins/antispam/antispamplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    ZHandOutPlugin<antispam::TAntiSpamPlugin>(plugin);
}
