#include "gui/avatarpictures.h"

#include "core/avatarfixture.h"
#include "platform/modules.h"

#include <QTemporaryDir>

namespace {

// The store with the picture code the program gives it.
class AvatarStoreTest : public TAvatarStoreTest
{
protected:
    AvatarStoreTest() : TAvatarStoreTest(&AvatarPictures()) {}
};

// ---- Pictures -----------------------------------------------------------

TEST(AvatarPictureTest, DecodesEachKindWithinBounds)
{
    const QImage jpeg = DecodeAvatarPicture(JpegBytes(8, 6, 250, 20, 20), TAvatarKind::Jpeg);
    ASSERT_FALSE(jpeg.isNull());
    EXPECT_EQ(jpeg.size(), QSize(8, 6));
    EXPECT_GT(qRed(jpeg.pixel(3, 3)), 200);
    EXPECT_LT(qGreen(jpeg.pixel(3, 3)), 60);

    const QImage gif = DecodeAvatarPicture(GifBytes, TAvatarKind::Gif);
    EXPECT_EQ(gif.size(), QSize(1, 1));
    const QImage png = DecodeAvatarPicture(PngBytes(5, 4), TAvatarKind::Png);
    EXPECT_EQ(png.size(), QSize(5, 4));

    // Too large on one side.
    EXPECT_TRUE(DecodeAvatarPicture(PngBytes(MaxAvatarSide + 1, 1), TAvatarKind::Png).isNull());
    EXPECT_TRUE(DecodeJpeg(JpegBytes(MaxAvatarSide + 1, 1, 0, 0, 0)).isNull());
    EXPECT_EQ(AvatarPictureSize(JpegBytes(MaxAvatarSide + 1, 1, 0, 0, 0), TAvatarKind::Jpeg),
              QSize(MaxAvatarSide + 1, 1));

    // Broken data decodes to nothing and does not crash.
    QByteArray cut = JpegBytes(16, 16, 1, 2, 3);
    cut.truncate(cut.size() / 3);
    DecodeJpeg(cut);
    EXPECT_TRUE(DecodeJpeg(QByteArray("\xff\xd8garbage", 9)).isNull());
    EXPECT_TRUE(DecodeAvatarPicture(QByteArray("GIF89a"), TAvatarKind::Gif).isNull());
}

// ---- Requests -----------------------------------------------------------

TEST_F(AvatarStoreTest, MissingPictureIsAskedForOnce)
{
    const QString hash(40, u'a');
    EXPECT_TRUE(GetAvatarBitmap(*store, QStringLiteral("ann@h/pc"), hash, true).isNull());
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0], QStringLiteral("<iq type=\"get\" to=\"ann@h\" id=\"avatar\">"
                                              "<query xmlns=\"storage:client:avatar\"/></iq>"));
    store->FetchIfMissing(QStringLiteral("ann@h/phone"), hash);
    EXPECT_TRUE(GetAvatarBitmap(*store, QStringLiteral("ann@h/pc"), hash, false).isNull());
    EXPECT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(store->Pending.at(hash), QStringLiteral("ann@h/pc"));
}

TEST_F(AvatarStoreTest, StoredAvatarArrivesAndIsKeptByHash)
{
    const QByteArray png = PngBytes(4, 3);
    const QString hash = Sha1(png);
    store->FetchIfMissing(QStringLiteral("ann@h/pc"), hash);
    EXPECT_TRUE(Deliver(Answer("ann@h", "storage:client:avatar", png)));
    EXPECT_EQ(arrived, QStringList{QStringLiteral("ann@h ") + hash});
    EXPECT_TRUE(store->Pending.empty());
    EXPECT_EQ(ReadAll(folder + u'/' + hash + QStringLiteral(".png")), png);
    EXPECT_EQ(GetAvatarBitmap(*store, QStringLiteral("ann@h"), hash, false).size(), QSize(4, 3));

    // A new store finds it by scanning the folder.
    store.reset();
    EXPECT_TRUE(session.Entries.empty());
    Make();
    EXPECT_EQ(store->Known.value(hash), QStringLiteral(".png"));
    EXPECT_FALSE(GetAvatarBitmap(*store, QStringLiteral("ann@h"), hash, true).isNull());
}

