#pragma once
// The window manager's frame comes after a window is shown, and may change
// later: PlaceAgainWithFrame calls place whenever TFrameWatch says so (the
// frame's margins differ from those the window had when it was shown, or the
// window manager's place of a window framed early arrives), while the window
// is shown and neither minimised, maximised nor full screen. A move or resize
// by the user keeps the margins, so it is never undone.
//
// Header only, on Qt Widgets: for the plug-ins' own windows. GUI thread only.

#include "plugins/zirki/framewatch.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QObject>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QWidget>

#include <cmath>
#include <functional>

namespace zirki {

// The watch takes the window as it is shown: its margins and place then.
// The window is a QWidget, or anything that answers as one.
template <typename TWindow>
void WatchShown(TFrameWatch& watch, const TWindow* window)
{
    watch.Shown(window->frameGeometry().size() - window->size(), window->geometry().topLeft());
}

// Gives a window about to be shown for the first time the size showing
// gives it, so that its native window is made at that size. One made at
// another size (Qt's default, or the size its layout then grows) is resized
// as it is mapped, and the window manager, busy framing it, can keep the
// size it was made with. Called from setVisible before the window is shown.
inline void SizeBeforeShowing(QWidget* window)
{
    if (!window->isWindow() || window->isVisible() || window->testAttribute(Qt::WA_WState_Created))
        return;
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    if (!window->testAttribute(Qt::WA_Resized)) {
        window->adjustSize();
        // As showing does: the size is not one the user or the code chose.
        window->setAttribute(Qt::WA_Resized, false);
    }
}

// Places a shown window, neither minimised, maximised nor full screen,
// again when its frame calls for it, and tells the watch where it then is.
template <typename TWindow, typename TPlace>
void PlaceForFrame(TFrameWatch& watch, TWindow* window, const TPlace& place)
{
    if (!window->isVisible()
        || (window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        || !watch.PlaceAgain(window->frameGeometry().size() - window->size(), window->geometry().topLeft()))
        return;
    place();
    watch.Placed(window->geometry().topLeft());
}

class TFramePlacement final : public QObject
{
public:
    TFramePlacement(QWidget* window, std::function<void()> place)
        : QObject(window), FWindow(window), FPlace(std::move(place))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != FWindow)
            return false;
        // Placed as it is shown: the margins it has then are its own.
        if (e->type() == QEvent::Show)
            WatchShown(FWatch, FWindow);
        else if (e->type() == QEvent::Hide)
            FWatch.Hidden();
        else if (e->type() == QEvent::Move || e->type() == QEvent::Resize)
            PlaceForFrame(FWatch, FWindow, FPlace);
        return false;
    }

private:
    QWidget* FWindow;
    std::function<void()> FPlace;
    TFrameWatch FWatch;
};

inline void PlaceAgainWithFrame(QWidget* window, std::function<void()> place)
{
    window->installEventFilter(new TFramePlacement(window, std::move(place)));
}

// The part of a screen's available area that a window's frame may take. At a
// fractional scale the window's position, its size and its frame margins are
// each rounded to whole logical pixels, so the frame can end up to two
// device pixels further than its logical rectangle says: two logical pixels
// stay clear of the right and bottom edges.
inline QRect FrameRoom(const QWidget* window, QRect area)
{
    const qreal ratio = window->devicePixelRatioF();
    if (ratio != std::floor(ratio))
        area.adjust(0, 0, -2, -2);
    return area;
}

// Centres a window's frame in the available area of its screen.
inline void CentreFrame(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = FrameRoom(window, screen->availableGeometry());
    const QSize outer = window->frameGeometry().size();
    window->move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
}

// A window that opens centred on its screen: each time it is shown while
// centred() holds (every time without it), it is centred with the size it
// has then, and again when the window manager's frame comes.
class TCentredOpening final : public QObject
{
public:
    TCentredOpening(QWidget* window, std::function<bool()> centred)
        : QObject(window), FWindow(window), FCentred(std::move(centred))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched != FWindow)
            return false;
        if (e->type() == QEvent::Show) {
            FActive = !FCentred || FCentred();
            if (FActive)
                CentreFrame(FWindow);
            WatchShown(FWatch, FWindow);
        } else if (e->type() == QEvent::Hide) {
            FActive = false;
            FWatch.Hidden();
        } else if (FActive && (e->type() == QEvent::Move || e->type() == QEvent::Resize)) {
            PlaceForFrame(FWatch, FWindow, [this] { CentreFrame(FWindow); });
        }
        return false;
    }

private:
    QWidget* FWindow;
    std::function<bool()> FCentred;
    TFrameWatch FWatch;
    bool FActive = false;
};

inline void OpenCentred(QWidget* window, std::function<bool()> centred = {})
{
    window->installEventFilter(new TCentredOpening(window, std::move(centred)));
}

}  // namespace zirki
