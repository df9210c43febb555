#include "core/policy.h"

#include <gtest/gtest.h>

namespace {

struct FakeItem
{
    bool visible = true;
    bool enabled = true;
    void setVisible(bool v) { visible = v; }
    void setEnabled(bool e) { enabled = e; }
};

TEST(PolicyTest, SettersChangeOnlyTheirProperty)
{
    FakeItem item;
    SetControlVisible(&item, false);
    EXPECT_FALSE(item.visible);
    EXPECT_TRUE(item.enabled);
    SetControlEnabled(&item, false);
    SetThemeItemVisible(&item, true);
    EXPECT_TRUE(item.visible);
    EXPECT_FALSE(item.enabled);
    SetThemeItemEnabled(&item, true);
    SetMenuItemVisible(&item, false);
    SetMenuItemEnabled(&item, false);
    EXPECT_FALSE(item.visible);
    EXPECT_FALSE(item.enabled);
    SetMenuItemEnabled(static_cast<FakeItem*>(nullptr), true); // ignored
}

} // namespace
