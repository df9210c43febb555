#include "core/ziavatars.h"

#include "core/jid.h"
#include "modelsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>

#include <cstdio>

#include <jpeglib.h>

namespace {

QByteArray PngBytes(int width, int height, QRgb colour = qRgb(10, 200, 30))
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 1 x 1 black picture.
const QByteArray GifBytes = QByteArray::fromHex(
    "474946383961010001008000000000" "00ffffff2c00000000010001000002024401003b");

QByteArray JpegBytes(int width, int height, int r, int g, int b)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (int x = 0; x < width; ++x) {
        row[size_t(x) * 3] = uchar(r);
        row[size_t(x) * 3 + 1] = uchar(g);
        row[size_t(x) * 3 + 2] = uchar(b);
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    free(out);
    return bytes;
}

QString Sha1(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QByteArray Answer(const char* from, const char* ns, const QByteArray& picture,
                  const char* type = "result")
{
    QByteArray xml = QByteArray("<iq type=\"") + type + "\" id=\"avatar\"";
    if (from)
        xml += QByteArray(" from=\"") + from + "\"";
    // Line-broken as clients send it.
    const QByteArray base64 = picture.toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < base64.size(); i += 76)
        wrapped += base64.mid(i, 76) + "\r\n";
    xml += QByteArray("><query xmlns=\"") + ns + "\"><data>" + wrapped + "</data></query></iq>";
    return xml;
}

QByteArray ErrorFrom(const char* from)
{
    return QByteArray("<iq type=\"error\" id=\"avatar\" from=\"") + from
           + "\"><query xmlns=\"storage:client:avatar\"/><error code=\"404\"/></iq>";
}

class AvatarTest : public ::testing::Test
{
protected:
    AvatarTest()
    {
        QDir().mkpath(folder);
        Make();
    }

    void Make()
    {
        store = std::make_unique<TZIAvatars>(&session, folder);
        store->RegisterCallbacks();
        store->OnAvatar = [this](TZIAvatars*, const QString& jid, const QString& hash) {
            arrived.append(jid + u' ' + hash);
        };
        store->ResolveJid = [](const QString& jid) { return BareJid(jid) + QStringLiteral("/pc"); };
    }

    bool Deliver(const QByteArray& xml) { return session.Dispatch(xml.constData()); }

    TSettingsScope settings;
    QString folder = settings.Path() + QStringLiteral("/Avatars");
    TFakeSession session;
    std::unique_ptr<TZIAvatars> store;
    QStringList arrived;
};

// ---- Pictures -----------------------------------------------------------

TEST(AvatarPictureTest, KindsBySignature)
{
    EXPECT_EQ(AvatarKind(JpegBytes(2, 2, 0, 0, 0)), TAvatarKind::Jpeg);
    EXPECT_EQ(AvatarKind(GifBytes), TAvatarKind::Gif);
    EXPECT_EQ(AvatarKind(PngBytes(1, 1)), TAvatarKind::Png);
    EXPECT_EQ(AvatarKind(QByteArray("BM....")), TAvatarKind::None);
    EXPECT_EQ(AvatarKind(QByteArray()), TAvatarKind::None);
    EXPECT_EQ(AvatarKind(QByteArray("\xff", 1)), TAvatarKind::None);
}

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

TEST(AvatarPictureTest, FileHashIsTheSha1OfAllBytes)
{
    // Bytes at the ends that a trimming hash would leave out count here.
    const QByteArray bytes = QByteArray("\x89PNG body \x00\x01", 12);
    EXPECT_EQ(AvatarFileHash(bytes), Sha1(bytes));
    EXPECT_EQ(AvatarFileHash(bytes).size(), 40);
}

// ---- Requests -----------------------------------------------------------

TEST_F(AvatarTest, MissingPictureIsAskedForOnce)
{
    const QString hash(40, u'a');
    EXPECT_TRUE(store->GetAvatarBitmap(QStringLiteral("ann@h/pc"), hash, true).isNull());
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0], QStringLiteral("<iq type=\"get\" to=\"ann@h\" id=\"avatar\">"
                                              "<query xmlns=\"storage:client:avatar\"/></iq>"));
    store->FetchIfMissing(QStringLiteral("ann@h/phone"), hash);
    EXPECT_TRUE(store->GetAvatarBitmap(QStringLiteral("ann@h/pc"), hash, false).isNull());
    EXPECT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(store->Pending.at(hash), QStringLiteral("ann@h/pc"));
}

