#pragma once
// The program's OpenPGP work over platform/pgp: whether it is available,
// the passphrase prompt (set by the main window), the operations the
// windows start, and the queue of received messages to decrypt or verify.
//
// Passphrases: the prompt is asked only while an operation runs and its
// answer is wiped when the operation ends. Received messages are decoded
// one after the other from a queue: a burst of them asks at most once per
// key, and once the user cancels a prompt the rest of that burst asks
// nothing more (what needs a passphrase then fails as cancelled).

#include "platform/pgp.h"

#include <QByteArray>
#include <QString>

#include <deque>
#include <functional>

// Texts of the signature report (fixed, not translated).
QString SignatureStatusText(int status);
QString SignatureValidityText(int validity);
// "Signed by <signer>, Status <s>, Validity <v>, Date <d>" with the
// labels of the language file.
QString SignatureReportLine(const zirk::platform::PgpSignature& signature);

class TPgpService
{
public:
    zirk::platform::Pgp Engine;
    // Off: every OpenPGP command is disabled (also for tests).
    bool Enabled = true;
    // The prompt: (user id of the key, retry) -> passphrase, false when
    // cancelled. Unset: nothing can be unlocked.
    std::function<bool(const QString& userId, bool retry, QByteArray& passphrase)> AskPassphrase;
    // How a queue run is started later (after the stanza's hand-over);
    // unset: at once.
    std::function<void(std::function<void()>)> Later;

    // GnuPG is there and OpenPGP is not switched off.
    bool Available() const;

    QList<zirk::platform::PgpKey> ListKeys(zirk::platform::PgpKeyFilter filter) const;
    // The listed key that id names; false when there is none.
    bool FindKey(zirk::platform::PgpKeyFilter filter, const QByteArray& id, zirk::platform::PgpKey* key) const;

    // Started by the user: may prompt for the passphrase. Encrypting and
    // signing ask again after a wrong one, up to PassphraseTries prompts.
    static constexpr int PassphraseTries = 3;
    zirk::platform::PgpResult Encrypt(const QByteArray& data, const QList<QByteArray>& keys,
                                      const QByteArray& signKey);
    zirk::platform::PgpResult SignDetached(const QByteArray& data, const QByteArray& signKey);
    zirk::platform::PgpResult Decrypt(const QByteArray& armoured);
    zirk::platform::PgpResult VerifyDetached(const QByteArray& data, const QByteArray& signature) const;
    // The key ring's public keys of a user id, and keys into the ring.
    zirk::platform::PgpResult ExportPublic(const QByteArray& pattern) const;
    zirk::platform::PgpResult Import(const QByteArray& keys, QList<zirk::platform::PgpKey>* imported) const;

    using Done = std::function<void(const zirk::platform::PgpResult&)>;
    // Received messages: decoded in arrival order by the queue.
    void QueueDecrypt(const QByteArray& armoured, Done done);
    void QueueVerify(const QByteArray& data, const QByteArray& signature, Done done);
    // Decodes everything queued (also what is queued while it runs).
    void RunQueue();
    // Stored messages decoded one after the other, as a burst: between
    // BeginBurst and EndBurst DecryptInBurst asks as the queue does.
    void BeginBurst();
    void EndBurst();
    zirk::platform::PgpResult DecryptInBurst(const QByteArray& armoured);
    bool Running() const { return m_running; }
    int Pending() const { return int(m_queue.size()); }

private:
    struct Job
    {
        bool Verify = false;
        QByteArray Data;
        QByteArray Signature;
        Done Finished;
    };
    void Enqueue(Job job);
    // again: the prompt says the passphrase before was wrong.
    zirk::platform::PgpPassphraseAsk UserAsk(bool again = false);
    zirk::platform::PgpResult AskingAgain(
        const std::function<zirk::platform::PgpResult(const zirk::platform::PgpPassphraseAsk&)>& run);
    zirk::platform::PgpPassphraseAsk BurstAsk();

    std::deque<Job> m_queue;
    bool m_running = false;
    bool m_scheduled = false;
    int m_burstDepth = 0;
    // Within one queue run: a cancel stops further prompts; an answer
    // serves the run's later messages of the same key.
    bool m_burstCancelled = false;
    QString m_burstHint;
    QByteArray m_burstPassphrase;
    // A prompt is open (its own event loop may queue more).
    bool m_prompting = false;
};

// The program's one service.
TPgpService& PgpService();
// PgpService().Available(): the switch of every OpenPGP command.
bool PgpAvailable();
