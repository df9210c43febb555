// Fuzz entry of the history key file and of encrypted history entries.
// The first byte chooses: even, the rest stands as the key file and is
// loaded with a fixed password (a key loaded must match the file's hash,
// and loading never changes the file); odd, the rest is an entry text
// "hash|base64" decrypted with a fixed key (what decrypts must match the
// hash).
//
// The fuzz build derives the key file's cipher key in one round (see
// fuzz/CMakeLists.txt); a seed made that way loads there, one made with
// the program's rounds loads where the corpus is replayed. The fixed
// key stays set from one entry input to the next, as keying the cipher
// costs more than a decryption; loading a key file forgets it.

#include "core/historykey.h"
#include "fuzz/fuzzsupport.h"

#include <cstddef>
#include <cstdint>

using namespace zirk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString scratch = ScratchFolder();
    static bool keyed = false;
    if (size == 0)
        return 0;
    const QByteArray rest = Bytes(data + 1, size - 1);
    SetHistoryRoot(scratch);
    if (data[0] % 2 == 0) {
        keyed = false;
        WriteAll(HistoryKeyFile(), rest);
        const int rc = LoadHistoryKey(QStringLiteral("fuzz password"));
        Require(rc == HistoryKeyOk || rc == HistoryKeyWrongPassword || rc == HistoryKeyFileError);
        Require((rc == HistoryKeyOk) == !HistoryKey().isEmpty());
        if (rc == HistoryKeyOk)
            Require(rest.startsWith(Sha1Hex(HistoryKey())));
        Require(ReadAll(HistoryKeyFile()) == rest);
        ClearHistoryKey();
        return 0;
    }
    if (!keyed) {
        SetHistoryKey("0123456789abcdef0123456789abcdef01234567");
        InitHistoryCipher();
        keyed = true;
    }
    const qsizetype bar = rest.indexOf('|');
    const QString hash = QString::fromLatin1(bar < 0 ? QByteArray() : rest.left(bar));
    const QString text = QString::fromLatin1(bar < 0 ? rest : rest.mid(bar + 1));
    QByteArray utf8;
    if (DecryptHistoryText(text, hash, utf8))
        Require(QString::fromLatin1(Sha1Hex(utf8)) == hash);
    else
        Require(utf8.isEmpty());
    return 0;
}
