/*
 * Keeps a table of who is online, keyed by bare JID in lower case, and builds the presence stanzas
 * that are sent out. ParsePresence reads a stanza into a set of values, then creates, updates or
 * removes the record and its resources, and reports the outcome through OnChange. The table owns
 * the records and hands out plain pointers, which end when a record or resource is removed. Two
 * finders answer lookups made in key order by walking the same table and fetching upcoming entries
 * into the cache early; the table must not change while one is in use.
 */
#include "core/zipresence.h"

#include "core/delaystamp.h"
#include "core/jabbererror.h"
#include "core/jid.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "core/utf16units.h"
#include "core/zisession.h"

#include <algorithm>

namespace {

// Holds what a stanza says until its record is found, so that Differs can compare it with the old
// state before Store overwrites that. Muc is not stored in the resource; it only forces the event.
struct TPresenceValues
{
    int Show = ShowUnavailable;
    QString Status;
    QString AvatarHash;
    QString Signature;
    QDateTime Stamp;
    bool Muc = false;
};

// Leaves Presence and Resource alone; the caller sets both on a new resource.
void Store(TZIResource& resource, const TPresenceValues& values)
{
    resource.Show = values.Show;
    resource.Status = values.Status;
    resource.AvatarHash = values.AvatarHash;
    resource.Signature = values.Signature;
    resource.Stamp = values.Stamp;
}

// Stamp is left out on purpose of the comparison: a repeated presence with only another delay time
// is stored but does not count as a change.
bool Differs(const TZIResource& resource, const TPresenceValues& values)
{
    return resource.Show != values.Show || resource.Status != values.Status
           || resource.AvatarHash != values.AvatarHash || resource.Signature != values.Signature;
}

} // namespace

QString TZIResource::GetAvatarHash() const
{
    return AvatarHash.size() == 40 ? AvatarHash : QString();
}

TZIPresences::TZIPresences(IZISession* session)
    : Session(session)
{
}

TZIPresences::~TZIPresences() = default;

TZIPresence* TZIPresences::GetItem(int index) const
{
    return FItems.At(index);
}

// Neither this nor Clear fires OnChange; only ParsePresence does.
void TZIPresences::Delete(int index)
{
    FItems.EraseAt(index);
}

void TZIPresences::Clear()
{
    FItems.Clear();
}

TZIPresence* TZIPresences::Find(const QString& jid) const
{
    return FItems.Find(BareJid(jid).toLower());
}

TZIPresence* TZIPresences::TOrderedFinder::Find(const QString& jid)
{
    return FindKey(BareJid(jid).toLower());
}

// The prefetches do not affect the result. The distances form a pipeline: an entry is fetched 12
// places ahead, its key and record at 8, the record's own data at 5, the resources at 3 and their
// strings at 1. Each stage reads through pointers that an earlier one fetched, so changing one
// distance means keeping this order.
TZIPresence* TZIPresences::TOrderedFinder::FindKey(const QString& key)
{
    TZIPresence* found = FItems.Find(key);
    // The next answers are read soon and lie anywhere in memory: what they
    // need is asked for now, each part once the part leading to it is in.
    if (const auto* entry = FItems.Ahead(12))
        __builtin_prefetch(entry);
    if (const auto* entry = FItems.Ahead(8)) {
        __builtin_prefetch(entry->first.constData());
        __builtin_prefetch(entry->second.get());
    }
    if (const auto* entry = FItems.Ahead(5)) {
        __builtin_prefetch(entry->second->Jid.constData());
        __builtin_prefetch(entry->second->Resources.data());
    }
    if (const auto* entry = FItems.Ahead(3)) {
        for (const auto& resource : entry->second->Resources)
            __builtin_prefetch(resource.get());
    }
    if (const auto* entry = FItems.Ahead(1)) {
        for (const auto& resource : entry->second->Resources) {
            __builtin_prefetch(resource->Resource.constData());
            __builtin_prefetch(resource->Status.constData());
        }
    }
    return found;
}

using zirk::utf16::CompareUnits;
using zirk::utf16::SameUnits;

