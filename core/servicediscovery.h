#pragma once
// The server's services as the menus and the service browser list them.
// Older servers answer browse with every service and its namespaces; today's
// servers refuse browse and name their services in a disco#items answer
// only, so each such service is asked for its disco#info, which brings its
// features, identity and name.
#include <QString>
#include <QStringList>

#include <vector>

class TZIObject;
class TZIObjects;

// The server's object asks browse first, then disco#items when browse is
// refused.
void PrepareServerDiscovery(TZIObject& server);

// Whether an object is known only from a disco item: nothing describes it yet.
bool NeedsServiceInfo(const TZIObject& service);

// Asks a service known only from a disco item for its disco#info. The
// item's name stays when the answer names nothing, or fails. False when it
// needs no info or a request of it is pending.
bool RequestServiceInfo(TZIObject& service);

// agents := copies of the server's children, answered; those known only
// from a disco item are asked for their disco#info.
void TakeServerServices(const TZIObject& server, TZIObjects& agents);

// The services offering any of the namespaces, in list order.
std::vector<TZIObject*> ServicesOffering(const TZIObjects& services, const QStringList& namespaces);
