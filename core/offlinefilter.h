#pragma once
// The server's reply rule for messages that come while the user is offline
// ("jabber:iq:filter"): set with the user's text, dropped at the next log-in.
#include <QString>

class IZISession;

inline const QString FilterNamespace = QStringLiteral("jabber:iq:filter");
// The id of both requests; their answers are not waited for.
inline constexpr auto OfflineFilterRequestId = "zirk_offline_filter";

// An empty rule list: a rule left on the server goes.
void SendOfflineFilterReset(IZISession& session);
// One rule: unavailable and offline, answered with text.
void SendOfflineReply(IZISession& session, const QString& text);
