/*
 * Writes small archives into a temporary folder and reads them back to test the zip reader, the
 * icon packs and the smiley sets. One fixture supplies the folder and the archive writers; the zip
 * and pack tests use it under alias names, and the smiley tests derive from it. The later pack
 * tests go from archives to the global IconPacks list and from there into a TImageList, whose
 * pixels they compare. Pictures are mostly told apart by the colour at pixel (8, 8), and clear
 * ground by the alpha at a chosen pixel.
 */
#include "gui/iconpacks.h"

#include "gui/resmodule.h"
#include "support/ziparchive.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// GoogleTest builds a new object for each test, so archives written by one test are never seen by
// another.
class ZipFolder : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs without a usable
    // folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    // IconPacks is global and outlives the fixture object. Freeing it here, which also happens
    // after a failed assertion, keeps packs from leaking into the next test.
    void TearDown() override { FreeIconPacks(); }

    QString Path(const QString& name) const { return m_dir.path() + QLatin1Char('/') + name; }

    // Returns the full path even when writing failed. The check is EXPECT because the ASSERT
    // macros need a function that returns void.
    QString Write(const QString& name, const std::vector<TZipFixtureEntry>& entries)
    {
        const QString path = Path(name);
        EXPECT_TRUE(WriteZipFixture(path, entries)) << name.toStdString();
        return path;
    }

    // An icon pack with the given description and a strip of the colours.
    QString WritePack(const QString& name, const QByteArray& icondef, const std::vector<QColor>& colours)
    {
        // The entry name must match the "file=" key in the description. Each colour becomes one
        // 16x16 cell, so six colours give a strip of 96x16.
        return Write(name, {{"icondef", icondef}, {"strip.bmp", EncodeImage(StatusStrip(colours), "BMP")}});
    }

    // Removes the folder and its archives when the fixture object is destroyed, which is after
    // TearDown.
    QTemporaryDir m_dir;
};

// The position is the cell number that the tests check: cell 0 is green, cell 4 red and cell 5
// gray.
const std::vector<QColor> SixColours = {Qt::green, Qt::cyan, Qt::yellow, QColor(255, 128, 0), Qt::red, Qt::gray};

// The mask drops the alpha byte, so results compare with plain 0xRRGGBB values. It cannot tell
// whether a pixel is clear; tests for that look at qAlpha instead.
QRgb Centre(const QImage& image) { return image.pixel(8, 8) & 0xFFFFFF; }
QRgb Centre(const QPixmap& pixmap) { return Centre(pixmap.toImage()); }

// ---- the zip reader ---------------------------------------------------------

using ZipReaderTest = ZipFolder;

TEST_F(ZipReaderTest, FindsEntriesWithoutRegardToCase)
{
    const QString zip = Write(QStringLiteral("a.zip"), {{"IconDef", "one"}, {"Pics/Smile.PNG", "two"}});
    EXPECT_EQ(ReadZipFile(zip, QStringLiteral("icondef")), "one");
    EXPECT_EQ(ReadZipFile(zip, QStringLiteral("ICONDEF")), "one");
    EXPECT_EQ(ReadZipFile(zip, QStringLiteral("pics/smile.png")), "two");
    // Case is ignored but the folder is part of the name, so the bare file name does not find
    // "Pics/Smile.PNG".
    EXPECT_TRUE(ReadZipFile(zip, QStringLiteral("smile.png")).isEmpty());

    // The requests are in another order than the archive and include an unknown name. Contents are
    // filled in place, so each result must land at the index of its own request.
    QList<TZipEntry> entries = {{QStringLiteral("PICS/SMILE.png"), {}},
                                {QStringLiteral("missing"), {}},
                                {QStringLiteral("icondef"), {}}};
    ReadZipFiles(zip, entries);
    EXPECT_EQ(entries[0].Content, "two");
    EXPECT_TRUE(entries[1].Content.isEmpty());
    EXPECT_EQ(entries[2].Content, "one");
}

