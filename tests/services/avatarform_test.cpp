// The own-avatar window: the stored picture (or the vCard's photo), loading
// files (large ones shrunk), clearing, and what Save publishes: the avatar
// and the vCard's photo with it.
#include "services/avatarform.h"

#include "accountworld.h"
#include "core/settings.h"
#include "core/vcard.h"
#include "core/vcardcache.h"
#include "core/ziavatars.h"
#include "core/zirkoptions.h"
#include "gui/avatarpictures.h"
#include "gui/te_controlsx.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;

namespace {

// A picture of noise, so that its file is not small.
QByteArray Picture(int width, int height, const char* format, bool noisy = false)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(qRgb(30, 120, 200));
    // The fixed seed gives the same picture on every run. Noise hardly compresses, which makes the
    // file large for its dimensions. The shift drops the lowest bits, the least random ones of
    // such a generator, and the empty top byte does no harm because RGB32 has no alpha.
    if (noisy) {
        quint32 seed = 12345;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                seed = seed * 1103515245u + 12345u;
                image.setPixel(x, y, seed >> 8);
            }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// The fallback "unset" keeps a missing key apart from one that was stored empty.
QString Pref(const char* path) { return ZIRKOptions->Preferences->ReadValue(path, 0, QStringLiteral("unset")); }

// The window starts from the avatar preferences or, without them, from the cached vCard's photo.
// Loading and clearing change only the window; OK writes the preferences, the hash list and the
// store's file, and sends the result. The tests therefore look at the window first and at the
// preferences and Out after saving.
class AvatarFormTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        AccountDialogWorld::SetUp();
        LoadLanguageText("[general]\ncodepage=-1\n[messages]\navatar_Unsupported_file_format=Not a picture\n");
        Store = std::make_unique<TZIAvatars>(&Account.Link, HomeDir + QStringLiteral("/Avatars"), &AvatarPictures());
        Account.AvatarStore = Store.get();
    }
    void TearDown() override
    {
        // Account holds a plain pointer to the store that this fixture owns, so the pointer is
        // cleared before the store is destroyed.
        Account.AvatarStore = nullptr;
        Store.reset();
        AccountDialogWorld::TearDown();
    }

    // The name matters as much as the bytes, since the tests pair extensions with contents that do
    // not fit them. EXPECT is used because a fatal assertion cannot stand in a function that
    // returns a value.
    QString WriteFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_root + u'/' + name;
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    // The picture is kept as base64 text. The tests pass markers such as "h1" as the hash, so
    // opening the window must not depend on the hash matching the picture.
    void SetStored(const QByteArray& bytes, const QString& mime, const QString& hash)
    {
        ZIRKOptions->Preferences->WriteValue("avatar/image", 0, QString::fromLatin1(bytes.toBase64()));
        ZIRKOptions->Preferences->WriteValue("avatar/mimetype", 0, mime);
        ZIRKOptions->Preferences->WriteValue("avatar/hash", 0, hash);
    }

    // Entries have the form "jid=hash". The result is empty when the own account has none.
    QString OwnHashEntry() const
    {
        for (const QString& entry : Account.AvatarHashes)
            if (entry.startsWith(QStringLiteral("romeo@example.org=")))
                return entry;
        return {};
    }

    std::unique_ptr<TZIAvatars> Store;
};

