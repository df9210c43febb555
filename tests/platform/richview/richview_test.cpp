// The rich-text layer: style sheet, items and paragraphs, tables, the plain
// text, and what a view does on screen (links, controls, background,
// scrolling, animation) on the offscreen platform.
#include "platform/richview.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

QImage Filled(int w, int h, QColor colour)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(colour);
    return img;
}

// A control that records what happens to it.
class TProbe : public RVControl
{
public:
    explicit TProbe(QSize size, QString name = QStringLiteral("probe")) : m_name(std::move(name))
    {
        SetSize(size);
    }
    void Paint(QPainter&, const QRect& rect) override { Painted.push_back(rect); }
    QString Describe() const override { return m_name; }
    std::vector<QRect> Painted;

private:
    QString m_name;
};

// Two frames of one pixel each: index 0 (white), then index 1 (black).
QByteArray TwoFrameGif()
{
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,      // screen, 2-colour table
        0xFF, 0xFF, 0xFF, 0, 0, 0,                                 // white, black
        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                             // frame 1
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                             // frame 2
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,
        0x3B};
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The viewport point over the middle of the character at position pos.
QPoint PointAt(RichViewBase& view, int pos, int dx = 3)
{
    QTextCursor c(view.document());
    c.setPosition(pos);
    const QRect r = view.cursorRect(c);
    return QPoint(r.left() + dx, r.center().y());
}

int PositionOf(RichViewBase& view, const QString& text)
{
    return view.document()->find(text).selectionStart();
}

int ObjectPosition(RichViewBase& view)
{
    const QString all = view.document()->toRawText();
    return int(all.indexOf(QChar::ObjectReplacementCharacter));
}

}  // namespace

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

// ---- views ----------------------------------------------------------------

class RichViewScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        View = std::make_unique<RichView>(&Sheet);
        View->resize(400, 300);
        View->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    }

    RVStyle Sheet;
    std::unique_ptr<RichView> View;
};

TEST_F(RichViewScreen, ItemsShowOnlyOnceFormatted)
{
    View->Document().AddText(QStringLiteral("hello"), 0, 0);
    EXPECT_FALSE(View->document()->toPlainText().contains(QStringLiteral("hello")));
    View->Format();
    EXPECT_TRUE(View->document()->toPlainText().contains(QStringLiteral("hello")));
    View->Document().AddText(QStringLiteral(" world"), 0, -1);
    View->Document().AddText(QStringLiteral("next"), 0, 2);
    View->Format();
    const QString plain = View->document()->toPlainText();
    EXPECT_TRUE(plain.contains(QStringLiteral("hello world\nnext"))) << plain.toStdString();
    // The paragraph style travels with the block: "Spaced" indents.
    const QTextBlock last = View->document()->lastBlock();
    EXPECT_EQ(last.text(), QStringLiteral("next"));
    EXPECT_EQ(last.blockFormat().leftMargin(), 15);
}

TEST_F(RichViewScreen, ClearingRedrawsFromScratch)
{
    View->Document().AddText(QStringLiteral("old"), 0, 0);
    View->Format();
    View->Document().Clear();
    View->Document().AddText(QStringLiteral("new"), 0, 0);
    View->Format();
    EXPECT_EQ(View->document()->toPlainText().trimmed(), QStringLiteral("new"));
}

TEST_F(RichViewScreen, ChangedStyleIsAppliedOnFormat)
{
    View->Document().AddText(QStringLiteral("styled"), 0, 0);
    View->Format();
    RVTextStyle s = Sheet.TextStyle(0);
    s.Color = 0x0000FF;
    Sheet.SetTextStyle(0, s);
    View->Format();
    QTextCursor c = View->document()->find(QStringLiteral("styled"));
    ASSERT_FALSE(c.isNull());
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(255, 0, 0));
}

