// The notification pop-up: where it rises, how large it gets, which
// notices go to a contact's own window, and how it goes again.
#include "conversations/roomrouting.h"
#include "gui/resmodule.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/riser.h"

#include <QFontMetrics>
#include <QPainter>
#include <QScreen>

namespace {

TEST(RiserPlacement, BesideThePanelOnEachSide)
{
    const QRect screen(0, 0, 1000, 800);
    const QSize size(230, 60);
    struct Case
    {
        const char* panel;
        QRect available;
        QPoint expected;
    } cases[] = {
        {"bottom", QRect(0, 0, 1000, 770), QPoint(1000 - 230 - 2, 770 - 60)},
        {"none", QRect(0, 0, 1000, 800), QPoint(1000 - 230 - 2, 800 - 60)},
        {"top", QRect(0, 30, 1000, 770), QPoint(1000 - 230 - 2, 30)},
        {"left", QRect(48, 0, 952, 800), QPoint(48, 800 - 60 - 2)},
        {"right", QRect(0, 0, 950, 800), QPoint(950 - 230, 800 - 60 - 2)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TRiserForm::Placement(screen, c.available, size), c.expected) << c.panel;
    // A second screen to the right of the first.
    EXPECT_EQ(TRiserForm::Placement(QRect(1000, 0, 800, 600), QRect(1000, 0, 800, 570), size),
              QPoint(1800 - 230 - 2, 570 - 60));
}

TEST(RiserSize, TextLinesWithinTheScreenLimits)
{
    const QFont font(QStringLiteral("DejaVu Sans"), 9);
    const QFontMetrics m(font);
    const QSize screen(1000, 800);
    EXPECT_EQ(TRiserForm::NoticeSize(m, QStringLiteral("hi"), screen), QSize(230, 60));
    // Each CR LF starts a line: taller, as wide as the longest line.
    const QString lines = QStringLiteral("Chat message from\r\nsomeone with a rather long display name");
    const QSize two = TRiserForm::NoticeSize(m, lines, screen);
    EXPECT_EQ(two.width(), qMax(230, m.horizontalAdvance(QStringLiteral("someone with a rather long display name")) + 70));
    EXPECT_EQ(two.height(), qMax(60, 2 * m.height() + 10));
    // Never wrapped: a long line is cut at half the screen, many lines at a
    // quarter of its height.
    EXPECT_EQ(TRiserForm::NoticeSize(m, QString(500, u'w'), screen).width(), 500);
    EXPECT_EQ(TRiserForm::NoticeSize(m, QStringLiteral("x\r\n").repeated(100), screen).height(), 200);
}

TEST(RiserText, StatusLineTextHasNoLineBreaksOrDoubleBlanks)
{
    EXPECT_EQ(CleanNoticeText(QStringLiteral("Chat message from\r\nJuliet")), QStringLiteral("Chat message from Juliet"));
    EXPECT_EQ(CleanNoticeText(QStringLiteral("a \r\n\r\n   b\n")), QStringLiteral("a b "));
}

// A contact window that records its notices.
class TNoticeWindow : public TJidForm
{
public:
    explicit TNoticeWindow(bool foreground) : m_foreground(foreground)
    {
        setObjectName(QStringLiteral("NoticeWindow"));
        DoCreate();
    }
    bool ShowNotice(const QString& text) override
    {
        Notices << text;
        return m_foreground;
    }
    QStringList Notices;

private:
    bool m_foreground;
};

class RiserTest : public MessageWorld
{
protected:
    bool PoppedUp() const { return RiserForm && RiserForm->Risen() && RiserForm->isVisible(); }
};

TEST_F(RiserTest, NoticeGoesToTheContactsWindowFirst)
{
    struct Case
    {
        const char* what;
        bool foreground;
        bool popup;
    } cases[] = {{"window in front", true, false}, {"window behind", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* window = new TNoticeWindow(c.foreground);
        window->SetJid(QStringLiteral("juliet@example.org"));
        if (RiserForm)
            RiserForm->HideRiser();
        ShowRiser(QStringLiteral("Juliet@example.org/balcony"), QStringLiteral("Composing\r\n  a  message"));
        EXPECT_EQ(window->Notices, QStringList{QStringLiteral("Composing a message")});
        EXPECT_EQ(PoppedUp(), c.popup);
        if (c.popup) {
            EXPECT_EQ(RiserForm->Text, QStringLiteral("Composing\r\n  a  message")) << "the pop-up keeps the lines";
        }
        delete window;
    }
}

TEST_F(RiserTest, DoNotDisturbSilencesThePopUpButNotTheWindow)
{
    auto* window = new TNoticeWindow(false);
    window->SetJid(QStringLiteral("juliet@example.org"));
    Main->Status().OwnStatus = StatusDnd;
    SetPref("misc/disabledndpopup", QStringLiteral("1"));
    ShowRiser(QStringLiteral("juliet@example.org/x"), QStringLiteral("hello"));
    EXPECT_EQ(window->Notices.size(), 1);
    EXPECT_FALSE(PoppedUp());
    ShowRiser(QStringLiteral("nurse@example.org"), QStringLiteral("hello"));
    EXPECT_FALSE(PoppedUp());
    // Not in dnd, or with the switch off, the pop-up rises.
    SetPref("misc/disabledndpopup", QStringLiteral("0"));
    ShowRiser(QStringLiteral("nurse@example.org"), QStringLiteral("hello"));
    EXPECT_TRUE(PoppedUp());
}

TEST_F(RiserTest, StaysFourTicksAfterTheLastNoticeAndClickHidesIt)
{
    ShowRiser(QStringLiteral("nurse@example.org"), QStringLiteral("first"));
    ASSERT_TRUE(PoppedUp());
    RiserForm->TimerTimer();
    RiserForm->TimerTimer();
    // A new notice replaces the text and starts the count again.
    ShowRiser(QStringLiteral("tybalt@example.org"), QStringLiteral("second"));
    EXPECT_EQ(RiserForm->Jid, QStringLiteral("tybalt@example.org"));
    EXPECT_EQ(RiserForm->Text, QStringLiteral("second"));
    for (int i = 0; i < 3; ++i) {
        RiserForm->TimerTimer();
        EXPECT_TRUE(PoppedUp()) << "tick " << i;
    }
    RiserForm->TimerTimer();
    EXPECT_FALSE(PoppedUp());
    EXPECT_FALSE(RiserForm->Timer->isActive());

    ShowRiser(QStringLiteral("nurse@example.org"), QStringLiteral("third"));
    EXPECT_TRUE(PoppedUp());
    RiserForm->FormClick();
    EXPECT_FALSE(PoppedUp());
    // Closing only hides; the window stays for the next notice.
    ShowRiser(QStringLiteral("nurse@example.org"), QStringLiteral("fourth"));
    RiserForm->close();
    ASSERT_TRUE(RiserForm);
    EXPECT_FALSE(PoppedUp());
}

TEST_F(RiserTest, SizedAndPlacedOnTheScreen)
{
    ShowRiser(QStringLiteral("nurse@example.org"), QString(400, u'm') + QStringLiteral("\r\nsecond line"));
    ASSERT_TRUE(PoppedUp());
    const QRect screen = RiserForm->screen()->geometry();
    EXPECT_LE(RiserForm->width(), screen.width() / 2);
    EXPECT_GE(RiserForm->width(), 230);
    EXPECT_TRUE(screen.contains(RiserForm->geometry())) << "beside the panel, on the screen";
    // Painting a notice with a picture and without one works at any size.
    RiserForm->Picture = QPixmap(100, 40);
    RiserForm->Picture.fill(Qt::red);
    const QImage shot = RiserForm->grab().toImage();
    EXPECT_EQ(shot.size(), RiserForm->size());
}

// The picture of a notice stands on the window's colour: what is clear in a
// status or room picture never shows black, at the normal scale and at one
// and a half times.
TEST_F(RiserTest, ThePictureStandsOnTheWindowColour)
{
    ASSERT_TRUE(JoinRoomWindow(QStringLiteral("lobby@conference.example.org"), QStringLiteral("romeo"), QString(), false));
    struct Case
    {
        const char* what;
        const char* jid;
        int picture;
    } cases[] = {
        {"a stranger's status", "nurse@example.org", Pic::StatusOffline},
        {"a room", "lobby@conference.example.org", Pic::Conference},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A clear pixel of the 16 x 16 picture with only clear pixels as far
        // as the resampling filter reaches (two pixels).
        const QImage source = ResModule->Images->Pixmap(c.picture).toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(source.size(), QSize(16, 16));
        const auto clearAround = [&](int x, int y) {
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx) {
                    const QPoint p(x + dx, y + dy);
                    if (source.rect().contains(p) && qAlpha(source.pixel(p)) != 0)
                        return false;
                }
            return true;
        };
        QPoint clear(-1, -1);
        for (int y = 0; y < 16 && clear.x() < 0; ++y)
            for (int x = 0; x < 16 && clear.x() < 0; ++x)
                if (clearAround(x, y))
                    clear = QPoint(x, y);
        ASSERT_GE(clear.x(), 0) << "the picture has a clear part";
        ShowRiser(QLatin1String(c.jid), QStringLiteral("Juliet is away"));
        ASSERT_TRUE(PoppedUp());
        for (const qreal ratio : {1.0, 1.5}) {
            SCOPED_TRACE(ratio);
            QImage shot((QSizeF(RiserForm->PaintBox->size()) * ratio).toSize(), QImage::Format_RGB32);
            shot.setDevicePixelRatio(ratio);
            {
                QPainter painter(&shot);
                RiserForm->PaintBoxPaint(painter);
            }
            // The 16 pixels fill the 48 x 48 box at (7, 4): three for one.
            const QPointF at(7 + (clear.x() + 0.5) * 3, 4 + (clear.y() + 0.5) * 3);
            const QColor shown = shot.pixelColor((at * ratio).toPoint());
            const QColor window = RiserForm->WindowColor();
            EXPECT_LE(qAbs(shown.red() - window.red()) + qAbs(shown.green() - window.green())
                          + qAbs(shown.blue() - window.blue()),
                      6)
                << "pixel " << clear.x() << "," << clear.y() << " shows " << shown.name().toStdString()
                << " on the window colour " << window.name().toStdString();
        }
    }
}

}  // namespace
