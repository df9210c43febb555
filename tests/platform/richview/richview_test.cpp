// The rich-text model: style sheet, items and paragraphs, tables, the plain
// text and which links may be opened.
#include "platform/richview.h"

#include "support/richviewprobe.h"

#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

TEST(RichViewStyle, StandardSheet)
{
    RVStyle sheet;
    ASSERT_EQ(sheet.TextStyleCount(), 2);
    EXPECT_EQ(sheet.TextStyle(0).StyleName, QStringLiteral("Normal text"));
    EXPECT_EQ(sheet.TextStyle(0).FontName, QStringLiteral("Arial"));
    EXPECT_FALSE(sheet.TextStyle(0).Jump);
    const RVTextStyle& jump = sheet.TextStyle(1);
    EXPECT_EQ(jump.StyleName, QStringLiteral("Jump"));
    EXPECT_TRUE(jump.Jump);
    EXPECT_EQ(jump.Style, unsigned(RVUnderline));
    EXPECT_EQ(RVQColor(jump.Color), QColor(0, 128, 255));
    ASSERT_EQ(sheet.ParaStyleCount(), 3);
    EXPECT_EQ(sheet.ParaStyle(1).StyleName, QStringLiteral("NoWrap"));
    EXPECT_TRUE(sheet.ParaStyle(1).NoWrap);
    EXPECT_EQ(sheet.ParaStyle(2).StyleName, QStringLiteral("Spaced"));
    EXPECT_EQ(sheet.ParaStyle(2).LeftIndent, 15);
    // A number outside the sheet reads as style 0.
    EXPECT_EQ(&sheet.TextStyle(99), &sheet.TextStyle(0));
}

TEST(RichViewStyle, AddsUpToTheLimitAndDescribes)
{
    RVStyle sheet;
    RVTextStyle s = sheet.TextStyle(0);
    s.Style = RVBold | RVItalic;
    s.Color = 0x808080;
    s.Size = 12;
    const int no = sheet.AddTextStyle(s);
    EXPECT_EQ(no, 2);
    EXPECT_EQ(sheet.Describe(no), QStringLiteral("{bi #808080 12pt}"));
    EXPECT_EQ(sheet.Describe(0), QStringLiteral("normal"));
    EXPECT_EQ(sheet.Describe(1), QStringLiteral("jump"));
    EXPECT_TRUE(sheet.Font(no).bold());
    EXPECT_TRUE(sheet.Font(no).italic());
    EXPECT_EQ(sheet.Font(no).pointSize(), 12);

    while (sheet.TextStyleCount() < RVStyle::MaxTextStyles)
        ASSERT_GE(sheet.AddTextStyle(s), 0);
    EXPECT_EQ(sheet.AddTextStyle(s), -1);
    EXPECT_EQ(sheet.TextStyleCount(), RVStyle::MaxTextStyles);
}

TEST(RichViewStyle, ChangingAStyleCountsAGeneration)
{
    RVStyle sheet;
    const quint64 g = sheet.Generation();
    sheet.AddTextStyle(sheet.TextStyle(0));
    EXPECT_EQ(sheet.Generation(), g);
    RVTextStyle s = sheet.TextStyle(0);
    sheet.SetTextStyle(0, s);
    EXPECT_EQ(sheet.Generation(), g);
    s.Size = 14;
    sheet.SetTextStyle(0, s);
    EXPECT_EQ(sheet.Generation(), g + 1);
}

TEST(RichViewColors, Conversions)
{
    EXPECT_EQ(RVQColor(0x0000FF), QColor(255, 0, 0));
    EXPECT_EQ(RVQColor(0x02FF8000), QColor(0, 128, 255));  // palette flag ignored
    EXPECT_FALSE(RVQColor(RVNoColor).isValid());
    EXPECT_EQ(RVColorFromQColor(QColor(1, 2, 3)), 0x030201u);
    EXPECT_EQ(RVColorText(128), QStringLiteral("#800000"));
    EXPECT_EQ(RVColorText(RVNoColor), QStringLiteral("none"));
}

// ---- items ----------------------------------------------------------------

struct TAddCase
{
    const char* Name;
    std::function<void(RVDocument&)> Build;
    const char* Dump;
};

void PrintTo(const TAddCase& c, std::ostream* os)
{
    *os << c.Name;
}

class RichViewItems : public ::testing::TestWithParam<TAddCase>
{
};

