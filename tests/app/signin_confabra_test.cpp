// Confabra in two clients on ejabberd: the main window loads the built
// library from the program's plug-in folder; a second client hosts another
// instance of it over a bare session. A call offered by the second client
// reaches the main window, which asks and hands the URL to the desktop's
// callto: handler, a recording script registered in the temporary XDG
// folders.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "mainwindow/modaldriver.h"
#include "platform/desktop.h"
#include "plugins/zirki/zirki.h"
#include "support/callstub.h"

#include <dlfcn.h>

using zirk::test::TAnswerMessageBox;
using zirk::test::TCallStub;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

ZWideString Wide(const QString& s)
{
    return ZWideString(reinterpret_cast<const char16_t*>(s.utf16()), std::int32_t(s.size()));
}

// The host side of a bare session, as much as Confabra uses of it.
class TSessionHost final : public IZIRK
{
public:
    explicit TSessionHost(TZIRS& session) : S(session) {}
    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = iid == IZIRK::IID || iid == IZUnknown::IID ? static_cast<IZIRK*>(this) : nullptr;
        return *object ? ZIRK_S_OK : ZIRK_E_NOINTERFACE;
    }
    std::int32_t AddRef() override { return 1; }
    std::int32_t Release() override { return 1; }
    ZWideString GetClientVersion() override { return {}; }
    ZWideString GetOwnJid() override { return Wide(S.GetMyJid()); }
    void SendXml(const ZWideString& xml) override { S.SendText(QString::fromUtf16(xml.Data(), xml.Length())); }
    ZWideString GetContactProperty(const ZWideString&, const ZWideString&) override { return {}; }
    bool SetContactProperty(const ZWideString&, const ZWideString&, const ZWideString&) override { return false; }
    std::int32_t AddMenuItem(std::int32_t, std::int32_t, const ZWideString&, IZIRKMenuItemPlugin* handler) override
    {
        Menu = handler;
        return 0;
    }
    std::int32_t RegisterCallback(const ZWideString&, IZIRKCallbackPlugin*) override { return 1; }
    void UnregisterCallback(std::int32_t) override {}
    std::int32_t AddNotifier(const ZWideString&, std::int32_t, IZIRKNotifierClickPlugin*) override { return -1; }
    void PostNotification(std::int32_t, const ZWideString&, bool) override {}
    ZWideString GetPluginsFolder() override { return {}; }
    ZWideString DisplayName(const ZWideString& jid, bool) override { return jid; }
    ZWideString NewRequestId() override { return Wide(S.NewRequestId()); }
    std::int32_t GetStatus() override { return 0; }
    ZWideString GetStatusMessage() override { return {}; }
    ZWideString GetLocalAddress() override { return Wide(QString::fromLatin1(S.GetLocalAddress())); }
    ZWideString GetProxyHost() override { return {}; }
    ZWideString GetProxyPort() override { return {}; }
    ZWideString GetProxyUser() override { return {}; }
    ZWideString GetProxyPassword() override { return {}; }
    std::int32_t GetProxyType() override { return 0; }
    bool IsRoomOccupant(const ZWideString&) override { return false; }
    bool IsRoom(const ZWideString&) override { return false; }
    std::int32_t ContactKind(const ZWideString&) override { return 1; }
    std::int32_t GetRootNodeCount() override { return 0; }
    void GetRootNode(std::int32_t, ZWideString&, ZWideString&) override {}
    std::int32_t GetChildNodeCount(std::int32_t) override { return -1; }
    void GetChildNode(std::int32_t, std::int32_t, ZWideString&, ZWideString&, std::int32_t&) override {}
    void SuppressPopups() override {}
    void AllowPopups() override {}
    std::int32_t AddToolButton(std::int32_t, std::int32_t, const ZWideString&, IZIRKToolButtonPlugin*) override
    {
        return -1;
    }
    void SetMenuItemEnabled(std::int32_t, bool) override {}
    void SetToolButtonEnabled(std::int32_t, bool) override {}
    std::int32_t AddImage(const ZVariant&) override { return 22; }
    std::intptr_t GetAppHandle() override { return 0; }

    TZIRS& S;
    IZIRKMenuItemPlugin* Menu = nullptr;
};

class ConfabraOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        TZIRKMainForm::SetPluginsFolderOverride(QStringLiteral(ZIRK_PLUGINS_FOLDER));
    }
    void TearDown() override
    {
        LeaveServer(caller);
        SigninWorld::TearDown();
    }
    TZIRS caller;
};

TEST_F(ConfabraOnServer, ACallOfferedByOneClientIsAnsweredByTheOther)
{
    TCallStub stub(m_root);
    ASSERT_TRUE(zirk::platform::RegisterUrlHandler(QStringLiteral("callto"), stub.Program,
                                                    QStringLiteral("callstub.desktop")));
    const QByteArray password = "pw-call";
    const QByteArray callee = UniqueName("calee");
    const QByteArray user = UniqueName("caler");
    const QString callerJid = QString::fromUtf8(user + "@" + ejabberd.Domain());

    // The caller grants every subscription request.
    AimAtServer(caller, ejabberd, user, password, QStringLiteral("desk"));
    caller.ConnectTimeoutMs = kWaitMs;
    bool callerOnline = false;
    caller.OnLogin = [&](TZIRS*) { callerOnline = true; };
    caller.OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        caller.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(BareJid(jid)));
    };
    caller.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return callerOnline; }, kWaitMs));
    caller.SendText(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(callee, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    ASSERT_EQ(Main->Plugins().Plugins->Count(), 4) << "Cartwell, Confabra, Larkbell and antispam";
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(callerJid));
    ASSERT_TRUE(WaitUntil([&] { return Main->ContactKind(callerJid + QStringLiteral("/desk")) == KindOneResource; },
                          kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return Main->FindContactNode(callerJid) != nullptr; }, kWaitMs));

    // The caller's own instance of the plug-in.
    void* module = dlopen(ZIRK_PLUGINS_FOLDER "/Confabra.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();
    auto proc = reinterpret_cast<TZIRKPluginProc>(dlsym(module, "ZIRKPlugin"));
    ASSERT_TRUE(proc);
    IZIRKPlugin* raw = nullptr;
    proc(&raw);
    ZRef<IZIRKPlugin> plugin = ZRef<IZIRKPlugin>::Adopt(raw);
    TSessionHost host(caller);
    plugin->Init(&host);
    ASSERT_TRUE(host.Menu);

    TAnswerMessageBox yes(QMessageBox::Yes, kWaitMs);
    // An error answer would mean the server refused the offer.
    QStringList answers;
    caller.OnIQ = [&](TZIRS*, TXMLTag& tag) { answers << tag.ToXml(); };
    host.Menu->MenuItemClick(nullptr, Wide(Main->Session->GetMyJid()), 0);
    // The caller's side starts the call program alone, the callee's side
    // with the caller's URL once the user said yes.
    ASSERT_TRUE(stub.WaitForRuns(2, kWaitMs)) << answers.join(u'\n').toStdString();
    EXPECT_TRUE(yes.Seen());
    EXPECT_TRUE(yes.Text().contains(callerJid)) << yes.Text().toStdString();
    const QList<QStringList> runs = stub.Runs();
    EXPECT_TRUE(runs.contains(QStringList()));
    EXPECT_TRUE(runs.contains(QStringList{"callto:127.0.0.1+type=ip"})) << runs.size();
    EXPECT_TRUE(answers.isEmpty()) << answers.join(u'\n').toStdString();
    plugin.Reset();
    dlclose(module);
}

}  // namespace
