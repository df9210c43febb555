// The rich-text view and editor on the offscreen platform: formatting,
// tables, links, controls, background, scrolling, animation, copying, and
// reading back what an editor holds.
#include "gui/richviewwidget.h"

#include "support/richviewprobe.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMimeData>
#include <QRegularExpression>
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

// Two frames of one pixel each: index 0 (white), then index 1 (black).
QByteArray TwoFrameGif()
{
    // The array is read as raw bytes, so the listing order is the file order; a byte added or
    // dropped shifts everything after it.
    const unsigned char bytes[] = {
        'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,      // screen, 2-colour table
        0xFF, 0xFF, 0xFF, 0, 0, 0,                                 // white, black
        0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                             // frame 1
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0,
        0x21, 0xF9, 4, 0, 10, 0, 0, 0,                             // frame 2
        0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x4C, 0x01, 0,
        0x3B};
    // The length is passed explicitly because the data holds zero bytes; built from the pointer
    // alone, the array would end at the first of them.
    return QByteArray(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The viewport point over the middle of the character at position pos.
QPoint PointAt(RichViewBase& view, int pos, int dx = 3)
{
    // cursorRect answers in viewport coordinates, which is what LinkAt, ControlAt and the
    // simulated mouse events on the viewport take. The point lies dx pixels right of the
    // character's left edge, so the default 3 lands just inside a letter, while the button test
    // passes 8 to reach the middle of a 16 pixel picture.
    QTextCursor c(view.document());
    c.setPosition(pos);
    const QRect r = view.cursorRect(c);
    return QPoint(r.left() + dx, r.center().y());
}

// Gives the start of the first match only, so a caller picks a piece of text that occurs once. The
// text must have been drawn by Format first, as the search runs over the Qt document and not over
// the items.
int PositionOf(RichViewBase& view, const QString& text)
{
    return view.document()->find(text).selectionStart();
}

// Raw text has one character for each document position, so the index found serves directly as a
// cursor position. Only the first embedded object is found, and the result is -1 when there is
// none.
int ObjectPosition(RichViewBase& view)
{
    const QString all = view.document()->toRawText();
    return int(all.indexOf(QChar::ObjectReplacementCharacter));
}

}  // namespace

// ---- views ----------------------------------------------------------------

class RichViewScreen : public ::testing::Test
{
protected:
    // The tests measure rectangles, paint and click, so the view gets a fixed size and must really
    // be on screen first. The ASSERT stops a test whose window never showed.
    void SetUp() override
    {
        View = std::make_unique<RichView>(&Sheet);
        View->resize(400, 300);
        View->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(View.get()));
    }

    // Declared before View so that it is destroyed after it: the view is built with a pointer to
    // this sheet.
    RVStyle Sheet;
    std::unique_ptr<RichView> View;
};

// Adding items changes only the item document; the Qt document follows at Format. The second round
// adds to a view that is already formatted and must continue the drawn text, not repeat it.
TEST_F(RichViewScreen, ItemsShowOnlyOnceFormatted)
{
    View->Document().AddText(QStringLiteral("hello"), 0, 0);
    EXPECT_FALSE(View->document()->toPlainText().contains(QStringLiteral("hello")));
    View->Format();
    EXPECT_TRUE(View->document()->toPlainText().contains(QStringLiteral("hello")));
    // The last argument picks the paragraph: -1 continues the current one, while 0 or more starts
    // a new one with that paragraph style. Hence " world" joins "hello", and "next" begins a line
    // in style 2.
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
    // If Format merely appended what is new since the last call, "old" would still be in the
    // result; the Clear in between has to make it start over.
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
    // The lowest byte of the colour is red, so 0x0000FF is red and not blue, matching QColor(255,
    // 0, 0) below.
    s.Color = 0x0000FF;
    Sheet.SetTextStyle(0, s);
    // No item was added since the first Format, so this call has to notice the changed sheet by
    // itself and restyle text that is already drawn.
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
    // The same table object goes in twice. Each entry must give a Qt table of its own, which also
    // puts two tables directly after one another for the spacing check.
    View->Document().AddTable(t);
    View->Document().AddTable(t);
    View->Format();
    std::vector<QTextTable*> tables;
    // The root frame's iterator walks over blocks and child frames alike. For a block currentFrame
    // is null, and qobject_cast of null is null, so only tables are collected.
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
    // The view is 400 pixels wide, so two equal columns would start the second near 200. A left
    // edge below 120 shows that the first column shrank to its content.
    EXPECT_LT(View->cursorRect(body).left(), 120);
    EXPECT_GT(View->cursorRect(body).left(), View->cursorRect(nick).left());
}

