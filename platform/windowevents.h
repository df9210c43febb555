#pragma once

#include <QByteArray>

namespace zirk::platform {

// True when a native event (as Qt hands it to a window) is a change of one
// of the window's properties: the window manager tells the size of its
// frame that way, and may do so after the window was shown and moved.
bool IsWindowPropertyChange(const QByteArray& eventType, const void* message);

} // namespace zirk::platform