// Failure shows only as an empty result, whether the file is no archive, does not exist or is a
// folder.
TEST_F(ZipReaderTest, UnreadableArchivesAndEntriesGiveNothing)
{
    QFile notZip(Path(QStringLiteral("plain.zip")));
    ASSERT_TRUE(notZip.open(QIODevice::WriteOnly));
    notZip.write("this is not an archive");
    notZip.close();
    EXPECT_TRUE(ReadZipFile(Path(QStringLiteral("plain.zip")), QStringLiteral("icondef")).isEmpty());
    EXPECT_TRUE(ReadZipFile(Path(QStringLiteral("missing.zip")), QStringLiteral("icondef")).isEmpty());
    EXPECT_TRUE(ReadZipFile(m_dir.path(), QStringLiteral("icondef")).isEmpty());

    // An entry beyond the size bound is not inflated (it compresses to a few
    // kilobytes).
    const QString bomb = Write(QStringLiteral("bomb.zip"),
                               {{"big", QByteArray(MaxZipEntryBytes + 1, 'x')},
                                {"fits", QByteArray(MaxZipEntryBytes, 'y')}});
    // The small size on disk shows that the bound applies to the unpacked length. It is inclusive:
    // MaxZipEntryBytes passes and one byte more does not, and refusing "big" leaves "fits"
    // readable.
    EXPECT_LT(QFileInfo(bomb).size(), 64 * 1024);
    EXPECT_TRUE(ReadZipFile(bomb, QStringLiteral("big")).isEmpty());
    EXPECT_EQ(ReadZipFile(bomb, QStringLiteral("fits")).size(), MaxZipEntryBytes);
}

TEST_F(ZipReaderTest, DamagedEntryFailsItsCheck)
{
    const QByteArray text = "the stored text of the entry";
    // The third field stores the entry uncompressed, so its text stands in the archive byte for
    // byte and can be altered there.
    const QString zip = Write(QStringLiteral("crc.zip"), {{"entry", text, true}});
    ASSERT_EQ(ReadZipFile(zip, QStringLiteral("entry")), text);
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    const qsizetype at = bytes.indexOf(text);
    ASSERT_GE(at, 0);
    // Turns the "s" of "stored" into "X". The length and the headers stay as they were, so only
    // the checksum can reveal the change.
    bytes[at + 4] = 'X';
    // readAll left the position at the end; without going back, the write would append a second
    // copy and leave the first one undamaged.
    f.seek(0);
    f.write(bytes);
    f.close();
    EXPECT_TRUE(ReadZipFile(zip, QStringLiteral("entry")).isEmpty());
}

TEST_F(ZipReaderTest, ArchiveWithTooManyEntriesIsRefused)
{
    std::vector<TZipFixtureEntry> many;
    // The "<=" makes MaxZipEntries + 1 entries, one over the limit.
    for (qint64 i = 0; i <= MaxZipEntries; ++i)
        many.push_back({QByteArray("e") + QByteArray::number(i), "x", true});
    const QString zip = Write(QStringLiteral("many.zip"), many);
    // Even the first entry is not found: the limit refuses the archive as a whole rather than
    // cutting off the surplus.
    EXPECT_TRUE(ReadZipFile(zip, QStringLiteral("e0")).isEmpty());
    // Leaves exactly MaxZipEntries entries, which is still accepted.
    many.pop_back();
    const QString fits = Write(QStringLiteral("fits.zip"), many);
    EXPECT_EQ(ReadZipFile(fits, QStringLiteral("e0")), "x");
}

// ---- icon packs ---------------------------------------------------------------

using IconPackTest = ZipFolder;

TEST_F(IconPackTest, ReadsTheDescriptionAndTheStrip)
{
    const QString zip = WritePack(QStringLiteral("gate.zip"),
                                  "[icondef]\r\ntitle=Gate\r\nprefix=icq\r\ntype=x-icq\r\nfile=strip.bmp\r\n"
                                  "transparent=#00FF00\r\n",
                                  SixColours);
    const std::unique_ptr<TCustomIcon> pack = TCustomIcon::Create(zip);
    ASSERT_TRUE(pack);
    EXPECT_EQ(pack->Title, u"Gate");
    EXPECT_EQ(pack->Prefix, u"icq");
    EXPECT_EQ(pack->ServiceType, u"x-icq");
    EXPECT_EQ(pack->FileName, u"gate.zip");
    EXPECT_EQ(pack->TransparentColor & 0xFFFFFF, 0x00FF00u);
    // A pack that has not been added to an image list starts at 0; AppendIconPackPictures gives it
    // its real position.
    EXPECT_EQ(pack->FirstImage, 0);
    EXPECT_EQ(pack->Bitmap.size(), QSize(96, 16));
    EXPECT_EQ(Centre(pack->Cell(4)), 0xFF0000u);
}