TEST_F(AvatarFormTest, OpensWithTheStoredPictureOrForgetsAnIncompleteOne)
{
    const QByteArray png = Picture(40, 30, "PNG");
    SetStored(png, QStringLiteral("image/png"), QStringLiteral("h1"));
    {
        auto* w = new TAvatarForm(&Out);
        EXPECT_EQ(w->Picture().size(), QSize(40, 30));
        EXPECT_EQ(w->Bytes(), png);
        EXPECT_EQ(w->Extension(), QStringLiteral(".png"));
        EXPECT_TRUE(w->ClearAvatarButton->isEnabled());
        EXPECT_TRUE(w->LoadAvatarButton->isEnabled());
        // The display area keeps its size of 64 x 64 although the picture in it is 40 x 30.
        EXPECT_EQ(w->AvatarImage->size(), QSize(64, 64));
        w->close();
    }
    // A picture without its type is forgotten at once, even when cancelled.
    SetStored(png, QString(), QStringLiteral("h1"));
    // The hash is put on the list first, since otherwise the check for an empty entry below would
    // prove nothing.
    Account.RememberAvatarHash(QStringLiteral("romeo@example.org"), QStringLiteral("h1"));
    auto* w = new TAvatarForm(&Out);
    EXPECT_TRUE(w->Picture().isNull());
    EXPECT_FALSE(w->ClearAvatarButton->isEnabled());
    w->CancelButton->Click();
    EXPECT_EQ(Pref("avatar/image"), QString());
    EXPECT_EQ(Pref("avatar/hash"), QString());
    EXPECT_EQ(OwnHashEntry(), QString());
    // Forgetting the incomplete picture is a local matter; the server is not told.
    EXPECT_TRUE(Out.Sent.isEmpty());
}

TEST_F(AvatarFormTest, LoadKeepsSmallPicturesAndShrinksLargeOnes)
{
    const QByteArray small = Picture(60, 60, "PNG");
    ASSERT_LE(small.size(), MaxOwnAvatarFile);
    const QByteArray heavy = Picture(60, 60, "PNG", true);
    // Both pictures measure 60 x 60 but lie on either side of the limit, so the first two rows
    // show that the size of the file decides, not its dimensions. The assertions stop the test if
    // the encoder ever breaks that premise.
    ASSERT_GT(heavy.size(), MaxOwnAvatarFile);
    struct Case
    {
        const char* Name;
        QByteArray Bytes;
        QSize Size;
        bool Unchanged;
        // Null marks a file that must be ignored, leaving the window without a picture.
        const char* Mime;
    };
    // The extension is matched without regard to case, as heavy.PNG shows. A shrunk picture is
    // always 52 x 52, even from a 200 x 100 source.
    const Case cases[] = {
        {"small.png", small, QSize(60, 60), true, "image/png"},
        {"heavy.PNG", heavy, QSize(52, 52), false, "image/png"},
        {"wide.jpeg", Picture(200, 100, "JPEG"), QSize(52, 52), false, "image/jpeg"},
        {"tall.gif", Picture(10, 90, "PNG"), QSize(), false, nullptr},  // not a GIF inside: ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto* w = new TAvatarForm(&Out);
        w->LoadFile(WriteFile(QString::fromLatin1(c.Name), c.Bytes));
        if (!c.Mime) {
            EXPECT_TRUE(w->Picture().isNull());
            EXPECT_FALSE(w->ClearAvatarButton->isEnabled());
        } else {
            EXPECT_EQ(w->Picture().size(), c.Size);
            EXPECT_EQ(w->MimeType(), QString::fromLatin1(c.Mime));
            // This compares two booleans: the bytes must be identical for an unchanged picture and
            // must differ for a shrunk one.
            EXPECT_EQ(w->Bytes() == c.Bytes, c.Unchanged);
            EXPECT_LE(w->Bytes().size(), c.Unchanged ? c.Bytes.size() : MaxOwnAvatarFile);
            EXPECT_TRUE(w->ClearAvatarButton->isEnabled());
        }
        w->close();
    }
}

