/*
 * Drives the own avatar through publishing, clearing, loading and following the photo of the own
 * card, and checks that preferences, picture folder and sent stanzas agree. The fixture gives one
 * TOwnAvatar a fake session, the shared preferences and the store, and notes each reported hash.
 * Publishing and clearing both write the preferences, report the hash and send a request. Loading
 * reads the preferences back and, if the picture is incomplete, empties them without sending
 * anything. The checks of file names and MIME types need none of this state.
 */
#include "core/ownavatar.h"

#include "avatarfixture.h"
#include "core/settings.h"
#include "core/zirkoptions.h"

namespace {

// The fallback "unset" tells a key that is missing from one that was emptied: a test expecting an
// empty string fails if the value was never written.
QString Pref(const char* path)
{
    return ZIRKOptions->Preferences->ReadValue(path, 0, QStringLiteral("unset"));
}

void SetPref(const char* path, const QString& value)
{
    ZIRKOptions->Preferences->WriteValue(path, 0, value);
}

// Text that does not parse gives a null string, so a bad stanza shows up as a failed comparison
// and not as a null dereference.
QString IdOf(const QString& stanza)
{
    auto tag = ParseXmlString(stanza.toUtf8());
    return tag ? tag->GetAttribute("id") : QString();
}

// Adds the own avatar to the store fixture. The base class is constructed first, so the session
// and store it provides exist by the time the avatar takes their addresses.
class OwnAvatarTest : public TAvatarStoreTest
{
protected:
    OwnAvatarTest() : TAvatarStoreTest(nullptr)
    {
        session.Own = QStringLiteral("Me@Example.com/home");
        avatar.OnOwnHash = [this](const QString& jid, const QString& hash) {
            // Recorded as "jid=hash", so a cleared avatar shows as an entry with nothing after the
            // equals sign.
            hashes.append(jid + u'=' + hash);
        };
    }

    TOwnAvatar avatar{&session, ZIRKOptions->Preferences.get(), store.get()};
    QStringList hashes;
};

TEST_F(OwnAvatarTest, PublishStoresFileAndPreferencesAndSendsThePicture)
{
    const QByteArray png = PngBytes(20, 20);
    const QString hash = avatar.Publish(png, QStringLiteral("image/png"), QStringLiteral(".png"));

    // The hash is the SHA-1 of the raw picture bytes, not of their base64 form, and it also serves
    // as the file name and as the key in the store.
    EXPECT_EQ(hash, Sha1(png));
    EXPECT_EQ(ReadAll(folder + u'/' + hash + QStringLiteral(".png")), png);
    EXPECT_EQ(store->Known.value(hash), QStringLiteral(".png"));
    EXPECT_EQ(Pref("avatar/image"), QString::fromLatin1(png.toBase64()));
    EXPECT_EQ(Pref("avatar/mimetype"), QStringLiteral("image/png"));
    EXPECT_EQ(Pref("avatar/hash"), hash);
    EXPECT_EQ(hashes, QStringList{QStringLiteral("me@example.com=") + hash});
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Last(), QStringLiteral("<iq type=\"set\" to=\"Me@Example.com\" id=\"zirk_avatar_action\">"
                                             "<query xmlns=\"storage:client:avatar\"><data mimetype=\"image/png\">")
                                  + QString::fromLatin1(png.toBase64()) + QStringLiteral("</data></query></iq>"));
}

TEST_F(OwnAvatarTest, PublishingTheSamePictureTwiceWritesAndSendsTheSame)
{
    const QByteArray jpeg = JpegBytes(30, 20, 200, 10, 10);
    const QString first = avatar.Publish(jpeg, QStringLiteral("image/jpeg"), QStringLiteral(".jpeg"));
    const QString second = avatar.Publish(jpeg, QStringLiteral("image/jpeg"), QStringLiteral(".jpeg"));
    EXPECT_EQ(first, second);
    ASSERT_EQ(session.Sent.size(), 2);
    EXPECT_EQ(session.Sent[0], session.Sent[1]);
    // The name comes from the content, so the second publishing lands on the same file and the
    // folder still holds just one.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{first + QStringLiteral(".jpeg")});
}

