// The program's own plug-in libraries loaded by the window's loader from
// the folder beside the program; Confabra driven through the window; two
// plug-ins and the window writing one settings file.
#include "core/jid.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/modaldriver.h"
#include "mainwindow/mainworld.h"
#include "platform/registry.h"
#include "support/callstub.h"

#include <QAction>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using zirk::test::TAnswerMessageBox;
using zirk::test::TCallStub;
using zirk::test::WaitUntil;

namespace {

// The folder and ZIRK_BINARY_DIR further down are macros given by the build, so the tests load the
// libraries just built and not installed ones.
const QString ModulesFolder = QStringLiteral(ZIRK_PLUGINS_FOLDER);
// File names without ".so", in the order the loader is expected to keep: by character code, where
// capitals come before small letters, so antispam stands last and not first.
const QStringList ModuleNames{"Cartwell", "Confabra", "Larkbell", "antispam"};

class PluginModulesTest : public MainWorld
{
protected:
    // The folder override and the account have to be in place before MakeMain, because the window
    // loads its plug-ins while it is being made; the tests find them there without any further
    // call.
    void SetUp() override
    {
        MainWorld::SetUp();
        TZIRKMainForm::SetPluginsFolderOverride(ModulesFolder);
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
        SetOption("showmainwin", QStringLiteral("0"));
        MakeMain();
        // Stopped so that no tick of the window's own timer falls between the steps of a test.
        Main->Components().Timer->stop();
    }

    // Brings the window to the signed-in state by hand, with no server. Juliet is in the roster
    // and has a presence; Tybalt has a presence but no roster item, which makes him the stranger
    // of the call test. The roster is parsed before the tree is built from it.
    void SignedInWithContact()
    {
        Main->Online = true;
        Main->Connection().Connecting = false;
        auto query = ParseXmlString("<query xmlns='jabber:iq:roster'>"
                                    "<item jid='juliet@example.org' name='Juliet' subscription='both'>"
                                    "<group>Verona</group></item></query>");
        Main->Session->Roster->ParseQuery(*query);
        Main->Connection().Presences->ParsePresence(*ParseXmlString("<presence from='juliet@example.org/balcony'/>"));
        Main->Connection().Presences->ParsePresence(*ParseXmlString("<presence from='tybalt@example.org/street'/>"));
        Main->BuildRosterTree();
        Main->Contacts().FlushChanges();
        Main->RegisterCallbacks();
    }

    // Hands a stanza straight to the session's callbacks, past the stream. The result tells
    // whether a callback consumed it. The parsed tag lives only until this returns.
    bool Dispatch(const QString& xml)
    {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(xml.toUtf8());
        return Main->Session->Callbacks.Dispatch(*tag);
    }
};

TEST_F(PluginModulesTest, EveryLibraryIsBuiltBesideTheProgramAndExportsOnlyItsEntry)
{
    for (const QString& name : ModuleNames) {
        const QString file = ModulesFolder + u'/' + name + QStringLiteral(".so");
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        // RTLD_NOW resolves every symbol at once, so a library with a missing dependency fails
        // here and not at some later call. RTLD_LOCAL keeps its symbols from helping the next
        // library to load.
        void* module = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_TRUE(module) << dlerror();
        EXPECT_TRUE(dlsym(module, "ZIRKPlugin")) << name.toStdString();
        dlclose(module);

        QProcess nm;
        nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"), file});
        if (!nm.waitForStarted(5000))
            GTEST_SKIP() << "no nm";
        ASSERT_TRUE(nm.waitForFinished(10000));
        QStringList symbols;
        // The name is the last field of a line of nm: "0000000000001139 T ZIRKPlugin" gives
        // "ZIRKPlugin".
        for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts))
            symbols << line.section(u' ', -1);
        // The whole list is compared, so one export too many fails just as a missing entry does.
        EXPECT_EQ(symbols, QStringList{"ZIRKPlugin"}) << name.toStdString();
    }
}

