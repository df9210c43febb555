#include "platform/crypto.h"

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

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

} // namespace

QByteArray Sha1(QByteArrayView data)
{
    return Digest<CryptoPP::SHA1>(data);
}

QByteArray Ripemd256(QByteArrayView data)
{
    return Digest<CryptoPP::RIPEMD256>(data);
}

QByteArray HexLower(QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        out.append(digits[b >> 4]);
        out.append(digits[b & 15]);
    }
    return out;
}

QByteArray Base64Encode(QByteArrayView data)
{
    std::string out;
    CryptoPP::StringSource source(Bytes(data), size_t(data.size()), true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out),
                                                              false));
    return QByteArray(out.data(), qsizetype(out.size()));
}

bool Base64Decode(QByteArrayView text, QByteArray& out)
{
    out.clear();
    const qsizetype n = text.size();
    if (n % 4 != 0)
        return false;
    qsizetype padding = 0;
    if (n > 0 && text[n - 1] == '=')
        padding = (n > 1 && text[n - 2] == '=') ? 2 : 1;
    for (qsizetype i = 0; i < n - padding; ++i) {
        if (Base64Value(text[i]) < 0)
            return false;
    }
    try {
        std::string decoded;
        CryptoPP::StringSource source(Bytes(text), size_t(n), true,
                                      new CryptoPP::Base64Decoder(new CryptoPP::StringSink(decoded)));
        out = QByteArray(decoded.data(), qsizetype(decoded.size()));
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

QByteArray RandomBytes(int count)
{
    if (count <= 0)
        return {};
    QByteArray out(count, '\0');
    try {
        CryptoPP::OS_GenerateRandomBlock(false, Bytes(out), size_t(count));
    } catch (const CryptoPP::Exception&) {
        return {};
    }
    return out;
}

QByteArray DeriveKey(QByteArrayView password, QByteArrayView salt, int length,
                     unsigned iterations)
{
    if (length <= 0 || iterations == 0)
        return {};
    QByteArray out(length, '\0');
    try {
        CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA256> kdf;
        kdf.DeriveKey(Bytes(out), size_t(length), 0, Bytes(password), size_t(password.size()),
                      Bytes(salt), size_t(salt.size()), iterations, 0.0);
    } catch (const CryptoPP::Exception&) {
        return {};
    }
    return out;
}

struct BlowfishCipher::Impl
{
    CryptoPP::Blowfish::Encryption encryption;
    CryptoPP::Blowfish::Decryption decryption;
    bool keyed = false;
};

BlowfishCipher::BlowfishCipher() : m_impl(std::make_unique<Impl>()) {}

BlowfishCipher::~BlowfishCipher() = default;

bool BlowfishCipher::SetKey(QByteArrayView key)
{
    m_impl->keyed = false;
    if (key.size() < MinKeyLength || key.size() > MaxKeyLength)
        return false;
    try {
        m_impl->encryption.SetKey(Bytes(key), size_t(key.size()));
        m_impl->decryption.SetKey(Bytes(key), size_t(key.size()));
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    m_impl->keyed = true;
    return true;
}

bool BlowfishCipher::HasKey() const
{
    return m_impl->keyed;
}

void BlowfishCipher::Clear()
{
    m_impl = std::make_unique<Impl>();
}

QByteArray BlowfishCipher::Encrypt(QByteArrayView plain) const
{
    const QByteArray iv = RandomBytes(BlockSize);
    if (iv.size() != BlockSize)
        return {};
    return EncryptWithIv(plain, iv);
}

QByteArray BlowfishCipher::EncryptWithIv(QByteArrayView plain, QByteArrayView iv) const
{
    if (!m_impl->keyed || iv.size() != BlockSize)
        return {};
    try {
        CryptoPP::CBC_Mode_ExternalCipher::Encryption mode(m_impl->encryption, Bytes(iv));
        std::string out(reinterpret_cast<const char*>(iv.data()), size_t(BlockSize));
        CryptoPP::StringSource source(
            Bytes(plain), size_t(plain.size()), true,
            new CryptoPP::StreamTransformationFilter(
                mode, new CryptoPP::StringSink(out),
                CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
        return QByteArray(out.data(), qsizetype(out.size()));
    } catch (const CryptoPP::Exception&) {
        return {};
    }
}

QByteArray BlowfishCipher::EncryptBlock(QByteArrayView block) const
{
    if (!m_impl->keyed || block.size() != BlockSize)
        return {};
    QByteArray out(BlockSize, '\0');
    m_impl->encryption.ProcessBlock(Bytes(block), reinterpret_cast<CryptoPP::byte*>(out.data()));
    return out;
}

bool BlowfishCipher::Decrypt(QByteArrayView data, QByteArray& plain) const
{
    plain.clear();
    if (!m_impl->keyed || data.size() < 2 * BlockSize || data.size() % BlockSize != 0)
        return false;
    try {
        CryptoPP::CBC_Mode_ExternalCipher::Decryption mode(m_impl->decryption, Bytes(data));
        std::string out;
        CryptoPP::StringSource source(
            Bytes(data) + BlockSize, size_t(data.size() - BlockSize), true,
            new CryptoPP::StreamTransformationFilter(
                mode, new CryptoPP::StringSink(out),
                CryptoPP::BlockPaddingSchemeDef::PKCS_PADDING));
        plain = QByteArray(out.data(), qsizetype(out.size()));
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

} // namespace zirk::platform
