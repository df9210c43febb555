// Crypto primitives against published test vectors, and the properties the
// history store relies on (fresh IVs, padding checks, strict base64).
#include "platform/crypto.h"

#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

// fromHex skips characters that are not hex digits, so a mistyped vector shows up as a failed
// comparison, not as an error here.
QByteArray Hex(const char* text)
{
    return QByteArray::fromHex(text);
}

// Exactly 15625 blocks of 64 bytes, so the padding of both hashes needs a block of its own.
QByteArray MillionA()
{
    return QByteArray(1000000, 'a');
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The 56-byte input takes two blocks because 56 bytes, the 0x80 mark and an 8-byte
// length make 65, one more than a block holds.
struct HashCase
{
    const char* name;
    QByteArray input;
    const char* sha1;
    const char* ripemd256;
};

// FIPS 180-1 and the RIPEMD authors' vectors.
const HashCase kHashCases[] = {
    {"Empty", "", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"Abc", "abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
    {"MillionA", MillionA(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
};

// GoogleTest finds this through the namespace of HashCase, so it has to stay beside the type.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const HashCase& c, std::ostream* os)
{
    *os << c.name;
}

class HashVectors : public testing::TestWithParam<HashCase>
{
};

TEST_P(HashVectors, MatchPublishedDigests)
{
    const HashCase& c = GetParam();
    EXPECT_EQ(HexLower(Sha1(c.input)), QByteArray(c.sha1));
    EXPECT_EQ(HexLower(Ripemd256(c.input)), QByteArray(c.ripemd256));
}

// The last argument names each run after its row, as in
// Crypto/HashVectors.MatchPublishedDigests/Abc, instead of by index.
INSTANTIATE_TEST_SUITE_P(Crypto, HashVectors, testing::ValuesIn(kHashCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CryptoHex, LowerCaseTwoDigitsPerByte)
{
    // The length is given because the first byte is zero and would end the literal at once.
    EXPECT_EQ(HexLower(QByteArray("\x00\x0f\xa0\xff", 4)), QByteArray("000fa0ff"));
    EXPECT_EQ(HexLower({}), QByteArray());
}

// RFC 4648 section 10, plus bytes that use "+" and "/".
TEST(CryptoBase64, EncodesAndDecodesRfcVectors)
{
    // Lengths 0 to 6 cover each remainder by three: one byte left over gives "==", two give "=",
    // none gives no padding. The last row splits into the values 62, 63, 62, 63, which are "+/+/".
    const struct
    {
        QByteArray plain;
        QByteArray encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {QByteArray("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.encoded) << c.plain.toHex().constData();
        // Filled beforehand so that the empty row proves the output is overwritten, not merely
        // left alone.
        QByteArray decoded = "stale";
        EXPECT_TRUE(Base64Decode(c.encoded, decoded)) << c.encoded.constData();
        EXPECT_EQ(decoded, c.plain);
    }
}

TEST(CryptoBase64, LongInputHasNoLineBreaks)
{
    const QByteArray encoded = Base64Encode(QByteArray(300, 'x'));
    // 300 bytes are 100 groups of three, each giving four characters, so 400 leaves no room for a
    // break of any kind.
    EXPECT_EQ(encoded.size(), 400);
    EXPECT_FALSE(encoded.contains('\n'));
}

TEST(CryptoBase64, RejectsDamagedText)
{
    const char* damaged[] = {
        "Zm9",       // not whole groups
        "Zm9v\n",    // line break
        "Zm 9v",     // blank
        "Zm9*",      // outside the alphabet
        "Z===",      // too much padding
        "Zg==Zm9v",  // padding in the middle
        "=Zm9",      // padding at the start
    };
    for (const char* text : damaged) {
        // A failed decode must also empty the output, so that a caller who misses the result does
        // not go on with old bytes.
        QByteArray out = "stale";
        EXPECT_FALSE(Base64Decode(QByteArray(text), out)) << text;
        EXPECT_TRUE(out.isEmpty()) << text;
    }
}

// RFC 7914 section 11 and RFC 6070-style PBKDF2-HMAC-SHA-256 vectors.
TEST(CryptoDeriveKey, MatchesPublishedVectors)
{
    // The arguments are password, salt, length and rounds. 64 bytes are two SHA-256 outputs, so
    // this vector also covers the block counter; the next one covers many rounds.
    EXPECT_EQ(DeriveKey("passwd", "salt", 64, 1),
              Hex("55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
                  "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"));
    EXPECT_EQ(DeriveKey("password", "salt", 32, 4096),
              Hex("c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"));
}

TEST(CryptoDeriveKey, AcceptsAnyPasswordLength)
{
    const QByteArray salt = "0123456789abcdef";
    const QByteArray empty = DeriveKey("", salt, 32, 10);
    // Longer than the 64-byte block of HMAC-SHA-256, so the password is hashed down before use.
    // The empty one is the other extreme.
    const QByteArray longOne = DeriveKey(QByteArray(1000, 'p'), salt, 32, 10);
    EXPECT_EQ(empty.size(), 32);
    EXPECT_EQ(longOne.size(), 32);
    EXPECT_NE(empty, longOne);
    EXPECT_NE(DeriveKey("pw", salt, 32, 10), DeriveKey("pw", "other salt", 32, 10));
    // A length or a round count of zero gives an empty key instead of an unusable one.
    EXPECT_TRUE(DeriveKey("pw", salt, 0, 10).isEmpty());
    EXPECT_TRUE(DeriveKey("pw", salt, 32, 0).isEmpty());
}

TEST(CryptoRandom, GivesFreshBytes)
{
    const QByteArray a = RandomBytes(20);
    const QByteArray b = RandomBytes(20);
    EXPECT_EQ(a.size(), 20);
    // Two equal draws of 20 random bytes have a chance of one in 2 to the power of 160, so this
    // does not fail by accident.
    EXPECT_NE(a, b);
    EXPECT_TRUE(RandomBytes(0).isEmpty());
}

// Eric Young's Blowfish vectors: with a zero IV the first CBC block is the
// plain block cipher.
TEST(CryptoBlowfish, BlockVectors)
{
    const struct
    {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
    };
    // CBC mixes the IV into the first block before encrypting it; zeros leave that block
    // unchanged.
    const QByteArray zeroIv(BlowfishCipher::BlockSize, '\0');
    for (const auto& c : cases) {
        BlowfishCipher cipher;
        ASSERT_TRUE(cipher.SetKey(Hex(c.key)));
        const QByteArray out = cipher.EncryptWithIv(Hex(c.plain), zeroIv);
        // IV, the block, then one block of padding.
        ASSERT_EQ(out.size(), 24) << c.key;
        EXPECT_EQ(HexLower(out.mid(8, 8)), QByteArray(c.cipher)) << c.key;
        // The same block on its own.
        EXPECT_EQ(HexLower(cipher.EncryptBlock(Hex(c.plain))), QByteArray(c.cipher)) << c.key;
    }
    BlowfishCipher unkeyed;
    // EncryptBlock answers a missing key and a wrong size alike, with an empty result.
    EXPECT_TRUE(unkeyed.EncryptBlock(QByteArray(8, 'x')).isEmpty());
    BlowfishCipher keyed;
    ASSERT_TRUE(keyed.SetKey(Hex("0123456789abcdef")));
    EXPECT_TRUE(keyed.EncryptBlock(QByteArray(7, 'x')).isEmpty()) << "a block is 8 bytes";
}

TEST(CryptoBlowfish, CbcChainingVector)
{
    BlowfishCipher cipher;
    ASSERT_TRUE(cipher.SetKey(Hex("0123456789abcdeff0e1d2c3b4a59687")));
    const QByteArray iv = Hex("fedcba9876543210");
    // The length keeps the four zero bytes in the text. Without it the literal would stop after 28
    // bytes and the last block would be padded differently.
    const QByteArray plain("7654321 Now is the time for \0\0\0\0", 32);
    const QByteArray out = cipher.EncryptWithIv(plain, iv);
    ASSERT_EQ(out.size(), 8 + 32 + 8);
    EXPECT_EQ(out.left(8), iv);
    // Only the middle 32 bytes are compared, since the vector has neither the IV in front nor the
    // padding block behind.
    EXPECT_EQ(HexLower(out.mid(8, 32)),
              QByteArray("6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"));
}

TEST(CryptoBlowfish, RoundTripWithFreshIvEachTime)
{
    BlowfishCipher cipher;
    // The key is these 40 characters as they stand, not the 20 bytes they would spell in hex.
    ASSERT_TRUE(cipher.SetKey("3f786850e387550fdab836ed7e6dc881de23001b"));
    for (const QByteArray& plain : {QByteArray(), QByteArray("x"), QByteArray(8, 'y'),
                                   QByteArray("<message from=\"a@b\"><body>\xc3\xa9</body></message>")}) {
        const QByteArray first = cipher.Encrypt(plain);
        const QByteArray second = cipher.Encrypt(plain);
        ASSERT_FALSE(first.isEmpty());
        EXPECT_NE(first, second) << "the IV must differ between encryptions";
        EXPECT_EQ(first.size() % 8, 0);
        // There are 8 bytes of IV and at least one of padding: texts of 0 and 1 bytes give 16, a
        // text of 8 bytes gives 24.
        EXPECT_GT(first.size(), plain.size() + 8);
        QByteArray back;
        ASSERT_TRUE(cipher.Decrypt(first, back));
        EXPECT_EQ(back, plain);
        ASSERT_TRUE(cipher.Decrypt(second, back));
        EXPECT_EQ(back, plain);
    }
}

TEST(CryptoBlowfish, RefusesWhatDoesNotDecrypt)
{
    BlowfishCipher cipher;
    ASSERT_TRUE(cipher.SetKey("right key"));
    const QByteArray sealed = cipher.Encrypt("some history entry text");
    // 23 bytes of text and one of padding make 24, after the 8-byte IV.
    ASSERT_EQ(sealed.size(), 8 + 24);

    BlowfishCipher other;
    ASSERT_TRUE(other.SetKey("wrong key"));
    QByteArray out = "stale";
    // A wrong key almost always breaks the padding; when it does not, the
    // text differs (the caller's hash check catches that).
    if (other.Decrypt(sealed, out)) {
        EXPECT_NE(out, QByteArray("some history entry text"));
    } else {
        EXPECT_TRUE(out.isEmpty());
    }

    EXPECT_FALSE(cipher.Decrypt(sealed.left(sealed.size() - 1), out)) << "not whole blocks";
    EXPECT_FALSE(cipher.Decrypt(sealed.left(8), out)) << "IV only";
    EXPECT_FALSE(cipher.Decrypt({}, out));

    // The 23-byte text ends in one padding byte 01. Changing it to 03 (by
    // the block before it) is caught because the padding is checked in full.
    QByteArray tampered = sealed;
    // In CBC a change to a cipher byte appears at the same place in the next plain block. Byte 23
    // of the 32 thus alters the last plain byte, 01 xor 02 giving 03, but the two bytes before it
    // are still "xt" and not 03.
    tampered[tampered.size() - 9] = char(tampered[tampered.size() - 9] ^ 0x02);
    EXPECT_FALSE(cipher.Decrypt(tampered, out));
    // Works on the byte already changed, so the padding goes from 03 to 00, a length that padding
    // never has.
    tampered[tampered.size() - 9] = char(tampered[tampered.size() - 9] ^ 0x03);
    EXPECT_FALSE(cipher.Decrypt(tampered, out)) << "padding byte 00";
}

TEST(CryptoBlowfish, KeyLengthLimits)
{
    BlowfishCipher cipher;
    // Keys of 4 to 56 bytes are taken; 3 and 57 are tried as the nearest lengths outside.
    EXPECT_FALSE(cipher.SetKey("abc"));
    EXPECT_FALSE(cipher.HasKey());
    // Empty output is a clear sign of failure, because even an empty text encrypts to 16 bytes.
    EXPECT_TRUE(cipher.Encrypt("x").isEmpty());
    QByteArray out;
    // The input is two whole blocks, so its length is no reason to refuse it and the missing key
    // is.
    EXPECT_FALSE(cipher.Decrypt(QByteArray(16, 'a'), out));
    EXPECT_TRUE(cipher.SetKey("abcd"));
    EXPECT_TRUE(cipher.SetKey(QByteArray(56, 'k')));
    // Comes after an accepted key on purpose: the refusal must also drop that key, or later text
    // would be encrypted under the old one.
    EXPECT_FALSE(cipher.SetKey(QByteArray(57, 'k')));
    EXPECT_FALSE(cipher.HasKey()) << "a refused key leaves no key";
    // A key is set again so that Clear has one to remove.
    EXPECT_TRUE(cipher.SetKey("abcd"));
    cipher.Clear();
    EXPECT_FALSE(cipher.HasKey());
}

TEST(CryptoBlowfish, EncryptWithIvNeedsWholeBlockIv)
{
    BlowfishCipher cipher;
    ASSERT_TRUE(cipher.SetKey("abcd"));
    // The IV has 5 bytes instead of 8, and the result is empty rather than built on a filled-up
    // IV.
    EXPECT_TRUE(cipher.EncryptWithIv("x", "short").isEmpty());
}

} // namespace
