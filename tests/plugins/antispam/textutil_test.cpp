// Text, number and deadline routines of the antispam plug-in.
#include "plugins/antispam/textutil.h"

#include <gtest/gtest.h>

#include <limits>

using namespace antispam;

TEST(AntispamText, Numbers)
{
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitValue('C'), 12);
    EXPECT_EQ(HexDigitValue('g'), 0);
    EXPECT_EQ(HexToInt("3d"), 61);
    EXPECT_EQ(HexToInt("zz"), 0);
    EXPECT_EQ(HexToInt("1z"), 16); // a non-digit counts 0
    // Only the last eight digits survive in 32 bits, and FFFFFFFF read as a signed number is -1.
    EXPECT_EQ(HexToInt(QByteArray(300, 'f')), -1); // wraps, never traps

    // With false the digits are padded to an even count, so 256 gives "0100"; with true they stand
    // bare.
    EXPECT_EQ(IntToHexText(255, false), "FF");
    EXPECT_EQ(IntToHexText(256, false), "0100");
    EXPECT_EQ(IntToHexText(0, false), "00");
    EXPECT_EQ(IntToHexText(256, true), "100");
    EXPECT_EQ(IntToHexText(0, true), "0");
    EXPECT_EQ(IntToHexText(0xFFFFFFFFu, true), "FFFFFFFF");

    EXPECT_EQ(PadLeft("7", 2, '0'), "07");
    // The width is also a maximum: longer text is cut at its right end.
    EXPECT_EQ(PadLeft("12345", 4, '0'), "1234");
    EXPECT_EQ(PadLeft("abcd", 4, '0'), "abcd");

    EXPECT_EQ(PowerOfTen(0), 1);
    EXPECT_EQ(PowerOfTen(-3), 1);
    EXPECT_EQ(PowerOfTen(3), 1000);
}

