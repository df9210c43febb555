#include "platform/keylights.h"

#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

struct TRecordedLights : KeyLights
{
    bool ScrollLockOn() override { return On; }
    void SetScrollLock(bool on) override { On = on; }
    bool On = false;
};

}  // namespace

// Only an X display has the light; the others have none, and neither has
// an X platform without a display to open.
TEST(KeyLights, OnlyAnXDisplayHasTheLight)
{
    EXPECT_EQ(DisplayKeyLights(QStringLiteral("offscreen")), nullptr);
    EXPECT_EQ(DisplayKeyLights(QStringLiteral("wayland")), nullptr);
    EXPECT_EQ(DisplayKeyLights(QString()), nullptr);
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    EXPECT_EQ(DisplayKeyLights(QStringLiteral("xcb")), nullptr);
    if (!display.isEmpty())
        qputenv("DISPLAY", display);
}

TEST(KeyLights, OverriddenLightsStandInForEveryDisplay)
{
    TRecordedLights recorded;
    OverrideKeyLights(&recorded);
    EXPECT_EQ(DisplayKeyLights(QStringLiteral("offscreen")), &recorded);
    DisplayKeyLights(QStringLiteral("offscreen"))->SetScrollLock(true);
    EXPECT_TRUE(recorded.On);
    OverrideKeyLights(nullptr);
    EXPECT_EQ(DisplayKeyLights(QStringLiteral("offscreen")), nullptr);
}
