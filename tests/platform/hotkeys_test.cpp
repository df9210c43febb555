#include "platform/hotkeys.h"

#include <gtest/gtest.h>

using namespace zirk::platform;

TEST(HotKeys, KeySymsOfQtKeys)
{
    struct Case {
        int QtKey;
        unsigned Sym;
    } const cases[] = {
        {'K', 'k'},                 // letters grab the unshifted symbol
        {'7', '7'},
        {' ', 0x20},
        {0xE9, 0xE9},               // Latin-1
        {0x01000030, 0xffbe},       // F1
        {0x0100003b, 0xffc9},       // F12
        {0x01000000, 0xff1b},       // Escape
        {0x01000007, 0xffff},       // Delete
        {0x01000020, 0},            // Shift alone is no key
        {0x01ffffff, 0},            // unknown
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeySymOfQtKey(c.QtKey), c.Sym) << std::hex << c.QtKey;
}

TEST(HotKeys, WithoutDisplayEveryRegistrationFails)
{
    GlobalHotKeys keys;
    int fired = 0;
    keys.OnHotKey = [&](int) { ++fired; };
    keys.Attach(nullptr);
    EXPECT_FALSE(keys.Attached());
    EXPECT_FALSE(keys.Register(0, MOD_CONTROL | MOD_ALT, 'K'));
    EXPECT_FALSE(keys.IsRegistered(0));
    EXPECT_TRUE(keys.RegisteredIds().empty());
    // Events of another kind or without a display are not taken.
    EXPECT_FALSE(keys.nativeEventFilter("xcb_generic_event_t", nullptr, nullptr));
    keys.Unregister(0);
    keys.UnregisterAll();
    EXPECT_EQ(fired, 0);
}
