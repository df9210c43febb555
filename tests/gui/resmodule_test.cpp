#include "gui/resmodule.h"

#include "gui/builtinpictures.h"
#include "gui/builtinpicturesdraw.h"
#include "gui/programlogo.h"
#include "guiworld.h"
#include "core/settings.h"
#include "platform/theme.h"

#include <QApplication>
#include <QPainter>

#include <gtest/gtest.h>


using zirk::platform::SysColor;
using zirk::platform::ThemeEngine;

namespace {

bool Blank(const QImage& img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(img.pixel(x, y)) != 0)
                return false;
    return true;
}

TEST(BuiltinPicturesTest, EveryNumberHasItsPicture)
{
    TResModule res;
    ASSERT_EQ(res.Images->Count(), BuiltinPictureCount);
    for (int i = 0; i < BuiltinPictureCount; ++i) {
        const QImage img = res.Images->Pixmap(i).toImage();
        ASSERT_EQ(img.size(), QSize(16, 16)) << i;
        // Only the blink frame is empty.
        EXPECT_EQ(Blank(img), i == Pic::Blink) << i;
    }
    // The current status pictures start as the built-in ones.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(res.Images->Pixmap(i).toImage(), res.Images->Pixmap(Pic::BuiltinStatusOnline + i).toImage()) << i;
    // Invisible = online with the overlay drawn on it.
    QImage expected = BuiltinPicture(Pic::StatusOnline);
    {
        QPainter p(&expected);
        p.drawImage(0, 0, BuiltinPicture(Pic::InvisibleOverlay));
    }
    EXPECT_EQ(res.Images->Pixmap(Pic::Invisible).toImage().convertToFormat(QImage::Format_ARGB32),
              expected.convertToFormat(QImage::Format_ARGB32));
    EXPECT_NE(res.Images->Pixmap(Pic::Invisible).toImage(), res.Images->Pixmap(Pic::StatusOnline).toImage());
    // Pictures with different roles look different.
    EXPECT_NE(res.Images->Pixmap(Pic::UnreadNormal).toImage(), res.Images->Pixmap(Pic::UnreadChat).toImage());
    EXPECT_NE(res.Images->Pixmap(Pic::SmsOnline).toImage(), res.Images->Pixmap(Pic::SmsOffline).toImage());

    ASSERT_EQ(res.Images48->Count(), 1);
    EXPECT_EQ(res.Images48->Pixmap(0).size(), QSize(48, 48));
    EXPECT_TRUE(BuiltinPicture(BuiltinPictureCount).isNull());
    EXPECT_TRUE(BuiltinPicture(-1).isNull());
}

// The logo fits whole in every box the windows give it: nothing reaches its
// edges (a cut picture runs into them), and it is drawn.
TEST(BuiltinPicturesTest, TheLogoFitsWholeInItsBox)
{
    const QSize sizes[] = {{150, 330}, {150, 246}, {200, 72}, {400, 60}, {80, 80}};
    for (const QSize size : sizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage logo = ProgramLogo(size.width(), size.height());
        ASSERT_EQ(logo.size(), size);
        int drawn = 0;
        int atEdge = 0;
        for (int y = 0; y < logo.height(); ++y) {
            for (int x = 0; x < logo.width(); ++x) {
                if (qAlpha(logo.pixel(x, y)) < 128)
                    continue;
                ++drawn;
                if (x == 0 || y == 0 || x == logo.width() - 1 || y == logo.height() - 1)
                    ++atEdge;
            }
        }
        EXPECT_GT(drawn, size.width() * size.height() / 10);
        EXPECT_EQ(atEdge, 0);
    }
}

// The logos of the start's first windows are the pictures drawn at build
// time, pixel for pixel what the drawing gives here; other sizes are drawn
// when asked for.
TEST(BuiltinPicturesTest, PreparedLogosAreTheDrawing)
{
    for (const QSize size : PreparedLogoSizes) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const QImage prepared = PreparedProgramLogo(size.width(), size.height());
        ASSERT_EQ(prepared.size(), size);
        EXPECT_EQ(prepared, DrawProgramLogo(size.width(), size.height()));
        EXPECT_EQ(ProgramLogo(size.width(), size.height()), prepared);
    }
    EXPECT_TRUE(PreparedProgramLogo(150, 246).isNull());
    EXPECT_EQ(ProgramLogo(150, 246), DrawProgramLogo(150, 246));
}

// So are the 16 by 16 pictures, each at its number; drawing on one leaves
// the prepared picture as it was.
TEST(BuiltinPicturesTest, PreparedPicturesAreTheDrawing)
{
    for (int i = 0; i < BuiltinPictureCount; ++i)
        EXPECT_EQ(BuiltinPicture(i), DrawBuiltinPicture(i)) << i;
    QImage changed = BuiltinPicture(Pic::StatusOnline);
    changed.fill(Qt::red);
    EXPECT_EQ(BuiltinPicture(Pic::StatusOnline), DrawBuiltinPicture(Pic::StatusOnline));
    EXPECT_TRUE(DrawBuiltinPicture(BuiltinPictureCount).isNull());
}

