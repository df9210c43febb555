// The caption panel and the rich text view with links.
#include "plugins/antispam/fecappnl.h"
#include "plugins/antispam/uricheditwithlinks.h"

#include <gtest/gtest.h>

#include <QFrame>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

using namespace antispam;

namespace {

// A panel of the given size with one child filling its layout.
template <class Panel> QWidget* WithChild(Panel& panel)
{
    auto* layout = new QVBoxLayout(&panel);
    // Without margins the child's geometry shows exactly the area that the panel leaves to its
    // layout.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* child = new QWidget;
    layout->addWidget(child);
    panel.resize(200, 150);
    panel.show();
    return child;
}

} // namespace

TEST(CaptionPanel, ChildrenGoBelowTheTitleBar)
{
    // A plain frame of the same shape serves as the measure. Only the difference made by the bar
    // is compared, so the frame width of the style in use doesn't matter.
    QFrame plain;
    plain.setFrameShape(QFrame::Panel);
    plain.setFrameShadow(QFrame::Sunken);
    QWidget* plainChild = WithChild(plain);

    TFECaptionPanel panel;
    panel.SetCaptionHeight(30);
    QWidget* child = WithChild(panel);
    // Layouts are settled once the windows are exposed, so the geometry is not read before that.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    EXPECT_EQ(child->geometry().top(), plainChild->geometry().top() + 30);
    EXPECT_EQ(child->geometry().left(), plainChild->geometry().left());
    EXPECT_EQ(panel.CaptionRect().height(), 30);

    // The default bar is 22 pixels high.
    TFECaptionPanel standard;
    EXPECT_EQ(standard.CaptionHeight(), 22);
    EXPECT_TRUE(standard.ButtonVisible());
    EXPECT_TRUE(standard.ButtonFlat());
}

TEST(CaptionPanel, ButtonSitsAtTheRightEndOfTheBar)
{
    TFECaptionPanel panel;
    panel.resize(200, 150);
    // The button is a square, 2 pixels in from the top and bottom of the bar and 4 from its right
    // end. In the default bar of 22 pixels that makes it 18 by 18.
    const QRect bar = panel.CaptionRect();
    const QRect button = panel.ButtonRect();
    EXPECT_EQ(button.top(), bar.top() + 2);
    EXPECT_EQ(button.bottom(), bar.bottom() - 2);
    EXPECT_EQ(button.right(), bar.right() - 4);
    EXPECT_EQ(button.width(), button.height());
    panel.SetButtonVisible(false);
    EXPECT_TRUE(panel.ButtonRect().isNull());
}

TEST(CaptionPanel, ClickFiresOnlyWhenPressAndReleaseAreOnTheButton)
{
    TFECaptionPanel panel;
    int clicks = 0;
    panel.OnBtnClick = [&clicks] { ++clicks; };
    panel.resize(200, 150);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Taken while the button is shown, because ButtonRect() is null once it is hidden.
    const QPoint on = panel.ButtonRect().center();
    const QPoint off(20, 60);

    QTest::mousePress(&panel, Qt::LeftButton, {}, on);
    // State 2 is the pressed look. The flat button test below covers 1, raised, and 0, flat.
    EXPECT_EQ(panel.ButtonState(), 2);
    QTest::mouseMove(&panel, off);
    // The press began on the button, but a release elsewhere gives the click up.
    QTest::mouseRelease(&panel, Qt::LeftButton, {}, off);
    EXPECT_EQ(clicks, 0);

    QTest::mouseClick(&panel, Qt::LeftButton, {}, on);
    EXPECT_EQ(clicks, 1);

    // The button's edge is not inside it.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, panel.ButtonRect().topLeft());
    EXPECT_EQ(clicks, 1);

    // Hidden, the same place does nothing.
    const QPoint where = on;
    panel.SetButtonVisible(false);
    // Without a visible button there is nothing to hit, so the handler must stay silent even at
    // the old place.
    QTest::mouseClick(&panel, Qt::LeftButton, {}, where);
    EXPECT_EQ(clicks, 1);
}

TEST(CaptionPanel, FlatButtonRisesUnderTheMouse)
{
    TFECaptionPanel panel;
    panel.resize(200, 150);
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    // Sent straight to the panel, so the test doesn't depend on where the real pointer is. The
    // point lies in the bar but outside the button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&panel, &enter);
    QTest::mouseMove(&panel, panel.ButtonRect().center());
    EXPECT_EQ(panel.ButtonState(), 1);
    QTest::mouseMove(&panel, QPoint(20, 60));
    EXPECT_EQ(panel.ButtonState(), 0);
    QTest::mouseMove(&panel, panel.ButtonRect().center());
    // No mouse move follows when the pointer leaves the window, so the leave event alone has to
    // bring the button back to flat.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&panel, &leave);
    EXPECT_EQ(panel.ButtonState(), 0);
}

