#pragma once
// The signed-in account as windows reach it: the session and its protocol
// side, the roster, presences, avatars and discovered services, the own
// JID and status, and the few things windows send through the account.
#include <QString>

class IZISession;
class TZIAvatars;
class TZIMessage;
class TZIObjects;
class TZIPresences;
class TZIRS;
class TZIRoster;

class IAccountSession
{
public:
    // Null while there is none (no account, or before the first log-in).
    virtual TZIRS* Session() = 0;
    virtual IZISession* ProtocolSession() = 0;
    virtual TZIRoster* Roster() = 0;
    virtual TZIPresences* Presences() = 0;
    virtual TZIAvatars* Avatars() = 0;
    // The services discovered on the server.
    virtual TZIObjects* Agents() = 0;
    // Empty without an account.
    virtual QString OwnJid() = 0;
    virtual QString OwnBareJid() = 0;
    virtual bool Online() = 0;
    virtual bool Connecting() = 0;
    // StatusOnline ... StatusInvisible; StatusOffline while signed out.
    virtual int OwnStatus() = 0;
    virtual void SendMessage(TZIMessage& message) = 0;
    virtual void SendMessageEvent(const QString& to, const QString& id, const QString& event) = 0;
    virtual void ResendPresence() = 0;

    // ---- conversation windows
    // An account is there (the main window lives); false only for the
    // offline stand-in, whose windows keep still.
    virtual bool Present() = 0;
    // ---- service windows
    // Signed off on the user's wish: no reconnect follows.
    virtual void Disconnect() = 0;
    // The request id of the own vCard, whose answer is the own card too.
    virtual void NoteOwnVCardRequest(const QString& id) = 0;
    // Through a plug-in's SMS gate; false when none took it.
    virtual bool SendSmsThroughGate(const QString& phone, const QString& text, bool unicode, bool showErrors) = 0;

protected:
    ~IAccountSession() = default;
};
