// SIGTERM, SIGINT and SIGHUP reach the event loop as calls, in the order
// they came; nothing of ours runs inside the signal handler.
#include "platform/endsignals.h"

#include "support/waituntil.h"

#include <QList>

#include <gtest/gtest.h>

#include <csignal>

namespace {

TEST(EndSignals, EachSignalIsACallInTheEventLoop)
{
    zirk::platform::EndSignals watch;
    ASSERT_TRUE(watch.Watching());
    // One watcher per process: a second one watches nothing.
    zirk::platform::EndSignals second;
    EXPECT_FALSE(second.Watching());
    QList<int> calls;
    watch.OnSignal = [&](int signal) { calls << signal; };
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGTERM})
        ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(calls.isEmpty()) << "nothing is called from the handler";
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return calls.size() == 4; }, 5000));
    EXPECT_EQ(calls, (QList<int>{SIGTERM, SIGINT, SIGHUP, SIGTERM}));
}

// Once the watcher ends, the signals end the program again as they did
// before it.
TEST(EndSignals, TheWatchersEndGivesBackTheDefaultActions)
{
    const auto handler = [](int signal) {
        struct sigaction action{};
        ::sigaction(signal, nullptr, &action);
        return action.sa_handler;
    };
    {
        zirk::platform::EndSignals watch;
        ASSERT_TRUE(watch.Watching());
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_NE(handler(signal), SIG_DFL) << signal;
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_EQ(handler(signal), SIG_DFL) << signal;
}

}  // namespace
