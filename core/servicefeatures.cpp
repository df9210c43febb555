#include "core/servicefeatures.h"

#include "core/ziobject.h"

namespace {

bool Offers(const TZIObject& service, const char* feature)
{
    return service.Features.contains(QLatin1String(feature));
}

}  // namespace

bool OffersGateway(const TZIObject& service) { return Offers(service, "jabber:iq:gateway"); }

bool OffersSearch(const TZIObject& service) { return Offers(service, "jabber:iq:search"); }

bool OffersRegistration(const TZIObject& service)
{
    return Offers(service, "jabber:iq:register") || Offers(service, "jabber:iq:agent");
}

bool OffersAdmin(const TZIObject& service) { return Offers(service, "jabber:iq:admin"); }
