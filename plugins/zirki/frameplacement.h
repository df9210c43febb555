#pragma once
// The window manager's frame comes after a window is shown, and may change
// later: PlaceAgainWithFrame calls place whenever the frame's margins differ
// from those the window had when it was shown, while the window is shown and neither
// minimised, maximised nor full screen. A move or resize by the user keeps
// the margins, so it is never undone.
//
// Header only, on Qt Widgets: for the plug-ins' own windows. GUI thread only.

#include <QEvent>
#include <QObject>
#include <QSize>
#include <QWidget>

#include <functional>

namespace zirki {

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
        // Placed as it is shown: the margins it has then are its own.
        if (watched == FWindow && e->type() == QEvent::Show)
            FMargins = FWindow->frameGeometry().size() - FWindow->size();
        if (watched == FWindow && (e->type() == QEvent::Move || e->type() == QEvent::Resize) && FWindow->isVisible()
            && !(FWindow->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
            const QSize margins = FWindow->frameGeometry().size() - FWindow->size();
            if (margins != FMargins) {
                FMargins = margins;
                FPlace();
            }
        }
        return false;
    }

private:
    QWidget* FWindow;
    std::function<void()> FPlace;
    QSize FMargins;
};

inline void PlaceAgainWithFrame(QWidget* window, std::function<void()> place)
{
    window->installEventFilter(new TFramePlacement(window, std::move(place)));
}

}  // namespace zirki
