/*
 * Asks a network entity what it is and what lies below it, and turns the answers into a tree of
 * objects. A request notes the entity, registers a one-shot callback under a fresh id and sends
 * the query; the matching handler checks the sender, parses the answer and may then fire an event
 * or start a follow-up request. Refused browse can go on to disco items, and disco items to disco
 * info. Pending keeps the public requests from overlapping, while Failures carries how much of the
 * chain has failed, which decides how an info error ends.
 */
#include "core/ziobject.h"

#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/zisession.h"

namespace {

const QString DiscoItemsNs = QStringLiteral("http://jabber.org/protocol/disco#items");
const QString DiscoInfoNs = QStringLiteral("http://jabber.org/protocol/disco#info");

// The leading space lets the result follow the xmlns attribute directly; an empty node leaves the
// attribute out altogether.
QString NodePart(const QString& node)
{
    if (node.isEmpty())
        return QString();
    return QStringLiteral(" node=\"") + XmlEscapeWithApos(node) + u'"';
}

// The address and id are escaped here, but query goes in as it is, so callers must pass finished
// markup with its values already escaped.
QString GetIq(const QString& to, const QString& id, const QString& query)
{
    return QStringLiteral("<iq type=\"get\" to=\"") + XmlEscapeWithApos(to)
           + QStringLiteral("\" id=\"") + XmlEscapeWithApos(id) + QStringLiteral("\">") + query
           + QStringLiteral("</iq>");
}

} // namespace

// ---- TZIObjects ---------------------------------------------------------

TZIObject* TZIObjects::GetItem(int index) const
{
    if (index < 0 || index >= Count())
        return nullptr;
    return FItems[size_t(index)].get();
}

TZIObject* TZIObjects::Find(const QString& jid) const
{
    for (const auto& item : FItems) {
        if (SameBareJid(item->Jid, jid))
            return item.get();
    }
    return nullptr;
}

void TZIObjects::Add(std::unique_ptr<TZIObject> object)
{
    // Null is dropped here, which lets Find dereference each entry without a check.
    if (object)
        FItems.push_back(std::move(object));
}

void TZIObjects::Clear()
{
    // Destroys the children and everything below them, so pointers got from GetItem and Find end
    // here.
    FItems.clear();
}

// ---- TZIObject ----------------------------------------------------------

TZIObject::TZIObject(IZISession* session)
    : Session(session)
{
}

// The registered callback captures this, so it must be gone before the object is. Once an answer
// was taken, CallbackId is -1 and RequestId empty, and nothing is left to cancel. Session is not
// owned and must outlive a pending request.
TZIObject::~TZIObject()
{
    if (!Session)
        return;
    if (CallbackId >= 0)
        Session->RemoveCallback(CallbackId);
    if (!RequestId.isEmpty())
        Session->IgnoreId(RequestId);
}

void TZIObject::Assign(const TZIObject& other)
{
    Jid = other.Jid;
    Name = other.Name;
    Kind = other.Kind;
    Type = other.Type;
    Category = other.Category;
    Features = other.Features;
    Session = other.Session;
    IsDisco = other.IsDisco;
    Node = other.Node;
    FallbackToDisco = other.FallbackToDisco;
    RequestInfo = other.RequestInfo;
    Done = other.Done;
}

// Must run before the text is sent: the stanza carries the RequestId made here, and the callback
// has to be in place for the answer. The lambda passes on the handler's verdict, false when the
// stanza came from somebody else.
void TZIObject::Register(bool (TZIObject::*handler)(TXMLTag&))
{
    RequestId = Session->NewRequestId();
    CallbackId = Session->AddCallback(
        QStringLiteral("/iq[@id=\"") + RequestId + QStringLiteral("\"]"), true,
        [this, handler](TXMLTag& tag, int) { return (this->*handler)(tag); }, -1);
}

