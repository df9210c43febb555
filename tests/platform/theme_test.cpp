#include "platform/theme.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace zirk::platform;

namespace {

struct ColorCase {
    const char* text;
    std::optional<unsigned> rgb;
};

TEST(ThemeColorTest, Notations)
{
    const ColorCase cases[] = {
        {"#1a2B3c", 0x1A2B3C},   {" #ffffff ", 0xFFFFFF}, {"$00FF0000", 0x0000FF},
        {"$0000FF", 0xFF0000},   {"$123", 0x230100},      {"#fff", std::nullopt},
        {"ffffff", std::nullopt}, {"#gg0000", std::nullopt}, {"$", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseThemeColor(QString::fromLatin1(c.text)), c.rgb) << c.text;
}

TEST(ThemeColorTest, NamesRoundTrip)
{
    for (int i = 0; i < SysColorCount; ++i) {
        const auto c = SysColor(i);
        EXPECT_EQ(SysColorByName(SysColorName(c).toUpper()), c);
    }
    EXPECT_FALSE(SysColorByName(QStringLiteral("chartreuse")).has_value());
}

class SkinFileTest : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    QString Write(const QString& name, const QByteArray& text)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return path;
    }
};

TEST_F(SkinFileTest, ColoursObjectsAndStyleSheetBeside)
{
    Write(QStringLiteral("marine.qss"), "QWidget { color: navy; }");
    const QString path = Write(QStringLiteral("marine.skn"),
                               "[skin]\nname = Marine\nstylesheet=../../etc/marine.qss\nobjects=default, edit\n"
                               "[colors]\nButtonFace=#d8e4f0\nwindow=$00EEEEEE\nbogus=#000000\nwindowtext=red\n"
                               "[skincolors]\n12=#fffff0\nx=#000000\n");
    const auto t = LoadSkinFile(path);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Name, QStringLiteral("Marine"));
    EXPECT_EQ(t->Colors[int(SysColor::ButtonFace)], 0xD8E4F0u);
    EXPECT_EQ(t->Colors[int(SysColor::Window)], 0xEEEEEEu);
    EXPECT_FALSE(t->Colors[int(SysColor::WindowText)].has_value());
    EXPECT_EQ(t->SkinColors.size(), 1u);
    EXPECT_EQ(t->SkinColors.at(12), 0xFFFFF0u);
    EXPECT_EQ(t->Objects, (QStringList{QStringLiteral("default"), QStringLiteral("edit")}));
    // The folder part of the style-sheet name is dropped: the file beside wins.
    EXPECT_EQ(t->StyleSheet, QStringLiteral("QWidget { color: navy; }"));
}

TEST_F(SkinFileTest, UnusableFilesAreRefused)
{
    EXPECT_FALSE(LoadSkinFile(dir.filePath(QStringLiteral("missing.skn"))).has_value());
    EXPECT_FALSE(LoadSkinFile(Write(QStringLiteral("empty.skn"), "[skin]\nname=x\n")).has_value());
    EXPECT_FALSE(LoadSkinFile(Write(QStringLiteral("huge.skn"),
                                    "[colors]\nwindow=#ffffff\n" + QByteArray(300 * 1024, ' ')))
                     .has_value());
    // Without a name the file name serves.
    const auto t = LoadSkinFile(Write(QStringLiteral("plain.skn"), "[colors]\nwindow=#ffffff\n"));
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->Name, QStringLiteral("plain"));
}

class ThemeEngineTest : public ::testing::Test
{
protected:
    ThemeEngine& engine = ThemeEngine::Instance();
    std::vector<int> codes;
    QMetaObject::Connection conn;

    void SetUp() override
    {
        engine.Clear();
        conn = QObject::connect(&engine, &ThemeEngine::ThemeChanged, [this](int code) { codes.push_back(code); });
    }
    void TearDown() override
    {
        QObject::disconnect(conn);
        engine.Clear();
    }
};

