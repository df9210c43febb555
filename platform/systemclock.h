#pragma once
// Setting the computer's clock through the system's time service
// (systemd-timedated on the system bus), which asks for the user's
// authority itself; without the service, directly (root only). Nothing
// here throws; a refusal comes back in words.

#include <QDateTime>
#include <QString>

namespace zirk::platform {

struct ClockSetResult
{
    bool Ok = false;
    // The user may not set the clock (or did not give the authority).
    bool NotAllowed = false;
    // Why not, for the user; empty when Ok.
    QString ErrorText;
    explicit operator bool() const { return Ok; }
};

ClockSetResult SetSystemClock(const QDateTime& utc);

}  // namespace zirk::platform