TEST_F(IconPackTest, TransparentColourDefaultsToFuchsia)
{
    // Covers a missing key, a colour name, an unreadable value and "transparent". QColor accepts
    // that last word as a valid colour with alpha 0 and black components, so checking validity
    // alone would give 0x000000 instead of fuchsia.
    struct Case {
        QByteArray line;
        QRgb expected;
    } const cases[] = {
        {"", 0xFF00FF},
        {"transparent=Red\r\n", 0xFF0000},
        {"transparent=no colour at all\r\n", 0xFF00FF},
        {"transparent=transparent\r\n", 0xFF00FF},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new name for each case, t0.zip to t3.zip, keeps the archives apart.
        const QString zip = WritePack(QStringLiteral("t%1.zip").arg(n++),
                                      "[icondef]\r\nfile=strip.bmp\r\n" + c.line, SixColours);
        const std::unique_ptr<TCustomIcon> pack = TCustomIcon::Create(zip);
        ASSERT_TRUE(pack) << c.line.constData();
        EXPECT_EQ(pack->TransparentColor & 0xFFFFFF, c.expected) << c.line.constData();
    }
}

TEST_F(IconPackTest, PacksWithoutAReadableStripAreInvalid)
{
    const QByteArray bmp = EncodeImage(StatusStrip(SixColours), "BMP");
    const QByteArray png = EncodeImage(StatusStrip(SixColours), "PNG");
    // Each case breaks one link between description and picture. In "not a bitmap" the PNG data is
    // readable but carries a .bmp name, and "BM garbage" has the right first two bytes with no
    // bitmap behind them.
    struct Case {
        const char* name;
        std::vector<TZipFixtureEntry> entries;
    } const cases[] = {
        {"no file key", {{"icondef", "[icondef]\r\ntitle=A\r\n"}, {"strip.bmp", bmp}}},
        {"no description", {{"strip.bmp", bmp}}},
        {"missing entry", {{"icondef", "[icondef]\r\nfile=other.bmp\r\n"}, {"strip.bmp", bmp}}},
        {"not a bitmap", {{"icondef", "[icondef]\r\nfile=strip.bmp\r\n"}, {"strip.bmp", png}}},
        {"garbage", {{"icondef", "[icondef]\r\nfile=strip.bmp\r\n"}, {"strip.bmp", "BM garbage"}}},
    };
    for (const Case& c : cases) {
        const QString zip = Write(QString::fromLatin1(c.name) + QStringLiteral(".zip"), c.entries);
        QString error;
        EXPECT_FALSE(TCustomIcon::Create(zip, &error)) << c.name;
        // The caller gets the same message for every cause, so it cannot tell the cases apart.
        EXPECT_EQ(error, u"Invalid icon file") << c.name;
    }
}

TEST_F(IconPackTest, LoadsValidPacksInNameOrderAndSkipsTheRest)
{
    // Ends in "title=" so that each pack can append its own title.
    const QByteArray def = "[icondef]\r\nfile=strip.bmp\r\ntitle=";
    // Written before a.zip, so that the order of creation differs from the order of names expected
    // below.
    WritePack(QStringLiteral("b.zip"), def + "B", SixColours);
    WritePack(QStringLiteral("a.zip"), def + "A", SixColours);
    // Has a description but no strip, so creating the pack fails and the loader has to go on with
    // the others.
    Write(QStringLiteral("broken.zip"), {{"icondef", def + "Broken"}});
    // A complete pack under another extension; it must be left out because of its name alone.
    WritePack(QStringLiteral("c.txt"), def + "C", SixColours);
    LoadIconPacksFrom(m_dir.path());
    ASSERT_EQ(IconPacks.size(), 2u);
    EXPECT_EQ(IconPacks[0]->Title, u"A");
    EXPECT_EQ(IconPacks[1]->Title, u"B");
    // Loading again replaces the list.
    LoadIconPacksFrom(m_dir.path());
    EXPECT_EQ(IconPacks.size(), 2u);
}