void TZIObject::StartRequest(const QString& jid)
{
    Pending = true;
    // Taken over before Children.Clear, since jid could refer to a child's Jid that goes away
    // there; from here on the request methods read Jid, not jid.
    Jid = jid;
    Features.clear();
    Children.Clear();
    Name.clear();
}

void TZIObject::RequestBrowse(const QString& jid)
{
    if (Pending || !Session)
        return;
    // Failures marks where the chain starts: 0 for browse, 1 for items, 2 for info alone.
    Failures = 0;
    Done = false;
    IsDisco = false;
    StartRequest(jid);
    Register(&TZIObject::HandleBrowseResult);
    Session->SendText(GetIq(Jid, RequestId, QStringLiteral("<query xmlns=\"jabber:iq:browse\"/>")));
}

void TZIObject::RequestItems(const QString& jid, const QString& node)
{
    if (Pending || !Session)
        return;
    Failures = 1;
    Done = false;
    IsDisco = true;
    StartRequest(jid);
    Register(&TZIObject::HandleItemsResult);
    Session->SendText(GetIq(Jid, RequestId,
                            QStringLiteral("<query xmlns=\"") + DiscoItemsNs + u'"'
                                + NodePart(node) + QStringLiteral("/>")));
}

void TZIObject::RequestDiscoInfo(const QString& jid, const QString& node)
{
    if (Pending || !Session)
        return;
    // Starting at 2 makes HandleInfoResult pass an error to OnError, as no items answer stands
    // behind this request.
    Failures = 2;
    Done = false;
    IsDisco = true;
    Jid = jid;
    Node = node;
    Features.clear();
    Name.clear();
    SendInfoRequest();
}

// Does not look at Pending: RequestDiscoInfo has checked it, and the items handler calls this
// after TakeAnswer has cleared it.
void TZIObject::SendInfoRequest()
{
    Pending = true;
    Register(&TZIObject::HandleInfoResult);
    Session->SendText(GetIq(Jid, RequestId,
                            QStringLiteral("<query xmlns=\"") + DiscoInfoNs + u'"'
                                + NodePart(Node) + QStringLiteral("/>")));
}

bool TZIObject::AnswersRequest(const TXMLTag& iq) const
{
    // An answer comes from the entity asked: a stanza with our id from
    // anybody else is not ours to take.
    const QString from = iq.GetAttribute("from");
    if (from.isEmpty()) {
        const QString own = Session ? BareJid(Session->OwnJid()) : QString();
        return Jid.compare(own, Qt::CaseInsensitive) == 0
               || Jid.compare(JidHost(own), Qt::CaseInsensitive) == 0;
    }
    // The whole address counts, resource included; only case is ignored.
    return from.compare(Jid, Qt::CaseInsensitive) == 0;
}

bool TZIObject::TakeAnswer(const TXMLTag& iq)
{
    if (!AnswersRequest(iq))
        return false;
    // The one-shot callback is used up and the request is over.
    CallbackId = -1;
    RequestId.clear();
    // Has to be cleared before the handler goes on: RequestItems, called as the fall-back, does
    // nothing while Pending is set.
    Pending = false;
    return true;
}

void TZIObject::Fail(const TXMLTag& iq)
{
    const TZIJabberError error = ParseJabberError(iq);
    if (OnError)
        OnError(this, error.Code, error.Text);
}

void TZIObject::ParseBrowseItem(const TXMLTag& element)
{
    // An element name not found in BrowseCategoryNames leaves 1, the index of service; a
    // conference element gives 2.
    Kind = 1;
    for (size_t i = 0; i < BrowseCategoryNames.size(); ++i) {
        if (QString::fromUtf8(element.Name()) == BrowseCategoryNames[i]) {
            Kind = int(i);
            break;
        }
    }
    Type.clear();
    Category = element.GetAttribute("type");
    // The root keeps the address that was asked; children are created without one and take theirs
    // from the element.
    if (Jid.isEmpty())
        Jid = element.GetAttribute("jid");
    Name = element.GetAttribute("name");
    for (int i = 0; i < element.ChildCount(); ++i) {
        const TXMLTag& child = *element.Child(i);
        // An ns child names a feature of this entity; any other child is an entity below it and is
        // parsed the same way, to any depth.
        if (child.Name() == "ns") {
            Features.append(child.GetText());
        } else {
            auto object = std::make_unique<TZIObject>(Session);
            object->ParseBrowseItem(child);
            Children.Add(std::move(object));
        }
    }
}