TZIPresence* TZIPresences::TKeyWalk::Find(const QString& jid)
{
    return FindKey(BareJid(jid).toLower());
}

// Binary search over a half-open range; it returns to when all the keys are below key. With the
// keys a, c, e, g, i and key f, the range 0 to 5 shrinks to 3 to 5, 3 to 4, then 3 to 3, and 3 is
// the place of g. It needs the table sorted the way CompareUnits compares.
size_t TZIPresences::TKeyWalk::LowerBound(size_t from, size_t to, QStringView key) const
{
    while (from < to) {
        const size_t mid = from + (to - from) / 2;
        if (CompareUnits(FItems.Ahead(mid)->first, key) < 0)
            from = mid + 1;
        else
            to = mid;
    }
    return from;
}

// Keys may come in any order, but rising ones are cheap. FAt is the place where the next key is
// expected: a hit moves it just past the entry found, a miss leaves it at the first larger key.
// The three branches only differ in how they bring FAt there.
TZIPresence* TZIPresences::TKeyWalk::FindKey(const QString& key)
{
    TZIPresence* found = nullptr;
    // The bound is checked first because FAt equals FCount once the walk has passed the last
    // entry, and in an empty table from the start.
    const auto* entry = FAt < FCount ? FItems.Ahead(FAt) : nullptr;
    if (entry && SameUnits(entry->first, key)) {
        // The next entry: most keys of a run that have a presence.
        found = entry->second.get();
        ++FAt;
    } else if (FAt > 0 && CompareUnits(FItems.Ahead(FAt - 1)->first, key) >= 0) {
        // The last key again, or one below it.
        FAt = LowerBound(0, FAt, key);
    } else {
        // A few steps on, else a search of the rest.
        for (int step = 0; FAt < FCount && CompareUnits(FItems.Ahead(FAt)->first, key) < 0; ++step) {
            // Eight single steps are tried before searching. From FAt 10 with the key at 30, the
            // steps reach 18 and LowerBound covers the rest; a gap of a few entries never pays for
            // a search.
            if (step == 8) {
                FAt = LowerBound(FAt, FCount, key);
                break;
            }
            ++FAt;
        }
    }
    // After a step or search FAt stands at the first key not below the one asked, so one
    // comparison settles it. Asking again for the key at 4 finds FAt at 5, searches 0 to 5, lands
    // on 4 and moves back to 5.
    if (!found && FAt < FCount) {
        entry = FItems.Ahead(FAt);
        if (SameUnits(entry->first, key)) {
            found = entry->second.get();
            ++FAt;
        }
    }
    // The next answers are read soon and lie anywhere in memory: what they
    // need is asked for now, each part once the part leading to it is in.
    if (const auto* ahead = FItems.Ahead(FAt + 12))
        __builtin_prefetch(ahead);
    // FAt is already past a found entry, so the distances count from the next candidate, not from
    // the entry returned.
    if (const auto* ahead = FItems.Ahead(FAt + 8)) {
        __builtin_prefetch(ahead->first.constData());
        __builtin_prefetch(ahead->second.get());
    }
    if (const auto* ahead = FItems.Ahead(FAt + 5)) {
        __builtin_prefetch(ahead->second->Jid.constData());
        __builtin_prefetch(ahead->second->Resources.data());
    }
    if (const auto* ahead = FItems.Ahead(FAt + 3)) {
        for (const auto& resource : ahead->second->Resources)
            __builtin_prefetch(resource.get());
    }
    if (const auto* ahead = FItems.Ahead(FAt + 1)) {
        for (const auto& resource : ahead->second->Resources) {
            __builtin_prefetch(resource->Resource.constData());
            __builtin_prefetch(resource->Status.constData());
        }
    }
    return found;
}

// The bare JID is matched without regard to case, but the resource name must match exactly.
TZIResource* TZIPresences::FindResource(const QString& fullJid) const
{
    TZIPresence* record = Find(fullJid);
    if (!record)
        return nullptr;
    const QString name = JidResource(fullJid);
    for (const auto& resource : record->Resources) {
        if (resource->Resource == name)
            return resource.get();
    }
    return nullptr;
}