TEST_F(RichViewScreen, TablesRenderWithTheirCells)
{
    auto t = std::make_shared<RVTable>(1, 2, &Sheet);
    t->Cell(0, 0).Doc.AddText(QStringLiteral("[nick]"), 0, 1);
    t->Cell(0, 0).BestWidth = 1;
    t->Cell(0, 1).Doc.AddText(QStringLiteral("body text"), 0, -1);
    t->Cell(0, 1).VAlign = RVCellVAlign::Middle;
    View->Document().AddTable(t);
    View->Document().AddTable(t);
    View->Format();
    std::vector<QTextTable*> tables;
    for (auto it = View->document()->rootFrame()->begin(); !it.atEnd(); ++it)
        if (auto* tt = qobject_cast<QTextTable*>(it.currentFrame()))
            tables.push_back(tt);
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables[0]->columns(), 2);
    EXPECT_EQ(tables[0]->cellAt(0, 1).firstCursorPosition().block().text(), QStringLiteral("body text"));
    EXPECT_EQ(tables[0]->cellAt(0, 1).format().verticalAlignment(), QTextCharFormat::AlignMiddle);
    // The narrow column is narrower than the one that takes the rest, and the
    // lines that hold the tables apart take no room.
    auto* layout = View->document()->documentLayout();
    const QRectF first = layout->frameBoundingRect(tables[0]);
    const QRectF second = layout->frameBoundingRect(tables[1]);
    EXPECT_LT(second.top() - first.bottom(), 3.0);
    QTextCursor nick = tables[0]->cellAt(0, 0).firstCursorPosition();
    QTextCursor body = tables[0]->cellAt(0, 1).firstCursorPosition();
    EXPECT_LT(View->cursorRect(body).left(), 120);
    EXPECT_GT(View->cursorRect(body).left(), View->cursorRect(nick).left());
}

TEST_F(RichViewScreen, ClickOnAnAllowedLinkIsReportedAndNothingElse)
{
    std::vector<QByteArray> jumps;
    View->OnJump = [&](RichViewBase*, const QByteArray& t) { jumps.push_back(t); };
    View->Document().AddText(QStringLiteral("see "), 0, 0);
    View->Document().AddText(QStringLiteral("http://example.org/x"), 1, -1, "http://example.org/x");
    View->Document().AddText(QStringLiteral(" or "), 0, -1);
    View->Document().AddText(QStringLiteral("file:///etc/passwd"), 1, -1, "file:///etc/passwd");
    View->Format();

    const QPoint http = PointAt(*View, PositionOf(*View, QStringLiteral("example.org")));
    const QPoint file = PointAt(*View, PositionOf(*View, QStringLiteral("etc/passwd")));
    const QPoint plain = PointAt(*View, PositionOf(*View, QStringLiteral("see")));
    EXPECT_EQ(View->LinkAt(http), QByteArray("http://example.org/x"));
    EXPECT_EQ(View->LinkAt(file), QByteArray("file:///etc/passwd"));
    EXPECT_TRUE(View->LinkAt(plain).isEmpty());

    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, http);
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, file);
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, plain);
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], QByteArray("http://example.org/x"));
}

TEST_F(RichViewScreen, HoverReportsTheLinkUnderTheMouse)
{
    std::vector<QByteArray> hovered;
    View->OnLinkHover = [&](RichViewBase*, const QByteArray& t) { hovered.push_back(t); };
    View->Document().AddText(QStringLiteral("text "), 0, 0);
    View->Document().AddText(QStringLiteral("ftp://host/f"), 1, -1, "ftp://host/f");
    View->Format();
    QTest::mouseMove(View->viewport(), PointAt(*View, PositionOf(*View, QStringLiteral("host"))));
    QTest::mouseMove(View->viewport(), PointAt(*View, 1));
    ASSERT_EQ(hovered.size(), 2u);
    EXPECT_EQ(hovered[0], QByteArray("ftp://host/f"));
    EXPECT_TRUE(hovered[1].isEmpty());
}

