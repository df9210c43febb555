#include "core/xpcallbacks.h"

#include "core/dispatchmark.h"
#include "core/xmltag.h"

#include <algorithm>
#include <atomic>

namespace {

std::atomic<quint64>& RequestCounter()
{
    static std::atomic<quint64> counter{0};
    return counter;
}

// GUI thread only.
int DispatchDepth = 0;

} // namespace

TStanzaDispatchMark::TStanzaDispatchMark() { ++DispatchDepth; }

TStanzaDispatchMark::~TStanzaDispatchMark() { --DispatchDepth; }

extern "C" int ZirkStanzaDispatchDepth() { return DispatchDepth; }

QString NewRequestId()
{
    return QLatin1Char('j') + QString::number(++RequestCounter());
}

void ResetRequestCounter()
{
    RequestCounter() = 0;
}

std::shared_ptr<TXPCallBackObject> TXPCallbackList::Make(const QString& path, bool oneShot,
                                                         TXPCallback callback, int data)
{
    auto entry = std::make_shared<TXPCallBackObject>();
    entry->Id = FNextId++;
    entry->Path.Compile(path);
    entry->OneShot = oneShot;
    entry->Callback = std::move(callback);
    entry->Data = data;
    return entry;
}

int TXPCallbackList::Add(const QString& path, bool oneShot, TXPCallback callback, int data)
{
    FItems.push_back(Make(path, oneShot, std::move(callback), data));
    return FItems.back()->Id;
}

int TXPCallbackList::AddFirst(const QString& path, bool oneShot, TXPCallback callback, int data)
{
    FItems.insert(FItems.begin(), Make(path, oneShot, std::move(callback), data));
    return FItems.front()->Id;
}

void TXPCallbackList::Erase(const TXPCallBackObject* entry)
{
    const auto it = std::find_if(FItems.begin(), FItems.end(),
                                 [entry](const auto& item) { return item.get() == entry; });
    if (it == FItems.end())
        return;
    // A dispatch in progress may still hold the entry; it is freed when
    // the last holder lets go.
    (*it)->Removed = true;
    FItems.erase(it);
}

bool TXPCallbackList::Remove(int id)
{
    const auto it = std::find_if(FItems.begin(), FItems.end(),
                                 [id](const auto& item) { return item->Id == id; });
    if (it == FItems.end())
        return false;
    Erase(it->get());
    return true;
}

void TXPCallbackList::Clear()
{
    std::vector<std::shared_ptr<TXPCallBackObject>> items;
    items.swap(FItems);
    for (const auto& item : items)
        item->Removed = true;
}

const TXPCallBackObject* TXPCallbackList::Item(int index) const
{
    return index >= 0 && index < Count() ? FItems[size_t(index)].get() : nullptr;
}

void TXPCallbackList::IgnoreId(const QString& id)
{
    FIgnoredIds.insert(id);
}

bool TXPCallbackList::Dispatch(TXMLTag& tag)
{
    const TStanzaDispatchMark handling;
    const QString id = tag.GetAttribute("id");
    if (!id.isEmpty()) {
        const auto ignored = FIgnoredIds.find(id);
        if (ignored != FIgnoredIds.end()) {
            FIgnoredIds.erase(ignored);
            return true;
        }
    }
    // The entries as they stand now; callbacks may change the list.
    const std::vector<std::shared_ptr<TXPCallBackObject>> entries = FItems;
    for (const auto& entry : entries) {
        if (entry->Removed || !entry->Path.Matches(&tag))
            continue;
        if (!entry->Callback || !entry->Callback(tag, entry->Data))
            continue;
        if (entry->OneShot && !entry->Removed)
            Erase(entry.get());
        return true;
    }
    return false;
}
