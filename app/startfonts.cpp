#include "app/startfonts.h"

#include <QFontDatabase>
#include <QStringList>
#include <QtGlobal>

#include <fontconfig/fontconfig.h>

#include <future>
#include <memory>
#include <thread>

namespace StartFonts {

namespace {

struct TSideThread
{
    std::promise<void> Configured;
    std::future<void> ConfiguredSeen;
    std::promise<bool> ApplicationMade;
    bool MadeTold = false;
    std::thread Thread;
};

std::unique_ptr<TSideThread>& Side()
{
    static std::unique_ptr<TSideThread> side;
    return side;
}

void TellMade(TSideThread& side, bool made)
{
    if (!side.MadeTold) {
        side.MadeTold = true;
        side.ApplicationMade.set_value(made);
    }
}

}  // namespace

void Begin()
{
    if (Side())
        return;
    auto side = std::make_unique<TSideThread>();
    side->ConfiguredSeen = side->Configured.get_future();
    std::future<bool> made = side->ApplicationMade.get_future();
    side->Thread = std::thread([made = std::move(made), &configured = side->Configured]() mutable {
        ReadConfiguration();
        configured.set_value();
        if (made.get())
            QFontDatabase::families();
    });
    Side() = std::move(side);
}

void AwaitConfiguration()
{
    if (Side() && Side()->ConfiguredSeen.valid())
        Side()->ConfiguredSeen.get();
}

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

void ApplicationMade()
{
    if (Side())
        TellMade(*Side(), true);
}

void End()
{
    std::unique_ptr<TSideThread> side = std::move(Side());
    if (!side)
        return;
    TellMade(*side, false);
    side->Thread.join();
}

}  // namespace StartFonts
