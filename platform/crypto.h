#pragma once
// Hashes, the Blowfish cipher, base64 and random bytes: what the history
// key file, the history entries, the log-in digest and proxy credentials
// are made of. No function here throws.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace zirk::platform {

// SHA-1 of data: 20 bytes.
QByteArray Sha1(QByteArrayView data);

// RIPEMD-256 of data: 32 bytes.
QByteArray Ripemd256(QByteArrayView data);

// Bytes as lower-case hexadecimal digits, two per byte.
QByteArray HexLower(QByteArrayView bytes);

// Base64 with the standard alphabet, padded with "=", without line breaks.
QByteArray Base64Encode(QByteArrayView data);

// Strict base64 decoding: false (and out emptied) unless text is whole
// padded base64 of the standard alphabet with nothing else in it.
bool Base64Decode(QByteArrayView text, QByteArray& out);

// count bytes from the system's random source; empty when it fails.
QByteArray RandomBytes(int count);

// PBKDF2 with HMAC-SHA-256: a key of length bytes from a password of any
// length (empty included) and a salt. Empty when length or iterations is
// not positive.
QByteArray DeriveKey(QByteArrayView password, QByteArrayView salt, int length,
                     unsigned iterations);

// Blowfish in CBC mode with PKCS#7 padding. The cipher is keyed once and
// then serves any number of messages; every encryption takes a fresh random
// initialisation vector and puts it before the cipher text.
class BlowfishCipher
{
public:
    static constexpr int BlockSize = 8;
    static constexpr int MinKeyLength = 4;
    static constexpr int MaxKeyLength = 56;

    BlowfishCipher();
    ~BlowfishCipher();
    BlowfishCipher(const BlowfishCipher&) = delete;
    BlowfishCipher& operator=(const BlowfishCipher&) = delete;

    // False, leaving the cipher without a key, when the key is shorter than
    // MinKeyLength or longer than MaxKeyLength bytes.
    bool SetKey(QByteArrayView key);
    bool HasKey() const;
    void Clear();

    // IV followed by the cipher text; empty without a key or when the
    // random source fails.
    QByteArray Encrypt(QByteArrayView plain) const;
    // The same with a given IV of BlockSize bytes (empty when it is not).
    QByteArray EncryptWithIv(QByteArrayView plain, QByteArrayView iv) const;
    // False (and plain emptied) without a key, for data that is not an IV
    // and whole blocks, or when the padding does not check out.
    bool Decrypt(QByteArrayView data, QByteArray& plain) const;
    // One block of BlockSize bytes encrypted on its own (for feedback
    // modes built by the caller); empty without a key or for another size.
    QByteArray EncryptBlock(QByteArrayView block) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zirk::platform
