// The OpenPGP layer against the real gpg: listing, encrypting and signing
// between two key rings, detached signatures (good, tampered, unknown key),
// passphrases through the callback, cancel.
#include "platform/pgp.h"

#include "platform/modules.h"

#include "support/gnupghome.h"

#include <gtest/gtest.h>

using namespace zirk::platform;
using zirk::test::GnupgHome;

namespace {

// Two users, each with a ring holding the other's public key; Carol's key
// has a passphrase and lives in Ann's ring.
class PgpRings : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ann = new GnupgHome;
        bob = new GnupgHome;
        annFpr = ann->MakeKey(QStringLiteral("Ann <ann@example.com>"));
        bobFpr = bob->MakeKey(QStringLiteral("Bob <bob@example.com>"));
        rsaFpr = bob->MakeKey(QStringLiteral("Rex <rex@example.com>"), QByteArray(), QStringLiteral("rsa2048"));
        carolFpr = ann->MakeKey(QStringLiteral("Carol <carol@example.com>"), "secret words");
        ann->Import(bob->ExportPublic(bobFpr));
        bob->Import(ann->ExportPublic(annFpr));
        bob->Import(ann->ExportPublic(carolFpr));
    }
    static void TearDownTestSuite()
    {
        delete ann;
        delete bob;
    }
    void SetUp() override
    {
        ASSERT_TRUE(Pgp::Available());
        ASSERT_FALSE(annFpr.isEmpty());
        ASSERT_FALSE(bobFpr.isEmpty());
        ASSERT_FALSE(carolFpr.isEmpty());
        ASSERT_FALSE(rsaFpr.isEmpty());
        annPgp.HomeDir = ann->Path();
        bobPgp.HomeDir = bob->Path();
    }

    static PgpPassphraseAsk Refuse(int* asked)
    {
        return [asked](const QString&, bool, QByteArray&) {
            ++*asked;
            return false;
        };
    }

    static inline GnupgHome* ann = nullptr;
    static inline GnupgHome* bob = nullptr;
    static inline QByteArray annFpr, bobFpr, carolFpr, rsaFpr;
    Pgp annPgp, bobPgp;
};

const PgpKey* Find(const QList<PgpKey>& keys, const QByteArray& fpr)
{
    for (const PgpKey& k : keys) {
        if (k.Fingerprint == fpr)
            return &k;
    }
    return nullptr;
}

TEST_F(PgpRings, ListsByCapabilityOrderedByUserIdWithTodaysAlgorithms)
{
    const QList<PgpKey> signing = bobPgp.ListKeys(PgpKeyFilter::CanSign);
    // Only own keys sign; Ann's public key is no signing key here.
    ASSERT_EQ(signing.size(), 2);
    EXPECT_EQ(signing[0].UserId, QStringLiteral("Bob <bob@example.com>"));
    EXPECT_EQ(signing[1].UserId, QStringLiteral("Rex <rex@example.com>"));
    EXPECT_TRUE(signing[0].Secret);
    EXPECT_EQ(signing[0].Algorithm, PgpAlgoEddsa);
    EXPECT_EQ(signing[1].Algorithm, PgpAlgoRsa);
    EXPECT_EQ(signing[1].Size, QByteArray("2048"));

    const QList<PgpKey> encrypting = bobPgp.ListKeys(PgpKeyFilter::CanEncrypt);
    ASSERT_EQ(encrypting.size(), 4);
    QStringList order;
    for (const PgpKey& k : encrypting)
        order << k.UserId.left(3);
    EXPECT_EQ(order, (QStringList{"Ann", "Bob", "Car", "Rex"}));
    const PgpKey* annKey = Find(encrypting, annFpr);
    ASSERT_TRUE(annKey);
    EXPECT_FALSE(annKey->Secret);
    // The cv25519 subkey encrypts: algorithm 18 is ECDH.
    EXPECT_EQ(annKey->Algorithm, PgpAlgoEcdh);
    EXPECT_EQ(annKey->KeyId, annFpr.right(16));
}

