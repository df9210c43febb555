#pragma once
// One mailbox check: logs in to each account, lists its messages and
// reports the ones not seen before. Runs on a worker thread; it reads no
// settings (the accounts come with their passwords) and touches no window.
//
// A message is known by its UIDL id when the server has UIDL, else by the
// SHA-1 of its header (TOP n 0, without "Status:" lines). The seen ids of
// an account are kept in Folder, one file per account (UTF-16 with a
// signature, ids separated by U+2028), private to the user.
#include "plugins/larkbell/mailaccounts.h"
#include "plugins/larkbell/pop3client.h"

#include <QStringList>

#include <atomic>
#include <mutex>

namespace larkbell {

class TMailCheck
{
public:
    // At most this many messages of one mailbox are looked at.
    static constexpr int MaxMessages = 2000;

    QList<TMailAccount> Accounts;
    QString Folder;
    QString ExtraCaFile;
    int ConnectTimeoutMs = 10000;
    int ReadTimeoutMs = 30000;
    // Bounds on the time of one account and of the whole check: a server
    // that never stops sending ends the account's check there.
    int AccountTimeoutMs = 5 * 60 * 1000;
    int CheckTimeoutMs = 10 * 60 * 1000;

    // Filled by Run: the notification lines, and one error per failed account.
    QStringList NewLines;
    QStringList Errors;

    void Run();
    // Any thread: stops the check at once.
    void Abort();

    // The notification text for NewLines (empty when there are none).
    QString NotificationText() const;

    static QString SeenFile(const QString& folder, const TMailAccount& account);
    static QStringList LoadSeen(const QString& file);
    static bool SaveSeen(const QString& file, const QStringList& ids);
    static QByteArray HeaderId(const QByteArray& header);
    static QString HeaderField(const QByteArray& header, const QByteArray& name);

private:
    bool CheckAccount(const TMailAccount& account, TPop3Client::Clock::time_point deadline);

    std::mutex m_lock;
    TPop3Client* m_client = nullptr;
    std::atomic<bool> m_aborted{false};
};

// Tests whether one account can log in: connect, log in, STAT, QUIT.
// Returns an empty text on success, else the error.
QString TestMailAccount(const TMailAccount& account, TPop3Client& client, const QString& extraCaFile = {},
                        int timeoutMs = 10000);

}  // namespace larkbell
