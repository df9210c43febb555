#pragma once
// Owned items kept in key order, with access by position. The position index
// is built on first use after a change, so a run of changes costs nothing
// until somebody reads by position again. Keys that come in ascending order
// (a file written in key order) are added and looked up without a search.
#include <QString>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <vector>

template <typename T>
class TKeyedItems
{
public:
    using TMap = std::map<QString, std::unique_ptr<T>>;
    using TEntry = typename TMap::value_type;
    using iterator = typename TMap::iterator;
    using const_iterator = typename TMap::const_iterator;

    int Count() const { return int(FMap.size()); }
    bool Empty() const { return FMap.empty(); }

    // The item at a position in key order; nullptr out of range.
    T* At(int index) const
    {
        if (index < 0 || index >= Count())
            return nullptr;
        if (FIndexDirty) {
            FIndex.clear();
            FIndex.reserve(FMap.size());
            for (const auto& entry : FMap)
                FIndex.push_back(entry.second.get());
            FIndexDirty = false;
        }
        return FIndex[size_t(index)];
    }
    // The position of a key in key order, or -1.
    int IndexOf(const QString& key) const
    {
        const auto it = FMap.find(key);
        return it == FMap.end() ? -1 : int(std::distance(FMap.begin(), it));
    }
    T* Find(const QString& key) const
    {
        // Keys past the last one, as while a file written in key order is
        // read, are answered without a search.
        if (FMap.empty() || FMap.rbegin()->first < key)
            return nullptr;
        const auto it = FMap.find(key);
        return it == FMap.end() ? nullptr : it->second.get();
    }

    // Finds keys asked in ascending order by walking on from the last
    // answer instead of searching from the top each time. Valid while the
    // items do not change; a key below the last one is searched for.
    class TOrderedFinder
    {
    public:
        explicit TOrderedFinder(const TKeyedItems& items) : FEntries(&items.Entries()) {}
        T* Find(const QString& key)
        {
            const std::vector<const TEntry*>& entries = *FEntries;
            const auto below = [](const TEntry* entry, const QString& k) { return entry->first < k; };
            if (FStarted && key < FLast) {
                FAt = size_t(std::lower_bound(entries.begin(), entries.end(), key, below) - entries.begin());
            } else {
                // A few steps on, else a search of the rest.
                for (int step = 0; FAt < entries.size() && entries[FAt]->first < key; ++step) {
                    if (step == 8) {
                        FAt = size_t(std::lower_bound(entries.begin() + qsizetype(FAt), entries.end(), key, below) -
                                     entries.begin());
                        break;
                    }
                    ++FAt;
                }
            }
            FStarted = true;
            FLast = key;
            return FAt < entries.size() && entries[FAt]->first == key ? entries[FAt]->second.get() : nullptr;
        }
        // The entry a distance past the last answer (the first entry before
        // any); null past the end.
        const TEntry* Ahead(size_t distance) const
        {
            const size_t at = FAt + distance;
            return at < FEntries->size() ? (*FEntries)[at] : nullptr;
        }

    private:
        const std::vector<const TEntry*>* FEntries;
        size_t FAt = 0;
        QString FLast;
        bool FStarted = false;
    };

    iterator find(const QString& key) { return FMap.find(key); }
    iterator begin() { return FMap.begin(); }
    iterator end() { return FMap.end(); }
    const_iterator begin() const { return FMap.begin(); }
    const_iterator end() const { return FMap.end(); }

    // Adds an item under a key not yet held.
    T* Insert(const QString& key, std::unique_ptr<T> item)
    {
        T* held = item.get();
        if (FMap.empty() || FMap.rbegin()->first < key)
            FMap.emplace_hint(FMap.end(), key, std::move(item));
        else
            FMap.emplace(key, std::move(item));
        Changed();
        return held;
    }
    iterator Erase(iterator it)
    {
        Changed();
        return FMap.erase(it);
    }
    void Erase(const QString& key)
    {
        FMap.erase(key);
        Changed();
    }
    // Erases the item at a position; nothing out of range.
    void EraseAt(int index)
    {
        if (index < 0 || index >= Count())
            return;
        Erase(std::next(FMap.begin(), index));
    }
    void Clear()
    {
        FMap.clear();
        Changed();
    }

private:
    const std::vector<const TEntry*>& Entries() const
    {
        if (FEntriesDirty) {
            FEntries.clear();
            FEntries.reserve(FMap.size());
            for (const auto& entry : FMap)
                FEntries.push_back(&entry);
            FEntriesDirty = false;
        }
        return FEntries;
    }
    void Changed()
    {
        FIndexDirty = true;
        FEntriesDirty = true;
    }

    TMap FMap;
    // The items and the entries in key order, made on first use.
    mutable std::vector<T*> FIndex;
    mutable bool FIndexDirty = true;
    mutable std::vector<const TEntry*> FEntries;
    mutable bool FEntriesDirty = true;
};
