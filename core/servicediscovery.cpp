/*
 * Fills a list of services from the server's children and completes those that only a disco item
 * made known. TakeServerServices copies the children and calls RequestServiceInfo for each copy,
 * so the answers arrive at the copies and not at the server's own children. ServicesOffering
 * filters such a list by Features, which may still be empty while a request is pending.
 */
#include "core/servicediscovery.h"

#include "core/ziobject.h"

#include <memory>

void PrepareServerDiscovery(TZIObject& server)
{
    server.FallbackToDisco = true;
}

bool NeedsServiceInfo(const TZIObject& service)
{
    return service.IsDisco && service.Features.isEmpty() && service.Type.isEmpty() && !service.Jid.isEmpty();
}

bool RequestServiceInfo(TZIObject& service)
{
    if (!NeedsServiceInfo(service) || service.Pending || !service.Session)
        return false;
    // Kept by value, because the answer may replace Name before the handlers below run.
    const QString itemName = service.Name.trimmed();
    // The identities' names end with a blank each; an unnamed answer keeps
    // the item's name.
    const auto named = [itemName](TZIObject* s) {
        s->Name = s->Name.trimmed();
        if (s->Name.isEmpty())
            s->Name = itemName;
    };
    // The handlers already set are wrapped, not replaced; they run after the name is settled and
    // so see the final one.
    auto ready = service.OnReady;
    auto error = service.OnError;
    service.OnReady = [named, ready](TZIObject* s) {
        named(s);
        if (ready)
            ready(s);
    };
    service.OnError = [named, error](TZIObject* s, const QString& code, const QString& text) {
        named(s);
        s->Done = true;
        if (error)
            error(s, code, text);
    };
    service.RequestDiscoInfo(service.Jid, service.Node);
    // True only if the request left the object pending.
    return service.Pending;
}

void TakeServerServices(const TZIObject& server, TZIObjects& agents)
{
    agents.Clear();
    for (int i = 0; i < server.Children.Count(); ++i) {
        auto copy = std::make_unique<TZIObject>(server.Session);
        copy->Assign(*server.Children.GetItem(i));
        copy->Done = true;
        // Taken before the move below empties copy; the request starts once the list holds the
        // object.
        TZIObject* added = copy.get();
        agents.Add(std::move(copy));
        RequestServiceInfo(*added);
    }
}

std::vector<TZIObject*> ServicesOffering(const TZIObjects& services, const QStringList& namespaces)
{
    std::vector<TZIObject*> found;
    for (int i = 0; i < services.Count(); ++i) {
        TZIObject* service = services.GetItem(i);
        for (const QString& ns : namespaces) {
            if (service->Features.contains(ns)) {
                found.push_back(service);
                // One match is enough, so a service with two of the namespaces is listed once.
                break;
            }
        }
    }
    return found;
}