class RichEditLinks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Edit.setPlainText(QStringLiteral("see http://example.test/a now"));
        Edit.SetLink(true, 4, 25);
        Edit.resize(400, 200);
        Edit.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Edit));
        Edit.OnHyperlinkClicked = [this](int from, int to, const QString& text) {
            Left << QStringLiteral("%1-%2:%3").arg(from).arg(to).arg(text);
        };
        Edit.OnHyperlinkRightClicked = [this](int from, int to, const QString& text) {
            Right << QStringLiteral("%1-%2:%3").arg(from).arg(to).arg(text);
        };
    }

    // The viewport point of the middle of a character.
    QPoint PointOf(int position)
    {
        QTextCursor c(Edit.document());
        c.setPosition(position);
        // cursorRect() works in viewport coordinates, so the events of the tests are sent to the
        // viewport and not to the edit itself.
        const QRect r = Edit.cursorRect(c);
        c.setPosition(position + 1);
        // The next position must be on the same line, or the middle between the two edges would
        // not lie in the character.
        const QRect next = Edit.cursorRect(c);
        return QPoint((r.left() + next.left()) / 2, r.center().y());
    }

    TRichEditWithLinks Edit;
    QStringList Left, Right;
};

TEST_F(RichEditLinks, LinkIsUnderlinedBlueAndFindsItsRange)
{
    QTextCursor c(Edit.document());
    // charFormat() describes the character before the cursor. Position 10 is far enough inside the
    // link for that not to matter.
    c.setPosition(10);
    EXPECT_TRUE(c.charFormat().isAnchor());
    EXPECT_TRUE(c.charFormat().fontUnderline());
    EXPECT_EQ(c.charFormat().foreground().color(), QColor(0, 0, 255));
    int from = 0, to = 0;
    // One position inside the link is enough to get the whole range back through from and to.
    ASSERT_TRUE(Edit.LinkRangeAt(10, from, to));
    EXPECT_EQ(from, 4);
    EXPECT_EQ(to, 25);
    EXPECT_FALSE(Edit.LinkRangeAt(2, from, to));
    // Position 26 is the start of "now", past the blank that follows the link.
    EXPECT_FALSE(Edit.LinkRangeAt(26, from, to));

    // Switched off again, the text is plain.
    Edit.SetLink(false, 4, 25);
    EXPECT_FALSE(Edit.LinkRangeAt(10, from, to));
    c.setPosition(10);
    // Taking the link off has to clear the look as well as the anchor.
    EXPECT_FALSE(c.charFormat().fontUnderline());
}

TEST_F(RichEditLinks, PressesOnLinksReachTheirHandler)
{
    QTest::mouseClick(Edit.viewport(), Qt::LeftButton, {}, PointOf(10));
    EXPECT_EQ(Left, QStringList{QStringLiteral("4-25:http://example.test/a")});
    EXPECT_TRUE(Right.isEmpty());

    // A right press fires only the right handler.
    QTest::mousePress(Edit.viewport(), Qt::RightButton, {}, PointOf(6));
    // The release must not add a second call, so the list below still has a single entry.
    QTest::mouseRelease(Edit.viewport(), Qt::RightButton, {}, PointOf(6));
    EXPECT_EQ(Left.size(), 1);
    EXPECT_EQ(Right, QStringList{QStringLiteral("4-25:http://example.test/a")});

    // Moving over a link and pressing outside one fire nothing.
    QTest::mouseMove(Edit.viewport(), PointOf(12));
    QTest::mouseClick(Edit.viewport(), Qt::LeftButton, {}, PointOf(1));
    // The counts are unchanged from the two presses above, as the move and the press in "see"
    // added nothing.
    EXPECT_EQ(Left.size(), 1);
    EXPECT_EQ(Right.size(), 1);
}

TEST_F(RichEditLinks, SelectionBecomesALink)
{
    QTextCursor c(Edit.document());
    // Positions 26 to 29 cover the word "now". KeepAnchor makes the second move extend a
    // selection, which LinkSelection() then works on.
    c.setPosition(26);
    c.setPosition(29, QTextCursor::KeepAnchor);
    Edit.setTextCursor(c);
    Edit.LinkSelection(true);
    int from = 0, to = 0;
    ASSERT_TRUE(Edit.LinkRangeAt(27, from, to));
    EXPECT_EQ(from, 26);
    EXPECT_EQ(to, 29);
    // The first link is a range of its own.
    ASSERT_TRUE(Edit.LinkRangeAt(5, from, to));
    // The blank at 25 has no link format, so a search from inside the first link stops there and
    // doesn't run on into the new one.
    EXPECT_EQ(to, 25);
}
