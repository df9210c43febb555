#pragma once
// What every object that crosses the line needs: QueryInterface over a list
// of interfaces, a reference count, a guard that keeps exceptions on their
// own side, and the library entry that hands out a plug-in object.
// Qt-free like zirki.h; the Qt conversions are in zirkqt.h.

#include "plugins/zirki/zirki.h"

#include <atomic>
#include <cstdint>

// Answers QueryInterface for the interfaces listed; IZUnknown is answered by
// the first of them. AddRef and Release are left to the class below.
template <class First, class... Rest>
class ZInterfaces : public First, public Rest...
{
public:
    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        if (!object)
            return ZIRK_E_POINTER;
        *object = nullptr;
        if (iid == IZUnknown::IID || iid == First::IID)
            *object = static_cast<First*>(this);
        else
            (void)((iid == Rest::IID && (*object = static_cast<Rest*>(this))) || ...);
        if (!*object)
            return ZIRK_E_NOINTERFACE;
        static_cast<First*>(this)->AddRef();
        return ZIRK_S_OK;
    }

protected:
    ZInterfaces() = default;
    ~ZInterfaces() = default;
};

// An object that lives as long as someone holds a reference: it starts at
// none and deletes itself when the last one is released.
template <class... Interfaces>
class ZObject : public ZInterfaces<Interfaces...>
{
public:
    ZObject() = default;
    ZObject(const ZObject&) = delete;
    ZObject& operator=(const ZObject&) = delete;
    virtual ~ZObject() = default;

    std::int32_t AddRef() override { return ++FRefs; }
    std::int32_t Release() override
    {
        const std::int32_t left = --FRefs;
        if (left == 0)
            delete this;
        return left;
    }

private:
    std::atomic<std::int32_t> FRefs{0};
};

// Runs body; what it throws stays here and fallback is returned instead.
template <class R, class F>
R Guarded(R fallback, F&& body)
{
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

template <class F>
void Guarded(F&& body)
{
    try {
        body();
    } catch (...) {
    }
}

// The body of a library's ZIRKPlugin export: a new T with the one
// reference the program releases, or null when it cannot be made.
template <class T>
void ZHandOutPlugin(IZIRKPlugin** plugin)
{
    if (!plugin)
        return;
    *plugin = nullptr;
    try {
        auto* object = new T();
        object->AddRef();
        *plugin = object;
    } catch (...) {
        *plugin = nullptr;
    }
}
