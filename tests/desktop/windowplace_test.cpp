// Windows placed where an earlier, larger screen kept them open wholly on
// this one (Xvfb at 1280x900 with a window manager), frame included, and
// windows with no kept place opened in the middle of it.
#include "conversations/createmessage.h"
#include "conversations/readmessage.h"
#include "conversations/rmsgutils.h"
#include "core/xmlstream.h"
#include "core/zimessage.h"
#include "services/headlines.h"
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
    // The placement of a window (the new-message window unless said) as the
    // program keeps it.
    void SavePlace(const QRect& place, const QString& form = QStringLiteral("TNewMessageForm"))
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QString::fromLatin1(FormsKey) + u'\\' + ZIRKOptions->Account + u'\\' + form, true));
        reg.WriteInteger(QStringLiteral("Left"), place.x());
        reg.WriteInteger(QStringLiteral("Top"), place.y());
        reg.WriteInteger(QStringLiteral("Width"), place.width());
        reg.WriteInteger(QStringLiteral("Height"), place.height());
    }

    // Empty when the window's frame, once the window manager has framed it
    // and it has settled, stands in the middle of the work area (within 30
    // pixels); else where it stands.
    QString OffCentre(QWidget* w)
    {
        const QRect area = zirk::test::XWorkArea();
        const QString id = QString::number(w->winId());
        zirk::test::TXWindow x;
        PumpUntil(
            [&] {
                x = zirk::test::ReadXWindow(id);
                return !x.Frame.isEmpty() && x.Frame.size() != x.Client.size();
            },
            10000);
        if (x.Frame.isEmpty())
            return QStringLiteral("never framed");
        const auto centred = [&] {
            x = zirk::test::ReadXWindow(id);
            const QPoint off = x.Frame.center() - area.center();
            return qAbs(off.x()) <= 30 && qAbs(off.y()) <= 30;
        };
        if (PumpUntil(centred, 3000))
            return {};
        return QStringLiteral("frame %1 x %2 at %3,%4 in %5 x %6 at %7,%8")
            .arg(x.Frame.width())
            .arg(x.Frame.height())
            .arg(x.Frame.x())
            .arg(x.Frame.y())
            .arg(area.width())
            .arg(area.height())
            .arg(area.x())
            .arg(area.y());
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

// The headlines viewer and the message reader open for the first time, with
// no place kept: in the middle of the screen, not where the window manager
// finds room first (the upper left corner, with only the main window open).
TEST_F(WindowPlaceOnDesktop, WindowsWithoutAKeptPlaceOpenInTheMiddle)
{
    Main->WMShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Main));
    ASSERT_FALSE(zirk::test::XWorkArea().isEmpty());
    QPointer<THeadlinesForm> headlines = OpenHeadlinesWindow();
    ASSERT_TRUE(headlines);
    EXPECT_EQ(OffCentre(headlines).toStdString(), "") << "headlines";
    delete headlines;

    std::unique_ptr<TXMLTag> tag = ParseXmlString(
        QByteArray("<message from='juliet@example.org/balcony' to='romeo@example.org/Test'><body>Hi</body></message>"));
    ASSERT_TRUE(tag);
    Main->HandleMessage(Main->Session, TZIMessage::CreateFromTag(*tag, true), *tag);
    TZIMessages* queue = Main->UnreadQueue(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(queue);
    Main->OpenMessageQueue(queue);
    QPointer<TReadMessageForm> reader = FindMessageReader(queue);
    ASSERT_TRUE(reader);
    EXPECT_EQ(OffCentre(reader).toStdString(), "") << "reader";
}

// A reader whose place was kept low on the screen at the normal scale opens
// wholly on the screen, frame included, also at one and a half times, where
// the same place lies further down.
TEST_F(WindowPlaceOnDesktop, AReaderKeptLowOpensWhollyOnTheScreen)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect xArea = zirk::test::XWorkArea();
    ASSERT_FALSE(xArea.isEmpty());
    // Half of it below the bottom edge, as a place kept at the normal scale
    // in the lower part of the screen lies at the larger one.
    SavePlace(QRect(area.x() + area.width() * 2 / 3, area.y() + area.height() - 170, 520, 340),
              QStringLiteral("TReadMessageForm"));
    std::unique_ptr<TXMLTag> tag = ParseXmlString(
        QByteArray("<message from='juliet@example.org/balcony' to='romeo@example.org/Test'><body>Hi</body></message>"));
    ASSERT_TRUE(tag);
    Main->HandleMessage(Main->Session, TZIMessage::CreateFromTag(*tag, true), *tag);
    TZIMessages* queue = Main->UnreadQueue(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(queue);
    Main->OpenMessageQueue(queue);
    QPointer<TReadMessageForm> reader = FindMessageReader(queue);
    ASSERT_TRUE(reader);
    const QString id = QString::number(reader->winId());
    zirk::test::TXWindow x;
    PumpUntil(
        [&] {
            x = zirk::test::ReadXWindow(id);
            return !x.Frame.isEmpty() && x.Frame.size() != x.Client.size();
        },
        10000);
    ASSERT_FALSE(x.Frame.isEmpty()) << "never framed";
    EXPECT_TRUE(PumpUntil(
        [&] {
            x = zirk::test::ReadXWindow(id);
            return xArea.contains(x.Frame);
        },
        3000))
        << "frame " << x.Frame.width() << " x " << x.Frame.height() << " at " << x.Frame.x() << "," << x.Frame.y()
        << " in " << xArea.width() << " x " << xArea.height() << " at " << xArea.x() << "," << xArea.y();
    delete reader;
}
