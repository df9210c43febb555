/*
 * Answers what a service offers by looking up exact namespace strings in its Features through
 * HasFeature. An object whose Features are still empty offers nothing, so the answers count only
 * after discovery has filled them.
 */
#include "core/servicefeatures.h"

#include "core/ziobject.h"

namespace {

bool HasFeature(const TZIObject& service, const char* feature)
{
    return service.Features.contains(QLatin1String(feature));
}

}  // namespace

bool OffersGateway(const TZIObject& service) { return HasFeature(service, "jabber:iq:gateway"); }

bool OffersSearch(const TZIObject& service) { return HasFeature(service, "jabber:iq:search"); }

// A service with only "jabber:iq:agent" passes here but not in OffersRegisterQuery.
bool OffersRegistration(const TZIObject& service)
{
    return HasFeature(service, "jabber:iq:register") || HasFeature(service, "jabber:iq:agent");
}

bool OffersRegisterQuery(const TZIObject& service) { return HasFeature(service, "jabber:iq:register"); }

bool OffersConfiguration(const TZIObject& service) { return HasFeature(service, "jabber:iq:data"); }

bool OffersRooms(const TZIObject& service)
{
    return HasFeature(service, "jabber:iq:conference") || HasFeature(service, "http://jabber.org/protocol/muc");
}

bool OffersAdmin(const TZIObject& service) { return HasFeature(service, "jabber:iq:admin"); }