TEST_F(PgpRings, KeyIdsMatchInTheirUsualForms)
{
    const QList<PgpKey> keys = annPgp.ListKeys(PgpKeyFilter::CanSign);
    const PgpKey* key = Find(keys, annFpr);
    ASSERT_TRUE(key);
    for (const QByteArray& id : {annFpr, annFpr.toLower(), annFpr.right(16), "0x" + annFpr.right(16), annFpr.right(8)})
        EXPECT_TRUE(key->Matches(id)) << id.constData();
    for (const QByteArray& id : {QByteArray(), annFpr.right(15), bobFpr.right(16), QByteArray("0x")})
        EXPECT_FALSE(key->Matches(id)) << id.constData();
}

TEST_F(PgpRings, AnUnreadableRingListsNothing)
{
    Pgp nowhere;
    nowhere.HomeDir = QStringLiteral("/nonexistent/ring");
    QString error;
    EXPECT_TRUE(nowhere.ListKeys(PgpKeyFilter::CanEncrypt, &error).isEmpty());
}

TEST_F(PgpRings, EncryptedAndSignedMessageDecryptsAndVerifiesOnTheOtherSide)
{
    const QByteArray text = "Hello Bob \xc3\xa4 \r\nsecond line";
    int asked = 0;
    const PgpResult sent = annPgp.Encrypt(text, {bobFpr.right(16)}, annFpr.right(16), Refuse(&asked));
    ASSERT_TRUE(sent.Ok) << sent.ErrorText.toStdString();
    EXPECT_EQ(asked, 0) << "a key without passphrase asks nothing";
    EXPECT_TRUE(sent.Output.startsWith("-----BEGIN PGP MESSAGE-----"));
    EXPECT_FALSE(sent.Output.contains("Hello"));

    const PgpResult got = bobPgp.Decrypt(sent.Output, Refuse(&asked));
    ASSERT_TRUE(got.Ok) << got.ErrorText.toStdString();
    EXPECT_EQ(got.Output, text);
    EXPECT_EQ(got.Signature.Status, 2);
    EXPECT_EQ(got.Signature.Signer, QStringLiteral("Ann <ann@example.com>"));
    EXPECT_EQ(got.Signature.Fingerprint, annFpr);
    EXPECT_TRUE(got.Signature.Date.isValid());
    // Ann's key was imported, not certified: its validity is not claimed.
    EXPECT_EQ(got.Signature.Validity, 0);

    // Encrypted only: no signature report; Ann cannot read what went to Bob.
    const PgpResult plain = annPgp.Encrypt(text, {bobFpr}, QByteArray(), Refuse(&asked));
    ASSERT_TRUE(plain.Ok);
    const PgpResult unsigned_ = bobPgp.Decrypt(plain.Output, Refuse(&asked));
    ASSERT_TRUE(unsigned_.Ok);
    EXPECT_EQ(unsigned_.Signature.Status, 0);
    EXPECT_FALSE(annPgp.Decrypt(plain.Output, Refuse(&asked)).Ok);
}

TEST_F(PgpRings, EncryptingToAKeyNotInTheRingFails)
{
    int asked = 0;
    const PgpResult r = annPgp.Encrypt("x", {QByteArray("0123456789ABCDEF")}, QByteArray(), Refuse(&asked));
    EXPECT_FALSE(r.Ok);
    EXPECT_FALSE(r.Cancelled);
    EXPECT_FALSE(r.ErrorText.isEmpty());
    EXPECT_TRUE(r.Output.isEmpty());
}

