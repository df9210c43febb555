#include "platform/crypto.h"

#include "platform/cryptomodule.h"
#include "platform/modules.h"

namespace zirk::platform {

namespace {

// The module's table, loaded at the first call (from any thread); null
// when the module cannot be loaded: then every operation fails.
const CryptoFunctions* Crypto()
{
    static const CryptoFunctions* const table = [] {
        QString error;
        const auto entry = reinterpret_cast<CryptoEntryProc>(LoadModuleEntry(CryptoModule, CryptoEntry, error));
        return entry ? entry() : nullptr;
    }();
    return table;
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
    const CryptoFunctions* c = Crypto();
    return c ? c->Sha1(data) : QByteArray();
}

QByteArray Ripemd256(QByteArrayView data)
{
    const CryptoFunctions* c = Crypto();
    return c ? c->Ripemd256(data) : QByteArray();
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
    const CryptoFunctions* c = Crypto();
    return c ? c->Base64Encode(data) : QByteArray();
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
    const CryptoFunctions* c = Crypto();
    return c && c->Base64Decode(text, out);
}

QByteArray RandomBytes(int count)
{
    if (count <= 0)
        return {};
    const CryptoFunctions* c = Crypto();
    return c ? c->RandomBytes(count) : QByteArray();
}

QByteArray DeriveKey(QByteArrayView password, QByteArrayView salt, int length,
                     unsigned iterations)
{
    if (length <= 0 || iterations == 0)
        return {};
    const CryptoFunctions* c = Crypto();
    return c ? c->DeriveKey(password, salt, length, iterations) : QByteArray();
}

// The key schedule lives in the module; none while the module is missing.
struct BlowfishCipher::Impl
{
    Impl() : crypto(Crypto()), cipher(crypto ? crypto->NewBlowfish() : nullptr) {}
    ~Impl()
    {
        if (cipher)
            crypto->DeleteBlowfish(cipher);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    const CryptoFunctions* crypto;
    void* cipher;
    bool keyed = false;
};

BlowfishCipher::BlowfishCipher() : m_impl(std::make_unique<Impl>()) {}

BlowfishCipher::~BlowfishCipher() = default;

bool BlowfishCipher::SetKey(QByteArrayView key)
{
    m_impl->keyed = false;
    if (key.size() < MinKeyLength || key.size() > MaxKeyLength || !m_impl->cipher)
        return false;
    if (!m_impl->crypto->SetBlowfishKey(m_impl->cipher, key))
        return false;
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
    return m_impl->crypto->EncryptCbc(m_impl->cipher, plain, iv);
}

QByteArray BlowfishCipher::EncryptBlock(QByteArrayView block) const
{
    if (!m_impl->keyed || block.size() != BlockSize)
        return {};
    return m_impl->crypto->EncryptBlock(m_impl->cipher, block);
}

bool BlowfishCipher::Decrypt(QByteArrayView data, QByteArray& plain) const
{
    plain.clear();
    if (!m_impl->keyed || data.size() < 2 * BlockSize || data.size() % BlockSize != 0)
        return false;
    return m_impl->crypto->DecryptCbc(m_impl->cipher, data, plain);
}

} // namespace zirk::platform
