// A plug-in for the loader tests, built in several variants. It writes what
// happens to it, one line each, to the file named by ZIRK_TEST_PLUGIN_LOG:
// "<name> <event>". TP_STORE writes, at every tick, the number of its
// ticks into the settings store under StoreTestKey, value <name>; with
// TP_SAVE_AT_RELEASE it writes -1 there as it is released.
// TP_ABORT_AT_UNLOAD ends the process as its library is unloaded while
// ZIRK_TEST_PLUGIN_ABORT is set (a plug-in that crashes on its way out).
#include "plugins/zirki/zirki.h"
#ifdef TP_STORE
#include "platform/registry.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

// Stringizing takes two steps so that the argument is expanded first. With TP_SMS_PREFIX defined
// as 49, TP_TEXT(TP_SMS_PREFIX) gives "49", while TP_TEXT_ used directly would give
// "TP_SMS_PREFIX".
#define TP_TEXT_(x) #x
#define TP_TEXT(x) TP_TEXT_(x)

#ifndef TP_NAME
// TP_NAME has to be a string literal, since it is pasted after u"" to make UTF-16 text and handed
// to QStringLiteral.
#define TP_NAME "plain"
#endif

namespace {

// The file is opened for appending and closed again for every line, so what was logged is in the
// file even when the process aborts right after. Without the variable, or when the file does not
// open, the event is dropped.
void Log(const std::string& event)
{
    const char* path = std::getenv("ZIRK_TEST_PLUGIN_LOG");
    if (!path)
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s %s\n", TP_NAME, event.c_str());
        std::fclose(f);
    }
}

// Works on UTF-16 units, so a character outside the BMP gives two question marks; "é1" comes out
// as "?1".
std::string Narrow(const ZWideString& text)
{
    std::string out;
    for (char16_t c : text.View())
        out += c < 0x80 ? char(c) : '?';
    return out;
}

// Runs when the library is unloaded or the process exits, whether or not a plug-in object was ever
// made. The line is logged before the abort, or it would be lost.
__attribute__((destructor)) void Unloaded()
{
    Log("unloaded");
#ifdef TP_ABORT_AT_UNLOAD
    if (std::getenv("ZIRK_TEST_PLUGIN_ABORT"))
        std::abort();
#endif
}

