// The conferencing plug-in's library entry.
#include "plugins/confabra/confabraplugin.h"

ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    ZHandOutPlugin<TConfabraPlugin>(plugin);
}