TEST_F(IconPackTest, EveryPackAddsExactlySixPictures)
{
    // The digits at the start of the file names fix the loading order, so IconPacks[0] is the
    // short strip and IconPacks[3] the one after the long strip.
    const QByteArray def = "[icondef]\r\nfile=strip.bmp\r\n";
    // Short, exact and long strips.
    WritePack(QStringLiteral("1short.zip"), def, {Qt::green, Qt::cyan, Qt::yellow});
    WritePack(QStringLiteral("2exact.zip"), def, SixColours);
    std::vector<QColor> ten = SixColours;
    ten.insert(ten.end(), {Qt::blue, Qt::blue, Qt::blue, Qt::blue});
    WritePack(QStringLiteral("3long.zip"), def, ten);
    WritePack(QStringLiteral("4after.zip"), def, SixColours);
    LoadIconPacksFrom(m_dir.path());
    ASSERT_EQ(IconPacks.size(), 4u);

    TImageList images(16, 16);
    // The built-in pictures must come first: they take 0 to 159, so the four packs start at 160,
    // 166, 172 and 178.
    LoadBuiltinPictures(images);
    AppendIconPackPictures(images);
    EXPECT_EQ(images.Count(), 160 + 4 * IconPackCells);
    for (size_t i = 0; i < IconPacks.size(); ++i)
        EXPECT_EQ(IconPacks[i]->FirstImage, 160 + int(i) * IconPackCells);
    // A short strip's missing cells are clear; the pack after a long strip
    // starts with its own online picture.
    EXPECT_EQ(qAlpha(images.Pixmap(160 + 4).toImage().pixel(8, 8)), 0);
    // Had the long strip added all ten cells, 178 would show its seventh colour, blue, instead of
    // green.
    EXPECT_EQ(Centre(images.Pixmap(IconPacks[3]->FirstImage)), 0x00FF00u);
    EXPECT_EQ(Centre(images.Pixmap(IconPacks[3]->FirstImage + 5)), QColor(Qt::gray).rgb() & 0xFFFFFF);
    // The fuchsia ground is clear.
    EXPECT_EQ(qAlpha(images.Pixmap(IconPacks[1]->FirstImage).toImage().pixel(0, 0)), 0);
}

// The cells are cut from the strip when first drawn: the packs may have been
// freed or loaded again by then.
TEST_F(IconPackTest, CellsDrawnAfterThePacksWentShowTheirPack)
{
    // No built-in pictures are loaded in this test, so the cells of the pack are numbered from 0.
    WritePack(QStringLiteral("a.zip"), "[icondef]\r\nfile=strip.bmp\r\n", SixColours);
    LoadIconPacksFrom(m_dir.path());
    ASSERT_EQ(IconPacks.size(), 1u);
    TImageList images(16, 16);
    AppendIconPackPictures(images);
    ASSERT_EQ(images.Count(), IconPackCells);
    // Must come before the first Pixmap call. The list has to draw the cells from what it holds
    // itself, since the pack objects are gone.
    FreeIconPacks();
    EXPECT_EQ(Centre(images.Pixmap(0)), 0x00FF00u);
    EXPECT_EQ(Centre(images.Pixmap(5)), QColor(Qt::gray).rgb() & 0xFFFFFF);
    EXPECT_EQ(qAlpha(images.Pixmap(0).toImage().pixel(0, 0)), 0);
}