TEST_F(PluginModulesTest, TheLoaderKeepsTheFourPluginsInNameOrder)
{
    ASSERT_TRUE(Main->Plugins().Plugins);
    // An ASSERT, since the lines below index the list; the same goes for the other counts in this
    // test.
    ASSERT_EQ(Main->Plugins().Plugins->Count(), 4) << "loaded in name order";
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(0)->Plugin->GetName()), "Cartwell plugin");
    // The name a plug-in gives itself need not be that of its library: Confabra, second in the
    // folder, calls itself the NetMeeting plugin.
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(1)->Plugin->GetName()), "NetMeeting plugin");
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(1)->Plugin->GetVersion()), "0.0.0.1");
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(2)->Plugin->GetName()), "EMail notifier");
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(2)->Plugin->GetVersion()), "0.0.0.2");
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(3)->Plugin->GetName()), "Pellmont Instant Anti Spam");
    EXPECT_EQ(FromWide(Main->Plugins().Plugins->Item(3)->Plugin->GetVersion()), "7.2.3");

    // The mail notifier's node.
    ASSERT_EQ(Main->Plugins().PluginNotifiers->Count(), 1);
    EXPECT_EQ(Main->Plugins().PluginNotifiers->Item(0)->Caption, "EMail notifier");
    EXPECT_EQ(Main->Plugins().PluginNotifiers->Item(0)->ImageIndex, 130);

    // Their contact-menu items, Confabra's with its own picture, and their paths.
    ASSERT_EQ(Main->Plugins().PluginMenuItems->Count(), 2);
    EXPECT_EQ(Main->Plugins().PluginMenuItems->Item(0)->Caption, "Send file");
    EXPECT_EQ(Main->Plugins().PluginMenuItems->Item(0)->Flags, 0xE1);
    const TZIRKPluginMenuItem* item = Main->Plugins().PluginMenuItems->Item(1);
    EXPECT_EQ(item->Caption, "NetMeeting call");
    EXPECT_EQ(item->Flags, 0x61);
    EXPECT_GE(item->ImageIndex, 160) << "appended to the shared pictures";
    ASSERT_TRUE(item->UserItem);
    EXPECT_TRUE(Main->Components().UserMenu->actions().contains(item->UserItem));
    EXPECT_FALSE(item->MainItem);
    // Three from Cartwell, two from Confabra and two from the spam filter, in loading order. A
    // path may stand more than once: items 0 and 4 are equal, and so are 3 and 6, so registering a
    // path does not replace an earlier plug-in's entry.
    ASSERT_EQ(Main->Plugins().PluginCallbacks->Count(), 7);
    // Cartwell: offers, blocks and senders that go offline.
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(0)->XPath,
              "/iq[@type=\"set\"]/query[@xmlns=\"jabber:iq:oob\"]");
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(1)->XPath, "/iq/query[@xmlns=\"zirk:iq:ibb\"]");
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(2)->XPath, "/presence[@type=\"unavailable\"]");
    // Confabra: refusals of its offers, then offers.
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(3)->XPath, "/iq[@type=\"error\"]");
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(4)->XPath,
              "/iq[@type=\"set\"]/query[@xmlns=\"jabber:iq:oob\"]");
    // The spam filter takes the answers to its own requests, results and errors.
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(5)->XPath, "/iq[@type=\"result\"]");
    EXPECT_EQ(Main->Plugins().PluginCallbacks->Item(6)->XPath, "/iq[@type=\"error\"]");

    // Shown for a contact with a presence only.
    SignedInWithContact();
    // Being in the menu is not enough: an item that does not suit the contact may stay in the list
    // and be hidden, so visibility is checked too.
    auto contains = [](const QList<QAction*>& actions, QAction* a) { return actions.contains(a) && a->isVisible(); };
    Main->RosterMouseDown(Main->FindContactNode(QStringLiteral("juliet@example.org")), QPoint(5, 5));
    EXPECT_TRUE(contains(Main->Components().UserMenu->actions(), item->UserItem));
    // Hidden again so that the menu opened by the press is not left up while the window is torn
    // down.
    Main->Components().UserMenu->hide();
}

// Sends three offers that share one path and differ in sender and address. The stub records each
// start of the call program, and its count runs on through all three parts.
TEST_F(PluginModulesTest, ConfabraAnswersAContactsCallThroughTheWindow)
{
    TCallStub stub(m_root);
    {
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Confabra"), true));
        // %u stands for the address of the offer; the stub records the arguments it was started
        // with, so the replacement can be checked below.
        ASSERT_TRUE(reg.WriteString(QStringLiteral("Command"), stub.Program + QStringLiteral(" --answer %u")));
    }
    SignedInWithContact();
    const QString offer = QStringLiteral("<iq type='set' from='%1' to='romeo@example.org/Test' id='c1'>"
                                         "<query xmlns='jabber:iq:oob'><url>%2</url><desc>NetMeeting call</desc>"
                                         "</query></iq>");

    // From a contact: consumed, then asked; Yes starts the call program.
    {
        // Set up before the offer goes in, so that the box finds its answer whenever it appears;
        // WaitUntil then lets the events run that bring it up.
        TAnswerMessageBox yes(QMessageBox::Yes);
        EXPECT_TRUE(Dispatch(offer.arg(QStringLiteral("juliet@example.org/balcony"),
                                       QStringLiteral(" CALLTO:192.0.2.7+type=ip "))));
        ASSERT_TRUE(WaitUntil([&] { return yes.Seen(); }));
        EXPECT_TRUE(yes.Text().contains(QStringLiteral("Juliet"))) << yes.Text().toStdString();
        EXPECT_TRUE(yes.Text().contains(QStringLiteral("juliet@example.org/balcony")));
        ASSERT_TRUE(stub.WaitForRuns(1));
        // The address arrives with blanks around it and its scheme in capitals. The blanks are
        // gone and the capitals kept, so the scheme is matched without regard to case. value(0)
        // gives an empty list if nothing ran, which fails the comparison without a crash.
        EXPECT_EQ(stub.Runs().value(0), (QStringList{"--answer", "CALLTO:192.0.2.7+type=ip"}));
    }
    // From someone not in the roster: consumed, nobody asked.
    {
        // That no box comes can only be shown by waiting a while, here 300 ms; the answerer would
        // still close one that did come.
        TAnswerMessageBox yes(QMessageBox::Yes, 300);
        EXPECT_TRUE(Dispatch(offer.arg(QStringLiteral("tybalt@example.org/street"),
                                       QStringLiteral("callto:192.0.2.8+type=ip"))));
        WaitUntil([&] { return yes.Seen(); }, 300);
        EXPECT_FALSE(yes.Seen());
    }
    // A file offer is Cartwell's.
    EXPECT_TRUE(Dispatch(offer.arg(QStringLiteral("juliet@example.org/balcony"),
                                    QStringLiteral("http://192.0.2.7/file"))));
    // Still the one run from Juliet's call: neither the stranger's call nor the file offer started
    // the program.
    EXPECT_EQ(stub.Runs().size(), 1);
}