// Finding a link and following it are separate: LinkAt names the target under a point whatever its
// scheme, and the click handler decides what reaches OnJump. The file link is therefore found
// below but its click is not reported.
TEST_F(RichViewScreen, ClickOnAnAllowedLinkIsReportedAndNothingElse)
{
    std::vector<QByteArray> jumps;
    View->OnJump = [&](RichViewBase*, const QByteArray& t) { jumps.push_back(t); };
    View->Document().AddText(QStringLiteral("see "), 0, 0);
    View->Document().AddText(QStringLiteral("http://example.org/x"), 1, -1, "http://example.org/x");
    View->Document().AddText(QStringLiteral(" or "), 0, -1);
    View->Document().AddText(QStringLiteral("file:///etc/passwd"), 1, -1, "file:///etc/passwd");
    View->Format();

    // The points are worked out after Format, since positions and rectangles exist only once the
    // text is laid out.
    const QPoint http = PointAt(*View, PositionOf(*View, QStringLiteral("example.org")));
    const QPoint file = PointAt(*View, PositionOf(*View, QStringLiteral("etc/passwd")));
    const QPoint plain = PointAt(*View, PositionOf(*View, QStringLiteral("see")));
    EXPECT_EQ(View->LinkAt(http), QByteArray("http://example.org/x"));
    EXPECT_EQ(View->LinkAt(file), QByteArray("file:///etc/passwd"));
    EXPECT_TRUE(View->LinkAt(plain).isEmpty());

    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, http);
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, file);
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, plain);
    // Three clicks and one report: the file link and the plain text both stayed silent.
    ASSERT_EQ(jumps.size(), 1u);
    EXPECT_EQ(jumps[0], QByteArray("http://example.org/x"));
}

// Hover is reported on a change of link. Moving onto the link gives its target, and moving off
// gives an empty one, which tells the receiver to drop what it shows.
TEST_F(RichViewScreen, HoverReportsTheLinkUnderTheMouse)
{
    std::vector<QByteArray> hovered;
    View->OnLinkHover = [&](RichViewBase*, const QByteArray& t) { hovered.push_back(t); };
    View->Document().AddText(QStringLiteral("text "), 0, 0);
    View->Document().AddText(QStringLiteral("ftp://host/f"), 1, -1, "ftp://host/f");
    View->Format();
    QTest::mouseMove(View->viewport(), PointAt(*View, PositionOf(*View, QStringLiteral("host"))));
    // Position 1 lies within "text ", outside the link.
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
    // Adding the Tag instead of 1 checks two things at once: 7 means one click that delivered the
    // right button, whereas a click counted twice would give 14.
    button->OnClick = [&](RVButton* b) { clicks += b->Tag; };
    auto probe = std::make_shared<TProbe>(QSize(20, 20));
    View->Document().AddText(QStringLiteral("msg "), 0, 0);
    View->Document().AddControl(button, -1, RVVAlign::Middle);
    View->Document().AddText(QStringLiteral(" "), 0, -1);
    View->Document().AddControl(probe, -1, RVVAlign::Baseline, 2);
    View->Format();
    // repaint paints before it returns, so the probe's record can be read on the next line; update
    // would only schedule the painting.
    View->viewport()->repaint();
    ASSERT_FALSE(probe->Painted.empty());
    EXPECT_EQ(probe->Painted.back().size(), QSize(20, 20));

    // The button was added before the probe, so it is the first object character in the document.
    const QPoint over = PointAt(*View, ObjectPosition(*View), 8);
    EXPECT_EQ(View->ControlAt(over), button.get());
    QTest::mouseClick(View->viewport(), Qt::LeftButton, {}, over);
    EXPECT_EQ(clicks, 7);
}

// No Format follows the size change: the control itself has to make the view lay out its line
// again.
TEST_F(RichViewScreen, ResizedControlIsLaidOutAgain)
{
    auto probe = std::make_shared<TProbe>(QSize(10, 10));
    View->Document().AddControl(probe, 0, RVVAlign::Middle);
    View->Format();
    View->viewport()->repaint();
    const qreal before = View->document()->size().height();
    probe->SetSize(QSize(10, 120));
    QApplication::processEvents();
    // The control grows from 10 to 120 pixels, 110 in all. The line may already have been taller
    // than 10 because of its font, so only 80 of that is demanded.
    EXPECT_GT(View->document()->size().height(), before + 80);
}