TEST_F(IconPackTest, StatusIconSetReplacesTheStatusPictures)
{
    const QByteArray def = "[icondef]\r\nfile=strip.bmp\r\ntitle=";
    WritePack(QStringLiteral("a.zip"), def + "Round", SixColours);
    std::vector<QColor> blue(6, Qt::blue);
    // Same title as a.zip but all blue, so the colour shows which of the two was applied.
    WritePack(QStringLiteral("b.zip"), def + "Round", blue);
    WritePack(QStringLiteral("c.zip"), def + "Other", SixColours);
    LoadIconPacksFrom(m_dir.path());

    TImageList images(16, 16);
    LoadBuiltinPictures(images);
    // Images taken before any set is applied; they serve as the reference for the way back at the
    // end.
    const QImage builtinOnline = images.Pixmap(Pic::BuiltinStatusOnline).toImage();
    const QImage builtinInvisible = images.Pixmap(Pic::Invisible).toImage();

    // The last pack of that title wins; 84 follows the new picture 0.
    EXPECT_TRUE(ApplyStatusIconSet(images, QStringLiteral("Round")));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Centre(images.Pixmap(i)), 0x0000FFu) << i;
    // Builds the expected invisible picture by hand: the new online picture with the overlay drawn
    // on top. Both sides are converted to ARGB32 because images in different formats do not
    // compare as equal.
    QImage invisible = images.Pixmap(Pic::StatusOnline).toImage().convertToFormat(QImage::Format_ARGB32);
    {
        // The inner block ends the painter before the image is compared.
        QPainter p(&invisible);
        images.Draw(p, 0, 0, Pic::InvisibleOverlay);
    }
    EXPECT_EQ(images.Pixmap(Pic::Invisible).toImage().convertToFormat(QImage::Format_ARGB32), invisible);
    EXPECT_NE(images.Pixmap(Pic::Invisible).toImage(), builtinInvisible);

    EXPECT_TRUE(ApplyStatusIconSet(images, QStringLiteral("Other")));
    EXPECT_EQ(Centre(images.Pixmap(4)), 0xFF0000u);

    // Titles compare exactly; an unknown one brings back the built-in set.
    EXPECT_FALSE(ApplyStatusIconSet(images, QStringLiteral("round")));
    // The list keeps a second copy of the built-in status pictures from BuiltinStatusOnline on,
    // and the first six are restored from it.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(images.Pixmap(i).toImage(), images.Pixmap(Pic::BuiltinStatusOnline + i).toImage()) << i;
    // The loop above compares two pictures of the same list; this one shows that the built-in copy
    // itself was not overwritten in between.
    EXPECT_EQ(images.Pixmap(0).toImage(), builtinOnline);
    EXPECT_EQ(images.Pixmap(Pic::Invisible).toImage().convertToFormat(QImage::Format_ARGB32),
              builtinInvisible.convertToFormat(QImage::Format_ARGB32));
    EXPECT_FALSE(ApplyStatusIconSet(images, QString()));
}

TEST_F(IconPackTest, ShippedPackLoads)
{
    // ZIRK_SOURCE_DIR has to be defined as a string literal, since it is joined with the rest of
    // the path at compile time.
    LoadIconPacksFrom(QStringLiteral(ZIRK_SOURCE_DIR "/data/icons"));
    ASSERT_FALSE(IconPacks.empty());
    for (const auto& pack : IconPacks) {
        EXPECT_FALSE(pack->Title.isEmpty());
        // The strip must be wide enough for all the cells of a pack, so that none is left clear.
        EXPECT_GE(pack->Bitmap.width(), IconPackCells * IconPackCellSize);
    }
}

// ---- smiley sets --------------------------------------------------------------

class SmileySetTest : public ZipFolder
{
protected:
    QByteArray Png(QColor colour)
    {
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(colour);
        return EncodeImage(img, "PNG");
    }

    // Reduces a list to its codes in list order, so that order and content can be checked in one
    // comparison.
    QStringList Codes(const TSmileyList& list)
    {
        QStringList out;
        for (const TSmileyEntry& e : list)
            out << e.Code;
        return out;
    }
};

