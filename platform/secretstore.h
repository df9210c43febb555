#pragma once
// Secrets (passwords) kept by the desktop's keyring instead of a file.
//
// SecretStore is the small interface the settings use; KeychainStore puts
// it on the desktop's Secret Service (or KWallet) through QtKeychain, in the
// module libzirkkeychain.so loaded when a keyring is first asked for (a
// module that cannot be loaded counts as no keyring, with a warning). A
// missing session bus, a missing or locked keyring service and a keyring
// that does not answer in time all count as "not available": every call
// returns within its time bound, and callers then keep the value in their
// own private store.

#include <QString>

#include <memory>

namespace zirk::platform {

class SecretStore
{
public:
    enum class Status { Ok, NotFound, Failed };

    virtual ~SecretStore() = default;
    // Whether secrets can be kept here now.
    virtual bool Available() = 0;
    virtual Status Read(const QString& key, QString& secret) = 0;
    virtual bool Write(const QString& key, const QString& secret) = 0;
    // True also when there was nothing to remove.
    virtual bool Remove(const QString& key) = 0;
};

// The desktop keyring under the service name given. Each call waits at
// most timeoutMs for the keyring (long enough to type the password of a
// locked keyring; user input to this program is held back meanwhile). A
// keyring that did not answer in time is not asked again in this run.
std::unique_ptr<SecretStore> CreateKeychainStore(const QString& service, int timeoutMs = 15000);

}  // namespace zirk::platform