TEST_F(AvatarFormTest, AShrunkWidePictureIsCentredInItsSquare)
{
    QImage wide(200, 100, QImage::Format_RGB32);
    wide.fill(Qt::black);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    wide.save(&buffer, "JPEG");
    auto* w = new TAvatarForm(&Out);
    w->LoadFile(WriteFile(QStringLiteral("wide.jpg"), bytes));
    const QImage shown = w->Picture();
    ASSERT_EQ(shown.size(), QSize(52, 52));
    // 52 x 26 of black in the middle, the window colour above and below.
    EXPECT_LT(qGray(shown.pixel(26, 26)), 40);
    EXPECT_GT(qGray(shown.pixel(26, 5)), 100);
    EXPECT_GT(qGray(shown.pixel(26, 47)), 100);
    // The new bytes still begin with the JPEG signature: shrinking keeps the format of the loaded
    // file.
    EXPECT_TRUE(w->Bytes().startsWith("\xFF\xD8\xFF"));
    w->close();
}

TEST_F(AvatarFormTest, AnUnsupportedFileKeepsThePreviousPicture)
{
    const QByteArray png = Picture(20, 20, "PNG");
    SetStored(png, QStringLiteral("image/png"), QStringLiteral("h"));
    auto* w = new TAvatarForm(&Out);
    // The box is modal, so whatever answers it must be in place before LoadFile is called.
    TAnswerMessageBox box(QMessageBox::Ok);
    // This is a valid BMP written by Qt, so it is refused for its kind and not because it is
    // damaged.
    w->LoadFile(WriteFile(QStringLiteral("picture.bmp"), Picture(20, 20, "BMP")));
    EXPECT_TRUE(box.Seen());
    EXPECT_EQ(box.Text(), QStringLiteral("Not a picture"));
    EXPECT_EQ(w->Bytes(), png);
    EXPECT_EQ(w->Extension(), QStringLiteral(".png"));
    // A broken file of a known kind is ignored silently.
    w->LoadFile(WriteFile(QStringLiteral("broken.jpg"), QByteArray("\xFF\xD8\xFFnot really")));
    EXPECT_EQ(w->Bytes(), png);
    w->close();
}

TEST_F(AvatarFormTest, LoadButtonTakesTheFileChosen)
{
    const QByteArray png = Picture(30, 30, "PNG");
    const QString file = WriteFile(QStringLiteral("me.png"), png);
    auto* w = new TAvatarForm(&Out);
    // The watcher must exist before the button is clicked, as the click returns only when the file
    // dialog has closed.
    TWhenShown<QFileDialog> pick([&](QFileDialog* d) {
        QLineEdit* name = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(name);
        name->setText(file);
        // QFileDialog declares done as protected, while QDialog has it public; the cast gives
        // access, and the virtual call still reaches the file dialog's own version.
        static_cast<QDialog*>(d)->done(QDialog::Accepted);
    });
    w->LoadAvatarButton->Click();
    EXPECT_TRUE(pick.Seen());
    EXPECT_EQ(w->Bytes(), png);
    w->close();
}