TEST_F(SmileySetTest, CodesInFileOrderWithTheDefaultFirst)
{
    // Dropped from this set are the blank code, the unknown extension .tga although its data is a
    // valid PNG, the missing and the broken picture, and the icon without a graphic. Spaces around
    // a file name are ignored, but those around the code " ;) " are kept.
    const QString jisp = Write(QStringLiteral("set.jisp"),
                               {{"icondef.xml",
                                 "<?xml version='1.0' encoding='UTF-8'?>\n<icondef>\n"
                                 "<meta><name>t</name></meta>"
                                 "<icon><text>:)</text><text>:-)</text><text default='true'>=)</text>"
                                 "<graphic> p/smile.png </graphic></icon>"
                                 "<icon><text>:(</text><graphic>p/sad.gif</graphic></icon>"
                                 "<icon><text>  </text><graphic>p/smile.png</graphic></icon>"
                                 "<icon><text>:x</text><graphic>p/unknown.tga</graphic></icon>"
                                 "<icon><text>:y</text><graphic>p/missing.png</graphic></icon>"
                                 "<icon><text>:z</text><graphic>p/broken.png</graphic></icon>"
                                 "<icon><text>:w</text></icon>"
                                 "<icon><text> ;) </text><graphic>p/old.png</graphic><graphic>p/smile.png</graphic></icon>"
                                 "</icondef>"},
                                {"p/smile.png", Png(Qt::yellow)},
                                {"p/sad.gif", EncodeImage(QImage(16, 16, QImage::Format_Indexed8), "GIF")},
                                {"p/unknown.tga", Png(Qt::red)},
                                {"p/broken.png", "not a picture"}});
    TSmileySet set;
    set.LoadSmileySet(jisp);
    EXPECT_EQ(set.SmileySetPath, jisp);
    // GIF writing is optional in Qt; the sad smiley is there when it was.
    QStringList expected = {QStringLiteral("=)"), QStringLiteral(":)"), QStringLiteral(":-)")};
    // Without a GIF writer the encoded data is empty, so the archive holds an empty sad.gif and
    // its smiley is dropped like the broken one.
    const bool gif = !EncodeImage(QImage(16, 16, QImage::Format_Indexed8), "GIF").isEmpty();
    if (gif)
        expected << QStringLiteral(":(");
    expected << QStringLiteral(" ;) ");
    EXPECT_EQ(Codes(set.SmileyNames), expected);
    // One picture object for all codes of a smiley.
    ASSERT_GE(set.SmileyNames.size(), 3);
    // Compares the pointers, not the pixels: "=)" and ":-)" belong to the same icon.
    EXPECT_EQ(set.SmileyNames[0].Picture, set.SmileyNames[2].Picture);
    EXPECT_EQ(set.SmileyNames[0].Picture->Format, "png");
    EXPECT_EQ(set.SmileyNames[0].Picture->Image.size(), QSize(16, 16));
    // The archive has no old.png, so " ;) " gets its picture from the second graphic, smile.png.
    // It is still an object of its own: sharing goes by icon, not by file.
    EXPECT_NE(set.SmileyNames.back().Picture, set.SmileyNames[0].Picture);
}

TEST_F(SmileySetTest, LongestCodeFirstForMatching)
{
    const QString jisp = Write(QStringLiteral("len.jisp"),
                               {{"icondef.xml",
                                 "<icondef>"
                                 "<icon><text>ab</text><graphic>a.png</graphic></icon>"
                                 "<icon><text>abc</text><text>xy</text><graphic>a.png</graphic></icon>"
                                 "<icon><text>abcd</text><text>zz</text><graphic>a.png</graphic></icon>"
                                 "</icondef>"},
                                {"a.png", Png(Qt::yellow)}});
    TSmileySet set;
    set.LoadSmileySet(jisp);
    // SmileyNames keeps the order of the file whatever the lengths.
    EXPECT_EQ(Codes(set.SmileyNames), QStringList({"ab", "abc", "xy", "abcd", "zz"}));
    // With "ab" ahead of "abcd", a search would stop at the shorter code and leave "cd" as text.
    // Codes of equal length keep their file order: ab, xy, zz.
    EXPECT_EQ(Codes(set.SmileyPictures), QStringList({"abcd", "abc", "ab", "xy", "zz"}));
}