TEST_F(PgpRings, DetachedSignatureChecks)
{
    const QByteArray text = "I am here\r\nreally";
    int asked = 0;
    const PgpResult sig = annPgp.SignDetached(text, annFpr, Refuse(&asked));
    ASSERT_TRUE(sig.Ok) << sig.ErrorText.toStdString();
    ASSERT_TRUE(sig.Output.startsWith("-----BEGIN PGP SIGNATURE-----"));
    // No clear-signed text with a fixed hash header is involved.
    EXPECT_FALSE(sig.Output.contains("Hash: SHA1"));
    QByteArray tampered = sig.Output;
    const qsizetype mid = tampered.indexOf("\n\n") + 12;
    tampered[mid] = tampered[mid] == 'A' ? 'B' : 'A';

    struct Case
    {
        const char* name;
        const Pgp* checker;
        QByteArray text;
        QByteArray signature;
        int status;
    } cases[] = {
        {"good", &bobPgp, text, sig.Output, 2},
        // Text mode: line ends that XML turned into line feeds still verify.
        {"line feeds", &bobPgp, "I am here\nreally", sig.Output, 2},
        {"changed text", &bobPgp, "I am there\r\nreally", sig.Output, 1},
        // Rex's key never left Bob's ring.
        {"unknown key", &annPgp, text, bobPgp.SignDetached(text, rsaFpr, Refuse(&asked)).Output, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PgpResult r = c.checker->VerifyDetached(c.text, c.signature);
        ASSERT_TRUE(r.Ok) << r.ErrorText.toStdString();
        EXPECT_EQ(r.Signature.Status, c.status);
    }
    // A damaged signature never reads as good.
    const PgpResult damaged = bobPgp.VerifyDetached(text, tampered);
    EXPECT_FALSE(damaged.Ok && damaged.Signature.Status == 2);
    const PgpResult none = bobPgp.VerifyDetached(text, "not a signature");
    EXPECT_FALSE(none.Ok);
}

TEST_F(PgpRings, PassphraseComesThroughTheCallbackAndCancelIsReportedAsSuch)
{
    // Nothing remembered from making the key.
    ann->KillAgent();
    // Cancel first: nothing made, marked cancelled.
    int asked = 0;
    const PgpResult cancelled = annPgp.SignDetached("text", carolFpr, Refuse(&asked));
    EXPECT_FALSE(cancelled.Ok);
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_TRUE(cancelled.Output.isEmpty());
    EXPECT_EQ(asked, 1);

    // A wrong answer fails the operation (gpg does not ask again through
    // the loopback); it is no cancel.
    const PgpResult wrong = annPgp.SignDetached("text", carolFpr, [](const QString&, bool, QByteArray& passphrase) {
        passphrase = "wrong";
        return true;
    });
    EXPECT_FALSE(wrong.Ok);
    EXPECT_FALSE(wrong.Cancelled);
    EXPECT_FALSE(wrong.ErrorText.isEmpty());

    // The right one.
    QStringList hints;
    const PgpResult signedText = annPgp.SignDetached("text", carolFpr, [&](const QString& hint, bool,
                                                                           QByteArray& passphrase) {
        hints << hint;
        passphrase = "secret words";
        return true;
    });
    ASSERT_TRUE(signedText.Ok) << signedText.ErrorText.toStdString();
    ASSERT_EQ(hints.size(), 1);
    EXPECT_TRUE(hints.first().contains(QStringLiteral("Carol <carol@example.com>")));
    EXPECT_EQ(bobPgp.VerifyDetached("text", signedText.Output).Signature.Status, 2);
}

}  // namespace

namespace {

// GPGME is loaded on first use. A library that cannot be loaded, or lacks
// the entry points, leaves PGP unavailable and every operation failing with
// the reason; the real one serves again afterwards.
TEST(PgpLoadTest, WithoutGpgmeNothingIsAvailableAndFailuresSayWhy)
{
    const struct
    {
        QByteArray library;
        QString reason;
    } cases[] = {
        {"libzirk-no-such-gpgme.so.11", QStringLiteral("libzirk-no-such-gpgme.so.11")},
        {"libz.so.1", QStringLiteral("lacks an entry point")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library.constData());
        SetGpgmeLibrary(c.library);
        EXPECT_FALSE(Pgp::Available());
        EXPECT_TRUE(Pgp::Version().isEmpty());
        Pgp pgp;
        QString error;
        EXPECT_TRUE(pgp.ListKeys(PgpKeyFilter::CanEncrypt, &error).isEmpty());
        EXPECT_TRUE(error.startsWith(QStringLiteral("GnuPG is not available"))) << qPrintable(error);
        EXPECT_TRUE(error.contains(c.reason)) << qPrintable(error);
        const PgpResult r = pgp.VerifyDetached("data", "signature");
        EXPECT_FALSE(r.Ok);
        EXPECT_TRUE(r.ErrorText.contains(c.reason)) << qPrintable(r.ErrorText);
    }
    SetGpgmeLibrary(QByteArray());
    EXPECT_TRUE(Pgp::Available());
    EXPECT_FALSE(Pgp::Version().isEmpty());
}

}  // namespace