TEST(BuiltinPicturesTest, ImageBitmapFillsTheBackground)
{
    TResModule res;
    const QImage lamp = res.ImageBitmap(Pic::Blink, QColor(10, 20, 30)).toImage();
    ASSERT_EQ(lamp.size(), QSize(16, 16));
    EXPECT_EQ(lamp.pixel(0, 0) & 0xFFFFFF, 0x0A141Eu);
    const QImage error = res.ImageBitmap(Pic::Error, Qt::white).toImage();
    EXPECT_EQ(error.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_NE(error.pixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
    // A number outside the list gives the plain background.
    EXPECT_EQ(res.ImageBitmap(5000, Qt::white).toImage().pixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(ImageListTest, MaskedPicturesAndBounds)
{
    TImageList list(16, 16);
    QImage strip(32, 32, QImage::Format_RGB32);
    strip.fill(QColor(0xFF, 0x00, 0xFF));
    strip.setPixel(3, 3, qRgb(1, 2, 3));
    const int n = list.AddMasked(strip);
    EXPECT_EQ(n, 0);
    const QImage got = list.Pixmap(0).toImage();
    EXPECT_EQ(got.size(), QSize(16, 16));  // fitted to the list's size
    EXPECT_EQ(qAlpha(got.pixel(10, 10)), 0);

    int changed = -2;
    QObject::connect(&list, &TImageList::Changed, [&](int i) { changed = i; });
    list.Replace(0, QPixmap(16, 16));
    EXPECT_EQ(changed, 0);
    changed = -2;
    list.Replace(1, QPixmap(16, 16));  // no such picture
    EXPECT_EQ(changed, -2);
    EXPECT_TRUE(list.Pixmap(7).isNull());
    EXPECT_TRUE(list.Icon(-1).isNull());
}

// A picture added for later is drawn once, when first asked for, by every
// way of asking; the list tells of it as of any other.
TEST(ImageListTest, PicturesForLaterAreDrawnOnceOnFirstUse)
{
    struct Case
    {
        const char* name;
        std::function<void(const TImageList&, int)> ask;
    };
    const Case cases[] = {
        {"pixmap", [](const TImageList& l, int i) { EXPECT_EQ(l.Pixmap(i).size(), QSize(16, 16)); }},
        {"icon", [](const TImageList& l, int i) { EXPECT_FALSE(l.Icon(i).isNull()); }},
        {"draw",
         [](const TImageList& l, int i) {
             QImage target(16, 16, QImage::Format_ARGB32);
             target.fill(Qt::transparent);
             QPainter p(&target);
             l.Draw(p, 0, 0, i);
             p.end();
             EXPECT_EQ(target.pixel(5, 5), qRgb(0, 0, 255));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TImageList list(16, 16);
        QList<int> changes;
        QObject::connect(&list, &TImageList::Changed, [&](int i) { changes << i; });
        int made = 0;
        const auto blue = [&made] {
            ++made;
            QPixmap pm(32, 32);  // fitted to the list's size when drawn
            pm.fill(Qt::blue);
            return pm;
        };
        list.Add(QPixmap(16, 16));
        EXPECT_EQ(list.AddLater(blue), 1);
        EXPECT_EQ(list.Count(), 2);
        EXPECT_EQ(made, 0);
        c.ask(list, 1);
        c.ask(list, 1);
        EXPECT_EQ(made, 1);
        // Replaced for later: the old picture goes, the new one waits.
        list.ReplaceLater(1, blue);
        list.ReplaceLater(2, blue);  // no such picture
        EXPECT_EQ(made, 1);
        c.ask(list, 1);
        EXPECT_EQ(made, 2);
        EXPECT_EQ(changes, (QList<int>{-1, -1, 1}));
        // Dropped before it was drawn: never drawn.
        list.AddLater(blue);
        list.SetCount(2);
        EXPECT_EQ(made, 2);
        EXPECT_TRUE(list.Pixmap(2).isNull());
    }
}

TEST(ResModuleTest, ThemeReachesTheApplicationPalette)
{
    TResModule res;
    ThemeEngine& engine = ThemeEngine::Instance();
    const QColor plainFace = QApplication::palette().color(QPalette::Window);
    ASSERT_TRUE(engine.SetBuiltinTheme(QStringLiteral("Flat Olive")));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).rgb() & 0xFFFFFF,
              engine.SystemColor(SysColor::ButtonFace));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());
    engine.Clear();
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), plainFace);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // Without a theme the themed colours are the desktop's.
    EXPECT_EQ(engine.SystemColor(SysColor::ButtonFace), plainFace.rgb() & 0xFFFFFF);
}

class ResModuleSkinTest : public GuiWorld
{
};

TEST_F(ResModuleSkinTest, StoredSkinFileIsAppliedAtCreation)
{
    Start();
    WriteProgramFile(QStringLiteral("skin/sea.skn"), "[skin]\nname=Sea\n[colors]\nbuttonface=#204060\n");
    SetOption("lookfeel/skin", ProgramFolder + QStringLiteral("/skin/sea.skn"));
    TResModule res;
    ThemeEngine& engine = ThemeEngine::Instance();
    EXPECT_EQ(engine.ThemeName(), QStringLiteral("Sea"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x20, 0x40, 0x60));
    engine.Clear();
}

TEST_F(ResModuleSkinTest, MissingSkinFileLeavesNoTheme)
{
    Start();
    SetOption("lookfeel/skin", QStringLiteral("Flat Blue"));  // a name, not a file
    TResModule res;
    EXPECT_FALSE(ThemeEngine::Instance().Active());
}

}  // namespace
