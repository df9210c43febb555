/*
 * Checks how OpenPGP armour is put around a body and how the body is taken out again. The wrapping
 * functions are compared byte for byte, and their output is then passed to ArmorBody, which has to
 * return the body it was made from.
 */
#include "core/armour.h"

#include <gtest/gtest.h>

namespace {

TEST(ArmorTest, BodyOfTheNamedBlock)
{
    const QByteArray signedText = "-----BEGIN PGP SIGNED MESSAGE-----\r\n"
                                  "Hash: SHA1\r\n"
                                  "\r\n"
                                  "hello\r\n"
                                  "-----BEGIN PGP SIGNATURE-----\r\n"
                                  "Version: GnuPG v1\r\n"
                                  "Comment: none\r\n"
                                  "\r\n"
                                  "  iD8DBQ  \r\n"
                                  "   \r\n"
                                  "=abcd\r\n"
                                  "-----END PGP SIGNATURE-----\r\n"
                                  "trailing\r\n";
    // The header lines and the text after the END line are left out. Lines are trimmed, the blank
    // one is dropped, and the rest are joined by CR LF with none at the end.
    EXPECT_EQ(ArmorBody(signedText, "PGP SIGNATURE"), QByteArray("iD8DBQ\r\n=abcd"));
    // A block that is not there gives an empty result; "PGP SIGNED MESSAGE" does not count as "PGP
    // MESSAGE".
    EXPECT_EQ(ArmorBody(signedText, "PGP MESSAGE"), QByteArray());
    // A last line without a line feed is not looked at.
    EXPECT_EQ(ArmorBody("-----BEGIN PGP MESSAGE-----\n\nabc\ndef", "PGP MESSAGE"),
              QByteArray("abc"));
}

TEST(ArmorTest, WrapsAndUnwraps)
{
    const QByteArray message = WrapPgpMessage("hQEMA\r\n=x1");
    EXPECT_EQ(message, QByteArray("-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n=x1\r\n"
                                  "-----END PGP MESSAGE-----\r\n"));
    EXPECT_EQ(ArmorBody(message, "PGP MESSAGE"), QByteArray("hQEMA\r\n=x1"));
    // Here the signature follows its BEGIN line directly, with no blank line between them.
    const QByteArray signedText = WrapPgpSigned("text", "iD8D");
    EXPECT_EQ(signedText, QByteArray("-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\n"
                                     "text\r\n-----BEGIN PGP SIGNATURE-----\r\niD8D\r\n"
                                     "-----END PGP SIGNATURE-----"));
    // The wrapped text ends without a line break, so one is added for the END line to be looked
    // at.
    EXPECT_EQ(ArmorBody(signedText + "\r\n", "PGP SIGNATURE"), QByteArray("iD8D"));
    // A detached signature carries no text and no hash header.
    const QByteArray signature = WrapPgpSignature("iQEz\r\n=ab");
    EXPECT_EQ(signature, QByteArray("-----BEGIN PGP SIGNATURE-----\r\n\r\niQEz\r\n=ab\r\n"
                                    "-----END PGP SIGNATURE-----\r\n"));
    // The name also matches without its "PGP" part.
    EXPECT_EQ(ArmorBody(signature, "SIGNATURE"), QByteArray("iQEz\r\n=ab"));
}

} // namespace
