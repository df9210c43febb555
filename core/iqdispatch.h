#pragma once
// The generic end of the request/answer road: iq stanzas that no callback
// consumed. Requests are refused as not implemented, error answers become
// error messages for the user (except those of requests whose failure is
// expected), and the answer to a submitted data form releases its wait
// window.

#include <QString>

#include <functional>
#include <memory>

class IZISession;
class TXMLTag;
class TZIMessage;

class TIqDispatch
{
public:
    explicit TIqDispatch(std::function<IZISession*()> session);

    // The session's OnIQ; the tag stays the caller's.
    void HandleSessionIq(const TXMLTag& tag);
    // The catch-all "/iq" callback; never consumes the stanza.
    bool ReleaseWaitFormOnAnswer(const TXMLTag& tag);

    // Request ids whose error answers are dropped without a message.
    static bool IsSilentId(const QString& id);
    // The refusal of a request: a copy of it from ownJid back to its
    // sender, of type "error", with the "not implemented" error added.
    static std::unique_ptr<TXMLTag> Refusal(const TXMLTag& request, const QString& ownJid);

    // A room window of the sender takes the iq; true when one did.
    std::function<bool(const TXMLTag& tag)> RouteToRoom;
    // An error message for the sender's unread queue.
    std::function<void(std::unique_ptr<TZIMessage> message)> QueueError;
    // Releases the wait window of a submitted data form; false when no
    // form waits for that id from that sender.
    std::function<bool(const QString& requestId, const QString& from)> ReleasePendingForm;
    // Shows an error box once the stanza's dispatch has ended (a modal
    // box must not run inside a stanza callback).
    std::function<void(const QString& text)> ShowErrorLater;
    // The server did not store the own avatar (an error to its request);
    // the text is the server's reason.
    std::function<void(const QString& reason)> OwnAvatarRefused;

private:
    std::function<IZISession*()> m_session;
};