TEST_F(RichViewScreen, TheBackgroundPictureKeepsBesideTheText)
{
    View->SetBackgroundColor(Qt::white);
    // Lines of text that fill the view and wrap.
    for (int i = 0; i < 40; ++i)
        View->Document().AddText(QString(60, u'W'), 0, 0);
    View->Format();
    // Set after Format on purpose: the text already laid out has to make room for the picture
    // without being formatted again.
    View->SetBackgroundPicture(QPixmap::fromImage(Filled(40, 40, Qt::blue)));
    QApplication::processEvents();
    const QRect picture = View->BackgroundPictureRect();
    ASSERT_FALSE(picture.isEmpty());
    // Both rectangles are in the view's own coordinates, as is the grabbed image, so the picture's
    // points can be used on the shot unchanged.
    EXPECT_FALSE(picture.intersects(View->viewport()->geometry())) << "the text keeps out of its column";
    const QImage shot = View->grab().toImage();
    // The whole picture shows, centred in its column, nothing drawn over it.
    const QPoint centre = picture.center();
    // The picture reaches 20 pixels from its centre each way, so an offset of 18 tests close to
    // two opposite corners, where overlapping text or a shifted picture would show.
    for (const QPoint& at : {centre, centre + QPoint(-18, -18), centre + QPoint(18, 18)})
        EXPECT_EQ(QColor(shot.pixel(at)), QColor(Qt::blue)) << at.x() << "," << at.y();
    // 25 pixels below the centre is 5 beyond the picture's edge, so the plain background colour
    // must show there and the picture must not be tiled.
    EXPECT_EQ(QColor(shot.pixel(centre + QPoint(0, 25))), QColor(Qt::white));
    // The text still wraps inside the view.
    EXPECT_LE(View->document()->idealWidth(), View->viewport()->width());
    // Without it the text has the whole width again.
    const int narrow = View->viewport()->width();
    View->SetBackgroundPicture(QPixmap());
    EXPECT_TRUE(View->BackgroundPictureRect().isEmpty());
    // The text gets back exactly the width of the rectangle the picture had, so no leftover margin
    // remains.
    EXPECT_EQ(View->viewport()->width(), narrow + picture.width());
}

// The first Format overfills the view and must leave it at the top. The mode is then switched on
// before more lines arrive, and the next Format has to carry the view to the end.
TEST_F(RichViewScreen, ScrollsToTheEndOnlyWhenAsked)
{
    for (int i = 0; i < 100; ++i)
        View->Document().AddText(QStringLiteral("line %1").arg(i), 0, 0);
    View->Format();
    QApplication::processEvents();
    EXPECT_EQ(View->verticalScrollBar()->value(), 0);
    // Without something to scroll, a value of 0 would prove nothing, and the last check would hold
    // by itself.
    ASSERT_GT(View->verticalScrollBar()->maximum(), 0);

    View->SetScrollToEnd(true);
    for (int i = 0; i < 20; ++i)
        View->Document().AddText(QStringLiteral("more %1").arg(i), 0, 0);
    View->Format();
    QApplication::processEvents();
    EXPECT_EQ(View->verticalScrollBar()->value(), View->verticalScrollBar()->maximum());
}

// The numbers "<n>" drawn in the view, in document order; a line that holds
// more than one (paragraphs run together) fails the test.
std::vector<int> DrawnNumbers(RichView& view)
{
    static const QRegularExpression number(QStringLiteral("<(\\d+)>"));
    std::vector<int> out;
    for (const QString& line : view.document()->toPlainText().split(QLatin1Char('\n'))) {
        auto it = number.globalMatch(line);
        int found = 0;
        while (it.hasNext()) {
            out.push_back(it.next().captured(1).toInt());
            ++found;
        }
        // An ASSERT needs a function that returns void, so this only records the failure and the
        // numbers are still returned.
        EXPECT_LE(found, 1) << line.toStdString();
    }
    return out;
}

// The end is left out: Range(25, 35) gives 25 to 34, ten numbers.
std::vector<int> Range(int from, int to)
{
    std::vector<int> out;
    for (int i = from; i < to; ++i)
        out.push_back(i);
    return out;
}

