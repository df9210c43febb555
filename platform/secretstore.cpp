#include "platform/secretstore.h"

#include "platform/modules.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace zirk::platform {

namespace {

// The session bus is where every keyring service lives; without one no
// service can answer, and asking would only start a bus launcher.
bool SessionBusPresent()
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty())
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
}

// Loads the keyring module when a keyring can be there and is first asked
// for; without the module there is no keyring.
class ModuleKeychainStore final : public SecretStore
{
public:
    ModuleKeychainStore(QString service, int timeoutMs) : m_service(std::move(service)), m_timeout(timeoutMs) {}

    bool Available() override
    {
        if (!QCoreApplication::instance() || !SessionBusPresent())
            return false;
        if (!m_loaded) {
            m_loaded = true;
            QString error;
            using TNew = SecretStore* (*)(const QString&, int);
            if (auto make = reinterpret_cast<TNew>(LoadModuleEntry(KeychainModule, "ZirkNewKeychainStore", error)))
                m_store.reset(make(m_service, m_timeout));
            else
                qWarning("The desktop keyring is not used: %s", qPrintable(error));
        }
        return m_store && m_store->Available();
    }

    Status Read(const QString& key, QString& secret) override
    {
        return Available() ? m_store->Read(key, secret) : Status::Failed;
    }

    bool Write(const QString& key, const QString& secret) override
    {
        return Available() && m_store->Write(key, secret);
    }

    bool Remove(const QString& key) override { return Available() && m_store->Remove(key); }

private:
    QString m_service;
    int m_timeout;
    bool m_loaded = false;
    std::unique_ptr<SecretStore> m_store;
};

}  // namespace

std::unique_ptr<SecretStore> CreateKeychainStore(const QString& service, int timeoutMs)
{
    return std::make_unique<ModuleKeychainStore>(service, timeoutMs);
}

}  // namespace zirk::platform
