#pragma once
// A message that waits unread, as the reader and the sounds see it: whether
// it is queued at all ("popup/showerror" hides error messages), whether it
// may open the message reader (its kind's pop-up switch, no quiet asked
// for, not while busy under "misc/disabledndpopup"); once queued, the
// reader shown or updated and the sound of its kind played. The queues
// are the account's own.
class IMessageDesk;
class TZIMessages;

class TUnreadArrival
{
public:
    TUnreadArrival(IMessageDesk& desk, int msgType, int ownStatus, bool popupsSuppressed);

    // False when a message of this kind is not queued at all.
    bool Kept() const;
    // After the message went into queue.
    void Announce(TZIMessages* queue);

private:
    IMessageDesk& m_desk;
    int m_type;
    bool m_popupAllowed;
};
