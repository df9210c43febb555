// Windows placed where an earlier, larger screen kept them open wholly on
// this one (Xvfb at 1280x900 with a window manager), frame included.
#include "conversations/createmessage.h"
#include "desktop/desktopworld.h"
#include "platform/registry.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QScreen>
#include <QTest>

namespace {

class WindowPlaceOnDesktop : public DesktopWorld
{
protected:
    // The placement of the new-message window as the program keeps it.
    void SavePlace(const QRect& place)
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(
            QString::fromLatin1(FormsKey) + u'\\' + ZIRKOptions->Account + QStringLiteral("\\TNewMessageForm"), true));
        reg.WriteInteger(QStringLiteral("Left"), place.x());
        reg.WriteInteger(QStringLiteral("Top"), place.y());
        reg.WriteInteger(QStringLiteral("Width"), place.width());
        reg.WriteInteger(QStringLiteral("Height"), place.height());
    }
};

}  // namespace

TEST_F(WindowPlaceOnDesktop, ANewMessageWindowKeptOffThisScreenOpensWhollyOnIt)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), QSize(1280, 900));
    // Places kept on a 1920 x 1200 screen, and one off to the upper left.
    const QRect kept[] = {
        QRect(1500, 1000, 480, 340),  // beyond this screen
        QRect(1100, 700, 480, 340),  // partly beyond its corner
        QRect(-300, -200, 480, 340),  // partly off to the upper left
        QRect(200, 100, 1800, 1150),  // larger than this screen
    };
    for (const QRect& place : kept) {
        SavePlace(place);
        QPointer<TNewMessageForm> w = OpenComposer(QStringLiteral("juliet@example.org"));
        ASSERT_TRUE(w);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // The window manager's frame arrives after the window is mapped; on a
        // loaded machine that can take seconds, so the waits are generous and
        // end as soon as the frame is there.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000 && w->frameGeometry().size() == w->size())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.restart();
        while (clock.elapsed() < 10000 && !area.contains(w->frameGeometry()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(area.contains(w->frameGeometry()))
            << "kept at " << place.x() << "," << place.y() << " " << place.width() << "x" << place.height()
            << ": shown at " << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
            << w->frameGeometry().width() << "x" << w->frameGeometry().height() << " client " << w->geometry().x()
            << "," << w->geometry().y() << " " << w->width() << "x" << w->height();
        delete w;
    }
}