// Two plug-ins linked to the settings store and the window write one
// settings file in turn: the plug-ins write where the window set the
// store, and nothing one writes is lost.
class StorePluginsTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        // Folder() is virtual and is called from SetUp, after construction, so a derived fixture's
        // folder is the one used.
        TZIRKMainForm::SetPluginsFolderOverride(QStringLiteral(ZIRK_BINARY_DIR "/") + Folder());
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("pw"));
        SetOption("showmainwin", QStringLiteral("0"));
        MakeMain();
        // With the timer stopped, the plug-ins tick only when the test calls PluginsTick, which
        // makes the final counts exact.
        Main->Components().Timer->stop();
    }
    virtual QString Folder() const { return QStringLiteral("storeplugins"); }
};

TEST_F(StorePluginsTest, PluginsAndTheWindowShareOneSettingsStore)
{
    ASSERT_EQ(Main->Plugins().Plugins->Count(), 2);
    const QString key = QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Store test");
    constexpr int rounds = 25;
    for (int i = 1; i <= rounds; ++i) {
        // Each round lets both plug-ins write first and then the window, through a Registry object
        // opened anew. A writer that saved an outdated copy of the file would undo the others'
        // latest values.
        Main->PluginsTick();
        zirk::platform::Registry reg;
        ASSERT_TRUE(reg.OpenKey(key, true));
        ASSERT_TRUE(reg.WriteInteger(QStringLiteral("host"), i));
    }
    // What is in the file, read afresh.
    QFile file(zirk::platform::RegistryFile(zirk::platform::RegRoot::CurrentUser));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QByteArray text = file.readAll();
    for (const char* name : {"host", "store_a", "store_b"}) {
        const QByteArray pattern = "\"" + QByteArray(name) + "\"";
        EXPECT_TRUE(text.contains(pattern)) << name;
    }
    zirk::platform::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(key));
    for (const char* name : {"host", "store_a", "store_b"}) {
        // Starts at 0 for each name, so a failed read cannot pass for the expected 25. The
        // plug-ins' values must equal the number of ticks, as the window's own does.
        qint32 value = 0;
        EXPECT_TRUE(reg.ReadInteger(QLatin1String(name), value)) << name;
        EXPECT_EQ(value, rounds) << name;
    }
    // No second store where the settings would live without the window's
    // choice of folder.
    EXPECT_FALSE(QFileInfo::exists(m_root + QStringLiteral("/xdgconfig/zirk")));
}

// Every plug-in saves as it is released, whatever another one does as its
// library goes: here the first ends the process as it is unloaded (in a
// child process of the test), and the second's save is on disk all the
// same.
class EndPluginsTest : public StorePluginsTest
{
protected:
    QString Folder() const override { return QStringLiteral("endplugins"); }
};

TEST_F(EndPluginsTest, APluginThatFailsAsItsLibraryGoesCostsTheOthersNoSave)
{
    ASSERT_EQ(Main->Plugins().Plugins->Count(), 2);
    // The child gets its own copy of the window and ends it there; the parent's window stays whole
    // for TearDown.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child alone, so the parent's plug-ins do not abort when its own window is
        // torn down.
        qputenv("ZIRK_TEST_PLUGIN_ABORT", "1");
        delete Main;
        ::_exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    // Polls up to 600 times with 50 ms between, about 30 seconds, so a child that hangs cannot
    // hold up the test run for good.
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            ::usleep(50000);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the window's end did not finish";
    }
    // If the deletion had come to its end, the child would have left through _exit(0) and this
    // would be false; it proves that the abort really happened.
    EXPECT_TRUE(WIFSIGNALED(status)) << "the first plug-in ended the process";
    zirk::platform::Registry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly(QStringLiteral("\\Software\\Quorvel Software\\ZIRK\\Store test")))
        << "nothing saved";
    qint32 value = 0;
    // Written by the child before it died and read here by the parent, so the value must have come
    // through the file.
    EXPECT_TRUE(reg.ReadInteger(QStringLiteral("b_saves"), value));
    EXPECT_EQ(value, -1);
}

}  // namespace
