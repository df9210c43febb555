#include "app/startfonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QStringList>

#include <fontconfig/fontconfig.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

namespace StartFonts {

namespace {

struct TSideThread
{
    std::promise<bool> ApplicationMade;
    bool MadeTold = false;
    struct TWork
    {
        std::function<void()> Draw;
        QStringList Families;
    };
    std::promise<TWork> Work;
    bool WorkTold = false;
    std::atomic<bool> Hurry{false};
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

void TellWork(TSideThread& side, TSideThread::TWork work)
{
    if (!side.WorkTold) {
        side.WorkTold = true;
        side.Work.set_value(std::move(work));
    }
}

}  // namespace

void Begin()
{
    if (Side())
        return;
    auto side = std::make_unique<TSideThread>();
    std::future<bool> made = side->ApplicationMade.get_future();
    std::future<TSideThread::TWork> work = side->Work.get_future();
    side->Thread = std::thread([made = std::move(made), work = std::move(work), &hurry = side->Hurry]() mutable {
        FcInit();
        if (!made.get())
            return;
        QFontDatabase::families();
        const TSideThread::TWork then = work.get();
        if (then.Draw)
            then.Draw();
        // Laying out a word finds the font and its stand-ins.
        for (const QString& family : then.Families) {
            if (hurry)
                break;
            QFontMetrics(QFont(family)).horizontalAdvance(QStringLiteral("Account"));
        }
    });
    Side() = std::move(side);
}

void ApplicationMade()
{
    if (Side())
        TellMade(*Side(), true);
}

void Then(std::function<void()> work, const QStringList& windowFontFamilies)
{
    if (Side())
        TellWork(*Side(), {std::move(work), windowFontFamilies});
}

void Hurry()
{
    if (Side())
        Side()->Hurry = true;
}

void End()
{
    std::unique_ptr<TSideThread> side = std::move(Side());
    if (!side)
        return;
    TellMade(*side, false);
    TellWork(*side, {});
    side->Thread.join();
}

}  // namespace StartFonts