// Every clearing is a request of its own: its id is new, never the fixed
// id of publishing nor one used before.
TEST_F(OwnAvatarTest, ClearEmptiesPreferencesAndSendsAFreshRequest)
{
    avatar.Publish(GifBytes, QStringLiteral("image/gif"), QStringLiteral(".gif"));
    // Uses up j1, so the two clearings below must get j2 and j3. This shows that their ids draw on
    // the session's own counter.
    session.NewRequestId();
    avatar.Clear();
    avatar.Clear();

    EXPECT_EQ(Pref("avatar/image"), QString());
    EXPECT_EQ(Pref("avatar/mimetype"), QString());
    EXPECT_EQ(Pref("avatar/hash"), QString());
    // One report from publishing and one from each clearing: the second Clear reports and sends
    // although there is nothing left to clear.
    ASSERT_EQ(hashes.size(), 3);
    EXPECT_EQ(hashes[1], QStringLiteral("me@example.com="));
    ASSERT_EQ(session.Sent.size(), 3);
    EXPECT_EQ(session.Sent[1], QStringLiteral("<iq type=\"set\" to=\"Me@Example.com\" id=\"zirk_avatar_action_j2\">"
                                              "<query xmlns=\"storage:client:avatar\"/></iq>"));
    QStringList ids = {IdOf(session.Sent[0]), QStringLiteral("j1"), IdOf(session.Sent[1]), IdOf(session.Sent[2])};
    EXPECT_EQ(ids[2], QStringLiteral("zirk_avatar_action_j2"));
    EXPECT_EQ(ids[3], QStringLiteral("zirk_avatar_action_j3"));
    // Each is still known as a request about the own avatar.
    for (const QString& id : ids.mid(2))
        EXPECT_TRUE(IsOwnAvatarRequestId(id)) << id.toStdString();
    // Four entries remain only if the fixed id, j1 and the two clearing ids all differ.
    ids.removeDuplicates();
    EXPECT_EQ(ids.size(), 4);
}

TEST_F(OwnAvatarTest, LoadKeepsOnlyAWholePicture)
{
    const QString image = QString::fromLatin1(GifBytes.toBase64());
    struct Case
    {
        QString Image;
        QString Mime;
        bool Loads;
    };
    // Both the image and its MIME type must be present. If either is empty, the load fails.
    const Case cases[] = {
        {image, QStringLiteral("image/gif"), true},
        {QString(), QStringLiteral("image/gif"), false},
        {image, QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.Mime + u' ' + c.Image).toStdString());
        SetPref("avatar/image", c.Image);
        SetPref("avatar/mimetype", c.Mime);
        // Not the real hash of the GIF. A successful load must leave it as it is, so loading
        // neither checks nor recomputes the hash.
        SetPref("avatar/hash", QStringLiteral("abc"));
        hashes.clear();
        QByteArray bytes;
        QString mime;
        EXPECT_EQ(avatar.Load(bytes, mime), c.Loads);
        if (c.Loads) {
            EXPECT_EQ(bytes, GifBytes);
            EXPECT_EQ(mime, c.Mime);
            EXPECT_EQ(Pref("avatar/hash"), QStringLiteral("abc"));
            EXPECT_TRUE(hashes.isEmpty());
        } else {
            // A failed load hands back nothing, empties all three preferences, including the half
            // that was present, and reports an empty hash.
            EXPECT_TRUE(bytes.isEmpty());
            EXPECT_TRUE(mime.isEmpty());
            EXPECT_EQ(Pref("avatar/image"), QString());
            EXPECT_EQ(Pref("avatar/mimetype"), QString());
            EXPECT_EQ(Pref("avatar/hash"), QString());
            EXPECT_EQ(hashes, QStringList{QStringLiteral("me@example.com=")});
        }
    }
    // Holds for the failing cases too: dropping an incomplete picture stays local, unlike Clear,
    // which sends a request.
    EXPECT_TRUE(session.Sent.isEmpty());
}

TEST(OwnAvatarFiles, MimeTypeAndExtensionOfAFile)
{
    struct Case
    {
        const char* File;
        const char* Mime;
        const char* Extension;
    };
    // Only the last suffix counts, in any letter case: "a.JPEG" gives ".jpeg", "a.png.exe" gives
    // nothing, and "/tmp/png" has no suffix at all.
    const Case cases[] = {
        {"/tmp/a.jpg", "image/jpeg", ".jpg"},   {"/tmp/a.JPEG", "image/jpeg", ".jpeg"},
        {"/tmp/a.Gif", "image/gif", ".gif"},    {"/tmp/a.png", "image/png", ".png"},
        {"/tmp/a.bmp", "", ""},                 {"/tmp/png", "", ""},
        {"/tmp/a.png.exe", "", ""},
    };
    for (const Case& c : cases) {
        // Starts non-empty so that an unknown type passes only if the function really resets the
        // extension.
        QString ext = QStringLiteral("x");
        EXPECT_EQ(AvatarMimeTypeOfFile(QString::fromLatin1(c.File), &ext), QString::fromLatin1(c.Mime)) << c.File;
        EXPECT_EQ(ext, QString::fromLatin1(c.Extension)) << c.File;
    }
    // Not an exact inverse of the lookup by file: "a.JPEG" yields ".jpeg" with image/jpeg, but
    // that type leads back to ".jpg".
    EXPECT_EQ(AvatarExtensionOfMimeType(QStringLiteral("image/jpeg")), QStringLiteral(".jpg"));
    EXPECT_EQ(AvatarExtensionOfMimeType(QStringLiteral("image/gif")), QStringLiteral(".gif"));
    EXPECT_EQ(AvatarExtensionOfMimeType(QStringLiteral("image/png")), QStringLiteral(".png"));
    EXPECT_EQ(AvatarExtensionOfMimeType(QStringLiteral("image/bmp")), QString());
}

}  // namespace

