// Start-up work held until the first window is on screen: when it is
// released, in which order and how many turns it takes, and what releases it
// without a window.
#include "gui/afterfirstwindow.h"

#include "support/waituntil.h"

#include <QApplication>
#include <QExposeEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

#include <memory>

using zirk::test::WaitUntil;

namespace {

class StartWorkTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetStartWork(); }
    void TearDown() override
    {
        ResetStartWork();
        QCoreApplication::sendPostedEvents();
    }

    // A piece that notes its name when it runs.
    std::function<void()> Note(const char* name)
    {
        return [this, name] { Ran << QString::fromLatin1(name); };
    }

    // One turn of posted work, no window-system events.
    static void Turn() { QCoreApplication::sendPostedEvents(); }

    QObject Context;
    QStringList Ran;
};

TEST_F(StartWorkTest, WithoutAHoldWorkRunsAtOnce)
{
    AfterFirstWindow(&Context, Note("a"));
    EXPECT_EQ(Ran, QStringList{"a"});
    EXPECT_FALSE(StartWorkPending());
}

TEST_F(StartWorkTest, HeldUntilAWindowIsExposedThenOnePiecePerTurnInOrder)
{
    // A window on screen already: nothing comes from it until its next
    // expose, which the test sends.
    QWidget window;
    window.resize(100, 60);
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return window.windowHandle()->isExposed(); }, 5000));
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();

    HoldStartWork();
    auto gone = std::make_unique<QObject>();
    AfterFirstWindow(&Context, Note("a"));
    AfterFirstWindow(gone.get(), Note("gone"));
    AfterFirstWindow(&Context, Note("b"));
    gone.reset();
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(Ran.isEmpty());
    EXPECT_TRUE(StartWorkPending());

    QExposeEvent expose(QRegion(0, 0, 100, 60));
    QCoreApplication::sendEvent(window.windowHandle(), &expose);
    // The turn of the expose itself, then one piece per turn; a piece whose
    // context went is skipped without costing a turn.
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        Turn();
        seen << Ran.join(u',');
    }
    EXPECT_EQ(seen, (QStringList{"", "a", "a,b"}));
    EXPECT_FALSE(StartWorkPending());
    // Work handed over afterwards runs at once.
    AfterFirstWindow(&Context, Note("c"));
    EXPECT_EQ(Ran, (QStringList{"a", "b", "c"}));
}

TEST_F(StartWorkTest, TheCheckReleasesOnlyWhenNoWindowIsVisible)
{
    struct Case
    {
        const char* name;
        bool window;
    } cases[] = {{"no window", false}, {"a window", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetStartWork();
        Ran.clear();
        HoldStartWork();
        AfterFirstWindow(&Context, Note("a"));
        QWidget window;
        if (c.window)
            window.show();  // visible; the expose is not delivered yet
        ReleaseStartWorkWithoutWindow();
        for (int i = 0; i < 4; ++i)
            Turn();
        EXPECT_EQ(Ran, c.window ? QStringList{} : QStringList{"a"});
        if (c.window) {
            // The expose releases it.
            EXPECT_TRUE(WaitUntil([&] { return !Ran.isEmpty(); }, 5000));
            EXPECT_EQ(Ran, QStringList{"a"});
        }
    }
}

TEST_F(StartWorkTest, RunNowDoesTheHeldWorkInOrderAndEndsTheHold)
{
    HoldStartWork();
    AfterFirstWindow(&Context, Note("a"));
    AfterFirstWindow(&Context, Note("b"));
    RunStartWorkNow();
    EXPECT_EQ(Ran, (QStringList{"a", "b"}));
    AfterFirstWindow(&Context, Note("c"));
    EXPECT_EQ(Ran, (QStringList{"a", "b", "c"}));
    // Nothing runs twice later.
    QWidget window;
    window.show();
    ASSERT_TRUE(WaitUntil([&] { return window.windowHandle()->isExposed(); }, 5000));
    for (int i = 0; i < 3; ++i)
        Turn();
    EXPECT_EQ(Ran, (QStringList{"a", "b", "c"}));
}

}  // namespace