// With a limit set, the view draws only the last items and fetches earlier ones when scrolled to
// the top, while the item document keeps them all. Each round follows one view through filling,
// adding, scrolling back and showing all, first with paragraphs and then with tables.
TEST_F(RichViewScreen, ALongDocumentDrawsItsEndAndTheRestWhenScrolledUp)
{
    // A low view makes even a short run of items overflow, so there is something to scroll.
    View->resize(400, 100);
    for (const bool tables : {false, true}) {
        SCOPED_TRACE(tables ? "tables" : "paragraphs");
        // Both rounds use the fixture's one view, so content and limit from the paragraph round
        // are replaced before the table round.
        View->SetShownLimit(0);
        View->Clear();
        View->SetShownLimit(10);
        View->SetScrollToEnd(true);
        auto add = [&](int i) {
            // The brackets keep numbers apart: a search for <3> cannot hit <30>. In a table the
            // number sits in the body cell only, so each item still shows exactly one.
            const QString text = QStringLiteral("<%1>").arg(i);
            if (!tables) {
                View->Document().AddText(text, 0, 0);
                return;
            }
            auto t = std::make_shared<RVTable>(1, 2, &Sheet);
            t->Cell(0, 0).Doc.AddText(QStringLiteral("[nick]"), 0, 1);
            t->Cell(0, 0).BestWidth = 1;
            t->Cell(0, 1).Doc.AddText(text, 0, -1);
            View->Document().AddTable(t);
        };
        for (int i = 0; i < 35; ++i)
            add(i);
        View->Format();
        // 35 items with a limit of 10 leave out the first 25, so 25 to 34 are drawn.
        EXPECT_EQ(DrawnNumbers(*View), Range(25, 35)) << "the end is drawn";
        // Additions keep between the limit and twice that drawn.
        for (int i = 35; i < 60; ++i) {
            add(i);
            View->Format();
            const std::vector<int> drawn = DrawnNumbers(*View);
            ASSERT_FALSE(drawn.empty());
            EXPECT_EQ(drawn.back(), i);
            // Cutting back at every addition is not required: the drawn run may grow from 10 up to
            // 20 items before its start is dropped, but it may never fall below the limit.
            EXPECT_GE(drawn.size(), 10u);
            EXPECT_LE(drawn.size(), 20u);
        }
        QApplication::processEvents();
        EXPECT_EQ(View->verticalScrollBar()->value(), View->verticalScrollBar()->maximum());
        // At the top, the earlier items come, in order, before what is seen,
        // which stays in place.
        View->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        // Both values are taken before events run, because the earlier items are drawn from the
        // event loop and not inside the scroll action. After processEvents the first number would
        // already be a different one.
        const int first = DrawnNumbers(*View).front();
        const int yBefore = View->cursorRect(View->document()->find(QStringLiteral("<%1>").arg(first))).top();
        QApplication::processEvents();
        const std::vector<int> more = DrawnNumbers(*View);
        // One visit to the top brings one limit's worth of items: if 45 was first, 35 to 59 are
        // drawn now.
        EXPECT_EQ(more, Range(first - 10, 60));
        const int yAfter = View->cursorRect(View->document()->find(QStringLiteral("<%1>").arg(first))).top();
        // cursorRect is relative to the viewport, so an unchanged top means the scroll position
        // moved down by the height of what was inserted above. A few pixels of rounding are
        // allowed.
        EXPECT_NEAR(yAfter, yBefore, 4);
        // Between 10 and 20 items were drawn, so the first was 40 to 50, and 30 to 40 after one
        // step. Four more steps are enough; the bound of 10 only ends the loop if nothing more
        // gets drawn.
        for (int step = 0; step < 10 && View->FirstShownItem() > 0; ++step) {
            View->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
            QApplication::processEvents();
        }
        EXPECT_EQ(DrawnNumbers(*View), Range(0, 60));
        EXPECT_EQ(View->PlainText().count(QLatin1Char('<')), 60) << "the document holds everything all along";
        // Everything at once, and the view still takes additions.
        View->Clear();
        for (int i = 0; i < 40; ++i)
            add(i);
        View->Format();
        // All 40 items appear although the limit of 10 is still set. The addition afterwards is
        // checked only for being drawn last, not for how many items stay.
        View->ShowAll();
        EXPECT_EQ(DrawnNumbers(*View), Range(0, 40));
        add(40);
        View->Format();
        EXPECT_EQ(DrawnNumbers(*View).back(), 40);
    }
}

TEST_F(RichViewScreen, AnimationsAdvanceAndWrap)
{
    auto anim = std::make_shared<RVAnimation>(TwoFrameGif());
    ASSERT_EQ(anim->FrameCount(), 2);
    EXPECT_EQ(anim->Size(), QSize(1, 1));
    View->Document().AddControl(anim, 0, RVVAlign::Baseline);
    View->Format();
    // The frames are stepped by hand and no events run in between, so the result does not depend
    // on the delays in the picture. With two frames the index goes 0, 1, 0.
    View->AdvanceAnimations();
    EXPECT_EQ(anim->Frame(), 1);
    View->AdvanceAnimations();
    EXPECT_EQ(anim->Frame(), 0);
    // Data that cannot be decoded gives an animation with no frames, so code that steps frames has
    // to cope with a count of 0.
    EXPECT_EQ(RVAnimation(QByteArray("not a picture")).FrameCount(), 0);
}

