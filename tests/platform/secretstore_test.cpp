#include "platform/secretstore.h"

#include "platform/modules.h"
#include "support/warninglog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dlfcn.h>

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

// The keyring lives in a module loaded when a keyring can be there: from
// the program's folder it loads; without it there is no keyring, and a
// warning names the missing file once.
TEST(KeychainStoreTest, TheModuleLoadsOrThereIsNoKeyringWithTheReason)
{
    QString error;
    EXPECT_NE(LoadModuleEntry(KeychainModule, "ZirkNewKeychainStore", error), nullptr) << qPrintable(error);

    BusEnvironment env{"unix:path=/nonexistent-zirk-test/bus"};
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    SetModuleFolder(empty.path());
    zirk::test::WarningLog log;
    auto store = CreateKeychainStore(QStringLiteral("zirk-test"), 60000);
    EXPECT_FALSE(store->Available());
    QString secret = QStringLiteral("unchanged");
    EXPECT_EQ(store->Read(QStringLiteral("k"), secret), SecretStore::Status::Failed);
    EXPECT_EQ(secret, QStringLiteral("unchanged"));
    EXPECT_FALSE(store->Write(QStringLiteral("k"), QStringLiteral("v")));
    EXPECT_FALSE(store->Remove(QStringLiteral("k")));
    SetModuleFolder(QString());
    ASSERT_EQ(log.Warnings.size(), 1);
    EXPECT_TRUE(log.Warnings[0].contains(QStringLiteral("libzirkkeychain.so"))) << qPrintable(log.Warnings[0]);
}

}  // namespace

namespace {

// A private session bus with an unlocked keyring daemon on it, both gone
// at the end (the keyring daemon leaves with its bus).
class RealKeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (bus.isEmpty() || keyring.isEmpty())
            GTEST_SKIP() << "dbus-daemon or gnome-keyring-daemon is not installed";
        ASSERT_TRUE(m_dir.isValid());
        const QString runtime = m_dir.path() + QStringLiteral("/run");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        m_bus.setProgram(bus);
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                            QStringLiteral("--address=unix:path=") + runtime + QStringLiteral("/bus"),
                            QStringLiteral("--print-address=1")});
        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.start();
        ASSERT_TRUE(m_bus.waitForStarted(10000));
        QByteArray address;
        for (int i = 0; i < 100 && !address.contains('\n'); ++i)
            if (m_bus.waitForReadyRead(100))
                address += m_bus.readAllStandardOutput();
        address = address.trimmed();
        ASSERT_FALSE(address.isEmpty()) << "the bus did not start";

        m_env = std::make_unique<BusEnvironment>(address);
        qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());

        QProcess daemon;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(address));
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        daemon.setProcessEnvironment(env);
        daemon.start(keyring, {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        ASSERT_TRUE(daemon.waitForStarted(10000));
        daemon.write("test-password");
        daemon.closeWriteChannel();
        ASSERT_TRUE(daemon.waitForFinished(20000));

        // The daemon forks; its secrets service joins the bus a moment later.
        ASSERT_TRUE(WaitForSecretsService(QString::fromLocal8Bit(address))) << "the keyring did not join the bus";
    }

    static bool WaitForSecretsService(const QString& address)
    {
        const QString send = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        if (send.isEmpty())
            return true; // cannot ask; the store's own probe decides
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 200 && clock.elapsed() < 20000; ++i) {
            QProcess ask;
            ask.start(send, {QStringLiteral("--bus=") + address, QStringLiteral("--print-reply"),
                             QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                             QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                             QStringLiteral("string:org.freedesktop.secrets")});
            if (ask.waitForFinished(5000) && ask.readAllStandardOutput().contains("boolean true"))
                return true;
            QThread::msleep(50);
        }
        return false;
    }
    // The keyring's client (libsecret, loaded by the keychain) shares the
    // process's session-bus connection, which raises SIGTERM in the process
    // when its bus goes away. Before the test's bus goes, the client lets
    // go of its service and the connection is told to close quietly.
    static void LetGoOfTheBus()
    {
        if (void* secret = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_NOLOAD)) {
            if (auto disconnect = reinterpret_cast<void (*)()>(::dlsym(secret, "secret_service_disconnect")))
                disconnect();
            ::dlclose(secret);
        }
        void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (!gio)
            return;
        using BusGet = void* (*)(int type, void* cancellable, void** error);
        using SetExitOnClose = void (*)(void* connection, int exitOnClose);
        using Unref = void (*)(void* object);
        const auto busGet = reinterpret_cast<BusGet>(::dlsym(gio, "g_bus_get_sync"));
        const auto setExit = reinterpret_cast<SetExitOnClose>(::dlsym(gio, "g_dbus_connection_set_exit_on_close"));
        const auto unref = reinterpret_cast<Unref>(::dlsym(gio, "g_object_unref"));
        constexpr int SessionBus = 2; // G_BUS_TYPE_SESSION
        if (busGet && setExit && unref) {
            void* error = nullptr;
            if (void* connection = busGet(SessionBus, nullptr, &error)) {
                setExit(connection, 0);
                unref(connection);
            }
        }
        ::dlclose(gio);
    }

    void TearDown() override
    {
        LetGoOfTheBus();
        m_env.reset();
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.terminate();
            if (!m_bus.waitForFinished(10000))
                m_bus.kill();
            m_bus.waitForFinished(5000);
        }
    }

    QTemporaryDir m_dir;
    QProcess m_bus;
    std::unique_ptr<BusEnvironment> m_env;
};

TEST_F(RealKeyringTest, SecretsRoundTripThroughTheKeyring)
{
    auto store = CreateKeychainStore(QStringLiteral("zirk-test"), 20000);
    ASSERT_TRUE(store->Available());
    const QString key = QStringLiteral("file:/x/accounts.ini:work:user/password");
    const QString secret = QString::fromUtf8(" pässwörd;=\"\r\n ");
    QString read;
    EXPECT_EQ(store->Read(key, read), SecretStore::Status::NotFound);
    ASSERT_TRUE(store->Write(key, secret));
    ASSERT_EQ(store->Read(key, read), SecretStore::Status::Ok);
    EXPECT_EQ(read, secret);
    ASSERT_TRUE(store->Write(key, QStringLiteral("second")));
    ASSERT_EQ(store->Read(key, read), SecretStore::Status::Ok);
    EXPECT_EQ(read, QStringLiteral("second"));
    EXPECT_TRUE(store->Remove(key));
    EXPECT_EQ(store->Read(key, read), SecretStore::Status::NotFound);
    EXPECT_TRUE(store->Remove(key));  // nothing left to remove is no failure
}

}  // namespace
