#pragma once
// Owned items kept in key order, with access by position. The position index
// is built on first use after a change, so a run of changes costs nothing
// until somebody reads by position again. Keys that come in ascending order
// (a file written in key order) are added and looked up without a search.
#include <QString>

#include <iterator>
#include <map>
#include <memory>
#include <vector>

template <typename T>
class TKeyedItems
{
public:
    using TMap = std::map<QString, std::unique_ptr<T>>;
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
        explicit TOrderedFinder(const TKeyedItems& items) : FMap(&items.FMap), FAt(items.FMap.begin()) {}
        T* Find(const QString& key)
        {
            if (FStarted && key < FLast) {
                FAt = FMap->lower_bound(key);
            } else {
                // A few steps on, else a search from the top.
                for (int step = 0; FAt != FMap->end() && FAt->first < key; ++step) {
                    if (step == 8) {
                        FAt = FMap->lower_bound(key);
                        break;
                    }
                    ++FAt;
                }
            }
            FStarted = true;
            FLast = key;
            return FAt != FMap->end() && FAt->first == key ? FAt->second.get() : nullptr;
        }

    private:
        const TMap* FMap;
        const_iterator FAt;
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
        FIndexDirty = true;
        return held;
    }
    iterator Erase(iterator it)
    {
        FIndexDirty = true;
        return FMap.erase(it);
    }
    void Erase(const QString& key)
    {
        FMap.erase(key);
        FIndexDirty = true;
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
        FIndexDirty = true;
    }

private:
    TMap FMap;
    mutable std::vector<T*> FIndex;
    mutable bool FIndexDirty = true;
};