TEST_F(RichViewScreen, NothingIsLoadedByName)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    // The file really exists and is a valid picture, so an invalid resource below means the view
    // refused to load it, not that nothing was there.
    ASSERT_TRUE(Filled(4, 4, Qt::red).save(file));
    // Tried both as a file URL and as a bare path, since a plain QTextDocument would read a local
    // file by name.
    EXPECT_FALSE(View->document()->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(file)).isValid());
    EXPECT_FALSE(View->document()->resource(QTextDocument::ImageResource, QUrl(file)).isValid());
}

TEST_F(RichViewScreen, CopyGivesPlainTextOnly)
{
    View->Document().AddText(QStringLiteral("a"), 0, 0);
    View->Document().AddPicture(Filled(4, 4, Qt::red), -1);
    View->Document().AddText(QStringLiteral("b"), 0, -1);
    View->Format();
    // The selection includes the picture between the letters. It must leave no placeholder
    // character in the copied text, which is why "ab" is expected.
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
    // Built on the editor's own sheet, so a style number such as b means the same style on both
    // sides.
    RVDocument doc(&sheet);
    doc.AddText(QStringLiteral("plain "), 0, 0);
    doc.AddText(QStringLiteral("bold"), b, -1);
    doc.AddText(QStringLiteral("www.x.org"), 1, -1, "www.x.org");
    doc.AddBullet(140, Filled(16, 16, Qt::red), 2);
    doc.AddText(QStringLiteral("item"), 0, -1);
    doc.AddPicture(Filled(8, 6, Qt::blue), -1, RVVAlign::Middle);
    doc.AddControl(std::make_shared<TProbe>(QSize(5, 5), QStringLiteral("smile 1")), -1, RVVAlign::Baseline);
    // An empty paragraph is easily lost on the way; it has to come back as the blank line between
    // "item" and "last".
    doc.AddText(QString(), 0, 0);
    doc.AddText(QStringLiteral("last"), 0, 1);
    edit.AddItems(doc);
    EXPECT_EQ(edit.Items().Dump().toStdString(), doc.Dump().toStdString());
    // Bullet, picture and control add no characters to the plain text.
    EXPECT_EQ(edit.PlainText(), QStringLiteral("plain boldwww.x.org\nitem\n\nlast"));

    edit.Clear();
    // A Qt document keeps at least one block, so a cleared editor reads back as one empty
    // paragraph in the normal style and not as no items.
    EXPECT_EQ(edit.Items().Dump().toStdString(), std::string("P0 text normal \"\"\n"));
}

TEST(RichEditor, AddingCanContinueTheLastLine)
{
    RichEdit edit;
    RVDocument a;
    a.AddText(QStringLiteral("one"), 0, 0);
    edit.AddItems(a);
    // The flag overrides the paragraph stored in the first item: that item asks for a new line,
    // yet the text continues the last one. Without the flag, as in the next call, a new line
    // begins.
    edit.AddItems(a, true);
    edit.AddItems(a);
    EXPECT_EQ(edit.PlainText(), QStringLiteral("oneone\none"));
}

// insertFromMimeData is protected in QTextEdit; making it public lets a test paste prepared data
// without going through the clipboard.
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
    // The plain text would not reveal an image reference kept in the document, so the HTML is
    // searched as well.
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
    // Nothing is selected, so the style applies to what is typed next and "ab" keeps style 0.
    edit.ApplyTextStyle(r);
    EXPECT_EQ(edit.CurTextStyleNo(), r);
    QTest::keyClicks(&edit, QStringLiteral("cd"));
    // In the dump, "P0" opens a paragraph and "+" marks an item that continues it, so the change
    // of style splits one line into two items.
    EXPECT_EQ(edit.Items().Dump().toStdString(),
              std::string("P0 text normal \"ab\"\n+  text {#ff0000} \"cd\"\n"));

    // A changed style shows on the text already typed once formatted.
    red.Size = 20;
    // The text refers to its style by number, so replacing entry r in the sheet is enough; the
    // next Format brings the new size to "cd".
    sheet.SetTextStyle(r, red);
    edit.Format();
    QTextCursor c = edit.document()->find(QStringLiteral("cd"));
    EXPECT_EQ(c.charFormat().font().pointSize(), 20);
}
