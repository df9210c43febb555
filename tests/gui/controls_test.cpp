#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include "gui/resmodule.h"
#include "guiworld.h"
#include "platform/theme.h"

#include <QDialog>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using zirk::platform::SkinColorEdit;
using zirk::platform::SkinColorList;
using zirk::platform::SysColor;
using zirk::platform::ThemeData;
using zirk::platform::ThemeEngine;

// A theme with distinct skin colours for edits and lists.
ThemeData TestTheme(unsigned edit = 0x112233, unsigned list = 0x445566)
{
    ThemeData t;
    t.Name = QStringLiteral("test");
    t.Objects = {QStringLiteral("default")};
    t.Colors[int(SysColor::ButtonFace)] = 0xCCCCCC;
    t.SkinColors[SkinColorEdit] = edit;
    t.SkinColors[SkinColorList] = list;
    return t;
}

unsigned BaseOf(const QWidget& w) { return w.palette().color(QPalette::Base).rgb() & 0xFFFFFF; }

class ControlsTest : public ::testing::Test
{
protected:
    void TearDown() override { ThemeEngine::Instance().Clear(); }
    ThemeEngine& engine = ThemeEngine::Instance();
};

TEST(FrameStateTest, OrderOfStates)
{
    struct Case {
        bool enabled, hover, focused;
        TFrameState expected;
    } cases[] = {
        {false, true, true, TFrameState::Disabled}, {true, true, true, TFrameState::Hot},
        {true, false, true, TFrameState::Focused},  {true, false, false, TFrameState::Normal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FrameStateOf(c.enabled, c.hover, c.focused), c.expected);
}

TEST_F(ControlsTest, EditFollowsTheSkinColours)
{
    TTeTNTEdit edit;
    TTeHotKey hotKey;
    TTeTNTListBox list;
    TTeTNTMemo memo;
    const unsigned memoBase = BaseOf(memo);

    engine.SetTheme(TestTheme());  // code 0
    EXPECT_EQ(BaseOf(edit), 0x112233u);
    EXPECT_EQ(BaseOf(hotKey), 0x112233u);
    EXPECT_EQ(BaseOf(list), 0x445566u);
    EXPECT_EQ(BaseOf(memo), memoBase);  // the memo only repaints

    engine.SetTheme(TestTheme(0x010101, 0x020202));  // code 3
    EXPECT_EQ(BaseOf(edit), 0x010101u);
    EXPECT_EQ(BaseOf(list), 0x020202u);

    engine.Refresh();  // code 5: repaint only
    EXPECT_EQ(BaseOf(edit), 0x010101u);

    engine.Clear();  // code 4: back to the window colour
    const unsigned window = engine.SystemColor(SysColor::Window);
    EXPECT_EQ(BaseOf(edit), window);
    EXPECT_EQ(BaseOf(hotKey), window);
    EXPECT_EQ(BaseOf(list), window);

    // Made while a theme is active: the skin colour from the start.
    engine.SetTheme(TestTheme());
    TTeTNTEdit late;
    EXPECT_EQ(BaseOf(late), 0x112233u);
}

TEST_F(ControlsTest, PointerLeavingReturnsTheFrameToItsState)
{
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* edit = new TTeTNTEdit;
    auto* other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
    window.show();
    QApplication::setActiveWindow(&window);

    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), edit->mapToGlobal(QPointF(2, 2)));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(edit, &enter);
    EXPECT_TRUE(edit->Hover());
    EXPECT_EQ(edit->FrameState(), TFrameState::Hot);
    QApplication::sendEvent(edit, &leave);
    EXPECT_FALSE(edit->Hover());
    EXPECT_EQ(edit->FrameState(), edit->hasFocus() ? TFrameState::Focused : TFrameState::Normal);

    edit->setFocus();
    QApplication::processEvents();
    if (edit->hasFocus()) {
        QApplication::sendEvent(edit, &enter);
        QApplication::sendEvent(edit, &leave);
        EXPECT_EQ(edit->FrameState(), TFrameState::Focused);
    }
    edit->setEnabled(false);
    QApplication::sendEvent(edit, &enter);
    EXPECT_EQ(edit->FrameState(), TFrameState::Disabled);
}

