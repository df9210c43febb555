// Confabra in two clients on ejabberd: the main window loads the built
// library from the program's plug-in folder; a second client hosts another
// instance of it over a bare session. A call offered by the second client
// reaches the main window, which asks and hands the URL to the desktop's
// callto: handler, a recording script registered in the temporary XDG
// folders.
#include "app/signinworld.h"
#include "core/jid.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "mainwindow/pluginhost.h"
#include "platform/desktop.h"
#include "plugins/zirki/zirki.h"
#include "support/callstub.h"
#include "support/pluginentry.h"
#include "support/sessionhost.h"

#include <QAction>

#include <dlfcn.h>

using zirk::test::TAnswerMessageBox;
using zirk::test::TCallStub;
using zirk::test::TWhenShown;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// The host side of a bare session, as much as Confabra uses of it.
class TSessionHost final : public zirk::test::TBareSessionHost
{
public:
    using TBareSessionHost::TBareSessionHost;
    std::int32_t AddMenuItem(std::int32_t, std::int32_t, const ZWideString&, IZIRKMenuItemPlugin* handler) override
    {
        Menu = handler;
        return 0;
    }
    std::int32_t AddImage(const ZVariant&) override { return 22; }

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
    ZRef<IZIRKPlugin> plugin = zirk::test::NewPlugin(module);
    ASSERT_TRUE(plugin);
    TSessionHost host(caller);
    plugin->Init(&host);
    ASSERT_TRUE(host.Menu);

    TAnswerMessageBox yes(QMessageBox::Yes, kWaitMs);
    // A taken offer is answered with a result; an error would mean a refusal.
    QStringList answers;
    caller.OnIQ = [&](TZIRS*, TXMLTag& tag) { answers << tag.ToXml(); };
    host.Menu->MenuItemClick(nullptr, zirk::test::Wide(Main->Session->GetMyJid()), 0);
    // The caller's side starts the call program alone, the callee's side
    // with the caller's URL once the user said yes.
    ASSERT_TRUE(stub.WaitForRuns(2, kWaitMs)) << answers.join(u'\n').toStdString();
    EXPECT_TRUE(yes.Seen());
    EXPECT_TRUE(yes.Text().contains(callerJid)) << yes.Text().toStdString();
    const QList<QStringList> runs = stub.Runs();
    EXPECT_TRUE(runs.contains(QStringList()));
    EXPECT_TRUE(runs.contains(QStringList{"callto:127.0.0.1+type=ip"})) << runs.size();
    ASSERT_TRUE(WaitUntil([&] { return !answers.isEmpty(); }, kWaitMs));
    EXPECT_EQ(answers.size(), 1) << answers.join(u'\n').toStdString();
    EXPECT_TRUE(answers.first().contains(QStringLiteral("type=\"result\""))) << answers.first().toStdString();
    plugin.Reset();
    dlclose(module);
}

TEST_F(ConfabraOnServer, ACallTheContactsClientRefusesIsToldInOneBox)
{
    // No call program on this desktop, and a contact whose client refuses
    // every request it does not know.
    const QByteArray password = "pw-refuse";
    const QByteArray user = UniqueName("refuser");
    const QByteArray me = UniqueName("asker");
    const QString contactJid = QString::fromUtf8(user + "@" + ejabberd.Domain());
    AimAtServer(caller, ejabberd, user, password, QStringLiteral("desk"));
    caller.ConnectTimeoutMs = kWaitMs;
    bool online = false;
    caller.OnLogin = [&](TZIRS*) { online = true; };
    caller.OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        caller.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(BareJid(jid)));
    };
    int refused = 0;
    caller.OnIQ = [&](TZIRS*, TXMLTag& tag) {
        if (tag.GetAttribute("type") != u"set")
            return;
        ++refused;
        caller.SendText(QStringLiteral("<iq type='error' to='%1' id='%2'><error code='503' type='cancel'>"
                                       "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
                                       "</error></iq>")
                            .arg(tag.GetAttribute("from").toHtmlEscaped(), tag.GetAttribute("id").toHtmlEscaped()));
    };
    caller.Connect(true);
    ASSERT_TRUE(WaitUntil([&] { return online; }, kWaitMs));
    caller.SendText(QStringLiteral("<presence/>"));

    StartAccount();
    UseServerAccount(me, password);
    SetOption("server/newaccount", QStringLiteral("1"));
    ASSERT_NO_FATAL_FAILURE(SignInMain());
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(contactJid));
    ASSERT_TRUE(WaitUntil([&] { return Main->ContactKind(contactJid + QStringLiteral("/desk")) == KindOneResource; },
                          kWaitMs));
    QAction* call = nullptr;
    for (int i = 0; i < Main->Plugins().PluginMenuItems->Count(); ++i) {
        if (Main->Plugins().PluginMenuItems->Item(i)->Caption == u"NetMeeting call")
            call = Main->Plugins().PluginMenuItems->Item(i)->UserItem;
    }
    ASSERT_TRUE(call);

    // The box stays while the user reads it: the refusal comes meanwhile.
    int boxes = 0;
    QString told;
    TWhenShown<QMessageBox> box([&](QMessageBox* b) {
        ++boxes;
        WaitUntil([&] { return b->text().contains(QStringLiteral("did not take the call")); }, kWaitMs);
        told = b->text();
        b->accept();
    });
    Main->ContactView().MenuJid = contactJid + QStringLiteral("/desk");
    call->trigger();
    ASSERT_TRUE(WaitUntil([&] { return box.Seen() && !told.isEmpty(); }, kWaitMs));
    EXPECT_EQ(refused, 1);
    EXPECT_TRUE(told.startsWith(QStringLiteral("Could not start a call program"))) << told.toStdString();
    EXPECT_TRUE(told.contains(contactJid + QStringLiteral("/desk did not take the call: Service unavailable (503)")))
        << told.toStdString();
    // Nothing else: no second box, no error message from the contact.
    TWhenShown<QMessageBox> second([&](QMessageBox* b) { b->accept(); }, 1000);
    WaitUntil([&] { return second.Seen(); }, 1000);
    EXPECT_FALSE(second.Seen());
    EXPECT_EQ(boxes, 1);
    QStringList errors;
    for (const QString& jid : {contactJid, contactJid + QStringLiteral("/desk")}) {
        const TZIMessages* queue = Main->UnreadQueue(jid);
        for (int i = 0; queue && i < queue->Count(); ++i) {
            if (!queue->GetItem(i)->ErrorCode.isEmpty())
                errors << queue->GetItem(i)->ErrorCode + u' ' + queue->GetItem(i)->Body;
        }
    }
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

}  // namespace