TEST_F(AvatarFormTest, SavePublishesThePictureAndClosesTheWindow)
{
    const QByteArray png = Picture(30, 30, "PNG");
    auto* w = new TAvatarForm(&Out);
    QPointer<TAvatarForm> guard(w);
    w->LoadFile(WriteFile(QStringLiteral("me.png"), png));
    w->OkButton->Click();
    // The hash is the SHA-1 of the file's bytes in hex, computed here independently. The same text
    // must turn up in the preferences, in the hash list and as the name of the stored file.
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex());
    EXPECT_EQ(Pref("avatar/hash"), hash);
    EXPECT_EQ(Pref("avatar/mimetype"), QStringLiteral("image/png"));
    EXPECT_EQ(OwnHashEntry(), QStringLiteral("romeo@example.org=") + hash);
    // Folder already ends with a separator, so the file name is simply appended.
    QFile stored(Account.Avatars()->Folder + hash + QStringLiteral(".png"));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_EQ(stored.readAll(), png);
    ASSERT_EQ(Out.Sent.size(), 2);
    auto iq = Sent(0);
    ASSERT_TRUE(iq);
    EXPECT_EQ(iq->GetAttribute("id"), QStringLiteral("zirk_avatar_action"));
    EXPECT_EQ(iq->GetAttribute("to"), QStringLiteral("romeo@example.org"));
    EXPECT_EQ(iq->Child(0)->Child(0)->GetText(), QString::fromLatin1(png.toBase64()));
    // One picture: the vCard's photo is the same.
    auto card = Sent(1);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->GetAttribute("type"), QStringLiteral("set"));
    ASSERT_TRUE(card->Child(0));
    EXPECT_EQ(card->Child(0)->Name(), "vCard");
    // The whole card is compared as text, so an unexpected extra field fails the test as well.
    EXPECT_EQ(card->Child(0)->ToXml(),
              QStringLiteral("<vCard version=\"3.0\" xmlns=\"vcard-temp\"><PHOTO><TYPE>image/png</TYPE><BINVAL>")
                  + QString::fromLatin1(png.toBase64()) + QStringLiteral("</BINVAL></PHOTO></vCard>"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(guard);

    // Cleared and saved: the server's copy goes under a new id.
    w = new TAvatarForm(&Out);
    // The second window finds the picture through the preferences that the first one saved.
    EXPECT_EQ(w->Bytes(), png);
    w->ClearAvatarButton->Click();
    EXPECT_FALSE(w->ClearAvatarButton->isEnabled());
    EXPECT_EQ(Pref("avatar/hash"), hash) << "only Save changes the preferences";
    w->OkButton->Click();
    EXPECT_EQ(Pref("avatar/image"), QString());
    EXPECT_EQ(Pref("avatar/hash"), QString());
    EXPECT_EQ(OwnHashEntry(), QString());
    // Out.Sent was not cleared, so the stanzas of this second save are at indexes 2 and 3.
    ASSERT_EQ(Out.Sent.size(), 4);
    auto clear = Sent(2);
    ASSERT_TRUE(clear);
    EXPECT_FALSE(clear->GetAttribute("id").isEmpty());
    EXPECT_NE(clear->GetAttribute("id"), QStringLiteral("zirk_avatar_action"));
    // An empty query is what removes the server's copy, just as the card below loses its photo by
    // being sent without one.
    EXPECT_EQ(clear->Child(0)->ChildCount(), 0);
    auto noPhoto = Sent(3);
    ASSERT_TRUE(noPhoto && noPhoto->Child(0));
    EXPECT_EQ(noPhoto->Child(0)->ToXml(), QStringLiteral("<vCard version=\"3.0\" xmlns=\"vcard-temp\"/>"));
}

TEST_F(AvatarFormTest, WithoutAnAvatarTheWindowOpensOnTheVCardPhoto)
{
    const QByteArray png = Picture(40, 30, "PNG");
    TVCard card;
    card.NickName = QStringLiteral("Romeo");
    card.Photo.MimeType = QStringLiteral("image/png");
    card.Photo.BinVal = QString::fromLatin1(png.toBase64());
    // The photo reaches the window only through the vCard cache, filed under the bare JID; no
    // avatar preference is set in this test.
    TVCardCache::WriteCacheFile(QStringLiteral("romeo@example.org"), *card.BuildXml());
    auto* w = new TAvatarForm(&Out);
    EXPECT_EQ(w->Bytes(), png);
    EXPECT_EQ(w->MimeType(), QStringLiteral("image/png"));
    EXPECT_EQ(w->Picture().size(), QSize(40, 30));
    EXPECT_TRUE(w->ClearAvatarButton->isEnabled());
    // Saved as it is: the avatar takes the photo; the card needs no change.
    w->OkButton->Click();
    EXPECT_EQ(Pref("avatar/hash"), QString::fromLatin1(QCryptographicHash::hash(png, QCryptographicHash::Sha1).toHex()));
    // Saving a newly loaded picture sends two stanzas. Here the card already holds this photo, so
    // only the avatar is published.
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->GetAttribute("id"), QStringLiteral("zirk_avatar_action"));
}

}  // namespace
