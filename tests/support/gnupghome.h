#pragma once
// A throw-away GnuPG home with a short path (the agent's socket lives in
// it), keys made by the real gpg, and the agent killed at the end.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace zirk::test {

class GnupgHome
{
public:
    GnupgHome() : m_dir(QStringLiteral("/tmp/g.XXXXXX"))
    {
        if (!m_dir.isValid())
            return;
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile conf(m_dir.path() + QStringLiteral("/gpg-agent.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("allow-loopback-pinentry\n");
    }
    ~GnupgHome() { Gpg({QStringLiteral("--kill"), QStringLiteral("all")}, QByteArray(), QStringLiteral("gpgconf")); }
    // The agent goes, and with it every passphrase it remembers.
    void KillAgent() { Gpg({QStringLiteral("--kill"), QStringLiteral("gpg-agent")}, QByteArray(), QStringLiteral("gpgconf")); }
    GnupgHome(const GnupgHome&) = delete;
    GnupgHome& operator=(const GnupgHome&) = delete;

    bool Valid() const { return m_dir.isValid(); }
    QString Path() const { return m_dir.path(); }

    // Makes a key for uid; its fingerprint, empty on failure. The default
    // algorithm is ed25519 with a cv25519 subkey; any other is one primary
    // key that signs and encrypts ("rsa2048").
    QByteArray MakeKey(const QString& uid, const QByteArray& passphrase = QByteArray(),
                       const QString& algo = QStringLiteral("future-default"))
    {
        const QString usage = algo == u"future-default" ? QStringLiteral("default") : QStringLiteral("sign,encr");
        QStringList args{QStringLiteral("--pinentry-mode"), QStringLiteral("loopback"), QStringLiteral("--passphrase"),
                         QString::fromUtf8(passphrase), QStringLiteral("--quick-gen-key"), uid, algo, usage,
                         QStringLiteral("never")};
        if (Gpg(args).isNull())
            return QByteArray();
        return Fingerprint(uid);
    }

    QByteArray Fingerprint(const QString& uid)
    {
        const QByteArray out = Gpg({QStringLiteral("--with-colons"), QStringLiteral("--list-keys"), uid});
        for (const QByteArray& line : out.split('\n')) {
            if (line.startsWith("fpr:"))
                return line.split(':').value(9);
        }
        return QByteArray();
    }

    QByteArray ExportPublic(const QByteArray& id) { return Gpg({QStringLiteral("--armor"), QStringLiteral("--export"), QString::fromLatin1(id)}); }
    bool Import(const QByteArray& keys) { return !Gpg({QStringLiteral("--import")}, keys).isNull(); }

    // Runs gpg (or another GnuPG tool) on this home; null on failure.
    QByteArray Gpg(const QStringList& args, const QByteArray& input = QByteArray(),
                   const QString& program = QStringLiteral("gpg"))
    {
        if (!Valid())
            return QByteArray();
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("GNUPGHOME"), Path());
        p.setProcessEnvironment(env);
        QStringList all = args;
        if (program == QStringLiteral("gpg"))
            all = QStringList{QStringLiteral("--batch"), QStringLiteral("--no-tty"), QStringLiteral("--quiet")} + args;
        p.start(program, all);
        if (!p.waitForStarted(10000))
            return QByteArray();
        p.write(input);
        p.closeWriteChannel();
        if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return QByteArray();
        QByteArray out = p.readAllStandardOutput();
        if (out.isNull())
            out = QByteArray("");
        return out;
    }

private:
    QTemporaryDir m_dir;
};

}  // namespace zirk::test
