// Plug-ins: loading in name order, libraries that are skipped, stanza
// callbacks at every log-in, menu items and tool buttons, the host's own
// interfaces, and the release and unloading at exit.
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirs.h"
#include "mainwindow/mainworld.h"
#include "mainwindow/te_controlsx.h"

#include <QAction>
#include <QMenu>

#include <dlfcn.h>

#include "core/ziavatars.h"

namespace {

const QString PluginFolder = QStringLiteral(ZIRK_BINARY_DIR "/testplugins");

class PluginsTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        m_log = m_root + QStringLiteral("/plugins.log");
        qputenv("ZIRK_TEST_PLUGIN_LOG", QFile::encodeName(m_log));
        TZIRKMainForm::SetPluginsFolderOverride(PluginFolder);
        StartAccount();
        MakeMain();
    }
    void TearDown() override
    {
        MainWorld::TearDown();
        TZIRKMainForm::SetPluginsFolderOverride(QString());
        qunsetenv("ZIRK_TEST_PLUGIN_LOG");
    }

    // The lines written since the last call.
    QStringList NewLog()
    {
        QFile f(m_log);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QStringList all = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const QStringList fresh = all.mid(m_seen);
        m_seen = int(all.size());
        return fresh;
    }

    static bool IsLoaded(const char* name)
    {
        const QByteArray path = QFile::encodeName(PluginFolder + QStringLiteral("/") + QLatin1String(name) + QStringLiteral(".so"));
        void* handle = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
        if (handle)
            dlclose(handle);
        return handle != nullptr;
    }

    bool Dispatch(const char* xml)
    {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(QByteArray(xml));
        return Main->Session->Callbacks.Dispatch(*tag);
    }

    // Data of the session's plug-in entries, in list order.
    QList<int> PluginEntries() const
    {
        QList<int> data;
        for (int i = 0; i < Main->Session->Callbacks.Count(); ++i) {
            if (Main->Session->Callbacks.Item(i)->Data > 0)
                data.append(Main->Session->Callbacks.Item(i)->Data);
        }
        return data;
    }

    QString m_log;
    int m_seen = 0;
};

TEST_F(PluginsTest, LoadsInNameOrderAndUnloadsWhatItCannotUse)
{
    ASSERT_TRUE(Main->Plugins().Plugins);
    QStringList names;
    for (int i = 0; i < Main->Plugins().Plugins->Count(); ++i)
        names << FromWide(Main->Plugins().Plugins->Item(i)->Plugin->GetName());
    // No export and a nil plug-in are gone; one whose Init failed stays.
    EXPECT_EQ(names, (QStringList{"30_throws", "40_first", "50_second", "60_deaf"}));
    EXPECT_FALSE(IsLoaded("10_noexport"));
    EXPECT_FALSE(IsLoaded("20_nil"));
    EXPECT_TRUE(IsLoaded("40_first"));

    const QStringList log = NewLog();
    EXPECT_TRUE(log.contains("10_noexport unloaded"));
    EXPECT_FALSE(log.contains("10_noexport export"));
    EXPECT_TRUE(log.contains("20_nil unloaded"));
    EXPECT_FALSE(log.contains("20_nil init"));
    EXPECT_TRUE(log.contains("30_throws init"));
    // Ids in the order of loading; no session yet while Init runs.
    EXPECT_TRUE(log.contains("40_first callback-id 1"));
    EXPECT_TRUE(log.contains("50_second callback-id 2"));
    EXPECT_TRUE(log.contains("60_deaf callback-id 3"));
    EXPECT_TRUE(log.contains("40_first menu-id 0"));
    EXPECT_TRUE(log.contains("60_deaf menu-id 2"));
    EXPECT_TRUE(log.contains("40_first own-jid []"));
    for (int i = 0; i < Main->Plugins().PluginCallbacks->Count(); ++i)
        EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(i)->XPathHandle, -1);
}