// For the root, element is the query itself: its attributes describe the entity asked and its item
// children become the children.
void TZIObject::ParseDiscoItem(const TXMLTag& element)
{
    IsDisco = true;
    Kind = KindDisco;
    Category = QStringLiteral("disco");
    Name = element.GetAttribute("name");
    Node = element.GetAttribute("node");
    if (Jid.isEmpty())
        Jid = element.GetAttribute("jid");
    for (const TXMLTag* item : element.ChildrenNamed("item")) {
        auto object = std::make_unique<TZIObject>(Session);
        object->ParseDiscoItem(*item);
        Children.Add(std::move(object));
    }
}

// The handlers fire their event last: its handler may free this object.

bool TZIObject::HandleBrowseResult(TXMLTag& iq)
{
    if (!TakeAnswer(iq))
        return false;
    Children.Clear();
    const QString type = iq.GetAttribute("type");
    if (type == u"result") {
        if (iq.ChildCount() > 0) {
            ParseBrowseItem(*iq.Child(0));
            Done = true;
            if (OnReady)
                OnReady(this);
        }
    } else if (type == u"error") {
        if (FallbackToDisco) {
            RequestItems(Jid);
        } else {
            Done = true;
            Fail(iq);
        }
    }
    return true;
}

bool TZIObject::HandleItemsResult(TXMLTag& iq)
{
    if (!TakeAnswer(iq))
        return false;
    Children.Clear();
    const QString type = iq.GetAttribute("type");
    if (type == u"result") {
        if (iq.ChildCount() > 0)
            ParseDiscoItem(*iq.Child(0));
        if (RequestInfo) {
            SendInfoRequest();
        } else {
            Done = true;
            if (OnReady)
                OnReady(this);
        }
    } else if (type == u"error") {
        // Failures goes from 1 to 2 here, so when the info request fails too, its error reaches
        // OnError. After a good items answer it is still 1.
        ++Failures;
        Done = true;
        if (RequestInfo)
            SendInfoRequest();
        else
            Fail(iq);
    }
    return true;
}

bool TZIObject::HandleInfoResult(TXMLTag& iq)
{
    if (!TakeAnswer(iq))
        return false;
    Done = true;
    const QString type = iq.GetAttribute("type");
    if (type == u"result") {
        for (const TXMLTag* query : iq.ChildrenNamed("query")) {
            if (query->GetAttribute("xmlns") != DiscoInfoNs)
                continue;
            for (int i = 0; i < query->ChildCount(); ++i) {
                const TXMLTag& child = *query->Child(i);
                if (child.Name() == "feature") {
                    Features.append(child.GetAttribute("var"));
                } else if (child.Name() == "identity") {
                    const QString name = child.GetAttribute("name");
                    // Names add up, each followed by a space, behind what an items answer left in
                    // Name; for category and type the last non-empty value wins.
                    if (!name.isEmpty())
                        Name += name + u' ';
                    const QString category = child.GetAttribute("category");
                    if (!category.isEmpty())
                        Category = category;
                    const QString identityType = child.GetAttribute("type");
                    if (!identityType.isEmpty())
                        Type = identityType;
                }
            }
        }
        if (OnReady)
            OnReady(this);
    } else if (type == u"error") {
        // The value before the increment decides: 2 reports the error, while 1 means the items did
        // arrive, so the object counts as ready without its info.
        const int before = Failures++;
        if (before == 2)
            Fail(iq);
        else if (OnReady)
            OnReady(this);
    }
    return true;
}