TEST_P(RichViewItems, Dump)
{
    RVStyle sheet;
    RVDocument doc(&sheet);
    GetParam().Build(doc);
    EXPECT_EQ(doc.Dump().toStdString(), std::string(GetParam().Dump));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RichViewItems,
    ::testing::Values(
        TAddCase{"ContinuingOnEmptyStartsParagraphZero",
                 [](RVDocument& d) { d.AddText(QStringLiteral("a"), 0, -1); }, "P0 text normal \"a\"\n"},
        TAddCase{"ContinueKeepsParagraphStyle",
                 [](RVDocument& d) {
                     d.AddText(QStringLiteral("a"), 0, 2);
                     d.AddText(QStringLiteral("b"), 1, -1, "http://b");
                 },
                 "P2 text normal \"a\"\n+  text jump tag=http://b \"b\"\n"},
        TAddCase{"LineBreaksStartParagraphsOfTheCurrentStyle",
                 [](RVDocument& d) {
                     d.AddText(QStringLiteral("h"), 0, 1);
                     d.AddText(QStringLiteral("a\r\nb\rc\nd"), 0, -1);
                 },
                 "P1 text normal \"h\"\n+  text normal \"a\"\nP1 text normal \"b\"\nP1 text normal \"c\"\n"
                 "P1 text normal \"d\"\n"},
        TAddCase{"BlankLineIsAnEmptyParagraph",
                 [](RVDocument& d) { d.AddText(QStringLiteral("a\n\nb"), 0, 2); },
                 "P2 text normal \"a\"\nP2 text normal \"\"\nP2 text normal \"b\"\n"},
        TAddCase{"EmptyTextContinuingAddsNothing",
                 [](RVDocument& d) {
                     d.AddText(QStringLiteral("a"), 0, 0);
                     d.AddText(QString(), 0, -1);
                 },
                 "P0 text normal \"a\"\n"},
        TAddCase{"EmptyParagraphIsTakenOverByWhatContinuesIt",
                 [](RVDocument& d) {
                     d.AddText(QString(), 1, 2);
                     d.AddText(QStringLiteral("x"), 0, -1);
                 },
                 "P2 text normal \"x\"\n"},
        TAddCase{"AfterATableContinuingStartsParagraphZero",
                 [](RVDocument& d) {
                     auto t = std::make_shared<RVTable>(1, 2, &d.Style());
                     t->Cell(0, 0).Doc.AddText(QStringLiteral("l"), 0, 1);
                     t->Cell(0, 0).BestWidth = 1;
                     t->Cell(0, 1).VAlign = RVCellVAlign::Middle;
                     d.AddTable(t);
                     d.AddText(QStringLiteral("after"), 0, -1);
                 },
                 "P0 table 1x2\n  cell 0,0 narrow\n    P1 text normal \"l\"\n  cell 0,1 middle\n"
                 "P0 text normal \"after\"\n"},
        TAddCase{"PicturesBulletsAndControls",
                 [](RVDocument& d) {
                     d.AddBullet(140, Filled(16, 16, Qt::red), 0);
                     d.AddPicture(Filled(32, 24, Qt::blue), -1, RVVAlign::Middle);
                     d.AddControl(std::make_shared<TProbe>(QSize(8, 8)), -1, RVVAlign::Baseline, 2);
                 },
                 "P0 bullet 140\n+  picture 32x24 middle\n+  control probe\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(RichViewDocument, PlainTextSkipsPicturesAndLaysOutTables)
{
    RVStyle sheet;
    RVDocument doc(&sheet);
    doc.AddText(QStringLiteral("one"), 0, 0);
    doc.AddPicture(Filled(4, 4, Qt::red), -1);
    doc.AddText(QStringLiteral(" two"), 0, -1);
    doc.AddControl(std::make_shared<TProbe>(QSize(4, 4)), -1, RVVAlign::Baseline);
    auto t = std::make_shared<RVTable>(2, 2, &sheet);
    t->Cell(0, 0).Doc.AddText(QStringLiteral("a"), 0, 0);
    t->Cell(0, 1).Doc.AddText(QStringLiteral("b"), 0, 0);
    t->Cell(1, 1).Doc.AddText(QStringLiteral("d"), 0, 0);
    doc.AddTable(t);
    doc.AddText(QStringLiteral("end\n"), 0, 0);
    EXPECT_EQ(doc.PlainText(), QStringLiteral("one two\na\tb\n\td\nend\n"));
}

TEST(RichViewDocument, DeletingColumnsKeepsTheOthers)
{
    RVTable t(2, 3);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c)
            t.Cell(r, c).Doc.AddText(QStringLiteral("%1%2").arg(r).arg(c), 0, 0);
    t.DeleteCols(0, 1);
    ASSERT_EQ(t.ColCount(), 2);
    EXPECT_EQ(t.Cell(0, 0).Doc.PlainText(), QStringLiteral("01"));
    EXPECT_EQ(t.Cell(1, 1).Doc.PlainText(), QStringLiteral("12"));
    t.DeleteCols(1, 5);
    ASSERT_EQ(t.ColCount(), 1);
    EXPECT_EQ(t.Cell(1, 0).Doc.PlainText(), QStringLiteral("11"));
    t.DeleteCols(0, 1);
    EXPECT_EQ(t.ColCount(), 1);  // a table keeps one cell per row
    EXPECT_TRUE(t.Cell(0, 0).Doc.IsEmpty());
}

TEST(RichViewLinks, OnlyAllowedSchemesAreOpenable)
{
    struct
    {
        const char* Target;
        bool Openable;
    } cases[] = {
        {"http://example.org/", true},   {"HTTPS://example.org", true}, {"mailto:a@b", true},
        {"xmpp:a@b?message", true},      {"www.example.org", true},     {"file:///etc/passwd", false},
        {"\\\\host\\share", false},      {"ftp://host/", false},        {"javascript:alert(1)", false},
        {"magnet:?xt=urn", false},       {"http://", false},            {"www.", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RVLinkOpenable(c.Target), c.Openable) << c.Target;
}

}  // namespace
