#include "platform/windowevents.h"

#include <xcb/xcb.h>

namespace zirk::platform {

bool IsWindowPropertyChange(const QByteArray& eventType, const void* message)
{
    if (!message || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    return (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
}

} // namespace zirk::platform