TEST_F(RichViewScreen, ButtonsTakeClicksAndControlsArePainted)
{
    int clicks = 0;
    auto button = std::make_shared<RVButton>(QPixmap::fromImage(Filled(16, 16, Qt::green)));
    button->Tag = 7;
    button->OnClick = [&](RVButton* b) { clicks += b->Tag; };
    auto probe = std::make_shared<TProbe>(QSize(20, 20));
    View->Document().AddText(QStringLiteral("msg "), 0, 0);
    View->Document().AddControl(button, -1, RVVAlign::Middle);
    View->Document().AddText(QStringLiteral(" "), 0, -1);
    View->Document().AddControl(probe, -1, RVVAlign::Baseline, 2);
    View->Format();
    View->viewport()->repaint();
    ASSERT_FALSE(probe->Painted.empty());
    EXPECT_EQ(probe->Painted.back().size(), QSize(20, 20));

    const QPoint over = PointAt(*View, ObjectPosition(*View), 8);
    EXPECT_EQ(View->ControlAt(over), button.get());
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, over);
    EXPECT_EQ(clicks, 7);
}

TEST_F(RichViewScreen, ResizedControlIsLaidOutAgain)
{
    auto probe = std::make_shared<TProbe>(QSize(10, 10));
    View->Document().AddControl(probe, 0, RVVAlign::Middle);
    View->Format();
    View->viewport()->repaint();
    const qreal before = View->document()->size().height();
    probe->SetSize(QSize(10, 120));
    QApplication::processEvents();
    EXPECT_GT(View->document()->size().height(), before + 80);
}

TEST_F(RichViewScreen, BackgroundPictureIsCentred)
{
    View->SetBackgroundColor(Qt::white);
    View->SetBackgroundPicture(QPixmap::fromImage(Filled(40, 40, Qt::blue)));
    const QImage shot = View->viewport()->grab().toImage();
    const QPoint centre = View->viewport()->rect().center();
    EXPECT_EQ(QColor(shot.pixel(centre)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shot.pixel(centre + QPoint(25, 0))), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(2, 2)), QColor(Qt::white));
}

TEST_F(RichViewScreen, ScrollsToTheEndOnlyWhenAsked)
{
    for (int i = 0; i < 100; ++i)
        View->Document().AddText(QStringLiteral("line %1").arg(i), 0, 0);
    View->Format();
    QApplication::processEvents();
    EXPECT_EQ(View->verticalScrollBar()->value(), 0);
    ASSERT_GT(View->verticalScrollBar()->maximum(), 0);

    View->SetScrollToEnd(true);
    for (int i = 0; i < 20; ++i)
        View->Document().AddText(QStringLiteral("more %1").arg(i), 0, 0);
    View->Format();
    QApplication::processEvents();
    EXPECT_EQ(View->verticalScrollBar()->value(), View->verticalScrollBar()->maximum());
}

TEST_F(RichViewScreen, AnimationsAdvanceAndWrap)
{
    auto anim = std::make_shared<RVAnimation>(TwoFrameGif());
    ASSERT_EQ(anim->FrameCount(), 2);
    EXPECT_EQ(anim->Size(), QSize(1, 1));
    View->Document().AddControl(anim, 0, RVVAlign::Baseline);
    View->Format();
    View->AdvanceAnimations();
    EXPECT_EQ(anim->Frame(), 1);
    View->AdvanceAnimations();
    EXPECT_EQ(anim->Frame(), 0);
    EXPECT_EQ(RVAnimation(QByteArray("not a picture")).FrameCount(), 0);
}

TEST_F(RichViewScreen, NothingIsLoadedByName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    ASSERT_TRUE(Filled(4, 4, Qt::red).save(file));
    EXPECT_FALSE(View->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(file)).isValid());
    EXPECT_FALSE(View->document()->resource(QTextDocument::ImageResource, QUrl(file)).isValid());
}

