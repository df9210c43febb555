#pragma once
// What a discovered service offers, as the menus built from the services
// ask it: gateway, search, registration, configuration, rooms and server
// administration.
class TZIObject;

// "jabber:iq:gateway"
bool OffersGateway(const TZIObject& service);
// "jabber:iq:search"
bool OffersSearch(const TZIObject& service);
// "jabber:iq:register", or the older "jabber:iq:agent"
bool OffersRegistration(const TZIObject& service);
// "jabber:iq:register" alone (the service menu's registration item)
bool OffersRegisterQuery(const TZIObject& service);
// "jabber:iq:data"
bool OffersConfiguration(const TZIObject& service);
// "jabber:iq:conference" or "http://jabber.org/protocol/muc"
bool OffersRooms(const TZIObject& service);
// "jabber:iq:admin" (the server's own entity)
bool OffersAdmin(const TZIObject& service);
