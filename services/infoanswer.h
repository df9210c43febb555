#pragma once
// Version, time and last-activity requests from the menus; an answer shows
// in the one-message viewer (conversations/rmsgutils.h) as a message from
// the entity that answered.
#include "core/infoquery.h"

#include <QString>

class IZISession;
class TXMLTag;

// Asks jid behind a wait window; the answer from jid (or its error) opens
// a viewer. Null session: the main window's.
void RequestInfo(TInfoKind kind, const QString& jid, IZISession* session = nullptr);
// Shows the answer to a request of kind sent at sentAt (tick count): a
// result as a system message, an error as a message of type error. True
// when it showed a result; an error shows too but gives false, and an
// answer without the kind's query shows nothing.
bool ShowInfoAnswer(TInfoKind kind, const TXMLTag& answer, quint32 sentAt);
