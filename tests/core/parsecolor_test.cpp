#include "core/parsecolor.h"

#include <gtest/gtest.h>

namespace {

struct ColourCase {
    const char* text;
    bool requireHash;
    bool accepted;
    uint32_t colour;
};

class ColourText : public ::testing::Test {
protected:
    void SetUp() override { ClearColorCache(); }
};

TEST_F(ColourText, Table)
{
    const ColourCase cases[] = {
        {"red", true, true, 0x000000FF},
        {"  RED \t", true, true, 0x000000FF},
        {"aliceblue", true, true, 0x00FFF8F0},
        {"crimson", true, true, 0x003C14DC},
        {"lightgrey", true, true, 0x00D3D3D3},
        {"lightgray", true, false, 0},       // only the table's spelling
        {"transparent", true, true, ColorNone},
        {"#f0c", true, true, 0x02CC00FF},
        {"#ff00cc", true, true, 0x02CC00FF},
        {"#7", true, true, 0x02770000},  // "77" is blue only
        {"#12345678", true, true, 0x02785634},
        {"#123456789", true, false, 0},      // more than 32 bits
        {"#xyz", true, false, 0},
        {"#-12", true, false, 0},
        {"##0a0b0c", true, true, 0x020C0B0A},
        {"f0c", true, false, 0},
        {"f0c", false, true, 0x02CC00FF},
        {"bluish", true, false, 0},
        {"", true, false, 0},
        {"rgb(100%, 50%, 0%)", true, true, 0x020080FF},
        {"rgb(10%, 30%, 0.2%)", true, true, 0x02014C1A},
        {"rgb(300, -5, 20)", true, true, 0x021400FF},
        {"rgb(10)", true, true, 0x020A0000},
        {"rgb(1,2)", true, true, 0x02020001},
        {"RGB( 1 , 2 , 3 )", true, true, 0x02030201},
        {"rgb(a, b, c)", true, true, 0x02000000},
        {"rgb 1,2,3", true, false, 0},
    };
    for (const auto& c : cases) {
        ClearColorCache();
        uint32_t colour = 0xDEADBEEF;
        const bool ok = ParseColorText(QString::fromUtf8(c.text), c.requireHash, colour);
        EXPECT_EQ(ok, c.accepted) << c.text;
        if (c.accepted)
            EXPECT_EQ(colour, c.colour) << c.text << std::hex << " got " << colour;
        else
            EXPECT_EQ(colour, 0xDEADBEEFu) << c.text << ": refused texts leave the colour alone";
    }
}

TEST_F(ColourText, PercentagesRoundHalfToEvenExactly)
{
    // p * 2.55 exactly: 50 -> 127.5 -> 128, 10 -> 25.5 -> 26, 30 -> 76.5 -> 76,
    // 70 -> 178.5 -> 178, 1 -> 2.55 -> 3.
    const struct { const char* pct; uint32_t red; } cases[] = {
        {"50%", 128}, {"10%", 26}, {"30%", 76}, {"70%", 178}, {"1%", 3},
        {"100%", 255}, {"150%", 255}, {"-10%", 0}, {"x%", 0}, {"0.2%", 1},
    };
    for (const auto& c : cases) {
        uint32_t colour = 0;
        ASSERT_TRUE(ParseRgbColor(QStringLiteral("(%1, 0, 0)").arg(QLatin1String(c.pct)), colour));
        EXPECT_EQ(colour & 0xFF, c.red) << c.pct;
    }
}

TEST_F(ColourText, LastTextAnswersFromTheCache)
{
    uint32_t colour = 0;
    // Accepted once without the hash requirement, the same text is then
    // accepted with it, as the cache comes first.
    ASSERT_TRUE(ParseColorText(QStringLiteral("f0c"), false, colour));
    colour = 0;
    EXPECT_TRUE(ParseColorText(QStringLiteral(" F0C "), true, colour));
    EXPECT_EQ(colour, 0x02CC00FFu);

    ClearColorCache();
    EXPECT_FALSE(ParseColorText(QStringLiteral("f0c"), true, colour));
}

TEST_F(ColourText, RgbNeedsBothParentheses)
{
    uint32_t colour = 7;
    EXPECT_FALSE(ParseRgbColor(QStringLiteral("(1,2,3"), colour));
    EXPECT_FALSE(ParseRgbColor(QStringLiteral("1,2,3)"), colour));
    EXPECT_EQ(colour, 7u);
}

} // namespace