TEST(AntispamText, FloatToFixedTruncates)
{
    // Digits are cut off, not rounded, so 1.999 gives 1.99. 1.15 is the delicate row: as a double,
    // 1.15 * 100 falls just below 115, and simple truncation would give 1.14. -0.5 must keep its
    // sign although its whole part is zero, and NaN gives "0" whatever the digit count.
    const struct
    {
        int digits;
        double value;
        const char* text;
    } cases[] = {
        {2, -0.5, "-0.50"}, {2, 1.999, "1.99"}, {2, 1.15, "1.15"}, {0, 7.9, "7"},
        {0, -7.9, "-7"},    {3, 0.001, "0.001"}, {2, 1024.0, "1024.00"},
        {2, std::numeric_limits<double>::quiet_NaN(), "0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToFixed(c.digits, c.value), c.text) << c.value;
}

TEST(AntispamText, StrToIntLoose)
{
    // Reading stops at the first character that does not fit, and text without a leading number
    // gives 0. "$", "0x" and "x" each introduce hexadecimal digits.
    const struct
    {
        const char* text;
        int value;
    } cases[] = {
        {"  42abc", 42}, {"$1F", 31}, {"abc", 0}, {"-17", -17}, {"+8", 8},
        {"0x10", 16},   {"x1f", 31}, {"", 0},    {"4294967297", 1}, // modulo 2^32
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToIntLoose(c.text), c.value) << c.text;
}

TEST(AntispamText, Fields)
{
    EXPECT_EQ(GetField("a:b:c", 1, ':', false, false), "b");
    // Fields count from 0. The last argument returns everything from that field on, separators
    // included; the one before it keeps the blanks around a field.
    EXPECT_EQ(GetField("a:b:c", 1, ':', false, true), "b:c");
    EXPECT_EQ(GetField("a:b:c", 0, ':', false, true), "a:b:c");
    EXPECT_EQ(GetField("a:b", 5, ':', false, false), "");
    EXPECT_EQ(GetField(" a : b ", 1, ':', false, false), "b");
    EXPECT_EQ(GetField(" a : b ", 1, ':', true, false), " b ");
    // The squeezed form takes the three blanks as one separator. GetField sees two empty fields
    // between them, so there "y" would be field 3.
    EXPECT_EQ(GetFieldSqueezed("x   y", 1, ' ', false, false), "y");
    EXPECT_EQ(GetField("x   y", 1, ' ', false, false), "");
}

TEST(AntispamText, SearchAndCopy)
{
    QByteArray t = "Hello hello HELLO";
    ReplaceAll(t, "hello", "bye", true);
    EXPECT_EQ(t, "Hello bye HELLO");
    t = "Hello hello HELLO";
    ReplaceAll(t, "hello", "hello hello", false); // no re-reading of what was put in
    EXPECT_EQ(t, "hello hello hello hello hello hello");

    // Positions count from 1, which leaves 0 free to mean "not found".
    EXPECT_EQ(LastCharPos('l', "hello"), 4);
    EXPECT_EQ(LastCharPos('z', "hello"), 0);

    EXPECT_EQ(PosRange("lo", "hello", 1, 4), 4); // the match may end after To
    EXPECT_EQ(PosRange("lo", "hello", 1, 3), 0);
    // A range of 0, 0 searches the whole text.
    EXPECT_EQ(PosRange("lo", "hello", 0, 0), 4);
    EXPECT_EQ(PosRange("o", "hello", 5, 2), 0);
    EXPECT_EQ(PosRange("", "hello", 1, 5), 0);
    EXPECT_EQ(PosRange("hello!", "hello", 1, 5), 0);

    // Both ends are included, and an end past the text is clipped to it.
    EXPECT_EQ(CopyRange("hello", 2, 4), "ell");
    EXPECT_EQ(CopyRange("hello", 4, 99), "lo");
    EXPECT_EQ(CopyRange("hello", 4, 2), "");
}

TEST(AntispamText, Comments)
{
    // A doubled sign stands for one literal sign and starts no comment. Removing a closed block
    // leaves the blanks on both sides, hence the two in "x  z".
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"value # note", "value"},
        {"a ## b", "a # b"},
        {"x /* y */ z", "x  z"},
        {"url // rest", "url"},
        {"keep /* open", "keep /* open"},
        {"plain", "plain"},
        {"  spaced  ", "  spaced  "}, // no sign: not even trimmed
        {"end#", "end"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StripComments(c.in), c.out) << c.in;

    QByteArray line = "a ;; b ; c";
    StripComment(line, ";");
    EXPECT_EQ(line, "a ; b");
}

TEST(AntispamText, SizeText)
{
    EXPECT_EQ(SizeText(1536, 0), "1.50kB");
    // The step to MB comes only above 1048576 bytes, so exactly that many still show as kB.
    EXPECT_EQ(SizeText(1048576, 0), "1024.00kB");
    EXPECT_EQ(SizeText(1048577, 0), "1.00MB");
    // Here 3000 bytes are shown in MB: about 0.0029, cut to 0.00.
    EXPECT_EQ(SizeText(3000, 2048), "0.00MB");
}

TEST(AntispamText, DeadlinesFollowTheTickClock)
{
    qint64 now = 1000;
    SetTickClock([&] { return now; });
    qint64 deadline = 0;
    SetDeadline(500, deadline);
    EXPECT_FALSE(DeadlinePassed(deadline));
    now = 1499;
    EXPECT_FALSE(DeadlinePassed(deadline));
    // The deadline is 1000 + 500 = 1500, and reaching it exactly counts as passed.
    now = 1500;
    EXPECT_TRUE(DeadlinePassed(deadline));
    // The clock function refers to the local variable now, so it must be removed before the test
    // returns. The deadline is then set afresh, since the old one was measured on the test's own
    // clock.
    SetTickClock({});
    SetDeadline(60000, deadline);
    EXPECT_FALSE(DeadlinePassed(deadline));
}
