#include "app/startfonts.h"

#include <QtGlobal>

#include <fontconfig/fontconfig.h>

namespace StartFonts {

bool ReadConfiguration()
{
    if (qEnvironmentVariableIsSet("FC_DEBUG"))
        return FcInit();
    FcConfig* config = FcConfigCreate();
    if (!config)
        return FcInit();
    bool current = false;
    if (FcConfigParseAndLoad(config, nullptr, FcTrue)) {
        FcStrList* caches = FcConfigGetCacheDirs(config);
        const bool cached = caches && FcStrListNext(caches);
        if (caches)
            FcStrListDone(caches);
        // Builds the list of fonts from the caches, then holds its own
        // reference.
        current = cached && FcConfigSetCurrent(config);
    }
    FcConfigDestroy(config);
    return current || FcInit();
}

}  // namespace StartFonts