TEST_F(RichViewScreen, CopyGivesPlainTextOnly)
{
    View->Document().AddText(QStringLiteral("a"), 0, 0);
    View->Document().AddPicture(Filled(4, 4, Qt::red), -1);
    View->Document().AddText(QStringLiteral("b"), 0, -1);
    View->Format();
    View->selectAll();
    EXPECT_TRUE(View->HasSelection());
    View->copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_FALSE(data->hasHtml());
    EXPECT_EQ(data->text().trimmed(), QStringLiteral("ab"));
}

// ---- editor ---------------------------------------------------------------

TEST(RichEditor, ItemsReadBackAsTheyWereAdded)
{
    RVStyle sheet;
    RVTextStyle bold = sheet.TextStyle(0);
    bold.Style = RVBold;
    const int b = sheet.AddTextStyle(bold);
    RichEdit edit(&sheet);
    RVDocument doc(&sheet);
    doc.AddText(QStringLiteral("plain "), 0, 0);
    doc.AddText(QStringLiteral("bold"), b, -1);
    doc.AddText(QStringLiteral("www.x.org"), 1, -1, "www.x.org");
    doc.AddBullet(140, Filled(16, 16, Qt::red), 2);
    doc.AddText(QStringLiteral("item"), 0, -1);
    doc.AddPicture(Filled(8, 6, Qt::blue), -1, RVVAlign::Middle);
    doc.AddControl(std::make_shared<TProbe>(QSize(5, 5), QStringLiteral("smile 1")), -1, RVVAlign::Baseline);
    doc.AddText(QString(), 0, 0);
    doc.AddText(QStringLiteral("last"), 0, 1);
    edit.AddItems(doc);
    EXPECT_EQ(edit.Items().Dump().toStdString(), doc.Dump().toStdString());
    EXPECT_EQ(edit.PlainText(), QStringLiteral("plain boldwww.x.org\nitem\n\nlast"));

    edit.Clear();
    EXPECT_EQ(edit.Items().Dump().toStdString(), std::string("P0 text normal \"\"\n"));
}

TEST(RichEditor, AddingCanContinueTheLastLine)
{
    RichEdit edit;
    RVDocument a;
    a.AddText(QStringLiteral("one"), 0, 0);
    edit.AddItems(a);
    edit.AddItems(a, true);
    edit.AddItems(a);
    EXPECT_EQ(edit.PlainText(), QStringLiteral("oneone\none"));
}

class TOpenEdit : public RichEdit
{
public:
    using RichEdit::insertFromMimeData;
};

TEST(RichEditor, PasteTakesPlainTextOnly)
{
    TOpenEdit edit;
    QMimeData data;
    data.setHtml(QStringLiteral("<img src=\"http://example.org/x.png\"><b>bold</b>"));
    data.setText(QStringLiteral("bold"));
    edit.insertFromMimeData(&data);
    EXPECT_EQ(edit.PlainText(), QStringLiteral("bold"));
    EXPECT_EQ(edit.Items().Item(0).StyleNo, 0);
    EXPECT_FALSE(edit.document()->toHtml().contains(QStringLiteral("example.org")));
}

TEST(RichEditor, TypedTextTakesTheChosenStyle)
{
    RVStyle sheet;
    RVTextStyle red = sheet.TextStyle(0);
    red.Color = 0x0000FF;
    const int r = sheet.AddTextStyle(red);
    RichEdit edit(&sheet);
    edit.show();
    edit.setFocus();
    QTest::keyClicks(&edit, QStringLiteral("ab"));
    edit.ApplyTextStyle(r);
    EXPECT_EQ(edit.CurTextStyleNo(), r);
    QTest::keyClicks(&edit, QStringLiteral("cd"));
    EXPECT_EQ(edit.Items().Dump().toStdString(),
              std::string("P0 text normal \"ab\"\n+  text {#ff0000} \"cd\"\n"));

    // A changed style shows on the text already typed once formatted.
    red.Size = 20;
    sheet.SetTextStyle(r, red);
    edit.Format();
    QTextCursor c = edit.document()->find(QStringLiteral("cd"));
    EXPECT_EQ(c.charFormat().font().pointSize(), 20);
}
