#include "platform/hotkeys.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace zirk::platform {

namespace {

// Qt key codes of the keys outside Latin-1 (Qt::Key values).
constexpr int QtKeyEscape = 0x01000000;
constexpr int QtKeyF1 = 0x01000030;
constexpr int QtKeyF35 = 0x01000052;

struct KeyPair {
    int Qt;
    unsigned Sym;
};

constexpr KeyPair SpecialKeys[] = {
    {QtKeyEscape, 0xff1b},     {0x01000001, 0xff09}, // Tab
    {0x01000003, 0xff08},                            // Backspace
    {0x01000004, 0xff0d},      {0x01000005, 0xff8d}, // Return, Enter
    {0x01000006, 0xff63},      {0x01000007, 0xffff}, // Insert, Delete
    {0x01000008, 0xff13},      {0x01000009, 0xff61}, // Pause, Print
    {0x01000010, 0xff50},      {0x01000011, 0xff57}, // Home, End
    {0x01000012, 0xff51},      {0x01000013, 0xff52}, // Left, Up
    {0x01000014, 0xff53},      {0x01000015, 0xff54}, // Right, Down
    {0x01000016, 0xff55},      {0x01000017, 0xff56}, // PageUp, PageDown
};

// Lock and NumLock do not change a hot key: each key is grabbed with every
// combination of the two.
constexpr quint16 LockMasks[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr quint16 KeyModMask = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

xcb_connection_t* Conn(void* c)
{
    return static_cast<xcb_connection_t*>(c);
}

} // namespace

unsigned KeySymOfQtKey(int qtKey)
{
    if (qtKey >= 'A' && qtKey <= 'Z')
        return unsigned(qtKey - 'A' + 'a');
    if ((qtKey >= 0x20 && qtKey <= 0x7e) || (qtKey >= 0xa0 && qtKey <= 0xff))
        return unsigned(qtKey);
    if (qtKey >= QtKeyF1 && qtKey <= QtKeyF35)
        return 0xffbeu + unsigned(qtKey - QtKeyF1);
    for (const KeyPair& k : SpecialKeys)
        if (k.Qt == qtKey)
            return k.Sym;
    return 0;
}

GlobalHotKeys::GlobalHotKeys(QObject* parent) : QObject(parent) {}

GlobalHotKeys::~GlobalHotKeys()
{
    Attach(nullptr);
}

void GlobalHotKeys::Attach(void* xcbConnection)
{
    UnregisterAll();
    FConnection = nullptr;
    FRoot = 0;
    if (xcbConnection && !xcb_connection_has_error(Conn(xcbConnection))) {
        const xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(Conn(xcbConnection)));
        if (screens.rem > 0) {
            FConnection = xcbConnection;
            FRoot = screens.data->root;
        }
    }
    if (FConnection && !FFilterInstalled && QCoreApplication::instance()) {
        QCoreApplication::instance()->installNativeEventFilter(this);
        FFilterInstalled = true;
    } else if (!FConnection && FFilterInstalled) {
        if (QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
        FFilterInstalled = false;
    }
}

std::vector<int> GlobalHotKeys::RegisteredIds() const
{
    std::vector<int> ids;
    for (const auto& [id, key] : FKeys)
        ids.push_back(id);
    return ids;
}

quint8 GlobalHotKeys::KeyCodeOf(unsigned keySym) const
{
    xcb_connection_t* c = Conn(FConnection);
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode;
    const int count = setup->max_keycode - setup->min_keycode + 1;
    if (count <= 0)
        return 0;
    const auto cookie = xcb_get_keyboard_mapping(c, xcb_keycode_t(first), quint8(count));
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(c, cookie, nullptr), &std::free);
    if (!reply)
        return 0;
    const int perCode = reply->keysyms_per_keycode;
    const int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    if (perCode <= 0)
        return 0;
    for (int i = 0; i < length; ++i)
        if (syms[i] == keySym)
            return quint8(first + i / perCode);
    return 0;
}

bool GlobalHotKeys::Grab(const Key& key)
{
    xcb_connection_t* c = Conn(FConnection);
    int granted = 0;
    for (const quint16 lock : LockMasks) {
        const auto cookie = xcb_grab_key_checked(c, 1, FRoot, quint16(key.Mask | lock), key.KeyCode,
                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(c, cookie);
        if (error) {
            std::free(error);
            break;
        }
        ++granted;
    }
    if (granted == int(std::size(LockMasks)))
        return true;
    // Refused: give back what was granted so nothing half-works.
    for (int i = 0; i < granted; ++i)
        xcb_ungrab_key(c, key.KeyCode, FRoot, quint16(key.Mask | LockMasks[i]));
    xcb_flush(c);
    return false;
}

void GlobalHotKeys::Ungrab(const Key& key)
{
    if (!FConnection)
        return;
    for (const quint16 lock : LockMasks)
        xcb_ungrab_key(Conn(FConnection), key.KeyCode, FRoot, quint16(key.Mask | lock));
    xcb_flush(Conn(FConnection));
}

bool GlobalHotKeys::Register(int id, unsigned modifiers, int qtKey)
{
    Unregister(id);
    if (!FConnection)
        return false;
    const unsigned sym = KeySymOfQtKey(qtKey);
    if (sym == 0)
        return false;
    Key key;
    key.KeyCode = KeyCodeOf(sym);
    if (key.KeyCode == 0)
        return false;
    if (modifiers & MOD_SHIFT)
        key.Mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & MOD_CONTROL)
        key.Mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & MOD_ALT)
        key.Mask |= XCB_MOD_MASK_1;
    // One combination serves one id of this window.
    for (const auto& [other, k] : FKeys)
        if (k.KeyCode == key.KeyCode && k.Mask == key.Mask)
            return false;
    if (!Grab(key))
        return false;
    FKeys[id] = key;
    return true;
}

void GlobalHotKeys::Unregister(int id)
{
    const auto it = FKeys.find(id);
    if (it == FKeys.end())
        return;
    Ungrab(it->second);
    FKeys.erase(it);
}

void GlobalHotKeys::UnregisterAll()
{
    for (const auto& [id, key] : FKeys)
        Ungrab(key);
    FKeys.clear();
}

bool GlobalHotKeys::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!FConnection || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    if (press->root != FRoot)
        return false;
    const quint16 mask = press->state & KeyModMask;
    for (const auto& [id, key] : FKeys) {
        if (key.KeyCode == press->detail && key.Mask == mask) {
            const int hit = id;
            if (OnHotKey)
                OnHotKey(hit);
            return true;
        }
    }
    return false;
}

} // namespace zirk::platform
