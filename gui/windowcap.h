#pragma once
// How many windows others may open on the screen at once: per bare JID, per
// domain and in all. What is over it waits where it is kept anyway (the
// unread queue, a waiting list) and opens nothing; the user is told once
// that many arrived.
#include <QString>

#include <functional>

class TXForm;

struct TWindowCap
{
    int PerBareJid = 0;
    int PerDomain = 0;
    int Total = 0;
};

// The JID an open window of one kind stands for; empty when the window is
// not of that kind.
using TWindowJid = std::function<QString(TXForm*)>;

// True when one more window for jid stays within cap, counting the visible
// windows that jidOf names.
bool WindowCapAllows(const TWindowCap& cap, const QString& jid, const TWindowJid& jidOf);

// A notice that does not wait: many of a kind arrived and wait unopened.
// Shown once while it is on the screen.
void NoteWindowsHeldBack(const QString& kind, const QString& text);