TEST_F(PluginsTest, CallbacksFollowTheWindowsOwnAtEveryLogin)
{
    const char* stanza = "<message from='a@b'><x xmlns='zirk:test'>hi</x></message>";
    NewLog();
    // Registered during Init: not active before the first log-in.
    Dispatch(stanza);
    EXPECT_TRUE(NewLog().isEmpty());

    // The avatar store's entries come last.
    TXPCallbackList& list = Main->Session->Callbacks;
    list.Clear();
    Main->Avatars->RegisterCallbacks();
    const int avatarEntries = list.Count();
    Main->RegisterCallbacks();
    ASSERT_EQ(PluginEntries(), (QList<int>{1, 2, 3}));
    int first = -1;
    for (int i = 0; i < list.Count() && first < 0; ++i) {
        if (list.Item(i)->Data > 0)
            first = i;
    }
    EXPECT_GT(first, 0);
    EXPECT_EQ(first + 3, list.Count() - avatarEntries);

    // In the order registered; a handler without the interface is not called.
    EXPECT_FALSE(Dispatch(stanza));
    QStringList log = NewLog();
    ASSERT_EQ(log.size(), 2);
    EXPECT_TRUE(log[0].startsWith("40_first callback 1 <message"));
    EXPECT_TRUE(log[1].startsWith("50_second callback 2 <message"));

    struct Case
    {
        const char* text;
        bool consumed;
    };
    // The first consumes it; the first fails: either way the second never sees it.
    for (const Case& c : {Case{"stop", true}, Case{"boom", true}}) {
        const QByteArray xml = "<message><x xmlns='zirk:test'>" + QByteArray(c.text) + "</x></message>";
        EXPECT_EQ(Dispatch(xml.constData()), c.consumed) << c.text;
        log = NewLog();
        ASSERT_EQ(log.size(), 1) << c.text;
        EXPECT_TRUE(log[0].startsWith("40_first")) << c.text;
    }

    // Unregistered: gone now and after the next log-in.
    Main->HostInterface()->UnregisterCallback(2);
    EXPECT_EQ(PluginEntries(), (QList<int>{1, 3}));
    Main->RegisterCallbacks();
    EXPECT_EQ(PluginEntries(), (QList<int>{1, 3}));
    Dispatch(stanza);
    log = NewLog();
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith("40_first"));
    // Registered while there is a session: active at once.
    auto handler = ZQuery<IZIRKCallbackPlugin>(Main->Plugins().Plugins->Item(2)->Plugin.Get());
    EXPECT_EQ(Main->HostInterface()->RegisterCallback(ZWideString(u"/iq"), handler.Get()), 4);
    EXPECT_EQ(PluginEntries(), (QList<int>{1, 3, 4}));
}

TEST_F(PluginsTest, MenuItemsAndToolButtonsReachTheirHandler)
{
    auto pluginActions = [](QMenu* menu) {
        QList<int> ids;
        for (QAction* a : menu->actions()) {
            if (a->data().isValid())
                ids << a->data().toInt();
        }
        return ids;
    };
    // Items added later come first.
    EXPECT_EQ(pluginActions(Main->Components().MainMenu), (QList<int>{2, 1, 0}));
    EXPECT_EQ(pluginActions(Main->Components().UserMenu), (QList<int>{2, 1, 0}));
    NewLog();
    for (QAction* a : Main->Components().MainMenu->actions()) {
        if (a->data() == 0)
            a->trigger();
    }
    Main->ContactView().MenuJid = QStringLiteral("juliet@example.org");
    for (QAction* a : Main->Components().UserMenu->actions()) {
        if (a->data() == 1)
            a->trigger();
    }
    EXPECT_EQ(NewLog(), (QStringList{"40_first click 0 [] sender", "50_second click 1 [juliet@example.org] sender"}));
    IZIRK* host = Main->HostInterface();
    host->SetMenuItemEnabled(1, false);
    host->SetMenuItemEnabled(7, false);  // out of range: nothing
    EXPECT_FALSE(Main->Plugins().PluginMenuItems->Item(1)->Enabled);
    EXPECT_TRUE(Main->Plugins().PluginMenuItems->Item(0)->Enabled);

    auto handler = ZQuery<IZIRKToolButtonPlugin>(Main->Plugins().Plugins->Item(1)->Plugin.Get());
    ASSERT_TRUE(handler);
    // Without flag 1 there is no button; enabling only changes the record.
    EXPECT_EQ(host->AddToolButton(4, 22, ZWideString(u"none"), handler.Get()), 0);
    EXPECT_EQ(Main->Plugins().PluginButtons->Item(0)->Button, nullptr);
    host->SetToolButtonEnabled(0, false);
    EXPECT_FALSE(Main->Plugins().PluginButtons->Item(0)->Enabled);
    EXPECT_EQ(host->AddToolButton(1 | 4, 22, ZWideString(u"shown"), handler.Get()), 1);
    TTeSpeedButtonX* button = Main->Plugins().PluginButtons->Item(1)->Button;
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parentWidget(), Main->Components().UpperPanel);
    button->Click();
    EXPECT_EQ(NewLog(), (QStringList{"40_first button 1"}));
}

