#pragma once
// The table the module libzirkcrypto.so hands over: the crypto layer's
// work on Crypto++ (see crypto.h), loaded when first needed so that the
// program's start does not pay for the library.
#include <QByteArray>
#include <QByteArrayView>

namespace zirk::platform {

struct CryptoFunctions
{
    QByteArray (*Sha1)(QByteArrayView data);
    QByteArray (*Ripemd256)(QByteArrayView data);
    QByteArray (*Base64Encode)(QByteArrayView data);
    // Decodes text already checked for its length and alphabet.
    bool (*Base64Decode)(QByteArrayView text, QByteArray& out);
    QByteArray (*RandomBytes)(int count);
    QByteArray (*DeriveKey)(QByteArrayView password, QByteArrayView salt, int length, unsigned iterations);
    // A Blowfish key schedule; opaque outside the module.
    void* (*NewBlowfish)();
    void (*DeleteBlowfish)(void* cipher);
    bool (*SetBlowfishKey)(void* cipher, QByteArrayView key);
    QByteArray (*EncryptCbc)(void* cipher, QByteArrayView plain, QByteArrayView iv);
    QByteArray (*EncryptBlock)(void* cipher, QByteArrayView block);
    bool (*DecryptCbc)(void* cipher, QByteArrayView data, QByteArray& plain);
};

// Entry point of the module: the table, the same one every time.
inline constexpr auto CryptoEntry = "ZirkCryptoFunctions";
using CryptoEntryProc = const CryptoFunctions* (*)();

}  // namespace zirk::platform
