/*
 * Checks how an avatar store tells picture kinds apart, hashes files, asks for missing avatars and
 * refuses data it cannot check. The request tests start a fetch, feed error answers back through
 * Deliver and read the outgoing stanzas from session.Sent, where entry 0 is the first request and
 * entry 1 the one that followed the error. The store, the session, the folder and the list of
 * arrived avatars come from the fixture's base class.
 */
#include "avatarfixture.h"

namespace {

// The store without picture code: what it asks for and whom.
class AvatarTest : public TAvatarStoreTest
{
protected:
    AvatarTest() : TAvatarStoreTest(nullptr) {}
};

// ---- Pictures -----------------------------------------------------------

TEST(AvatarPictureTest, KindsBySignature)
{
    EXPECT_EQ(AvatarKind(JpegBytes(2, 2, 0, 0, 0)), TAvatarKind::Jpeg);
    EXPECT_EQ(AvatarKind(GifBytes), TAvatarKind::Gif);
    EXPECT_EQ(AvatarKind(PngBytes(1, 1)), TAvatarKind::Png);
    EXPECT_EQ(AvatarKind(QByteArray("BM....")), TAvatarKind::None);
    EXPECT_EQ(AvatarKind(QByteArray()), TAvatarKind::None);
    // The first byte of a JPEG signature alone is too short to decide on, so the answer is None.
    EXPECT_EQ(AvatarKind(QByteArray("\xff", 1)), TAvatarKind::None);
}

TEST(AvatarPictureTest, FileHashIsTheSha1OfAllBytes)
{
    // Bytes at the ends that a trimming hash would leave out count here.
    const QByteArray bytes = QByteArray("\x89PNG body \x00\x01", 12);
    EXPECT_EQ(AvatarFileHash(bytes), Sha1(bytes));
    // A SHA-1 has 20 bytes, written as 40 hex digits.
    EXPECT_EQ(AvatarFileHash(bytes).size(), 40);
}

// ---- Requests -----------------------------------------------------------

// ---- Requests -----------------------------------------------------------

TEST_F(AvatarTest, MissingStoredAvatarAsksTheClientThenGivesUp)
{
    const QByteArray jpeg = JpegBytes(3, 3, 1, 2, 3);
    const QString hash = Sha1(jpeg);
    store->FetchIfMissing(QStringLiteral("ann@h"), hash);
    EXPECT_TRUE(Deliver(ErrorFrom("ann@h")));
    // The error for the bare jid moves the store on from the stored avatar to the client itself,
    // asked at its full jid.
    ASSERT_EQ(session.Sent.size(), 2);
    EXPECT_EQ(session.Sent[1], QStringLiteral("<iq type=\"get\" to=\"ann@h/pc\" id=\"avatar\">"
                                              "<query xmlns=\"jabber:iq:avatar\"/></iq>"));

    // The second error ends the chain: no third request goes out.
    EXPECT_TRUE(Deliver(ErrorFrom("ann@h/pc")));
    EXPECT_EQ(session.Sent.size(), 2);
    EXPECT_TRUE(arrived.isEmpty());
    // Not asked again in this run.
    store->FetchIfMissing(QStringLiteral("ann@h"), hash);
    EXPECT_EQ(session.Sent.size(), 2);
}

TEST_F(AvatarTest, CapitalisedSenderIsAskedAgainInLowerCase)
{
    const QString hash(40, u'c');
    store->FetchIfMissing(QStringLiteral("Ann@h"), hash);
    Deliver(ErrorFrom("Ann@h"));
    ASSERT_EQ(session.Sent.size(), 2);
    // The error leads to the same storage query with the jid in lower case, not yet to a query to
    // the client.
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("to=\"ann@h\"")));
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("storage:client:avatar")));
}

TEST_F(AvatarTest, RequestsAskedWithoutAJidAreNotSent)
{
    store->RequestStoredAvatar(QString(), QString(40, u'f'));
    EXPECT_TRUE(session.Sent.isEmpty());
    // An entry left here would wait for an answer that cannot come, as nothing was sent.
    EXPECT_TRUE(store->Pending.empty());
}

TEST_F(AvatarTest, WithoutPictureCodeNothingIsStored)
{
    // The size of the picture cannot be checked, so it is refused.
    const QByteArray png = PngBytes(2, 2);
    // The hash asked for is that of the very picture delivered, so a wrong hash cannot be the
    // reason for the refusal.
    store->FetchIfMissing(QStringLiteral("ann@h"), Sha1(png));
    auto tag = Xml(Answer("ann@h", "storage:client:avatar", png).constData());
    EXPECT_FALSE(store->StoreAvatarData(*tag));
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(arrived.isEmpty());
}

} // namespace
