#include "core/browsepage.h"

#include "core/xmltag.h"
#include "core/ziobject.h"

namespace {

bool Has(const QStringList& features, const char* ns) { return features.contains(QLatin1String(ns)); }

}  // namespace

bool HoldsRooms(const QStringList& features)
{
    return Has(features, "jabber:iq:conference") || Has(features, "http://jabber.org/protocol/muc");
}

QString CapabilityText(const TZIObject& entity)
{
    return CapabilityText(entity.Kind, entity.Category, entity.Features);
}

QString CapabilityText(int kind, const QString& category, const QStringList& f)
{
    QString text = QString::number(kind);
    if (HoldsRooms(f) || kind == 2 || category == u"public" || category == u"private")
        text += u'c';
    if (Has(f, "jabber:iq:register") || Has(f, "jabber:iq:agent"))
        text += u'r';
    if (Has(f, "jabber:iq:gateway"))
        text += u'g';
    if (Has(f, "jabber:iq:search"))
        text += u's';
    if (Has(f, "jabber:iq:data"))
        text += u'd';
    return text;
}

TBrowserPage PageOf(const TZIObject& entity)
{
    TBrowserPage page;
    page.Jid = entity.Jid;
    page.Name = entity.Name;
    page.Category = entity.Kind;
    page.NodeMode = entity.IsDisco;
    page.Node = entity.IsDisco ? entity.Node : QString();
    page.Features = entity.Features;
    page.CanConference = HoldsRooms(page.Features) || entity.Kind == 2;
    page.CanRegister = Has(page.Features, "jabber:iq:register");
    page.CanGateway = Has(page.Features, "jabber:iq:gateway");
    page.CanSearch = Has(page.Features, "jabber:iq:search");
    return page;
}

std::array<bool, TaskCount> VisibleTasks(const TBrowserPage& p)
{
    std::array<bool, TaskCount> v{};
    const bool shown = !p.Jid.isEmpty();
    const bool notUser = p.Category != UserCategory;
    // On a discovery page a query is offered only when the page lists it.
    const auto offers = [&](const char* ns) { return shown && (!p.NodeMode || Has(p.Features, ns)); };
    v[TaskBrowse] = p.NodeMode && Has(p.Features, "jabber:iq:browse");
    v[TaskDiscovery] = !p.NodeMode;
    v[TaskDiscoInfo] = true;
    v[TaskVersion] = offers("jabber:iq:version");
    v[TaskVCard] = offers("vcard-temp");
    v[TaskTime] = offers("jabber:iq:time");
    v[TaskLastTime] = offers("jabber:iq:last");
    v[TaskRegister] = p.CanRegister && notUser;
    v[TaskSearch] = p.CanSearch && notUser;
    v[TaskGateway] = p.CanGateway && notUser;
    v[TaskGroupChat] = p.CanConference && notUser;
    v[TaskIqData] = Has(p.Features, "jabber:iq:data");
    v[TaskStatistics] = Has(p.Features, "http://jabber.org/protocol/stats");
    v[TaskMessage] = shown;
    v[TaskBookmark] = shown && !p.InRoster && p.Category != 0 && notUser && !p.OwnServer;
    return v;
}

std::unique_ptr<TXMLTag> BookmarkRequest(const QString& jid, const QString& name, const QString& type)
{
    auto iq = std::make_unique<TXMLTag>("iq");
    iq->SetAttribute("type", QStringLiteral("set"));
    TXMLTag* query = iq->AddChild("query");
    query->SetAttribute("xmlns", QStringLiteral("jabber:iq:roster"));
    TXMLTag* item = query->AddChild("item");
    if (!type.isEmpty())
        item->SetAttribute("type", type);
    item->SetAttribute("jid", jid);
    item->SetAttribute("name", name);
    item->AddChild("group")->SetText(QStringLiteral("bookmarks"));
    return iq;
}