TEST_F(ControlsTest, HotKeyTakesOneCombination)
{
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* hotKey = new TTeHotKey;
    layout->addWidget(hotKey);
    int changes = 0;
    hotKey->OnChange = [&] { ++changes; };
    dialog.show();
    hotKey->setFocus();

    QTest::keyClick(hotKey, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(hotKey->HotKeyText(), QStringLiteral("Ctrl+Alt+K"));
    QTest::keyClick(hotKey, Qt::Key_F5, Qt::ShiftModifier);
    EXPECT_EQ(hotKey->HotKeyText(), QStringLiteral("Shift+F5"));
    EXPECT_EQ(hotKey->HotKey().count(), 1);
    // A modifier alone changes nothing.
    QTest::keyClick(hotKey, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_EQ(hotKey->HotKeyText(), QStringLiteral("Shift+F5"));
    EXPECT_EQ(changes, 2);
    // Backspace alone clears.
    QTest::keyClick(hotKey, Qt::Key_Backspace);
    EXPECT_TRUE(hotKey->HotKeyText().isEmpty());
    // Escape reaches the dialog.
    QTest::keyClick(hotKey, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());

    hotKey->SetHotKey(QKeySequence(QStringLiteral("Ctrl+A, Ctrl+B")));
    EXPECT_EQ(hotKey->HotKeyText(), QStringLiteral("Ctrl+A"));
}

// --- the flat button

struct LayoutCase {
    const char* name;
    TButtonLayout layout;
    int margin, spacing;
    QPoint glyph;
    QRect text;
};

TEST(ButtonLayoutTest, PictureAndCaptionPlaces)
{
    const QRect client(0, 0, 100, 30);
    const QSize glyph(16, 16), text(40, 14);
    const LayoutCase cases[] = {
        {"left centred", TButtonLayout::blGlyphLeft, -1, 4, QPoint(20, 7), QRect(40, 8, 40, 14)},
        {"left margin", TButtonLayout::blGlyphLeft, 5, 4, QPoint(5, 7), QRect(25, 8, 40, 14)},
        {"left equal", TButtonLayout::blGlyphLeft, -1, -1, QPoint(14, 7), QRect(44, 8, 40, 14)},
        {"right centred", TButtonLayout::blGlyphRight, -1, 4, QPoint(64, 7), QRect(20, 8, 40, 14)},
        {"margin, equal spacing", TButtonLayout::blGlyphLeft, 5, -1, QPoint(5, 7), QRect(40, 8, 40, 14)},
    };
    for (const auto& c : cases) {
        const auto r = CalcButtonLayout(client, glyph, text, c.layout, c.margin, c.spacing);
        EXPECT_EQ(r.GlyphPos, c.glyph) << c.name;
        EXPECT_EQ(r.TextRect, c.text) << c.name;
    }
    // Top: picture above the caption, both centred across.
    const auto top = CalcButtonLayout(QRect(0, 0, 60, 60), glyph, text, TButtonLayout::blGlyphTop, -1, 4);
    EXPECT_EQ(top.GlyphPos, QPoint(22, 13));
    EXPECT_EQ(top.TextRect, QRect(10, 33, 40, 14));
    // No caption: the spacing does not count.
    const auto alone = CalcButtonLayout(QRect(0, 0, 29, 29), glyph, QSize(), TButtonLayout::blGlyphLeft, -1, 4);
    EXPECT_EQ(alone.GlyphPos, QPoint(7, 7));
}

TEST_F(ControlsTest, GlyphCellsFromItsWidth)
{
    struct Case {
        QSize size;
        int cells;
    } cases[] = {{{16, 16}, 1}, {{32, 16}, 2}, {{48, 16}, 3}, {{64, 16}, 4}, {{80, 16}, 1}, {{40, 16}, 1}};
    for (const auto& c : cases) {
        TTeSpeedButtonX b;
        QPixmap pm(c.size);
        pm.fill(Qt::red);
        b.SetGlyph(pm);
        EXPECT_EQ(b.NumGlyphs(), c.cells) << c.size.width();
    }
    // The third cell shows while down, the second while disabled.
    TTeSpeedButtonX b;
    QImage strip(48, 16, QImage::Format_RGB32);
    strip.fill(Qt::red);
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 48; ++x)
            strip.setPixel(x, y, x < 32 ? qRgb(0, 255, 0) : qRgb(0, 0, 255));
    b.SetGlyph(QPixmap::fromImage(strip));
    EXPECT_EQ(b.CurrentPicture().toImage().pixel(0, 0) & 0xFFFFFF, 0xFF0000u);
    b.SetDown(true);
    EXPECT_EQ(b.CurrentPicture().toImage().pixel(0, 0) & 0xFFFFFF, 0x0000FFu);
    b.setEnabled(false);
    EXPECT_EQ(b.CurrentPicture().toImage().pixel(0, 0) & 0xFFFFFF, 0x00FF00u);
}

TEST_F(ControlsTest, ImageOfTheListWhenThereIsNoGlyph)
{
    TImageList images(16, 16);
    QPixmap pm(16, 16);
    pm.fill(Qt::yellow);
    images.Add(pm);
    TTeSpeedButtonX b;
    EXPECT_TRUE(b.CurrentPicture().isNull());
    b.SetImages(&images);
    b.SetImageIndex(0);
    EXPECT_EQ(b.CurrentPicture().toImage().pixel(3, 3) & 0xFFFFFF, 0xFFFF00u);
    b.SetImageIndex(5);  // not in the list
    EXPECT_TRUE(b.CurrentPicture().isNull());
}

class ButtonTest : public ControlsTest
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&window);
        button = new TTeSpeedButtonX;
        button->SetCaption(QStringLiteral("Go"));
        button->OnClick = [this] { ++clicks; };
        layout->addWidget(button);
        window.show();
    }
    QWidget window;
    TTeSpeedButtonX* button = nullptr;
    int clicks = 0;
};