// Works in three steps: read the stanza into values, apply them to the table, then fire the event.
// The children are read only for presences that are neither unavailable nor error, so Status,
// Signature and Muc keep their defaults for those two.
bool TZIPresences::ParsePresence(const TXMLTag& tag)
{
    const QString from = tag.GetAttribute("from");
    const QString type = tag.GetAttribute("type");
    TPresenceValues values;
    QString errorCode;
    QString errorText;

    if (type == u"unavailable") {
        values.Show = ShowUnavailable;
    } else if (type == u"error") {
        const TZIJabberError error = ParseJabberError(tag);
        errorCode = error.Code;
        errorText = error.Text;
        values.Show = ShowError;
    } else {
        values.Show = 0;
        for (int i = 0; i < tag.ChildCount(); ++i) {
            const TXMLTag& child = *tag.Child(i);
            if (child.Name() == "show") {
                // An unknown show text counts as plain available. The search starts at 1 because 0
                // stands for no show; away gives 2 and xa gives 3. With several show elements the
                // last one decides.
                values.Show = 0;
                for (size_t s = 1; s < ShowNames.size(); ++s) {
                    if (child.GetText() == ShowNames[s]) {
                        values.Show = int(s);
                        break;
                    }
                }
            } else if (child.Name() == "status") {
                values.Status = child.GetText();
            } else if (ReadDelayElement(child, values.Stamp)) {
                // Stamp taken.
            } else if (child.Name() == "x") {
                const QString ns = child.GetAttribute("xmlns");
                if (ns == u"jabber:x:signed")
                    values.Signature = child.GetText();
                else if (ns == u"http://jabber.org/protocol/muc#user")
                    values.Muc = true;
                else if (ns == u"jabber:x:avatar")
                    values.AvatarHash = child.ChildText("hash");
            }
        }
    }

    const TJidParts parts = SplitJid(from);
    const QString key = BareJid(from).toLower();
    TZIPresence* record = FItems.Find(key);
    TZIResource* resource = nullptr;
    bool changed = false;

    // An unavailable presence from an unknown sender matches neither branch below: nothing is
    // created and no event fires.
    if (!record) {
        if (values.Show == ShowError) {
            auto created = std::make_unique<TZIPresence>();
            created->Jid = BareJid(from);
            created->IsError = true;
            created->ErrorText = errorText;
            created->ErrorCode = errorCode;
            record = FItems.Insert(key, std::move(created));
            changed = true;
        } else if (values.Show != ShowUnavailable) {
            auto created = std::make_unique<TZIPresence>();
            created->Jid = BareJid(from);
            auto added = std::make_unique<TZIResource>();
            // The plain pointer stays valid when created is moved into the table, since only the
            // ownership moves, not the object.
            added->Presence = created.get();
            added->Resource = parts.Resource;
            Store(*added, values);
            resource = added.get();
            created->Resources.push_back(std::move(added));
            record = FItems.Insert(key, std::move(created));
            changed = true;
        }
    } else if (values.Show == ShowError) {
        record->IsError = true;
        record->Resources.clear();
        // Compared before the new text and code are stored, so that a repeat of the same error
        // does not count as a change.
        changed = record->ErrorText != errorText || record->ErrorCode != errorCode;
        record->ErrorText = errorText;
        record->ErrorCode = errorCode;
    } else {
        // Remembered before the flag is cleared, because leaving the error state is a change in
        // itself, even if the values turn out equal.
        const bool wasError = record->IsError;
        record->IsError = false;
        // A JID without a user part has a single resource slot, whatever resource it sends from:
        // gateway.example.org/a followed by gateway.example.org/b updates one entry instead of
        // adding a second.
        const bool service = JidUser(record->Jid).isEmpty();
        auto found = record->Resources.end();
        if (service) {
            found = record->Resources.begin();
        } else {
            found = std::find_if(record->Resources.begin(), record->Resources.end(),
                                 [&](const std::unique_ptr<TZIResource>& r) {
                                     return r->Resource == parts.Resource;
                                 });
        }
        if (found != record->Resources.end()) {
            // Only this resource goes; the record stays while others are online. The resource
            // variable stays null, so the event does not carry a pointer to the erased one.
            if (values.Show == ShowUnavailable) {
                record->Resources.erase(found);
                changed = true;
            } else {
                resource = found->get();
                changed = wasError || Differs(*resource, values);
                Store(*resource, values);
                // Changes something only for a service, whose one entry may have been stored under
                // another resource name.
                resource->Resource = parts.Resource;
            }
        } else {
            // An unavailable presence for a resource not listed matters only when it ends an
            // error; the record then has no resources and is removed below.
            changed = wasError;
            if (values.Show != ShowUnavailable) {
                auto added = std::make_unique<TZIResource>();
                added->Presence = record;
                added->Resource = parts.Resource;
                if (!parts.User.isEmpty()) {
                    Store(*added, values);
                    changed = true;
                } else {
                    changed = changed || Differs(*added, values);
                    Store(*added, values);
                    // Has to follow Store, which would replace it with the stanza's own stamp.
                    added->Stamp = QDateTime(QDate::currentDate(), QTime(0, 0));
                }
                resource = added.get();
                record->Resources.push_back(std::move(added));
            }
        }
        // Only a record in error may stay without resources. The pointers are cleared because
        // Erase takes the record out of the table and the event must not pass it on.
        if (record->Resources.empty()) {
            FItems.Erase(key);
            record = nullptr;
            resource = nullptr;
        }
    }

    // The event comes after all table work, so the handler sees the new state, and nothing but a
    // local flag is read afterwards. A stanza with the muc#user element fires it even without a
    // change, while the return value still says false.
    if ((changed || values.Muc) && OnChange)
        OnChange(this, from, values.Show, record, resource);
    return changed;
}

