#pragma once
// What the roster, presence, discovery and avatar models need of the
// session: sending, request ids, callbacks by path and the drop list of
// cancelled requests. The session implements it; tests give a fake.

#include <QString>

#include <functional>
#include <memory>

class TXMLTag;

class IZISession
{
public:
    // A stanza callback: true when it consumed the stanza. Data is the value
    // given when the callback was added (-1 when the caller had none).
    using TStanzaCallback = std::function<bool(TXMLTag& tag, int data)>;

    virtual ~IZISession() = default;

    // Sends text as it stands; nothing without a connection. LogText, when
    // not empty, goes to the protocol log instead of Text.
    virtual void SendText(const QString& text, const QString& logText = QString()) = 0;
    // Serialises, sends and frees tag; an "iq" without id gets NewRequestId.
    virtual void SendTag(std::unique_ptr<TXMLTag> tag) = 0;
    // "j" followed by the next value of the program's request counter.
    virtual QString NewRequestId() = 0;

    // Adds a callback for stanzas matching path at the end of the list;
    // returns its handle. A callback may free the object that added it
    // (which then removes its entry) while it runs.
    virtual int AddCallback(const QString& path, bool oneShot, TStanzaCallback callback,
                            int data) = 0;
    // Removes the callback with that handle; false when there is none.
    virtual bool RemoveCallback(int handle) = 0;
    // The next stanza with this id is dropped before any callback sees it.
    virtual void IgnoreId(const QString& id) = 0;

    // Full JID of the signed-in account ("user@host/resource"); empty while
    // signed out.
    virtual QString OwnJid() const = 0;
};