// A contact may announce the hash in capitals: the stored picture is found
// all the same, and one that is asked for arrives under its own name.
TEST_F(AvatarStoreTest, AHashInCapitalsIsTheSamePicture)
{
    const QByteArray png = PngBytes(4, 3);
    const QString hash = Sha1(png);
    WriteStringToFile(png, folder + u'/' + hash + QStringLiteral(".png"));
    store->ScanFolder();
    EXPECT_TRUE(store->Holds(hash.toUpper()));
    EXPECT_EQ(GetAvatarBitmap(*store, QStringLiteral("ann@h/pc"), hash.toUpper(), true).size(), QSize(4, 3));
    store->FetchIfMissing(QStringLiteral("ann@h/pc"), hash.toUpper());
    EXPECT_TRUE(session.Sent.isEmpty()) << session.Sent.join(u'\n').toStdString();

    const QByteArray gif = GifBytes;
    const QString other = Sha1(gif);
    EXPECT_FALSE(store->Holds(other.toUpper()));
    store->FetchIfMissing(QStringLiteral("bob@h/pc"), other.toUpper());
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_TRUE(Deliver(Answer("bob@h", "storage:client:avatar", gif)));
    EXPECT_EQ(arrived, QStringList{QStringLiteral("bob@h ") + other});
    EXPECT_TRUE(store->Pending.empty());
    EXPECT_FALSE(GetAvatarBitmap(*store, QStringLiteral("bob@h/pc"), other.toUpper(), false).isNull());
    // Asked for once, whatever the case.
    store->FetchIfMissing(QStringLiteral("cid@h/pc"), QString(40, u'E'));
    store->FetchIfMissing(QStringLiteral("cid@h/pc"), QString(40, u'e'));
    EXPECT_EQ(session.Sent.size(), 2);
}

TEST_F(AvatarStoreTest, ClientAvatarAnswerIsStored)
{
    const QByteArray jpeg = JpegBytes(3, 3, 1, 2, 3);
    const QString hash = Sha1(jpeg);
    store->RequestAvatar(QStringLiteral("ann@h/pc"), hash);
    EXPECT_TRUE(Deliver(Answer("ann@h/pc", "jabber:iq:avatar", jpeg)));
    EXPECT_EQ(arrived, QStringList{QStringLiteral("ann@h/pc ") + hash});
    EXPECT_TRUE(QFile::exists(folder + u'/' + hash + QStringLiteral(".jpg")));

    // A client request needs a resource.
    store->RequestAvatar(QStringLiteral("bob@h"), QString(40, u'b'));
    EXPECT_EQ(session.Sent.size(), 1);
}

TEST_F(AvatarStoreTest, PictureUnderItsOwnHashWhateverWasAnnounced)
{
    const QByteArray gif = GifBytes;
    const QString announced(40, u'd');
    store->FetchIfMissing(QStringLiteral("ann@h"), announced);
    EXPECT_TRUE(Deliver(Answer("ann@h", "storage:client:avatar", gif)));
    EXPECT_TRUE(QFile::exists(folder + u'/' + Sha1(gif) + QStringLiteral(".gif")));
    EXPECT_TRUE(arrived.isEmpty());
    EXPECT_TRUE(GetAvatarBitmap(*store, QStringLiteral("ann@h"), announced, true).isNull());
}

TEST_F(AvatarStoreTest, OnlyAnswersToOurRequestsAreStored)
{
    const QByteArray png = PngBytes(2, 2);
    const QString hash = Sha1(png);
    const struct
    {
        QByteArray stanza;
        const char* why;
    } cases[] = {
        {Answer("mallory@h", "storage:client:avatar", png), "nobody asked"},
        {Answer(nullptr, "storage:client:avatar", png), "own account not asked"},
        {Answer("ann@h", "jabber:iq:other", png), "other namespace"},
        {Answer("ann@h", "storage:client:avatar", QByteArray("not a picture")), "no signature"},
        {Answer("ann@h", "storage:client:avatar", PngBytes(MaxAvatarSide + 1, 2)), "too wide"},
        {Answer("ann@h", "storage:client:avatar",
                QByteArray("\x89PNG") + QByteArray(MaxAvatarBytes, 'x')),
         "too many bytes"},
    };
    store->FetchIfMissing(QStringLiteral("ann@h"), hash);
    for (const auto& c : cases) {
        auto tag = Xml(c.stanza.constData());
        EXPECT_FALSE(store->StoreAvatarData(*tag)) << c.why;
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << c.why;
    }
    EXPECT_TRUE(arrived.isEmpty());

    // The own account answers without a sender.
    const QString own = Sha1(GifBytes);
    store->FetchIfMissing(QStringLiteral("me@example.com"), own);
    EXPECT_TRUE(Deliver(Answer(nullptr, "storage:client:avatar", GifBytes)));
    EXPECT_EQ(arrived.size(), 1);
}

