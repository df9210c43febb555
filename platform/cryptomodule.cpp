// The module libzirkcrypto.so: the crypto layer's work on Crypto++, loaded
// when first needed (see crypto.h and cryptomodule.h).
#include "platform/cryptomodule.h"

#include "platform/modules.h"

#include <crypto++/base64.h>
#include <crypto++/blowfish.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>
#include <crypto++/osrng.h>
#include <crypto++/pwdbased.h>
#include <crypto++/ripemd.h>
#include <crypto++/sha.h>

#include <string>

namespace zirk::platform {

namespace {

const CryptoPP::byte* Bytes(QByteArrayView data)
{
    return reinterpret_cast<const CryptoPP::byte*>(data.data());
}

CryptoPP::byte* Bytes(QByteArray& data)
{
    return reinterpret_cast<CryptoPP::byte*>(data.data());
}

template <class Hash>
QByteArray Digest(QByteArrayView data)
{
    Hash hash;
    QByteArray out(int(Hash::DIGESTSIZE), '\0');
    hash.CalculateDigest(Bytes(out), Bytes(data), size_t(data.size()));
    return out;
}

QByteArray Sha1(QByteArrayView data)
{
    return Digest<CryptoPP::SHA1>(data);
}

QByteArray Ripemd256(QByteArrayView data)
{
    return Digest<CryptoPP::RIPEMD256>(data);
}

QByteArray Base64Encode(QByteArrayView data)
{
    std::string out;
    CryptoPP::StringSource source(Bytes(data), size_t(data.size()), true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    return QByteArray(out.data(), qsizetype(out.size()));
}

bool Base64Decode(QByteArrayView text, QByteArray& out)
{
    try {
        std::string decoded;
        CryptoPP::StringSource source(Bytes(text), size_t(text.size()), true,
                                      new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
        out = QByteArray(decoded.data(), qsizetype(decoded.size()));
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

QByteArray RandomBytes(int count)
{
    QByteArray out(count, '\0');
    try {
        CryptoPP::OS_GenerateRandomBlock(false, Bytes(out), size_t(count));
    } catch (const CryptoPP::Exception&) {
        return {};
    }
    return out;
}

QByteArray DeriveKey(QByteArrayView password, QByteArrayView salt, int length, unsigned iterations)
{
    QByteArray out(length, '\0');
    try {
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
        kdf.DeriveKey(Bytes(out), size_t(length), 0, Bytes(password), size_t(password.size()), Bytes(salt),
                      size_t(salt.size()), iterations, 0.0);
    } catch (const CryptoPP::Exception&) {
        return {};
    }
    return out;
}

struct Blowfish
{
    CryptoPP::Blowfish::Encryption encryption;
    CryptoPP::Blowfish::Decryption decryption;
};

Blowfish& Of(void* cipher)
{
    return *static_cast<Blowfish*>(cipher);
}

void* NewBlowfish()
{
    return new Blowfish;
}

void DeleteBlowfish(void* cipher)
{
    delete static_cast<Blowfish*>(cipher);
}

bool SetBlowfishKey(void* cipher, QByteArrayView key)
{
    try {
        Of(cipher).encryption.SetKey(Bytes(key), size_t(key.size()));
        Of(cipher).decryption.SetKey(Bytes(key), size_t(key.size()));
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    return true;
}

QByteArray EncryptCbc(void* cipher, QByteArrayView plain, QByteArrayView iv)
{
    try {
        CryptoPP::CBC_Mode_ExternalCipher::Encryption mode(Of(cipher).encryption, Bytes(iv));
        std::string out(reinterpret_cast<const char*>(iv.data()), size_t(iv.size()));
        CryptoPP::StringSource source(
            Bytes(plain), size_t(plain.size()), true,
            new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(out),
                                                     CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
        return QByteArray(out.data(), qsizetype(out.size()));
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

QByteArray EncryptBlock(void* cipher, QByteArrayView block)
{
    QByteArray out(block.size(), '\0');
    Of(cipher).encryption.ProcessBlock(Bytes(block), Bytes(out));
    return out;
}

bool DecryptCbc(void* cipher, QByteArrayView data, QByteArray& plain)
{
    const qsizetype block = CryptoPP::Blowfish::BLOCKSIZE;
    try {
        CryptoPP::CBC_Mode_ExternalCipher::Decryption mode(Of(cipher).decryption, Bytes(data));
        std::string out;
        CryptoPP::StringSource source(
            Bytes(data) + block, size_t(data.size() - block), true,
            new CryptoPP::StreamTransformationFilter(mode, new CryptoPP::StringSink(out),
                                                     CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
        plain = QByteArray(out.data(), qsizetype(out.size()));
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

const CryptoFunctions Table{Sha1,           Ripemd256,      Base64Encode, Base64Decode, RandomBytes,
                            DeriveKey,      NewBlowfish,    DeleteBlowfish, SetBlowfishKey, EncryptCbc,
                            EncryptBlock,   DecryptCbc};

}  // namespace

}  // namespace zirk::platform

ZIRK_MODULE_EXPORT const zirk::platform::CryptoFunctions* ZirkCryptoFunctions()
{
    return &zirk::platform::Table;
}
