#pragma once
// Request ids and the session's ordered list of stanza callbacks: windows
// and plug-ins register a path expression and a function; each received
// stanza is offered to the entries in order until one consumes it. Ids of
// cancelled requests go on a drop list, and their answer is swallowed once.
// GUI thread only.

#include "core/xplite.h"

#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

class TXMLTag;

// "j" followed by the next value of the program's request counter: "j1",
// "j2", ... Any thread.
QString NewRequestId();
// Sets the counter back to 0 (start of the program run).
void ResetRequestCounter();

// True when the callback consumed the stanza. Data is the value given when
// the entry was added (-1 when the caller had none).
using TXPCallback = std::function<bool(TXMLTag& tag, int data)>;

class TXPCallBackObject
{
public:
    int Id = 0;
    TXPLite Path;
    bool OneShot = false;
    TXPCallback Callback;
    int Data = -1;
    // Taken off the list; a dispatch in progress passes over it.
    bool Removed = false;
};

class TXPCallbackList
{
public:
    TXPCallbackList() = default;
    TXPCallbackList(const TXPCallbackList&) = delete;
    TXPCallbackList& operator=(const TXPCallbackList&) = delete;

    // Appends an entry for stanzas matching path; returns its handle.
    int Add(const QString& path, bool oneShot, TXPCallback callback, int data = -1);
    // The same at the head of the list.
    int AddFirst(const QString& path, bool oneShot, TXPCallback callback, int data = -1);
    // Removes the entry with that handle; false when there is none.
    bool Remove(int id);
    // Removes every entry; the drop list and NextId stay.
    void Clear();

    // Offers a stanza to the entries; true when one consumed it, or when its
    // id was on the drop list. Every entry that was on the list when the
    // dispatch began and is still on it is offered the stanza once, in list
    // order, whatever the callbacks add or remove meanwhile.
    bool Dispatch(TXMLTag& tag);

    int Count() const { return int(FItems.size()); }
    const TXPCallBackObject* Item(int index) const;
    // The handle the next entry gets.
    int NextId() const { return FNextId; }

    // The next stanza with this id is dropped.
    void IgnoreId(const QString& id);
    bool IsIgnored(const QString& id) const { return FIgnoredIds.count(id) > 0; }
    int IgnoredCount() const { return int(FIgnoredIds.size()); }

private:
    std::shared_ptr<TXPCallBackObject> Make(const QString& path, bool oneShot,
                                            TXPCallback callback, int data);
    void Erase(const TXPCallBackObject* entry);

    std::vector<std::shared_ptr<TXPCallBackObject>> FItems;
    std::multiset<QString> FIgnoredIds;
    int FNextId = 0;
};
