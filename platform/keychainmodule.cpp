// The module libzirkkeychain.so: the keyring on QtKeychain, loaded when a
// secret is first asked for (see secretstore.h).
#include "platform/modules.h"
#include "platform/secretstore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace zirk::platform {

namespace {

// The outcome of one keychain job; shared with the job's handler, which
// may run after the caller stopped waiting.
struct JobResult
{
    bool done = false;
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Starts the job and waits for it at most timeoutMs. The job deletes
// itself when it finishes, also after a time-out.
std::shared_ptr<JobResult> RunJob(QKeychain::Job* job, int timeoutMs, bool wantsText)
{
    auto result = std::make_shared<JobResult>();
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, job,
                     [result, wantsText, guard = QPointer<QEventLoop>(&loop)](QKeychain::Job* j) {
                         result->done = true;
                         result->error = j->error();
                         if (wantsText && j->error() == QKeychain::NoError)
                             result->text = static_cast<QKeychain::ReadPasswordJob*>(j)->textData();
                         if (guard)
                             guard->quit();
                     });
    job->setAutoDelete(true);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->start();
    if (!result->done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    return result;
}

class KeychainStore final : public SecretStore
{
public:
    KeychainStore(QString service, int timeoutMs) : m_service(std::move(service)), m_timeout(timeoutMs)
    {
    }

    bool Available() override
    {
        if (m_state == State::Unknown)
            m_state = Probe() ? State::Yes : State::No;
        return m_state == State::Yes;
    }

    Status Read(const QString& key, QString& secret) override
    {
        if (!Available())
            return Status::Failed;
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(key);
        const auto r = RunJob(job, m_timeout, true);
        if (!Settle(*r))
            return r->done && r->error == QKeychain::EntryNotFound ? Status::NotFound : Status::Failed;
        secret = r->text;
        return Status::Ok;
    }

    bool Write(const QString& key, const QString& secret) override
    {
        if (!Available())
            return false;
        auto* job = new QKeychain::WritePasswordJob(m_service);
        job->setKey(key);
        job->setTextData(secret);
        return Settle(*RunJob(job, m_timeout, false));
    }

    bool Remove(const QString& key) override
    {
        if (!Available())
            return false;
        auto* job = new QKeychain::DeletePasswordJob(m_service);
        job->setKey(key);
        const auto r = RunJob(job, m_timeout, false);
        return Settle(*r) || (r->done && r->error == QKeychain::EntryNotFound);
    }

private:
    enum class State { Unknown, Yes, No };

    bool Probe()
    {
        auto* job = new QKeychain::ReadPasswordJob(m_service);
        job->setKey(QStringLiteral("zirk-keyring-probe"));
        const auto r = RunJob(job, m_timeout, false);
        return r->done && (r->error == QKeychain::NoError || r->error == QKeychain::EntryNotFound);
    }

    // True for success; a keyring that vanished or stopped answering is not
    // asked again in this run.
    bool Settle(const JobResult& r)
    {
        if (!r.done || r.error == QKeychain::NoBackendAvailable)
            m_state = State::No;
        return r.done && r.error == QKeychain::NoError;
    }

    QString m_service;
    int m_timeout;
    State m_state = State::Unknown;
};

}  // namespace

}  // namespace zirk::platform

ZIRK_MODULE_EXPORT zirk::platform::SecretStore* ZirkNewKeychainStore(const QString& service, int timeoutMs)
{
    return new zirk::platform::KeychainStore(service, timeoutMs);
}
