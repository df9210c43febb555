#include "core/pgpservice.h"

#include "core/language.h"

#include <QCoreApplication>
#include <QTimer>

using namespace zirk::platform;

namespace {

// gpg's hint is "KEYID user id": the prompt shows the user id.
QString UserIdOfHint(const QString& hint)
{
    const int blank = hint.indexOf(u' ');
    return blank < 0 ? hint : hint.mid(blank + 1);
}

}  // namespace

QString SignatureStatusText(int status)
{
    static const char* const texts[] = {"Not signed", "Bad signature", "Good", "Can't find key",
                                        "Unknown algoritm", "Expired"};
    return status >= 0 && status < 6 ? QString::fromLatin1(texts[status]) : QString();
}

QString SignatureValidityText(int validity)
{
    static const char* const texts[] = {"Unknown", "Invalid", "Marginal", "Complete"};
    return validity >= 0 && validity < 4 ? QString::fromLatin1(texts[validity]) : QString();
}

QString SignatureReportLine(const PgpSignature& signature)
{
    const QString date = signature.Date.isValid() ? signature.Date.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"))
                                                  : QString();
    return Msg("pgp_SignedBy") + u' ' + signature.Signer + QStringLiteral(", ") + Msg("pgp_Status") + u' '
           + SignatureStatusText(signature.Status) + QStringLiteral(", ") + Msg("pgp_Validity") + u' '
           + SignatureValidityText(signature.Validity) + QStringLiteral(", ") + Msg("pgp_Date") + u' ' + date;
}

bool TPgpService::Available() const { return Enabled && Pgp::Available(); }

QList<PgpKey> TPgpService::ListKeys(PgpKeyFilter filter) const
{
    // A ring that cannot be read gives no keys; nothing is reported.
    return Available() ? Engine.ListKeys(filter) : QList<PgpKey>();
}

bool TPgpService::FindKey(PgpKeyFilter filter, const QByteArray& id, PgpKey* key) const
{
    if (id.trimmed().isEmpty())
        return false;
    for (const PgpKey& k : ListKeys(filter)) {
        if (k.Matches(id)) {
            if (key)
                *key = k;
            return true;
        }
    }
    return false;
}

PgpResult TPgpService::ExportPublic(const QByteArray& pattern) const
{
    if (!Available()) {
        PgpResult r;
        r.ErrorText = QStringLiteral("GnuPG is not available");
        return r;
    }
    return Engine.ExportPublic(pattern);
}

PgpResult TPgpService::Import(const QByteArray& keys, QList<PgpKey>* imported) const
{
    if (!Available()) {
        PgpResult r;
        r.ErrorText = QStringLiteral("GnuPG is not available");
        return r;
    }
    return Engine.Import(keys, imported);
}

PgpPassphraseAsk TPgpService::UserAsk(bool again)
{
    return [this, again](const QString& hint, bool retry, QByteArray& passphrase) {
        if (m_prompting || !AskPassphrase)
            return false;
        m_prompting = true;
        const bool given = AskPassphrase(UserIdOfHint(hint), retry || again, passphrase);
        m_prompting = false;
        return given;
    };
}

PgpPassphraseAsk TPgpService::BurstAsk()
{
    return [this](const QString& hint, bool retry, QByteArray& passphrase) {
        if (m_burstCancelled)
            return false;
        if (!retry && hint == m_burstHint && !m_burstHint.isEmpty()) {
            passphrase = m_burstPassphrase;
            return true;
        }
        if (m_prompting || !AskPassphrase)
            return false;
        m_prompting = true;
        const bool given = AskPassphrase(UserIdOfHint(hint), retry, passphrase);
        m_prompting = false;
        if (!given) {
            m_burstCancelled = true;
            return false;
        }
        m_burstPassphrase.fill('\0');
        m_burstPassphrase = passphrase;
        m_burstHint = hint;
        return true;
    };
}

PgpResult TPgpService::AskingAgain(const std::function<PgpResult(const PgpPassphraseAsk&)>& run)
{
    // gpg takes one passphrase per run: a wrong one is asked for again
    // here, a few times, until the user cancels.
    PgpResult r = run(UserAsk(false));
    for (int tries = 1; tries < PassphraseTries && r.BadPassphrase && !r.Cancelled; ++tries)
        r = run(UserAsk(true));
    return r;
}

PgpResult TPgpService::Encrypt(const QByteArray& data, const QList<QByteArray>& keys, const QByteArray& signKey)
{
    return AskingAgain([&](const PgpPassphraseAsk& ask) { return Engine.Encrypt(data, keys, signKey, ask); });
}

PgpResult TPgpService::SignDetached(const QByteArray& data, const QByteArray& signKey)
{
    return AskingAgain([&](const PgpPassphraseAsk& ask) { return Engine.SignDetached(data, signKey, ask); });
}

PgpResult TPgpService::Decrypt(const QByteArray& armoured) { return Engine.Decrypt(armoured, UserAsk()); }

PgpResult TPgpService::VerifyDetached(const QByteArray& data, const QByteArray& signature) const
{
    return Engine.VerifyDetached(data, signature);
}

void TPgpService::QueueDecrypt(const QByteArray& armoured, Done done)
{
    Enqueue(Job{false, armoured, QByteArray(), std::move(done)});
}

void TPgpService::QueueVerify(const QByteArray& data, const QByteArray& signature, Done done)
{
    Enqueue(Job{true, data, signature, std::move(done)});
}

void TPgpService::Enqueue(Job job)
{
    m_queue.push_back(std::move(job));
    // A run under way (waiting in a prompt) takes it in turn.
    if (m_running || m_scheduled)
        return;
    if (!Later) {
        RunQueue();
        return;
    }
    m_scheduled = true;
    Later([this] {
        m_scheduled = false;
        RunQueue();
    });
}

void TPgpService::RunQueue()
{
    if (m_running)
        return;
    m_running = true;
    BeginBurst();
    while (!m_queue.empty()) {
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        const PgpResult result = job.Verify ? Engine.VerifyDetached(job.Data, job.Signature)
                                            : Engine.Decrypt(job.Data, BurstAsk());
        if (job.Finished)
            job.Finished(result);
    }
    EndBurst();
    m_running = false;
}

void TPgpService::BeginBurst() { ++m_burstDepth; }

PgpResult TPgpService::DecryptInBurst(const QByteArray& armoured)
{
    return Engine.Decrypt(armoured, m_burstDepth > 0 ? BurstAsk() : UserAsk());
}

void TPgpService::EndBurst()
{
    if (m_burstDepth > 0 && --m_burstDepth > 0)
        return;
    m_burstCancelled = false;
    m_burstPassphrase.fill('\0');
    m_burstPassphrase.clear();
    m_burstHint.clear();
}

TPgpService& PgpService()
{
    static TPgpService* service = [] {
        auto* s = new TPgpService;
        s->Later = [](std::function<void()> run) {
            if (QCoreApplication::instance())
                QTimer::singleShot(0, QCoreApplication::instance(), std::move(run));
            else
                run();
        };
        return s;
    }();
    return *service;
}

bool PgpAvailable() { return PgpService().Available(); }
