#pragma once
// Removing the account from its server by in-band registration.
#include <QString>

class IZISession;

// <iq type="set" to=server from=ownBareJid><query xmlns="jabber:iq:register"><remove/></query></iq>
void SendAccountRemoval(IZISession& session, const QString& server, const QString& ownBareJid);
