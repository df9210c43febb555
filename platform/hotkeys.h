#pragma once
// Global hot keys in place of RegisterHotKey/WM_HOTKEY. On X11 a key is a
// passive grab on the root window of the display connection the caller
// hands over; key presses come back through a native event filter. Without
// a connection (another platform, the offscreen one) every registration
// fails, and a key another client has grabbed is refused the same way.
// QtCore only: keys are given as Qt key codes.
#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>
#include <map>
#include <vector>

namespace zirk::platform {

// Modifier bits of a hot key, numbered as the old platform numbers them.
inline constexpr unsigned MOD_ALT = 0x1;
inline constexpr unsigned MOD_CONTROL = 0x2;
inline constexpr unsigned MOD_SHIFT = 0x4;

// The X key symbol of a Qt key code (Qt::Key); 0 when there is none.
unsigned KeySymOfQtKey(int qtKey);

class GlobalHotKeys : public QObject, public QAbstractNativeEventFilter {
public:
    explicit GlobalHotKeys(QObject* parent = nullptr);
    ~GlobalHotKeys() override;

    // The xcb connection (xcb_connection_t*) whose first screen's root
    // window the keys are grabbed on; null detaches and drops every key.
    void Attach(void* xcbConnection);
    bool Attached() const { return FConnection != nullptr; }

    // Registers the key under id, replacing what id had. False when there
    // is no display, the key has no key code or another client holds it.
    bool Register(int id, unsigned modifiers, int qtKey);
    void Unregister(int id);
    void UnregisterAll();
    bool IsRegistered(int id) const { return FKeys.count(id) != 0; }
    std::vector<int> RegisteredIds() const;

    // A registered key was pressed.
    std::function<void(int id)> OnHotKey;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Key {
        quint8 KeyCode = 0;
        quint16 Mask = 0;
    };
    quint8 KeyCodeOf(unsigned keySym) const;
    bool Grab(const Key& key);
    void Ungrab(const Key& key);

    void* FConnection = nullptr;
    quint32 FRoot = 0;
    bool FFilterInstalled = false;
    std::map<int, Key> FKeys;
};

} // namespace zirk::platform
