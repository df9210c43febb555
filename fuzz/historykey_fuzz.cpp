// Fuzz entry of the history key file and of encrypted history entries.
// The first byte chooses: even, the rest stands as the key file and is
// loaded with a fixed password (a key loaded must match the file's hash,
// and loading never changes the file); odd, the rest is an entry text
// "hash|base64" decrypted with a fixed key (what decrypts must match the
// hash).

#include "core/historykey.h"

#include <QByteArray>
#include "fuzz/fuzzsupport.h"

#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray ReadFile(const QString& file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = zirk::fuzz::ScratchFolder();
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    SetHistoryRoot(scratch);
    if (data[0] % 2 == 0) {
        {
            QFile f(HistoryKeyFile());
            Require(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(rest);
        }
        const int rc = LoadHistoryKey(QStringLiteral("fuzz password"));
        Require(rc == HistoryKeyOk || rc == HistoryKeyWrongPassword || rc == HistoryKeyFileError);
        Require((rc == HistoryKeyOk) == !HistoryKey().isEmpty());
        if (rc == HistoryKeyOk)
            Require(rest.startsWith(Sha1Hex(HistoryKey())));
        Require(ReadFile(HistoryKeyFile()) == rest);
        ClearHistoryKey();
        return 0;
    }
    SetHistoryKey("0123456789abcdef0123456789abcdef01234567");
    InitHistoryCipher();
    const qsizetype bar = rest.indexOf('|');
    const QString hash = QString::fromLatin1(bar < 0 ? QByteArray() : rest.left(bar));
    const QString text = QString::fromLatin1(bar < 0 ? rest : rest.mid(bar + 1));
    QByteArray utf8;
    if (DecryptHistoryText(text, hash, utf8))
        Require(QString::fromLatin1(Sha1Hex(utf8)) == hash);
    else
        Require(utf8.isEmpty());
    ClearHistoryKey();
    return 0;
}