TEST_F(SmileySetTest, SameFileTwiceDoesNothingOtherFilesClearOrKeep)
{
    // Builds a complete set with one code, so that the code alone tells which archive was read.
    const auto def = [this](const QByteArray& code) {
        return std::vector<TZipFixtureEntry>{
            {"icondef.xml", "<icondef><icon><text>" + code + "</text><graphic>a.png</graphic></icon></icondef>"},
            {"a.png", Png(Qt::yellow)}};
    };
    const QString first = Write(QStringLiteral("first.jisp"), def(":)"));
    TSmileySet set;
    set.LoadSmileySet(first);
    ASSERT_EQ(Codes(set.SmileyNames), QStringList({":)"}));

    // The same path again is not read at all.
    ASSERT_TRUE(QFile::remove(first));
    // Same path with other content: the set still shows ":)" afterwards, so the path alone decides
    // whether a file is read.
    Write(QStringLiteral("first.jisp"), def(":P"));
    set.LoadSmileySet(first);
    EXPECT_EQ(Codes(set.SmileyNames), QStringList({":)"}));

    // Sets that cannot be read leave the loaded one alone.
    const QString noDef = Write(QStringLiteral("nodef.jisp"), {{"a.png", Png(Qt::yellow)}});
    // The XML breaks off before its elements are closed, so the description cannot be parsed.
    const QString broken = Write(QStringLiteral("broken.jisp"), {{"icondef.xml", "<icondef><icon>"}});
    for (const QString& path : {noDef, broken, Path(QStringLiteral("missing.jisp"))}) {
        set.LoadSmileySet(path);
        EXPECT_EQ(set.SmileySetPath, first);
        EXPECT_EQ(Codes(set.SmileyNames), QStringList({":)"}));
    }

    // A file that is not a smiley set clears it; then the first file is
    // read again.
    const QString zip = Write(QStringLiteral("other.zip"), def(":D"));
    set.LoadSmileySet(zip);
    EXPECT_TRUE(set.SmileyNames.isEmpty());
    EXPECT_TRUE(set.SmileyPictures.isEmpty());
    EXPECT_TRUE(set.SmileySetPath.isEmpty());
    // Clearing also emptied SmileySetPath, so the path no longer matches and the rewritten file is
    // read, giving ":P".
    set.LoadSmileySet(first);
    EXPECT_EQ(Codes(set.SmileyNames), QStringList({":P"}));
    EXPECT_EQ(Codes(set.SmileyPictures), QStringList({":P"}));
}

TEST_F(SmileySetTest, BitmapsTakeFuchsiaAsTransparent)
{
    // RGB32 has no alpha channel, so any clear pixel in the result must come from the fuchsia
    // rule.
    QImage bmp(16, 16, QImage::Format_RGB32);
    bmp.fill(QColor(255, 0, 255));
    bmp.setPixelColor(8, 8, Qt::black);
    const std::shared_ptr<const TSmileyPicture> pic =
        DecodeSmileyPicture(QStringLiteral("x/Face.BMP"), EncodeImage(bmp, "BMP"));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->Format, "bmp");
    EXPECT_EQ(qAlpha(pic->Image.pixel(0, 0)), 0);
    EXPECT_EQ(pic->Image.pixel(8, 8) & 0xFFFFFF, 0u);
    // Name and data have to agree. Bitmap data under a .jpeg name fails, JPEG data under the same
    // name works, and a name without an extension fails even with valid PNG data.
    EXPECT_FALSE(DecodeSmileyPicture(QStringLiteral("face.jpeg"), EncodeImage(bmp, "BMP")));
    EXPECT_TRUE(DecodeSmileyPicture(QStringLiteral("face.jpeg"), EncodeImage(bmp, "JPG")));
    EXPECT_FALSE(DecodeSmileyPicture(QStringLiteral("face"), EncodeImage(bmp, "PNG")));
}

TEST_F(SmileySetTest, ShippedSetLoads)
{
    TSmileySet set;
    set.LoadSmileySet(QStringLiteral(ZIRK_SOURCE_DIR "/data/zirk.jisp"));
    EXPECT_GE(set.SmileyNames.size(), 10);
    // Both lists hold the same entries in different orders, so their sizes must match.
    EXPECT_EQ(set.SmileyNames.size(), set.SmileyPictures.size());
    EXPECT_EQ(set.SmileyNames[0].Code, u":)");
    for (const TSmileyEntry& e : set.SmileyNames)
        EXPECT_FALSE(e.Picture->Image.isNull()) << e.Code.toStdString();
}

}  // namespace