TEST_F(ButtonTest, SwitchTogglesDownOnEveryClick)
{
    button->SetIsSwitch(true);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(button->Down());
    EXPECT_EQ(button->State(), TButtonState::Down);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(button->Down());
    EXPECT_EQ(clicks, 2);
}

TEST_F(ButtonTest, PressShowsPressedAndReleaseOutsideDoesNotClick)
{
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_EQ(button->State(), TButtonState::Pressed);
    QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(-5, -5));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(button->State(), TButtonState::Normal);
    // Disabling and enabling forgets a press.
    QTest::mousePress(button, Qt::LeftButton);
    button->setEnabled(false);
    button->setEnabled(true);
    EXPECT_NE(button->State(), TButtonState::Pressed);
    // Right button: no click.
    QTest::mouseClick(button, Qt::RightButton);
    EXPECT_EQ(clicks, 0);
}

TEST_F(ButtonTest, DoubleClickCountsOnlyWhileDown)
{
    int doubles = 0;
    button->OnDblClick = [&] { ++doubles; };
    QTest::mouseDClick(button, Qt::LeftButton);
    EXPECT_EQ(doubles, 0);
    button->SetDown(true);
    QTest::mouseDClick(button, Qt::LeftButton);
    EXPECT_EQ(doubles, 1);
}

TEST_F(ButtonTest, DropDownMenuOpensInsteadOfTheClick)
{
    QMenu menu;
    menu.addAction(QStringLiteral("one"));
    button->SetDropDownMenu(&menu);
    const struct {
        TDropDownMenuPos pos;
        QPoint local;
    } corners[] = {{TDropDownMenuPos::ddmpTopLeft, {0, 0}},
                   {TDropDownMenuPos::ddmpBottomLeft, {0, button->height()}},
                   {TDropDownMenuPos::ddmpTopRight, {button->width(), 0}},
                   {TDropDownMenuPos::ddmpBottomRight, {button->width(), button->height()}}};
    for (const auto& c : corners) {
        button->SetDropDownMenuPos(c.pos);
        EXPECT_EQ(button->DropDownMenuPoint(), button->mapToGlobal(c.local));
    }
    button->Click();
    EXPECT_TRUE(menu.isVisible());
    EXPECT_EQ(clicks, 0);
    menu.hide();
    // A switch with a menu clicks as usual.
    button->SetIsSwitch(true);
    button->Click();
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(ButtonTest, CaptionAcceleratorClicks)
{
    button->SetCaption(QStringLiteral("&Send"));
    QApplication::setActiveWindow(&window);
    for (int i = 0; i < 20 && !window.isActiveWindow(); ++i)
        QApplication::processEvents();
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
    button->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(clicks, 1);
}

// A dialog with an edit, a default and a cancel button.
class DialogButtonsTest : public ControlsTest
{
protected:
    void SetUp() override
    {
        auto* layout = new QVBoxLayout(&dialog);
        edit = new QLineEdit;
        ok = new TTeSpeedButtonX;
        cancel = new TTeSpeedButtonX;
        layout->addWidget(edit);
        layout->addWidget(ok);
        layout->addWidget(cancel);
        ok->SetDefault(true);
        ok->SetModalResult(mrYes);
        cancel->SetCancel(true);
        cancel->OnClick = [this] { ++cancels; };
    }
    QDialog dialog;
    QLineEdit* edit = nullptr;
    TTeSpeedButtonX* ok = nullptr;
    TTeSpeedButtonX* cancel = nullptr;
    int cancels = 0;
};

TEST_F(DialogButtonsTest, ModalResultClosesTheDialog)
{
    QTimer::singleShot(0, &dialog, [this] { ok->Click(); });
    EXPECT_EQ(dialog.exec(), mrYes);
}

TEST_F(DialogButtonsTest, EnterAndEscapeReachTheButtons)
{
    QTimer::singleShot(0, &dialog, [this] {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Escape);
    });
    // Escape clicked the cancel button, which has no modal result: the
    // dialog stays until Enter clicks the default button.
    QTimer::singleShot(0, &dialog, [this] {
        EXPECT_EQ(cancels, 1);
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);  // with Shift: nothing
        EXPECT_TRUE(dialog.isVisible());
        QTest::keyClick(edit, Qt::Key_Return);
    });
    EXPECT_EQ(dialog.exec(), mrYes);
}

TEST_F(DialogButtonsTest, HiddenOrDisabledButtonsIgnoreTheirKeys)
{
    cancel->setEnabled(false);
    ok->hide();
    dialog.show();
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    QTest::keyClick(edit, Qt::Key_Escape);  // the dialog's own Escape
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
