/*
 * Checks mailboxes over POP3 and collects a line for each message whose id is not in the account's
 * seen file. Run takes the accounts in turn; CheckAccount logs in, compares ids, fetches the
 * headers it needs and finally replaces the seen file. The caller fills the public fields before
 * Run and reads NewLines and Errors after it. Only Abort is meant to come from another thread
 * meanwhile: it reaches the client in use through m_client, which m_lock guards.
 */
#include "plugins/larkbell/mailcheck.h"

#include "platform/storefile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <chrono>

namespace larkbell {

namespace {

constexpr QChar LineSeparator(0x2028);

// A file name that keeps to one folder whatever the user and server are.
QString SafeName(const QString& name)
{
    QString out;
    for (const QChar c : name) {
        // A dot is kept except at the start, so no name is "." or ".." or hidden. Others become
        // four hex digits, "a/b" giving "a%002fb", and since "%" is escaped as well, different
        // names stay different.
        if (c.isLetterOrNumber() || c == u'@' || c == u'-' || c == u'_' || c == u'+' || (c == u'.' && !out.isEmpty()))
            out += c;
        else
            out += QStringLiteral("%%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}

}  // namespace

QString TMailCheck::SeenFile(const QString& folder, const TMailAccount& account)
{
    // Port and type are not in the name, so accounts that differ only in those share one file.
    return folder + u'/' + SafeName(account.UserName + u'@' + account.Server);
}

QStringList TMailCheck::LoadSeen(const QString& file)
{
    QFile f(file);
    // A missing file, or one above 4 MiB, counts as nothing seen, so the messages looked at are
    // then reported as new.
    if (f.size() > 4 * 1024 * 1024 || !f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    QString text;
    // The signature marks UTF-16 text as SaveSeen writes it; a file without it is read in the
    // local 8-bit encoding.
    if (data.startsWith("\xFF\xFE"))
        text = QString::fromUtf16(reinterpret_cast<const char16_t*>(data.constData() + 2), (data.size() - 2) / 2);
    else
        text = QString::fromLocal8Bit(data);
    QStringList ids;
    QString current;
    // Runs one step past the end and treats it as a separator, so that the last id is added too.
    // Empty pieces, as between CR and LF, are skipped.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        const QChar c = i < text.size() ? text[i] : LineSeparator;
        if (c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f' || c == LineSeparator || c == QChar(0x2029)) {
            if (!current.isEmpty())
                ids << current;
            current.clear();
        } else {
            current += c;
        }
    }
    return ids;
}

bool TMailCheck::SaveSeen(const QString& file, const QStringList& ids)
{
    const QString text = ids.join(LineSeparator);
    QByteArray data("\xFF\xFE");
    // The size is in bytes, two per UTF-16 unit: the ids "U1" and "U2" make five units with the
    // separator, so 12 bytes with the signature.
    data.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    // Whole or not at all: a full disk leaves the old file.
    return zirk::platform::WritePrivateFile(file, data);
}

// "Status:" lines are left out because servers change them once a message is read, which would
// make it look new. "Subject: a", "Status: RO" and the closing blank line are hashed as "SUBJECT:
// A". Any change to these steps changes the ids, and messages already seen would be reported
// again. The "H" keeps these ids apart from UIDL ids, which get a "U".
QByteArray TMailCheck::HeaderId(const QByteArray& header)
{
    QList<QByteArray> kept;
    for (const QByteArray& line : header.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r'))
            l.chop(1);
        if (!l.toLower().startsWith("status: "))
            kept << l;
    }
    QByteArray text = kept.join("\r\n").toUpper();
    // Leading and trailing blanks and control characters do not count.
    qsizetype from = 0, to = text.size();
    while (from < to && quint8(text[from]) <= 0x20)
        ++from;
    while (to > from && quint8(text[to - 1]) <= 0x20)
        --to;
    return "H" + QCryptographicHash::hash(text.mid(from, to - from), QCryptographicHash::Sha1).toHex().toUpper();
}

// Returns the first field of that name, with folded lines joined by one blank and cut to 200
// characters; a missing field gives an empty text. Encoded words are not decoded.
QString TMailCheck::HeaderField(const QByteArray& header, const QByteArray& name)
{
    const QList<QByteArray> lines = header.split('\n');
    const QByteArray prefix = name.toLower() + ':';
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].toLower().startsWith(prefix))
            continue;
        QByteArray value = lines[i].mid(prefix.size()).trimmed();
        // Folded continuation lines.
        for (qsizetype j = i + 1; j < lines.size() && (lines[j].startsWith(' ') || lines[j].startsWith('\t')); ++j)
            value += ' ' + lines[j].trimmed();
        QString text = QString::fromUtf8(value);
        text.remove(u'\r');
        return text.left(200);
    }
    return {};
}

bool TMailCheck::CheckAccount(const TMailAccount& account, TPop3Client::Clock::time_point deadline)
{
    TPop3Client client;
    {
        // Testing the flag and publishing the client under one lock leaves Abort no gap: it either
        // came before and is seen here, or finds m_client set.
        std::lock_guard lock(m_lock);
        if (m_aborted)
            return false;
        m_client = &client;
    }
    // Declared after client, so it is destroyed first: the pointer is cleared, under the lock,
    // before the client goes away.
    struct Release
    {
        TMailCheck* Check;
        ~Release()
        {
            std::lock_guard lock(Check->m_lock);
            Check->m_client = nullptr;
        }
    } release{this};

    TPop3Client::Options options;
    options.Host = account.Server.toUtf8();
    options.Port = account.Port;
    options.Kind = account.Type == QLatin1String("APOP") ? TPop3Client::Login::Apop : TPop3Client::Login::User;
    options.ConnectTimeoutMs = ConnectTimeoutMs;
    options.ReadTimeoutMs = ReadTimeoutMs;
    options.Deadline = deadline;
    options.ExtraCaFile = ExtraCaFile;
    options.AllowPlain = account.AllowPlain;
    const QString where = account.UserName + u'@' + account.Server + QStringLiteral(": ");
    int count = 0;
    if (!client.Connect(options) || !client.LogIn(account.UserName, account.Password) || !client.Stat(count)) {
        Errors << where + client.ErrorText();
        return false;
    }
    const QString file = SeenFile(Folder, account);
    const QStringList seen = LoadSeen(file);
    const QSet<QString> seenSet(seen.begin(), seen.end());
    QStringList present;
    QSet<QString> presentSet;

    // Numbers of the messages to look at, with their ids where UIDL gives them.
    QList<TPop3Uid> uids;
    const bool byUid = client.Uidl(uids, MaxMessages);
    // A false from Uidl with the connection still up means going on without UIDL; only a lost
    // connection ends the account's check.
    if (!byUid && !client.IsConnected()) {
        Errors << where + client.ErrorText();
        return false;
    }
    if (!byUid) {
        // Takes the highest numbers: with 2500 messages 501 to 2500, with 10 messages 1 to 10,
        // with none the loop does not run.
        for (int n = std::max(1, count - MaxMessages + 1); n <= count; ++n)
            uids.append(TPop3Uid{n, QByteArray()});
    }
    for (const TPop3Uid& u : uids) {
        QByteArray header;
        QString id = byUid ? QStringLiteral("U") + QString::fromLatin1(u.Uid) : QString();
        // A known UIDL id saves fetching the header, but must still go into present, or it would
        // drop out of the seen file and be reported next time.
        if (!id.isEmpty() && seenSet.contains(id)) {
            if (!presentSet.contains(id)) {
                presentSet.insert(id);
                present << id;
            }
            continue;
        }
        // Returning here leaves the seen file as it was, so new messages met so far are reported
        // again by the next check.
        if (!client.Top(u.Number, header)) {
            Errors << where + client.ErrorText();
            return false;
        }
        if (id.isEmpty())
            id = QString::fromLatin1(HeaderId(header));
        if (presentSet.contains(id))
            continue;
        presentSet.insert(id);
        present << id;
        // Matters for header ids, which are known only after the fetch; seen UIDL ids have already
        // been skipped above.
        if (!seenSet.contains(id)) {
            QString from = HeaderField(header, "From");
            NewLines << QStringLiteral("From: %1, To: %2@%3").arg(from, account.UserName, account.Server);
        }
    }
    client.Quit();
    // Ids no longer in the mailbox drop out.
    SaveSeen(file, present);
    return true;
}

void TMailCheck::Run()
{
    using Clock = TPop3Client::Clock;
    QDir().mkpath(Folder);
    QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const Clock::time_point checkEnd = Clock::now() + std::chrono::milliseconds(CheckTimeoutMs);
    for (const TMailAccount& account : Accounts) {
        if (m_aborted)
            break;
        if (!account.IsValid() || account.Password.isEmpty())
            continue;
        // The nearer limit applies: with the default values, an account started after eight
        // minutes gets the two left of the whole check, not its own five.
        CheckAccount(account, std::min(checkEnd, Clock::now() + std::chrono::milliseconds(AccountTimeoutMs)));
    }
}

void TMailCheck::Abort()
{
    // Holding the lock during the client's Abort keeps CheckAccount from destroying that client
    // meanwhile.
    std::lock_guard lock(m_lock);
    m_aborted = true;
    if (m_client)
        m_client->Abort();
}

QString TMailCheck::NotificationText() const
{
    if (NewLines.isEmpty())
        return {};
    return QStringLiteral("New messages available\r\n") + NewLines.join(QStringLiteral("\r\n"));
}

// The client belongs to the caller, so another thread can abort it during the test and its state
// can be read afterwards.
QString TestMailAccount(const TMailAccount& account, TPop3Client& client, const QString& extraCaFile, int timeoutMs)
{
    TPop3Client::Options options;
    options.Host = account.Server.toUtf8();
    options.Port = account.Port;
    options.Kind = account.Type == QLatin1String("APOP") ? TPop3Client::Login::Apop : TPop3Client::Login::User;
    options.ConnectTimeoutMs = timeoutMs;
    options.ReadTimeoutMs = timeoutMs;
    options.ExtraCaFile = extraCaFile;
    options.AllowPlain = account.AllowPlain;
    int count = 0;
    // An empty return means success, so a failure without an error text gets a general one.
    if (!client.Connect(options) || !client.LogIn(account.UserName, account.Password) || !client.Stat(count))
        return client.ErrorText().isEmpty() ? QStringLiteral("The check failed.") : client.ErrorText();
    client.Quit();
    return {};
}

}  // namespace larkbell