TEST_F(ThemeEngineTest, ChangeCodes)
{
    ASSERT_TRUE(engine.SetBuiltinTheme(QStringLiteral("flat blue")));
    EXPECT_TRUE(engine.Active());
    EXPECT_EQ(engine.ThemeName(), QStringLiteral("Flat Blue"));
    EXPECT_TRUE(engine.ThemeFile().isEmpty());
    ASSERT_TRUE(engine.SetBuiltinTheme(QStringLiteral("Office")));
    EXPECT_FALSE(engine.SetBuiltinTheme(QStringLiteral("Nonesuch")));
    engine.Refresh();
    engine.Clear();
    engine.Clear();  // nothing to remove: no message
    EXPECT_TRUE(engine.SetBuiltinTheme(ThemeEngine::NoThemeName()));
    EXPECT_EQ(codes, (std::vector<int>{ThemeChangeApplied, ThemeChangeReplaced, ThemeChangeRepaint,
                                       ThemeChangeRemoved}));
    EXPECT_FALSE(engine.Active());
    EXPECT_TRUE(engine.ThemeName().isEmpty());
}

TEST_F(ThemeEngineTest, ColoursFallBackToThePlainOnes)
{
    engine.SetPlainColor(SysColor::ButtonFace, 0x123456);
    EXPECT_EQ(engine.SystemColor(SysColor::ButtonFace), 0x123456u);
    EXPECT_EQ(engine.SystemColor(SysColor::InfoBackground), ClassicSysColor(SysColor::InfoBackground));
    EXPECT_FALSE(engine.SkinColor(SkinColorEdit).has_value());
    EXPECT_FALSE(engine.HasThemeObject(QStringLiteral("default")));

    ThemeData t;
    t.Name = QStringLiteral("t");
    t.Colors[int(SysColor::ButtonFace)] = 0xABCDEF;
    t.SkinColors[SkinColorList] = 0x010203;
    t.Objects = {QStringLiteral("default")};
    engine.SetTheme(t);
    EXPECT_EQ(engine.SystemColor(SysColor::ButtonFace), 0xABCDEFu);
    EXPECT_EQ(engine.SystemColor(SysColor::Window), engine.PlainColor(SysColor::Window));
    EXPECT_EQ(engine.SkinColor(SkinColorList), 0x010203u);
    EXPECT_TRUE(engine.HasThemeObject(QStringLiteral("Default")));
    EXPECT_FALSE(engine.HasThemeObject(QStringLiteral("edit")));
    engine.Clear();
    EXPECT_EQ(engine.SystemColor(SysColor::ButtonFace), 0x123456u);
}

TEST_F(ThemeEngineTest, UnreadableSkinChangesNothing)
{
    ASSERT_TRUE(engine.SetBuiltinTheme(QStringLiteral("Flat Silver")));
    EXPECT_FALSE(engine.SetThemeFile(QStringLiteral("/nonexistent/x.skn")));
    EXPECT_EQ(engine.ThemeName(), QStringLiteral("Flat Silver"));
    EXPECT_EQ(codes, std::vector<int>{ThemeChangeApplied});
}

TEST(BuiltinThemeTest, EveryBuiltinThemeIsComplete)
{
    for (const QString& name : BuiltinThemeNames()) {
        const auto t = BuiltinTheme(name);
        ASSERT_TRUE(t.has_value()) << name.toStdString();
        EXPECT_TRUE(t->SkinColors.count(SkinColorEdit) && t->SkinColors.count(SkinColorList));
        for (SysColor c : {SysColor::ButtonFace, SysColor::ButtonText, SysColor::ButtonShadow,
                           SysColor::ButtonHighlight, SysColor::Window, SysColor::WindowText,
                           SysColor::Highlight, SysColor::InfoBackground, SysColor::InfoText})
            EXPECT_TRUE(t->Colors[int(c)].has_value()) << name.toStdString();
    }
}

}  // namespace
