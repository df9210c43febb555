#pragma once
// The real servers of the integration tests.
//
// ctest starts each server once per run as a fixture (setup test
// peer_<name>_start, cleanup test peer_<name>_stop; see CMakeLists.txt
// here and the scripts in tests/peers/). The start script writes
// <build>/peers/<name>.env, one KEY=VALUE per line (the value is the rest
// of the line, taken as it stands: no quoting, no shell syntax):
//
//   PEER              ejabberd | prosody
//   HOST              address to connect to (127.0.0.1)
//   DOMAIN            the XMPP domain served (localhost)
//   PORT              client port without TLS
//   TLS_PORT          client port with TLS from the first byte
//   CA_FILE           PEM of the test CA that signed the server certificate
//   CERT_FINGERPRINT  SHA-256 of the server certificate, "AB:CD:..."
//   MUC_DOMAIN        multi-user chat service (conference.localhost)
//   USER1 PASSWORD1   an account that exists when the server is ready
//   USER2 PASSWORD2   a second one (PASSWORD1 holds "&" and "<")
//   DIGEST            1 when the server takes digest log-in, else 0
//   PID, LAUNCHER_PID, DATA_DIR, LOG_FILE   for the stop script and for
//                     reading the server's log after a failure
//
// Accounts made by tests should carry unique names (the data folder lives
// for the whole ctest run and is shared by all tests).

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QString>

#include <atomic>

namespace zirk::test {

struct Peer
{
    QString Name;
    QString Error; // why it is not available; empty when it is
    QMap<QByteArray, QByteArray> Values;

    bool Available() const { return Error.isEmpty(); }
    QByteArray Value(const QByteArray& key) const { return Values.value(key); }
    QByteArray Host() const { return Value("HOST"); }
    QByteArray Domain() const { return Value("DOMAIN"); }
    int Port() const { return Value("PORT").toInt(); }
    int TlsPort() const { return Value("TLS_PORT").toInt(); }
    QString CaFile() const { return QString::fromLocal8Bit(Value("CA_FILE")); }
    QByteArray Fingerprint() const { return Value("CERT_FINGERPRINT"); }
    QByteArray MucDomain() const { return Value("MUC_DOMAIN"); }
    bool Digest() const { return Value("DIGEST") == "1"; }
    QByteArray User(int n) const { return Value("USER" + QByteArray::number(n)); }
    QByteArray Password(int n) const { return Value("PASSWORD" + QByteArray::number(n)); }
};

// Folder of the env files: <build>/peers, or $ZIRK_PEERS_DIR when set.
inline QString PeersDir()
{
    const QByteArray dir = qgetenv("ZIRK_PEERS_DIR");
    return dir.isEmpty() ? QStringLiteral(ZIRK_BINARY_DIR "/peers") : QString::fromLocal8Bit(dir);
}

// Reads the env file of one server ("ejabberd", "prosody").
inline Peer ReadPeer(const QString& name)
{
    Peer peer;
    peer.Name = name;
    QFile file(PeersDir() + QLatin1Char('/') + name + QStringLiteral(".env"));
    if (!file.open(QIODevice::ReadOnly)) {
        peer.Error = QStringLiteral("%1 is not running: %2 missing (run the tests through ctest, "
                                    "which starts the server as fixture peer_%1)")
                         .arg(name, file.fileName());
        return peer;
    }
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            peer.Values.insert(line.left(eq), line.mid(eq + 1));
    }
    if (peer.Port() <= 0 || peer.TlsPort() <= 0 || peer.Host().isEmpty())
        peer.Error = QStringLiteral("%1: incomplete env file %2").arg(name, file.fileName());
    return peer;
}

// The env file of a peer without the XMPP ports (a proxy, the polling
// bridge), checked for a key of its own instead.
inline Peer ReadExtraPeer(const QString& name, const QByteArray& key)
{
    Peer peer = ReadPeer(name);
    if (!peer.Value(key).isEmpty())
        peer.Error.clear();
    else if (peer.Error.isEmpty())
        peer.Error = name + QStringLiteral(": incomplete env file");
    return peer;
}

// A name no other test of this run uses: prefix, process id and a counter.
inline QByteArray UniqueName(const QByteArray& prefix)
{
    static std::atomic<int> counter{0};
    return prefix + QByteArray::number(qint64(QCoreApplication::applicationPid())) + '_' +
           QByteArray::number(++counter);
}

} // namespace zirk::test
