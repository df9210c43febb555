#include "platform/systemclock.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace zirk::platform {

namespace {

const QString NotAllowedText = QStringLiteral("You are not allowed to set the clock of this computer.");

// The user may take a while to answer the authority prompt.
constexpr int ServiceTimeOutMs = 120000;

ClockSetResult Refused(const QString& text, bool notAllowed)
{
    ClockSetResult r;
    r.NotAllowed = notAllowed;
    r.ErrorText = text;
    return r;
}

ClockSetResult SetDirectly(const QDateTime& utc)
{
    const qint64 ms = utc.toMSecsSinceEpoch();
    timespec t{};
    t.tv_sec = time_t(ms / 1000);
    t.tv_nsec = long(ms % 1000) * 1000000L;
    if (clock_settime(CLOCK_REALTIME, &t) == 0)
        return ClockSetResult{true, false, {}};
    const int err = errno;
    if (err == EPERM || err == EACCES)
        return Refused(NotAllowedText, true);
    return Refused(QStringLiteral("The clock could not be set: %1").arg(QString::fromLocal8Bit(std::strerror(err))),
                   false);
}

}  // namespace

ClockSetResult SetSystemClock(const QDateTime& utc)
{
    if (!utc.isValid())
        return Refused(QStringLiteral("No time to set the clock to."), false);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return SetDirectly(utc);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
        QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("SetTime"));
    // Microseconds since the epoch, absolute, the user may be asked.
    call << qint64(utc.toMSecsSinceEpoch() * 1000) << false << true;
    call.setInteractiveAuthorizationAllowed(true);
    const QDBusMessage reply = bus.call(call, QDBus::Block, ServiceTimeOutMs);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return ClockSetResult{true, false, {}};
    const QString name = reply.errorName();
    if (name == u"org.freedesktop.DBus.Error.ServiceUnknown" || name == u"org.freedesktop.DBus.Error.NameHasNoOwner")
        return SetDirectly(utc);
    if (name == u"org.freedesktop.DBus.Error.AccessDenied"
        || name == u"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired"
        || name == u"org.freedesktop.PolicyKit1.Error.NotAuthorized")
        return Refused(NotAllowedText, true);
    if (name == u"org.freedesktop.timedate1.AutomaticTimeSyncEnabled")
        return Refused(QStringLiteral("The clock of this computer is set automatically from the network; "
                                      "switch that off to set it from a daytime server."),
                       false);
    return Refused(QStringLiteral("The clock could not be set: %1")
                       .arg(reply.errorMessage().isEmpty() ? name : reply.errorMessage()),
                   false);
}

}  // namespace zirk::platform