TEST_F(PluginsTest, HostAnswersItsInterfaces)
{
    IZIRK* host = Main->HostInterface();
    auto encoder = ZQuery<IZIRKEncoder>(host);
    ASSERT_TRUE(encoder);
    EXPECT_TRUE(ZQuery<IZIRKWindows>(host));
    EXPECT_TRUE(ZQuery<IZIRKHostExtras>(host));
    EXPECT_FALSE(ZQuery<IZIRKPlugin>(host));
    EXPECT_EQ(ZQuery<IZIRK>(encoder.Get()).Get(), host);

    EXPECT_EQ(FromWide(encoder->Sha1Hex(ZWideString(u" abc\n"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(FromWide(encoder->Base64Encode(ToWide(QStringLiteral("Grüße")))), "R3LDvMOfZQ==");
    EXPECT_EQ(FromWide(encoder->Base64Decode(ZWideString(u"R3LDvMOfZQ=="))), QStringLiteral("Grüße"));
    EXPECT_TRUE(encoder->Base64Decode(ZWideString()).IsEmpty());

    struct StatusCase
    {
        int own;
        int reported;
    };
    for (const StatusCase& c : {StatusCase{StatusInvisible, 6}, StatusCase{StatusOffline, 5}, StatusCase{StatusDnd, 4}}) {
        Main->Status().OwnStatus = c.own;
        EXPECT_EQ(host->GetStatus(), c.reported) << c.own;
    }
    // Not signed in: no own address and no property change.
    EXPECT_TRUE(host->GetLocalAddress().IsEmpty());
    EXPECT_FALSE(host->SetContactProperty(ZWideString(u"a@b"), ZWideString(u"sms"), ZWideString(u"1")));

    // Pictures: anything but Null or bytes of a bitmap gives 22.
    ZVariant bad;
    bad.Type = 8;
    EXPECT_EQ(host->AddImage(bad), 22);
    EXPECT_EQ(host->AddImage(ZVariant()), 22);
    EXPECT_THROW(VariantToBytes(bad), std::runtime_error);
}

TEST_F(PluginsTest, NotificationsQueueUnderTheNotifiersJid)
{
    IZIRK* host = Main->HostInterface();
    EXPECT_EQ(host->AddNotifier(ZWideString(u"News"), 30, nullptr), 0);
    EXPECT_EQ(host->AddNotifier(ZWideString(u"Mail"), 31, nullptr), 1);
    host->PostNotification(5, ZWideString(u"lost"), false);  // no such notifier
    EXPECT_EQ(Main->UnreadQueue(QStringLiteral("#5#")), nullptr);

    host->PostNotification(1, ZWideString(u"plain <text>"), false);
    host->PostNotification(1, ZWideString(u"<b>bold</b>"), true);
    const TZIMessages* queue = Main->UnreadQueue(QStringLiteral("#1#"));
    ASSERT_NE(queue, nullptr);
    ASSERT_EQ(queue->Count(), 2);
    EXPECT_EQ(queue->GetItem(0)->Body, "plain <text>");
    EXPECT_TRUE(queue->GetItem(0)->Html.isEmpty());
    EXPECT_TRUE(queue->GetItem(1)->Body.isEmpty());
    EXPECT_EQ(queue->GetItem(1)->Html, "<b>bold</b>");
    EXPECT_EQ(queue->GetItem(1)->MsgType, MessageSysmsg);
    EXPECT_EQ(queue->GetItem(1)->NotifierId, 31);
    EXPECT_TRUE(Main->Messages().UnreadBlink);
    EXPECT_EQ(Main->UnreadQueue(QStringLiteral("#0#")), nullptr);
}

TEST_F(PluginsTest, ExitReleasesHandlersThenPluginsInListOrder)
{
    NewLog();
    delete Main;
    Main = nullptr;
    EXPECT_EQ(NewLog(), (QStringList{"30_throws destroyed", "30_throws unloaded", "40_first destroyed",
                                     "40_first unloaded", "50_second destroyed", "50_second unloaded",
                                     "60_deaf destroyed", "60_deaf unloaded"}));
    for (const char* name : {"30_throws", "40_first", "50_second", "60_deaf"})
        EXPECT_FALSE(IsLoaded(name)) << name;
}

}  // namespace