QString PresenceText(const QString& to, int typeIndex, int showIndex, const QString& status,
                     int priority, const QString& signature, const QString& avatarHash)
{
    QString body;
    // Zero is left out because XMPP takes a missing priority as 0.
    if (priority != 0)
        body += QStringLiteral("<priority>") + QString::number(priority)
                + QStringLiteral("</priority>");
    if (!signature.isEmpty())
        body += QStringLiteral("<x xmlns=\"jabber:x:signed\">") + XmlEscapeWithApos(signature)
                + QStringLiteral("</x>");
    // The avatar is also the vCard's photo: both announcements carry its
    // one hash.
    if (!avatarHash.isEmpty())
        body += QStringLiteral("<x xmlns=\"jabber:x:avatar\"><hash>") + XmlEscapeWithApos(avatarHash)
                + QStringLiteral("</hash></x><x xmlns=\"vcard-temp:x:update\"><photo>")
                + XmlEscapeWithApos(avatarHash) + QStringLiteral("</photo></x>");
    // Keeps out 0, which means no show, and the internal values 5 and 6, which are beyond the end
    // of ShowNames.
    if (showIndex >= 1 && showIndex <= 4)
        body += QStringLiteral("<show>") + ShowNames[size_t(showIndex)]
                + QStringLiteral("</show>");
    if (!status.isEmpty())
        body += QStringLiteral("<status>") + XmlEscapeWithApos(status)
                + QStringLiteral("</status>");

    QString head = QStringLiteral("<presence");
    if (!to.isEmpty())
        head += QStringLiteral(" to=\"") + XmlEscapeWithApos(to) + u'"';
    // An index outside the table is treated like 4 and sends no type: 5 gives unavailable, while
    // -1 and 8 give a plain available presence.
    if (typeIndex != PresenceAvailable && typeIndex >= 0
        && typeIndex < int(PresenceTypeNames.size()))
        head += QStringLiteral(" type=\"") + PresenceTypeNames[size_t(typeIndex)] + u'"';
    // Without children the element closes itself; with no receiver and the type left out too, it
    // is the bare presence element.
    if (body.isEmpty())
        return head + QStringLiteral("/>");
    return head + u'>' + body + QStringLiteral("</presence>");
}

void SendPresence(IZISession& session, const QString& to, int typeIndex, int showIndex,
                  const QString& status, int priority, const QString& signature,
                  const QString& avatarHash)
{
    session.SendText(
        PresenceText(to, typeIndex, showIndex, status, priority, signature, avatarHash));
}