// The own card's photo decides the avatar: a picture an avatar can be
// replaces it, no photo clears it, and a photo no avatar can be (or the
// picture already in place) leaves it alone and sends nothing.
TEST_F(OwnAvatarTest, TheCardPhotoIsFollowedOnlyWhenItCanBeTheAvatar)
{
    const QByteArray gif = GifBytes;
    const QByteArray png = PngBytes(8, 8);
    // Starts as a genuine PNG and exceeds MaxAvatarBytes by the length of that small PNG, so the
    // size is what rules it out.
    const QByteArray tooLarge = PngBytes(8, 8) + QByteArray(MaxAvatarBytes, '\0');
    enum Sends { Nothing, Picture, Clearing };
    struct Case
    {
        const char* Name;
        QByteArray Photo;
        bool AvatarSet;  // the GIF is the own avatar before
        bool Usable;     // CardPhoto takes it
        // The expected result of FollowCardPhoto. It is true for a clearing as well as for a new
        // picture, and in this table it goes hand in hand with a stanza being sent. A usable photo
        // can still leave it false, when the same picture is already set.
        bool Changed;
        Sends Sent;
        QByteArray After; // the stored avatar afterwards
    };
    const Case cases[] = {
        {"unknown format, avatar set", "not a picture", true, false, false, Nothing, gif},
        {"unknown format, no avatar", "not a picture", false, false, false, Nothing, {}},
        {"too large, avatar set", tooLarge, true, false, false, Nothing, gif},
        {"too large, no avatar", tooLarge, false, false, false, Nothing, {}},
        {"no photo, avatar set", {}, true, false, true, Clearing, {}},
        {"no photo, no avatar", {}, false, false, false, Nothing, {}},
        {"same picture, avatar set", gif, true, true, false, Nothing, gif},
        {"same picture, no avatar", gif, false, true, true, Picture, gif},
        {"new picture, avatar set", png, true, true, true, Picture, png},
        {"new picture, no avatar", png, false, true, true, Picture, png},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Removes what the previous case left in the preferences, since all cases share one
        // avatar.
        avatar.Clear();
        if (c.AvatarSet)
            avatar.Publish(gif, QStringLiteral("image/gif"), QStringLiteral(".gif"));
        // The own card as cached after it was published with this photo.
        avatar.PublishCardPhoto(c.Photo, AvatarMimeTypeOfBytes(c.Photo));
        // Drops the stanzas of the setup, so the counts below cover only what FollowCardPhoto
        // sends.
        session.Sent.clear();

        QByteArray bytes;
        QString mime;
        // Asks about the cached card alone, so the answer does not depend on whether an avatar is
        // set. A photo that cannot be used must leave both outputs empty.
        EXPECT_EQ(avatar.CardPhoto(bytes, mime), c.Usable);
        EXPECT_EQ(bytes, c.Usable ? c.Photo : QByteArray());
        EXPECT_EQ(mime, AvatarMimeTypeOfBytes(bytes));

        EXPECT_EQ(avatar.FollowCardPhoto(c.Photo), c.Changed);
        switch (c.Sent) {
        case Nothing:
            EXPECT_TRUE(session.Sent.isEmpty()) << session.Sent.join(u'\n').toStdString();
            break;
        case Picture:
            ASSERT_EQ(session.Sent.size(), 1);
            EXPECT_TRUE(session.Last().contains(QString::fromLatin1(c.Photo.toBase64())));
            break;
        case Clearing:
            ASSERT_EQ(session.Sent.size(), 1);
            EXPECT_TRUE(session.Last().endsWith(QStringLiteral("<query xmlns=\"storage:client:avatar\"/></iq>")));
            break;
        }
        // An empty After encodes to an empty string, which is also what a cleared preference reads
        // as, so one comparison serves every case.
        EXPECT_EQ(Pref("avatar/image"), QString::fromLatin1(c.After.toBase64()));
    }
}