TEST_F(AvatarStoreTest, AvatarSupportOffHandsOutOnlyWhenFetching)
{
    const QByteArray png = PngBytes(2, 2);
    const QString hash = Sha1(png);
    WriteStringToFile(png, folder + u'/' + hash + QStringLiteral(".png"));
    store->ScanFolder();
    ZIRKOptions->Options->WriteBool("misc/avatarsupport", false);
    EXPECT_TRUE(GetAvatarBitmap(*store, QStringLiteral("a@h"), hash, false).isNull());
    EXPECT_FALSE(GetAvatarBitmap(*store, QStringLiteral("a@h"), hash, true).isNull());
    // Missing pictures are still fetched.
    store->FetchIfMissing(QStringLiteral("a@h"), QString(40, u'e'));
    EXPECT_EQ(session.Sent.size(), 1);
}

// JPEG pictures are read by a module loaded at the first one. Without it a
// JPEG picture neither decodes nor shows its size, other kinds still do, and
// a stored JPEG avatar is kept (it is not the file's fault): with the module
// back it shows.
TEST_F(AvatarStoreTest, WithoutTheJpegModuleJpegPicturesAreKeptUnread)
{
    const QByteArray jpeg = JpegBytes(3, 2, 9, 9, 9);
    const QString hash = Sha1(jpeg);
    WriteStringToFile(jpeg, folder + u'/' + hash + QStringLiteral(".jpg"));
    store->ScanFolder();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    zirk::platform::SetModuleFolder(empty.path());
    const QImage unread = DecodeAvatarPicture(jpeg, TAvatarKind::Jpeg);
    const QSize noSize = AvatarPictureSize(jpeg, TAvatarKind::Jpeg);
    const QImage png = DecodeAvatarPicture(PngBytes(5, 4), TAvatarKind::Png);
    const QImage stored = GetAvatarBitmap(*store, QStringLiteral("a@h"), hash, true);
    zirk::platform::SetModuleFolder(QString());
    EXPECT_TRUE(unread.isNull());
    EXPECT_FALSE(noSize.isValid());
    EXPECT_EQ(png.size(), QSize(5, 4));
    EXPECT_TRUE(stored.isNull());
    EXPECT_TRUE(session.Sent.isEmpty()) << "the stored picture is not asked for again";
    EXPECT_TRUE(QFile::exists(folder + u'/' + hash + QStringLiteral(".jpg")));
    EXPECT_EQ(GetAvatarBitmap(*store, QStringLiteral("a@h"), hash, true).size(), QSize(3, 2));
}

TEST_F(AvatarStoreTest, ScanFolderKeysFilesByContent)
{
    const QByteArray png = PngBytes(2, 2);
    const QByteArray jpeg = JpegBytes(2, 2, 9, 9, 9);
    WriteStringToFile(png, folder + u'/' + Sha1(png) + QStringLiteral(".PNG"));
    WriteStringToFile(jpeg, folder + u'/' + Sha1(jpeg) + QStringLiteral(".jpeg"));
    WriteStringToFile("text", folder + QStringLiteral("/notes.txt"));
    // A picture under another name is known by its content but cannot be
    // loaded: it is dropped and asked for.
    const QByteArray gif = GifBytes;
    WriteStringToFile(gif, folder + QStringLiteral("/copied.gif"));
    store->ScanFolder();
    EXPECT_EQ(store->Known.size(), 3);
    EXPECT_EQ(store->Known.value(Sha1(png)), QStringLiteral(".PNG"));
    EXPECT_FALSE(GetAvatarBitmap(*store, QStringLiteral("a@h"), Sha1(png), false).isNull());
    EXPECT_FALSE(GetAvatarBitmap(*store, QStringLiteral("a@h"), Sha1(jpeg), false).isNull());

    EXPECT_TRUE(GetAvatarBitmap(*store, QStringLiteral("a@h"), Sha1(gif), true).isNull());
    EXPECT_FALSE(store->Known.contains(Sha1(gif)));
    EXPECT_EQ(session.Sent.size(), 1);
}

} // namespace
