/*
 * Keeps an account's contact list and turns it to and from XML. Items from the server, through
 * HandleRosterIq, and from the cache file, through LoadFromFile, end in ParseItem, which builds
 * one item and puts it among the hidden items or, through Insert, among the visible ones. Visible
 * items are keyed by RosterKey, so case and resource do not matter. ParseItem refills properties
 * that a server dropped from HeldProperties. FUpdateLevel counts open updates and holds OnRoster
 * back until the last one ends. SaveToFile writes the text that the loader reads back.
 */
#include "core/ziroster.h"

#include "core/jid.h"
#include "core/storebatch.h"
#include "core/language.h"
#include "core/xmlescape.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/zirkoptions.h"
#include "core/zisession.h"
#include "platform/storefile.h"


#include <algorithm>

namespace {

// Accepts a JID only if it can go into the XML cache and come back: not empty, valid UTF-16, no
// character below 0x20 and neither U+FFFE nor U+FFFF. XML 1.0 forbids most of these, and a single
// one can make a parser refuse the whole file.
bool IsStorableJid(const QString& jid)
{
    if (jid.isEmpty() || !jid.isValidUtf16())
        return false;
    for (const QChar c : jid) {
        if (c.unicode() < 0x20 || c.unicode() == 0xFFFE || c.unicode() == 0xFFFF)
            return false;
    }
    return true;
}

// Marks the second query of the cache, the one with the hidden items. IsRosterQuery does not
// accept it, so HandleRosterIq takes nothing from such a query.
const QString HiddenNamespace = QStringLiteral("zirk:x:hidden");

// The preference "roster/def", by default the language's default group.
QString DefaultGroupName()
{
    const QString def = Msg("guiutils_def");
    if (!ZIRKOptions || !ZIRKOptions->Preferences)
        return def;
    return ZIRKOptions->Preferences->ReadValue("roster/def", 0, def);
}

// Finds the "name=value" line of a property, ignoring case, or gives -1. Testing the character
// after the name keeps longer names apart: "tto" matches "tto=5", which has "=" at position 3, but
// not "ttox=5". The size test comes first so that this position exists.
int PropertyLine(const QStringList& properties, const QString& name)
{
    for (int i = 0; i < properties.size(); ++i) {
        const QString& line = properties[i];
        if (line.size() > name.size() && line[name.size()] == u'='
            && QStringView(line).left(name.size()).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Gives 0 both for a missing property and for one that is not a whole number, so callers cannot
// tell these from a stored 0.
int IntProperty(const TZIRosterItem& item, const QString& name)
{
    bool ok = false;
    const int value = item.GetProperty(name).toInt(&ok);
    return ok ? value : 0;
}

bool IsRosterQuery(const TXMLTag& tag)
{
    return tag.Name() == "query" && tag.GetAttribute("xmlns") == RosterNamespace;
}

// The item's own "x" element of the property namespace, if it has one.
const TXMLTag* AdvElement(const TXMLTag& item)
{
    // An "x" element without children counts as well: ParseItem then takes the item as having no
    // properties instead of restoring the held ones.
    for (int i = 0; i < item.ChildCount(); ++i) {
        const TXMLTag* child = item.Child(i);
        if (child->Name() == "x" && child->GetAttribute("xmlns") == RosterAdvNamespace)
            return child;
    }
    return nullptr;
}

} // namespace

QString RosterKey(const QString& jid)
{
    return BareJid(jid).toLower();
}

// Lists the JIDs an iq names without touching the roster. They come as the sender wrote them, so
// they need RosterKey before a comparison.
QStringList RosterIqJids(const TXMLTag& iq)
{
    QStringList jids;
    for (int i = 0; i < iq.ChildCount(); ++i) {
        const TXMLTag* query = iq.Child(i);
        if (!IsRosterQuery(*query))
            continue;
        for (const TXMLTag* element : query->ChildrenNamed("item"))
            jids.append(element->GetAttribute("jid"));
    }
    return jids;
}

// ---- TZIRosterItem ------------------------------------------------------

void TZIRosterItem::Assign(const TZIRosterItem& other)
{
    // Session is not copied, as it comes from the roster that holds the item. Insert updates held
    // items through this method, so a new field has to be added here or updates will lose it.
    Jid = other.Jid;
    Name = other.Name;
    Subscription = other.Subscription;
    Ask = other.Ask;
    ItemType = other.ItemType;
    Groups = other.Groups;
    Properties = other.Properties;
}

QString TZIRosterItem::GetProperty(const QString& name) const
{
    const int i = PropertyLine(Properties, name);
    // For "tto=5" the value starts at 3 + 1 = 4.
    return i < 0 ? QString() : Properties[i].mid(name.size() + 1);
}

void TZIRosterItem::SetProperty(const QString& name, const QString& value)
{
    if (name.isEmpty())
        return;
    // An empty value deletes the property. Otherwise a line of that name is replaced where it
    // stands, whatever its case, so setting a property again adds no second line.
    const int i = PropertyLine(Properties, name);
    if (value.isEmpty()) {
        if (i >= 0)
            Properties.removeAt(i);
        return;
    }
    const QString line = name + u'=' + value;
    if (i >= 0)
        Properties[i] = line;
    else
        Properties.append(line);
}

int TZIRosterItem::GetCodePageFrom() const
{
    return IntProperty(*this, QStringLiteral("tfrom"));
}

void TZIRosterItem::SetCodePageFrom(int codePage)
{
    SetProperty(QStringLiteral("tfrom"), QString::number(codePage));
}

int TZIRosterItem::GetCodePageTo() const
{
    return IntProperty(*this, QStringLiteral("tto"));
}

void TZIRosterItem::SetCodePageTo(int codePage)
{
    SetProperty(QStringLiteral("tto"), QString::number(codePage));
}

QString TZIRosterItem::GetGroup() const
{
    if (Groups.isEmpty())
        return QStringLiteral("Unfiled");
    return GetGroup(Msg("guiutils_def"), Msg("guiutils_waiting"));
}

namespace {

// Whether an item whose first group is first goes in no group of its own:
// a special group's name, or the default or waiting group's.
[[gnu::always_inline]] inline bool UnfiledGroupName(const QString& first, const QString& defaultName,
                                                  const QString& waitingName)
{
    // Built once, on first use. The comparison respects case, so "Agents" does not match "agents".
    static const QStringList special = {
        QStringLiteral("my_own_resources"), QStringLiteral("bookmarks"),
        QStringLiteral("agents"), QStringLiteral("not_in_roster")};
    return special.contains(first) || first == defaultName || first == waitingName;
}

} // namespace

QString TZIRosterItem::GetGroup(const QString& defaultName, const QString& waitingName) const
{
    const QString unfiled = QStringLiteral("Unfiled");
    if (Groups.isEmpty())
        return unfiled;
    // Only the first group decides: "agents" followed by "Work" gives "Unfiled", not "Work".
    const QString& first = Groups.first();
    if (UnfiledGroupName(first, defaultName, waitingName))
        return unfiled;
    return first;
}

// Gives the same answer as GetGroup without copying. The reference points to a static text or into
// Groups, so it must not be kept past a change of the item.
const QString& TZIRosterItem::GroupOf(const QString& defaultName, const QString& waitingName) const
{
    static const QString unfiled = QStringLiteral("Unfiled");
    if (Groups.isEmpty())
        return unfiled;
    const QString& first = Groups.first();
    return UnfiledGroupName(first, defaultName, waitingName) ? unfiled : first;
}

void TZIRosterItem::SetGroup(const QString& group)
{
    // Changes only the first group, the one GetGroup reads. Clearing it moves the next one up:
    // "Work", "Friends" becomes just "Friends".
    if (!Groups.isEmpty()) {
        if (group.isEmpty())
            Groups.removeFirst();
        else
            Groups.first() = group;
    } else if (!group.isEmpty()) {
        Groups.append(group);
    }
}

// The item as its tree writes itself.
namespace {

// A roster set from a client carries neither the pending request nor a
// subscription other than "remove": the server refuses both. The cache
// keeps them.
bool WritesSubscription(const TZIRosterItem& roster, bool forSet)
{
    if (forSet)
        return roster.Subscription == SubscriptionRemove;
    // The value is used as an index into SubscriptionNames, so the range test guards that access.
    // Index 0 is not written, and ParseItem likewise starts matching at 1.
    return roster.Subscription > 0 && roster.Subscription < int(SubscriptionNames.size());
}

bool WritesAsk(const TZIRosterItem& roster, bool forSet)
{
    return !forSet && roster.Ask != AskNone && roster.Ask >= 0 && roster.Ask < int(PresenceTypeNames.size());
}

// Builds the item as an element tree that writes itself. ItemXml writes simple items directly and
// has to give the same text, so a change to the element or its attribute order belongs in both.
QString ItemTreeXml(const TZIRosterItem& roster, bool forSet)
{
    TXMLTag item("item");
    item.SetAttribute("jid", roster.Jid);
    item.SetAttribute("name", roster.Name);
    item.SetAttribute("type", roster.ItemType);
    if (WritesSubscription(roster, forSet))
        item.SetAttribute("subscription", SubscriptionNames[size_t(roster.Subscription)]);
    if (WritesAsk(roster, forSet))
        item.SetAttribute("ask", PresenceTypeNames[size_t(roster.Ask)]);
    // Reading this text back gives the item one group instead of none.
    if (roster.Groups.isEmpty()) {
        item.AddTextChild("group", DefaultGroupName());
    } else {
        for (const QString& group : roster.Groups)
            item.AddTextChild("group", group);
    }
    if (!roster.Properties.isEmpty()) {
        TXMLTag* x = item.AddChild("x");
        x->SetAttribute("xmlns", RosterAdvNamespace);
        for (const QString& line : roster.Properties) {
            // "tto=5" becomes an element "tto" with the text "5". Lines lacking a name or a value
            // are skipped: "=5" has eq 0, and in "tto=" eq + 1 is 4, which is also the size.
            const qsizetype eq = line.indexOf(u'=');
            if (eq <= 0 || eq + 1 >= line.size())
                continue;
            x->AddTextChild(line.left(eq).toUtf8(), line.mid(eq + 1));
        }
    }
    return item.ToXml();
}

}  // namespace

QString TZIRosterItem::ToXml() const
{
    return ItemXml(false);
}

QString TZIRosterItem::SetXml() const
{
    return ItemXml(true);
}

QString TZIRosterItem::ItemXml(bool forSet) const
{
    // Written for every item each time the roster cache is: an item
    // without properties is written straight as its tree would write
    // itself (an empty value leaves its attribute out, an empty group is an
    // empty element).
    const auto plain = [](const QString& text) { return QStringView(text).isValidUtf16(); };
    if (Properties.isEmpty() && std::all_of(Groups.begin(), Groups.end(), plain)) {
        QString x;
        x.reserve(64 + Jid.size() + Name.size());
        const auto attribute = [&x](QStringView name, const QString& value) {
            if (value.isEmpty())
                return;
            x += u' ';
            x += name;
            x += u"=\"";
            XmlEscapeAppend(x, value, true);
            x += u'"';
        };
        const auto group = [&x](const QString& text) {
            if (text.isEmpty()) {
                x += u"<group/>";
                return;
            }
            x += u"<group>";
            XmlEscapeAppend(x, text, true);
            x += u"</group>";
        };
        x += u"<item";
        attribute(u"jid", Jid);
        attribute(u"name", Name);
        attribute(u"type", ItemType);
        if (WritesSubscription(*this, forSet))
            attribute(u"subscription", SubscriptionNames[size_t(Subscription)]);
        if (WritesAsk(*this, forSet))
            attribute(u"ask", PresenceTypeNames[size_t(Ask)]);
        x += u'>';
        if (Groups.isEmpty()) {
            // The default group can come from a preference, so it gets the same test as the item's
            // own groups. If it fails, the text begun in x is dropped and the tree form starts
            // over.
            const QString def = DefaultGroupName();
            if (!plain(def))
                return ItemTreeXml(*this, forSet);
            group(def);
        } else {
            for (const QString& g : Groups)
                group(g);
        }
        x += u"</item>";
        return x;
    }
    return ItemTreeXml(*this, forSet);
}

// Sends this one item as a roster set, in the SetXml form. Without a session nothing happens, and
// the item itself is not changed.
void TZIRosterItem::SendUpdate() const
{
    if (!Session)
        return;
    // Servers refuse an iq without id, so the set gets one.
    Session->SendText(QStringLiteral("<iq type=\"set\" id=\"") + Session->NewRequestId()
                      + QStringLiteral("\"><query xmlns=\"jabber:iq:roster\">") + SetXml()
                      + QStringLiteral("</query></iq>"));
}

// ---- TZIRoster ----------------------------------------------------------

TZIRoster::TZIRoster(IZISession* session)
    : Session(session)
{
}

TZIRoster::~TZIRoster() = default;

// The roster keeps ownership. The pointer is good only until the item is removed or the roster is
// cleared or loaded again.
TZIRosterItem* TZIRoster::GetItem(int index) const
{
    return FItems.At(index);
}

// Drops the item together with its properties, which Clear would have saved.
void TZIRoster::Delete(int index)
{
    FItems.EraseAt(index);
}

// Empties the visible list but first saves each item's properties under its key, so that a roster
// fetched anew from a server that drops them gets them back through HeldProperties. Hidden items
// stay; the notes on granted and withdrawn requests go.
void TZIRoster::Clear()
{
    for (const auto& entry : FItems) {
        if (!entry.second->Properties.isEmpty())
            FHeldProperties.insert(entry.first, entry.second->Properties);
    }
    FItems.Clear();
    FWithdrawnAsks.clear();
    FGrantedAsks.clear();
}

// Searches only the visible items; a hidden contact is not found here.
TZIRosterItem* TZIRoster::Find(const QString& jid) const
{
    return FItems.Find(RosterKey(jid));
}

TZIRosterItem* TZIRoster::GetHidden(int index) const
{
    if (index < 0 || index >= HiddenCount())
        return nullptr;
    return FHidden[size_t(index)].second.get();
}

// Takes one item into the visible list: it updates a held contact, adds a new one, or removes the
// contact when the subscription is "remove". The old and new Ask are compared first, because
// Assign overwrites the old one.
void TZIRoster::Insert(std::unique_ptr<TZIRosterItem> item)
{
    item->Session = Session;
    const QString key = RosterKey(item->Jid);
    TZIRosterItem* held = FItems.Find(key);
    // Our request was pending and is no more: "to" granted, or withdrawn.
    const bool answered = held && held->Ask == AskSubscribe && item->Ask == AskNone;
    const bool granted = item->Subscription == SubscriptionTo || item->Subscription == SubscriptionBoth;
    // Earlier notes for this contact go first, so at most one of the two sets names it afterwards.
    if (!FWithdrawnAsks.isEmpty())
        FWithdrawnAsks.remove(key);
    if (!FGrantedAsks.isEmpty())
        FGrantedAsks.remove(key);
    // If the held item was waiting on a subscribe request and the new one has subscription "to"
    // and no ask, the contact goes into FGrantedAsks; with "none" or "from" it goes into
    // FWithdrawnAsks. A removal leaves no note in either.
    if (answered && granted)
        FGrantedAsks.insert(key);
    else if (answered && (item->Subscription == SubscriptionNone || item->Subscription == SubscriptionFrom))
        FWithdrawnAsks.insert(key);
    if (held) {
        if (item->Subscription == SubscriptionRemove) {
            FItems.Erase(key);
            // Saved properties go as well, or a contact added again later would get the old ones
            // back.
            FHeldProperties.remove(key);
        } else {
            // Updating in place keeps pointers from Find and GetItem good across pushes.
            held->Assign(*item);
        }
        return;
    }
    // Removing a contact that is not listed adds nothing, but still forgets properties saved by
    // Clear or HoldProperty.
    if (item->Subscription == SubscriptionRemove) {
        FHeldProperties.remove(key);
        return;
    }
    FItems.Insert(key, std::move(item));
}

int TZIRoster::AddItem(std::unique_ptr<TZIRosterItem> item)
{
    if (!item)
        return -1;
    // The key is taken before the item is moved away. The index is looked up afterwards, since
    // Insert may have merged the item into a held one or dropped it.
    const QString key = RosterKey(item->Jid);
    Insert(std::move(item));
    return FItems.IndexOf(key);
}

void TZIRoster::RemoveHiddenFor(const QString& jid)
{
    for (auto it = FHidden.begin(); it != FHidden.end(); ++it) {
        // FHidden stores JIDs as received, not as RosterKey, so bare JIDs are compared. One match
        // is enough because ParseItem calls this before it adds a hidden item, and returning at
        // once avoids the iterator that erase has made invalid.
        if (SameBareJid(it->second->Jid, jid)) {
            FHidden.erase(it);
            return;
        }
    }
}

// Looks at the visible item, then the hidden one, then the properties saved for a contact in
// neither list. A visible item without properties answers with an empty list, and the saved ones
// are not asked.
QStringList TZIRoster::HeldProperties(const QString& jid) const
{
    const QString key = RosterKey(jid);
    if (const TZIRosterItem* item = FItems.Find(key))
        return item->Properties;
    for (const auto& entry : FHidden) {
        if (SameBareJid(entry.second->Jid, jid))
            return entry.second->Properties;
    }
    return FHeldProperties.isEmpty() ? QStringList() : FHeldProperties.value(key);
}

void TZIRoster::HoldProperty(const QString& jid, const QString& name, const QString& value)
{
    if (TZIRosterItem* item = Find(jid)) {
        item->SetProperty(name, value);
        return;
    }
    // A temporary item lends SetProperty's rules to the saved lines. When no line is left the
    // entry is removed, so FHeldProperties keeps no empty lists.
    TZIRosterItem held;
    held.Properties = FHeldProperties.value(RosterKey(jid));
    held.SetProperty(name, value);
    if (held.Properties.isEmpty())
        FHeldProperties.remove(RosterKey(jid));
    else
        FHeldProperties.insert(RosterKey(jid), held.Properties);
}

// Each child is tried whatever its name; ParseItem drops those without a usable JID.
void TZIRoster::ParseQuery(const TXMLTag& query)
{
    for (int i = 0; i < query.ChildCount(); ++i)
        ParseItem(*query.Child(i));
}

void TZIRoster::ParseItem(const TXMLTag& element)
{
    // An item without a JID, or with one that no stored file can hold
    // (control characters, broken UTF-16), names no contact.
    if (!IsStorableJid(element.GetAttribute("jid")))
        return;
    auto item = std::make_unique<TZIRosterItem>();
    item->ItemType = element.GetAttribute("type");
    item->Jid = element.GetAttribute("jid");
    item->Name = element.GetAttribute("name");
    const QString subscription = element.GetAttribute("subscription");
    // The position in SubscriptionNames is the value itself. An unknown text matches nothing and
    // leaves the item's initial value.
    for (size_t s = 1; s < SubscriptionNames.size(); ++s) {
        if (subscription == SubscriptionNames[s]) {
            item->Subscription = int(s);
            break;
        }
    }
    for (int c = 0; c < element.ChildCount(); ++c) {
        const TXMLTag* child = element.Child(c);
        if (child->Name() == "group") {
            item->Groups.append(child->GetText());
        } else if (child->Name() == "x"
                   && child->GetAttribute("xmlns") == RosterAdvNamespace) {
            // Each child is one property, named by its element. One with empty text stores
            // nothing, as SetProperty takes that for a deletion.
            for (int p = 0; p < child->ChildCount(); ++p) {
                const TXMLTag* property = child->Child(p);
                item->SetProperty(QString::fromUtf8(property->Name()),
                                  property->GetText());
            }
        }
    }
    // Servers that drop the property element send the item back bare:
    // it keeps what the client holds for it.
    if (!AdvElement(element) && item->Subscription != SubscriptionRemove)
        item->Properties = HeldProperties(item->Jid);
    const QString ask = element.GetAttribute("ask");
    // Any other text, or none, means that no request is pending. Insert relies on this to notice
    // that an earlier one was answered.
    item->Ask = ask == u"subscribe"     ? AskSubscribe
                : ask == u"unsubscribe" ? AskUnsubscribe
                                        : AskNone;
    item->Session = Session;

    // This test comes after the held properties are restored, so a bare push does not bring a
    // hidden contact back into view. The contact is first taken out of both lists and then added,
    // so it stands in one place only.
    if (!item->GetProperty(QStringLiteral("hidden")).isEmpty()
        && item->Subscription != SubscriptionRemove) {
        FItems.Erase(RosterKey(item->Jid));
        RemoveHiddenFor(item->Jid);
        const QString key = item->Jid;
        FHidden.emplace_back(key, std::move(item));
    } else {
        // A contact that is no longer hidden, or is being removed, leaves the hidden list before
        // Insert handles it.
        RemoveHiddenFor(item->Jid);
        Insert(std::move(item));
    }
}

void TZIRoster::LoadFromTree(const TXMLTag& root)
{
    // The level is changed directly and not through EndRosterUpdate, so a load fires no OnRoster.
    ++FUpdateLevel;
    for (int i = 0; i < root.ChildCount(); ++i) {
        const TXMLTag& child = *root.Child(i);
        if (child.Name() != "query")
            continue;
        const QString ns = child.GetAttribute("xmlns");
        if (ns == RosterNamespace || ns == HiddenNamespace)
            ParseQuery(child);
    }
    --FUpdateLevel;
}

bool TZIRoster::LoadItemsFromText(const QString& text)
{
    // The form CacheText writes: its items are read one at a time, each
    // element tree freed before the next, so that a large roster never
    // stands as one tree. Markup other than tags, or any other shape,
    // goes the general way.
    static const QString head = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
        "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\">");
    static const QString hiddenHead = QStringLiteral("</query><query xmlns=\"zirk:x:hidden\">");
    static const QString tail = QStringLiteral("</query></iq>");
    // Each refusal from here on comes before the first item is parsed, so LoadFromText can start
    // the general way on an untouched roster.
    if (!text.startsWith(head))
        return false;
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    if (!QStringView(text).left(end).endsWith(tail))
        return false;
    end -= tail.size();
    const qsizetype from = head.size();
    if (end < from)
        return false;
    // One pass: no comment, section, declaration or instruction, and where
    // the hidden items' query begins.
    qsizetype hidden = -1;
    const QStringView body(text.constData(), end);
    for (qsizetype i = from; i + 1 < end; ++i) {
        if (body[i] != u'<')
            continue;
        const char16_t next = body[i + 1].unicode();
        if (next == u'!' || next == u'?')
            return false;
        if (next == u'/' && body.sliced(i).startsWith(hiddenHead))
            hidden = i;
    }
    TXMLStream stream;
    stream.OnTag = [this](TXMLStream*, std::unique_ptr<TXMLTag>& tag) { ParseItem(*tag); };
    // The stream gets bare items without the enclosing iq and query, in two pieces when the hidden
    // head stands between them. fromRawData copies nothing, so text has to outlive the stream. An
    // empty piece, as in a roster without visible items, is skipped.
    const auto parse = [&](qsizetype a, qsizetype b) {
        if (b > a)
            stream.Parse(QString::fromRawData(text.constData() + a, b - a));
    };
    ++FUpdateLevel;
    if (hidden < 0) {
        parse(from, end);
    } else {
        parse(from, hidden);
        parse(hidden + hiddenHead.size(), end);
    }
    --FUpdateLevel;
    return true;
}

void TZIRoster::LoadFromText(const QByteArray& utf8)
{
    const QString text = QString::fromUtf8(utf8);
    if (LoadItemsFromText(text))
        return;
    if (std::unique_ptr<TXMLTag> root = ParseXmlString(utf8))
        LoadFromTree(*root);
}

void TZIRoster::LoadFromFile(const QString& fileName)
{
    // The file is the whole stored state of an account: nothing of the
    // roster held before (another account's, after a switch) stays.
    FItems.Clear();
    FHidden.clear();
    FHeldProperties.clear();
    FWithdrawnAsks.clear();
    FGrantedAsks.clear();
    // The clearing comes first, so an empty name or an unreadable file leaves an empty roster.
    if (fileName.isEmpty())
        return;
    // Read whole into a buffer of its size, only a regular file: through a
    // buffered file every load cost a large buffer and several looks at it.
    QByteArray bytes;
    if (zirk::platform::ReadStoreFile(fileName, bytes))
        LoadFromText(bytes);
}

QString TZIRoster::CacheText() const
{
    // The fixed texts here must match head, hiddenHead and tail in LoadItemsFromText character for
    // character. Otherwise the file has to be read the general way, as one full tree.
    QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>"
        "<iq type=\"set\"><query xmlns=\"jabber:iq:roster\">");
    for (const auto& entry : FItems)
        text += entry.second->ToXml();
    text += QStringLiteral("</query>");
    // Hidden items go into a query of their own, which the roster query
    // readers pass over: the server may not keep the hidden flag.
    if (!FHidden.empty()) {
        text += QStringLiteral("<query xmlns=\"zirk:x:hidden\">");
        for (const auto& entry : FHidden)
            text += entry.second->ToXml();
        text += QStringLiteral("</query>");
    }
    text += QStringLiteral("</iq>");
    return text;
}

void TZIRoster::SaveToFile(const QString& fileName) const
{
    if (fileName.isEmpty())
        return;
    // Within a store batch the sync waits for its end.
    if (TStoreBatch::Open()) {
        // The batch is told only of a write that succeeded.
        if (zirk::platform::WritePrivateFileUnsynced(fileName, CacheText().toUtf8()))
            TStoreBatch::Written(fileName, true);
        return;
    }
    WriteStringToFile(CacheText().toUtf8(), fileName);
}

// True means that the iq was a roster matter and is dealt with, even if it was dropped; false
// means that it is no roster result or push. One without a sender counts as coming from the own
// account.
bool TZIRoster::HandleRosterIq(const TXMLTag& iq)
{
    const QString type = iq.GetAttribute("type");
    if (type != u"result" && type != u"set")
        return false;
    bool hasQuery = false;
    for (int i = 0; i < iq.ChildCount() && !hasQuery; ++i)
        hasQuery = IsRosterQuery(*iq.Child(i));
    if (!hasQuery)
        return false;
    // Roster results and pushes come only from the own account; anything
    // else is dropped unseen.
    const QString from = iq.GetAttribute("from");
    if (!from.isEmpty()) {
        const QString own = Session ? BareJid(Session->OwnJid()) : QString();
        if (own.isEmpty() || from.compare(own, Qt::CaseInsensitive) != 0)
            return true;
    }
    for (int i = 0; i < iq.ChildCount(); ++i) {
        if (IsRosterQuery(*iq.Child(i)))
            ParseQuery(*iq.Child(i));
    }
    // Fires once per iq, however many items it held. Within an open update it stays silent, and
    // EndRosterUpdate later fires with null in place of the iq.
    if (FUpdateLevel == 0 && OnRoster)
        OnRoster(&iq);
    return true;
}

// Reading the note also removes it, so a second call gives false until Insert leaves a new one.
// TakeGrantedAsk works the same way.
bool TZIRoster::TakeWithdrawnAsk(const QString& jid)
{
    return FWithdrawnAsks.remove(RosterKey(jid));
}

bool TZIRoster::TakeGrantedAsk(const QString& jid)
{
    return FGrantedAsks.remove(RosterKey(jid));
}

void TZIRoster::BeginRosterUpdate()
{
    ++FUpdateLevel;
}

// Updates nest: after two begins the first end goes from 2 to 1 in silence, and the second reaches
// 0 and fires OnRoster once. An end without a begin is ignored, which keeps the level from going
// below 0.
void TZIRoster::EndRosterUpdate()
{
    if (FUpdateLevel <= 0)
        return;
    if (--FUpdateLevel == 0 && OnRoster)
        OnRoster(nullptr);
}
