// The shared object base of the contract: interfaces answered, references
// counted, exceptions kept on their side, wide strings converted.
#include "plugins/zirki/zirkobject.h"
#include "plugins/zirki/zirkqt.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Lists three interfaces, IZIRKPlugin first, which is the one a query for IZUnknown has to give.
class TCounted final : public ZObject<IZIRKPlugin, IZIRKTimerPlugin, IZIRKSetupPlugin>
{
public:
    // The flag is written by the destructor, so it has to outlive the object.
    explicit TCounted(bool* gone = nullptr) : FGone(gone) {}
    ~TCounted() override
    {
        if (FGone)
            *FGone = true;
    }
    ZWideString GetName() override { return {}; }
    ZWideString GetVersion() override { return {}; }
    ZWideString GetAuthor() override { return {}; }
    bool Init(IZIRK*) override { return true; }
    void AccountChanged() override {}
    void StatusChanged() override {}
    void Tick() override {}
    void Setup() override {}

private:
    bool* FGone;
};

// Fails while it is being built, so a caller has no object to release and can only report null.
class TThrowsOnCreate final : public ZObject<IZIRKPlugin>
{
public:
    TThrowsOnCreate() { throw std::runtime_error("no"); }
    ZWideString GetName() override { return {}; }
    ZWideString GetVersion() override { return {}; }
    ZWideString GetAuthor() override { return {}; }
    bool Init(IZIRK*) override { return true; }
    void AccountChanged() override {}
    void StatusChanged() override {}
};

// A holder that is not counted, as the program's host is.
class TUncounted final : public ZInterfaces<IZIRKTimerPlugin, IZIRKSetupPlugin>
{
public:
    // A fixed count that never reaches 0, so no Release can lead to a deletion and the object may
    // live on the stack.
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    void Tick() override {}
    void Setup() override {}
};

TEST(ZirkObject, AnswersEveryListedInterfaceAndIZUnknownWithTheFirst)
{
    auto* object = new TCounted();
    // A new object holds no reference yet. This makes it 1, each query below makes it 2 and the
    // Release after it 1 again.
    object->AddRef();
    IZUnknown* base = static_cast<IZIRKPlugin*>(object);
    struct Case
    {
        ZGUID Iid;
        void* Expected;
    } cases[] = {
        {IZUnknown::IID, static_cast<IZIRKPlugin*>(object)},
        {IZIRKPlugin::IID, static_cast<IZIRKPlugin*>(object)},
        {IZIRKTimerPlugin::IID, static_cast<IZIRKTimerPlugin*>(object)},
        {IZIRKSetupPlugin::IID, static_cast<IZIRKSetupPlugin*>(object)},
    };
    for (const Case& c : cases) {
        void* result = nullptr;
        EXPECT_EQ(base->QueryInterface(c.Iid, &result), ZIRK_S_OK);
        EXPECT_EQ(result, c.Expected);
        // Each answer carries a reference of its own.
        EXPECT_EQ(object->Release(), 1);
    }
    // Starts as something other than null, so the null found afterwards shows that a refused query
    // clears the result.
    void* result = &result;
    EXPECT_EQ(base->QueryInterface(IZIRKCallbackPlugin::IID, &result), ZIRK_E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(base->QueryInterface(IZIRKPlugin::IID, nullptr), ZIRK_E_POINTER);
    // Reaching 0 here also shows that neither refused query left a reference behind; this call
    // deletes the object.
    EXPECT_EQ(object->Release(), 0);
}

TEST(ZirkObject, TheLastReleaseDeletesAndAQueryThroughAnyInterfaceKeepsItAlive)
{
    bool gone = false;
    auto* object = new TCounted(&gone);
    ZRef<IZIRKPlugin> plugin(object);
    {
        ZRef<IZIRKTimerPlugin> timer = ZQuery<IZIRKTimerPlugin>(plugin.Get());
        ASSERT_TRUE(timer);
        // The timer reference is now the only one, and it was obtained through another interface
        // of the same object.
        plugin.Reset();
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);
}

TEST(ZirkObject, AnUncountedHolderAnswersWithoutBeingFreed)
{
    TUncounted host;
    EXPECT_TRUE(ZQuery<IZIRKSetupPlugin>(static_cast<IZIRKTimerPlugin*>(&host)));
    void* result = nullptr;
    EXPECT_EQ(host.QueryInterface(IZUnknown::IID, &result), ZIRK_S_OK);
    EXPECT_EQ(result, static_cast<IZIRKTimerPlugin*>(&host));
}

TEST(ZirkObject, HandOutGivesOneReferenceOrNull)
{
    // Points at itself just to be not null, so the value checked later must come from the call.
    IZIRKPlugin* plugin = reinterpret_cast<IZIRKPlugin*>(&plugin);
    ZHandOutPlugin<TCounted>(&plugin);
    ASSERT_NE(plugin, nullptr);
    // One Release reaches 0, so exactly one reference was handed out.
    EXPECT_EQ(plugin->Release(), 0);

    plugin = reinterpret_cast<IZIRKPlugin*>(&plugin);
    ZHandOutPlugin<TThrowsOnCreate>(&plugin);
    EXPECT_EQ(plugin, nullptr);
    ZHandOutPlugin<TCounted>(nullptr);
}

TEST(ZirkObject, GuardedKeepsExceptionsOnItsSide)
{
    EXPECT_EQ(Guarded(7, [] { return 3; }), 3);
    EXPECT_EQ(Guarded(7, []() -> int { throw std::runtime_error("x"); }), 7);
    // An int is no std::exception, so the guard has to catch every type.
    EXPECT_EQ(Guarded(false, []() -> bool { throw 1; }), false);
    bool ran = false;
    Guarded([&] {
        ran = true;
        throw std::logic_error("y");
    });
    // The guard without a fallback value returns nothing, so the flag is what shows that the body
    // ran up to its exception.
    EXPECT_TRUE(ran);
}

TEST(ZirkObject, WideStringsRoundTrip)
{
    // The last text is 10 UTF-16 units, since the emoji takes two of them, and 16 bytes in UTF-8;
    // the length check counts units.
    for (const QString& text : {QString(), QStringLiteral("a"), QStringLiteral("Grüße \U0001F600 \u4E2D")}) {
        const ZWideString wide = ToWide(text);
        EXPECT_EQ(wide.Length(), text.size());
        EXPECT_EQ(FromWide(wide), text);
        EXPECT_EQ(SystemBytes(wide), text.toUtf8());
        EXPECT_EQ(FromWide(SystemWide(text.toUtf8())), text);
    }
}

}  // namespace
