#pragma once
// When a shown window is placed again because of its frame. The window is
// placed as it is shown, with the frame margins known then (none, before
// the window manager has framed it). It is placed again whenever its margins
// change; and when they first come while the window still stands where it
// was asked to stand, the window manager has framed it but not yet placed
// it: the frame then stands apart from where the window believes it is, so
// the window is placed once more when the window manager's place arrives.
// A move by the user leaves the margins as they are and is never undone.
//
// Header only, on Qt Core: the window is the caller's.

#include <QPoint>
#include <QSize>

namespace zirki {

class TFrameWatch
{
public:
    // Placed as it was shown: margins and the client's position then.
    void Shown(QSize margins, QPoint client)
    {
        FShown = true;
        FMargins = margins;
        FAsked = client;
        FAwaitingPlace = false;
    }

    void Hidden()
    {
        FShown = false;
        FAwaitingPlace = false;
    }

    // The window placed itself again: the client's position it asked for.
    void Placed(QPoint client) { FAsked = client; }

    // Whether the window, after a move, a resize or news of its frame, is
    // to be placed again.
    bool PlaceAgain(QSize margins, QPoint client)
    {
        if (!FShown)
            return false;
        if (margins != FMargins && !margins.isNull()) {
            FAwaitingPlace = (FMargins.isNull() || FAwaitingPlace) && client == FAsked;
            FMargins = margins;
            return true;
        }
        if (FAwaitingPlace && client != FAsked) {
            FAwaitingPlace = false;
            return true;
        }
        return false;
    }

private:
    bool FShown = false;
    QSize FMargins;
    QPoint FAsked;
    bool FAwaitingPlace = false;
};

}  // namespace zirki
