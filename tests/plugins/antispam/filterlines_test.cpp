// Filter lines of the black and white lists.
#include "plugins/antispam/filterlines.h"

#include <gtest/gtest.h>

using namespace antispam;

// Reading stops at the line starting with 2:, so the 3: line after it is not returned although
// lines of list 3 were read before. The 1: line keeps its prefix and is the one item checked as
// not black. From "~From: x  # a comment" both the comment and the blanks before it are dropped.
TEST(AntispamFilters, ItemsUpToTheFirstOtherList)
{
    const QList<TFilterItem> items =
        ParseFilterItems("3\nbad@spam.example\n~From: x  # a comment\nS~Subject: casino\n"
                         "1:~From: friend@example.org\n2:~From: other\n3:~From: after@example.org\n");
    ASSERT_EQ(items.size(), 5);
    EXPECT_EQ(items[0].Line, "3");
    EXPECT_EQ(items[2].Line, "~From: x");
    EXPECT_TRUE(items[3].Black);
    EXPECT_EQ(items[4].Line, "1:~From: friend@example.org");
    EXPECT_FALSE(items[4].Black);
}

// A refused line leaves header and value empty. "S~Subject" is refused because S decodes to class
// 10, as the next test shows. In accepted values runs of blanks shrink to one, and the text ends
// at a further colon: "a:b" gives "a".
TEST(AntispamFilters, RowsShowHeaderClassElevenOnly)
{
    struct Case
    {
        QByteArray line;
        bool row;
        QByteArray header;
        QByteArray value;
    } cases[] = {
        {"~From: x", true, "From", "x"},
        {"3:~From:   a   b ", true, "From", "a b"},
        {"S~Subject: casino", false, {}, {}},
        {"bad@spam.example", false, {}, {}},
        {"3", false, {}, {}},
        {"!=From: a:b", true, "From", "a"},
        {"H$~To: me", true, "To", "me"},
    };
    for (const Case& c : cases) {
        int section = 3;
        QByteArray header;
        QByteArray value;
        EXPECT_EQ(FilterRowOf({c.line, true}, section, header, value), c.row) << c.line.constData();
        EXPECT_EQ(header, c.header) << c.line.constData();
        EXPECT_EQ(value, c.value) << c.line.constData();
    }
}

// Prefix characters are read from the left and add up. In "A$#={a}" the A gives class 8, $ and #
// give flags 1 and 2, together 3, and = gives operator 0; the brace after the operator belongs to
// the rest. Repeating $ sets its flag only once.
TEST(AntispamFilters, ConditionPrefixes)
{
    struct Case
    {
        QByteArray line;
        int header;
        int op;
        bool negated;
        int flags;
        QByteArray rest;
    } cases[] = {
        {"~From: x", 11, 8, false, 0, "From: x"},
        {"S!^Subject: y", 10, 11, true, 0, "Subject: y"},
        {"A$#={a}", 8, 0, false, 3, "{a}"},
        {"!{Body: z", 11, 6, true, 0, "Body: z"},
        {"P!&X: 1", 19, 13, true, 0, "X: 1"},
        {"$$$$$abcdef", 11, 8, false, 1, "bcdef"},
    };
    for (const Case& c : cases) {
        // Decoding cuts the prefix off the line it is given, so it works on a copy and c.line
        // stays whole for the messages.
        QByteArray line = c.line;
        const TFilterCondition got = DecodeFilterCondition(line);
        EXPECT_EQ(got.HeaderClass, c.header) << c.line.constData();
        EXPECT_EQ(got.Operator, c.op) << c.line.constData();
        EXPECT_EQ(got.Negated, c.negated) << c.line.constData();
        EXPECT_EQ(got.Flags, c.flags) << c.line.constData();
        EXPECT_EQ(line, c.rest) << c.line.constData();
    }
}

TEST(AntispamFilters, NewLines)
{
    EXPECT_EQ(NewFilterLine(true, "From:", "spam"), "3:~From: spam");
    // The header name ends at the first colon and its blanks are trimmed and joined, so "  X
    // Mailer : y" becomes "X Mailer". The leading digit is 3 for black and 1 for white.
    EXPECT_EQ(NewFilterLine(false, "  X  Mailer : y", "v"), "1:~X Mailer: v");
    // Without a header or a value no line is made; the empty result tells the caller there is
    // nothing to add.
    EXPECT_EQ(NewFilterLine(true, "", "v"), "");
    EXPECT_EQ(NewFilterLine(true, "From:", ""), "");
}
