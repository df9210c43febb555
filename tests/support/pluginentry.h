#pragma once
// The plug-in made by the entry of a plug-in library the test has opened
// with dlopen; null, with a test failure, when the library has no entry.

#include "plugins/zirki/zirki.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace zirk::test {

inline ZRef<IZIRKPlugin> NewPlugin(void* module)
{
    auto entry = reinterpret_cast<TZIRKPluginProc>(dlsym(module, "ZIRKPlugin"));
    if (!entry) {
        ADD_FAILURE() << "the library has no plug-in entry";
        return {};
    }
    IZIRKPlugin* plugin = nullptr;
    entry(&plugin);
    return ZRef<IZIRKPlugin>::Adopt(plugin);
}

} // namespace zirk::test
