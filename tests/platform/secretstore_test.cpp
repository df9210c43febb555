#include "platform/secretstore.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

// Runs with the session bus address swapped for the test's one.
class BusEnvironment
{
public:
    explicit BusEnvironment(const QByteArray& address)
        : m_old(qgetenv("DBUS_SESSION_BUS_ADDRESS")), m_oldRuntime(qgetenv("XDG_RUNTIME_DIR"))
    {
        if (address.isNull())
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        else
            qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
    }
    ~BusEnvironment()
    {
        Restore("DBUS_SESSION_BUS_ADDRESS", m_old);
        Restore("XDG_RUNTIME_DIR", m_oldRuntime);
    }

private:
    static void Restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    QByteArray m_old;
    QByteArray m_oldRuntime;
};

TEST(KeychainStoreTest, WithoutASessionBusNothingIsAvailableAndNothingIsStored)
{
    BusEnvironment env{QByteArray()};
    auto store = CreateKeychainStore(QStringLiteral("zirk-test"), 60000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(store->Available());
    QString secret = QStringLiteral("unchanged");
    EXPECT_EQ(store->Read(QStringLiteral("work/user/password"), secret), SecretStore::Status::Failed);
    EXPECT_EQ(secret, QStringLiteral("unchanged"));
    EXPECT_FALSE(store->Write(QStringLiteral("work/user/password"), QStringLiteral("pw")));
    EXPECT_FALSE(store->Remove(QStringLiteral("work/user/password")));
    // Decided without waiting for the keyring's time bound.
    EXPECT_LT(clock.elapsed(), 30000);
}

TEST(KeychainStoreTest, ABusThatCannotBeReachedCountsAsNoKeyring)
{
    BusEnvironment env{"unix:path=/nonexistent-zirk-test/bus"};
    auto store = CreateKeychainStore(QStringLiteral("zirk-test"), 60000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(store->Available());
    EXPECT_FALSE(store->Write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_LT(clock.elapsed(), 30000);
}

}  // namespace