#ifdef TP_STORE
// TP_NAME is the value name, so variants with different names keep separate counts under the one
// key. TP_SAVE_AT_RELEASE calls this too and therefore builds only together with TP_STORE.
void Store(int value)
{
    zirk::platform::Registry reg;
    if (reg.OpenKey(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Store test"), true))
        reg.WriteInteger(QStringLiteral(TP_NAME), value);
}
#endif

// One reference-counted object behind all the interfaces. The class implements every one in each
// variant; QueryInterface alone decides which of them the host gets to see.
class TTestPlugin final : public IZIRKPlugin,
                          public IZIRKMenuItemPlugin,
                          public IZIRKCallbackPlugin,
                          public IZIRKToolButtonPlugin,
                          public IZIRKTimerPlugin,
                          public IZIRKSetupPlugin,
                          public IZIRKSmsGatePlugin,
                          public IZIRKNotifierClickPlugin
{
public:
    // Each cast picks the base subobject that belongs to the interface asked for; passing plain
    // this would give the caller the wrong method table. IZUnknown is answered through the
    // IZIRKPlugin base, so repeated queries for it give the same pointer.
    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = nullptr;
        if (iid == IZUnknown::IID || iid == IZIRKPlugin::IID)
            *object = static_cast<IZIRKPlugin*>(this);
        else if (iid == IZIRKMenuItemPlugin::IID)
            *object = static_cast<IZIRKMenuItemPlugin*>(this);
#ifndef TP_DEAF
        else if (iid == IZIRKCallbackPlugin::IID)
            *object = static_cast<IZIRKCallbackPlugin*>(this);
#endif
        else if (iid == IZIRKToolButtonPlugin::IID)
            *object = static_cast<IZIRKToolButtonPlugin*>(this);
#ifdef TP_TIMER
        else if (iid == IZIRKTimerPlugin::IID)
            *object = static_cast<IZIRKTimerPlugin*>(this);
#endif
#ifdef TP_SETUP
        else if (iid == IZIRKSetupPlugin::IID)
            *object = static_cast<IZIRKSetupPlugin*>(this);
#endif
        else if (iid == IZIRKNotifierClickPlugin::IID)
            *object = static_cast<IZIRKNotifierClickPlugin*>(this);
#ifdef TP_SMS_PREFIX
        else if (iid == IZIRKSmsGatePlugin::IID)
            *object = static_cast<IZIRKSmsGatePlugin*>(this);
#endif
        if (!*object)
            return ZIRK_E_NOINTERFACE;
        // The reference taken here belongs to the caller, who has to release it. A refused query
        // leaves null and takes none.
        AddRef();
        return ZIRK_S_OK;
    }
    std::int32_t AddRef() override { return ++m_refs; }
    std::int32_t Release() override
    {
        // The count is copied because m_refs is gone after delete this. An object exported with 1
        // and queried once stands at 2, and the second Release destroys it.
        const int left = --m_refs;
        if (left == 0) {
            Log("destroyed");
#ifdef TP_SAVE_AT_RELEASE
            Store(-1);
#endif
            delete this;
        }
        return left;
    }

    ZWideString GetName() override { return ZWideString(u"" TP_NAME); }
    ZWideString GetVersion() override { return ZWideString(u"1.0"); }
    ZWideString GetAuthor() override { return ZWideString(u"tests"); }
    bool Init(IZIRK* host) override
    {
        // Logged before the variant that throws, so the log shows that Init was reached.
        Log("init");
#ifdef TP_THROW_IN_INIT
        throw std::runtime_error("init failed");
#endif
#ifdef TP_REGISTER
        // The ids the host returns are logged so that they can be matched with those that later
        // arrive in Callback and MenuItemClick.
        const std::int32_t id = host->RegisterCallback(ZWideString(u"/message/x[@xmlns='zirk:test']"), this);
        Log("callback-id " + std::to_string(id));
        const std::int32_t item = host->AddMenuItem(3 | 0x10 | 0x20, 22, ZWideString(u"" TP_NAME), this);
        Log("menu-id " + std::to_string(item));
        Log("own-jid [" + Narrow(host->GetOwnJid()) + "]");
#endif
        (void)host;
        return true;
    }
    // TP_RUDE fails in every notification after logging it.
    void AccountChanged() override
    {
        Log("account");
#ifdef TP_RUDE
        throw std::runtime_error("account failed");
#endif
    }
    void StatusChanged() override
    {
        Log("status");
#ifdef TP_RUDE
        throw std::runtime_error("status failed");
#endif
    }
    void Tick() override
    {
        Log("tick");
#ifdef TP_STORE
        // Stored before TP_RUDE throws, so a failing tick still counts. The first tick writes 1.
        Store(++m_ticks);
#endif
#ifdef TP_RUDE
        throw std::runtime_error("tick failed");
#endif
    }
    void Setup() override { Log("setup"); }

    // A gate for the numbers that start with TP_SMS_PREFIX.
    void Reserved1() override {}
    void Reserved2() override {}
    bool AcceptsNumber(const ZWideString& phone) override
    {
#ifdef TP_SMS_PREFIX
        // rfind limited to position 0 is a test for a leading match: with the prefix 49, "4917" is
        // accepted and "0049" is not.
        return Narrow(phone).rfind(TP_TEXT(TP_SMS_PREFIX), 0) == 0;
#else
        (void)phone;
        return false;
#endif
    }
    bool SendSms(const ZWideString& phone, const ZWideString& text, bool unicode, bool showErrors) override
    {
        Log("sms " + Narrow(phone) + " " + Narrow(text) + (unicode ? " unicode" : "") + (showErrors ? " errors" : ""));
        return true;
    }

    void MenuItemClick(IZUnknown* sender, const ZWideString& jid, std::int32_t itemId) override
    {
        Log("click " + std::to_string(itemId) + " [" + Narrow(jid) + "]" + (sender ? " sender" : ""));
    }
    // The stanza is logged before it is judged. "boom" is looked for first, so a stanza with both
    // words throws instead of being consumed.
    bool Callback(std::int32_t id, const ZWideString& xml) override
    {
        Log("callback " + std::to_string(id) + " " + Narrow(xml));
        // "boom" in the stanza fails, "stop" consumes it.
        if (Narrow(xml).find("boom") != std::string::npos)
            throw std::runtime_error("callback failed");
        return Narrow(xml).find("stop") != std::string::npos;
    }
    void NotifierClick(std::int32_t index) override { Log("notifier " + std::to_string(index)); }
    void ToolButtonClick(IZUnknown*, std::int32_t buttonId) override { Log("button " + std::to_string(buttonId)); }

private:
    // Starts at 1 for the reference that ZIRKPlugin hands out with the new object.
    int m_refs = 1;
    int m_ticks = 0;
};

}  // namespace

#ifndef TP_NO_EXPORT
// Every call makes a new object. TP_NIL logs the call but hands back null, and TP_NO_EXPORT leaves
// the library without this entry point.
ZIRK_EXPORT void ZIRKPlugin(IZIRKPlugin** plugin)
{
    Log("export");
#ifdef TP_NIL
    *plugin = nullptr;
#else
    *plugin = new TTestPlugin();
#endif
}
#endif