TEST_F(AvatarTest, StoredAvatarArrivesAndIsKeptByHash)
{
    const QByteArray png = PngBytes(4, 3);
    const QString hash = Sha1(png);
    store->FetchIfMissing(QStringLiteral("ann@h/pc"), hash);
    EXPECT_TRUE(Deliver(Answer("ann@h", "storage:client:avatar", png)));
    EXPECT_EQ(arrived, QStringList{QStringLiteral("ann@h ") + hash});
    EXPECT_TRUE(store->Pending.empty());
    EXPECT_EQ(ReadAll(folder + u'/' + hash + QStringLiteral(".png")), png);
    EXPECT_EQ(store->GetAvatarBitmap(QStringLiteral("ann@h"), hash, false).size(), QSize(4, 3));

    // A new store finds it by scanning the folder.
    store.reset();
    EXPECT_TRUE(session.Entries.empty());
    Make();
    EXPECT_EQ(store->Known.value(hash), QStringLiteral(".png"));
    EXPECT_FALSE(store->GetAvatarBitmap(QStringLiteral("ann@h"), hash, true).isNull());
}

TEST_F(AvatarTest, MissingStoredAvatarAsksTheClientThenGivesUp)
{
    const QByteArray jpeg = JpegBytes(3, 3, 1, 2, 3);
    const QString hash = Sha1(jpeg);
    store->FetchIfMissing(QStringLiteral("ann@h"), hash);
    EXPECT_TRUE(Deliver(ErrorFrom("ann@h")));
    ASSERT_EQ(session.Sent.size(), 2);
    EXPECT_EQ(session.Sent[1], QStringLiteral("<iq type=\"get\" to=\"ann@h/pc\" id=\"avatar\">"
                                              "<query xmlns=\"jabber:iq:avatar\"/></iq>"));

    EXPECT_TRUE(Deliver(ErrorFrom("ann@h/pc")));
    EXPECT_EQ(session.Sent.size(), 2);
    EXPECT_TRUE(arrived.isEmpty());
    // Not asked again in this run.
    store->FetchIfMissing(QStringLiteral("ann@h"), hash);
    EXPECT_EQ(session.Sent.size(), 2);
}

TEST_F(AvatarTest, ClientAvatarAnswerIsStored)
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

TEST_F(AvatarTest, CapitalisedSenderIsAskedAgainInLowerCase)
{
    const QString hash(40, u'c');
    store->FetchIfMissing(QStringLiteral("Ann@h"), hash);
    Deliver(ErrorFrom("Ann@h"));
    ASSERT_EQ(session.Sent.size(), 2);
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("to=\"ann@h\"")));
    EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("storage:client:avatar")));
}

TEST_F(AvatarTest, PictureUnderItsOwnHashWhateverWasAnnounced)
{
    const QByteArray gif = GifBytes;
    const QString announced(40, u'd');
    store->FetchIfMissing(QStringLiteral("ann@h"), announced);
    EXPECT_TRUE(Deliver(Answer("ann@h", "storage:client:avatar", gif)));
    EXPECT_TRUE(QFile::exists(folder + u'/' + Sha1(gif) + QStringLiteral(".gif")));
    EXPECT_TRUE(arrived.isEmpty());
    EXPECT_TRUE(store->GetAvatarBitmap(QStringLiteral("ann@h"), announced, true).isNull());
}

TEST_F(AvatarTest, OnlyAnswersToOurRequestsAreStored)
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

TEST_F(AvatarTest, AvatarSupportOffHandsOutOnlyWhenFetching)
{
    const QByteArray png = PngBytes(2, 2);
    const QString hash = Sha1(png);
    WriteStringToFile(png, folder + u'/' + hash + QStringLiteral(".png"));
    store->ScanFolder();
    ZIRKOptions->Options->WriteBool("misc/avatarsupport", false);
    EXPECT_TRUE(store->GetAvatarBitmap(QStringLiteral("a@h"), hash, false).isNull());
    EXPECT_FALSE(store->GetAvatarBitmap(QStringLiteral("a@h"), hash, true).isNull());
    // Missing pictures are still fetched.
    store->FetchIfMissing(QStringLiteral("a@h"), QString(40, u'e'));
    EXPECT_EQ(session.Sent.size(), 1);
}

TEST_F(AvatarTest, ScanFolderKeysFilesByContent)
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
    EXPECT_FALSE(store->GetAvatarBitmap(QStringLiteral("a@h"), Sha1(png), false).isNull());
    EXPECT_FALSE(store->GetAvatarBitmap(QStringLiteral("a@h"), Sha1(jpeg), false).isNull());

    EXPECT_TRUE(store->GetAvatarBitmap(QStringLiteral("a@h"), Sha1(gif), true).isNull());
    EXPECT_FALSE(store->Known.contains(Sha1(gif)));
    EXPECT_EQ(session.Sent.size(), 1);
}

TEST_F(AvatarTest, RequestsAskedWithoutAJidAreNotSent)
{
    store->RequestStoredAvatar(QString(), QString(40, u'f'));
    EXPECT_TRUE(session.Sent.isEmpty());
    EXPECT_TRUE(store->Pending.empty());
}

} // namespace
