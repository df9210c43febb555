// The main window's contact list without a server: icon packs and the
// smiley set at creation, the cached roster in the tree, and presences of
// the session reaching it.
#include "mainwindow/mainform.h"

#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirkoptions.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/afterfirstwindow.h"
#include "gui/te_controlsx.h"
#include "mainwindow/contacttreeview.h"
#include "support/ziparchive.h"
#include "mainwindow/mainworld.h"


namespace {

class MainFormContactsTest : public MainWorld
{
protected:
    void TearDown() override
    {
        MainWorld::TearDown();
        FreeIconPacks();
    }

    // An account with a cached roster of one contact, an icon pack in the
    // program folder chosen as the status set, and the shipped smiley set.
    void PrepareAccount()
    {
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QString());
        SetOption("showmainwin", QStringLiteral("0"));
        SetOption("lookfeel/icons", QStringLiteral("Blue"));
        const QString folder = HomeDir + QStringLiteral("/Spool/romeo@example.org");
        QDir().mkpath(folder);
        TZIRoster cached;
        auto item = std::make_unique<TZIRosterItem>();
        item->Jid = QStringLiteral("juliet@example.org");
        item->Name = QStringLiteral("Juliet");
        item->Groups << QStringLiteral("Verona");
        cached.AddItem(std::move(item));
        cached.SaveToFile(folder + QStringLiteral("/roster.xml"));

        QDir().mkpath(ProgramFolder + QStringLiteral("/icons"));
        ASSERT_TRUE(WriteZipFixture(ProgramFolder + QStringLiteral("/icons/blue.zip"),
                                    {{"icondef", "[icondef]\r\ntitle=Blue\r\nfile=s.bmp\r\n"},
                                     {"s.bmp", EncodeImage(StatusStrip(std::vector<QColor>(6, Qt::blue)), "BMP")}}));
        LoadIconPacks();
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZIRK_SOURCE_DIR "/data/zirk.jisp"),
                                ProgramFolder + QStringLiteral("/zirk.jisp")));
    }
};

TEST_F(MainFormContactsTest, CreationLoadsPacksSmileysAndTheCachedRoster)
{
    PrepareAccount();
    MakeMain();
    ASSERT_EQ(IconPacks.size(), 1u);
    EXPECT_EQ(IconPacks[0]->FirstImage, 160);
    EXPECT_EQ(ResModule->Images->Count(), 166);
    EXPECT_EQ(ResModule->Images->Pixmap(0).toImage().pixel(8, 8) & 0xFFFFFF, 0x0000FFu);
    EXPECT_FALSE(Main->Lists().SmileyNames.isEmpty());
    EXPECT_EQ(Main->Lists().SmileySetPath, ProgramFolder + QStringLiteral("/zirk.jisp"));

    // The cached roster is in the tree, offline, with the server node.
    TRosterNode* juliet = Main->FindContactNode(QStringLiteral("juliet@example.org"));
    ASSERT_TRUE(juliet);
    EXPECT_EQ(juliet->text(0), QStringLiteral("Juliet"));
    EXPECT_EQ(juliet->parent()->text(0), QStringLiteral("Verona (0/1)"));
    EXPECT_EQ(juliet->treeWidget(), Main->Components().Roster);
    EXPECT_EQ(TContactList::Node(Main->FindContactNode(QStringLiteral("example.org")))->ImageIndex, 25);

    // A second window on the same pictures does not add the packs again.
    delete Main;
    Main = nullptr;
    MakeMain();
    EXPECT_EQ(ResModule->Images->Count(), 166);

    // The status set is applied again from the option.
    SetOption("lookfeel/icons", QString());
    Main->ApplyStatusIconSet();
    EXPECT_EQ(ResModule->Images->Pixmap(0).toImage(), ResModule->Images->Pixmap(15).toImage());
    Main->ClearSmileySet();
    EXPECT_TRUE(Main->Lists().SmileyNames.isEmpty());
    EXPECT_TRUE(Main->Lists().SmileySetPath.isEmpty());
}

// At the program's start the smiley set waits for the first window; whoever
// asks for it earlier (a message window's smiley button) loads it, and a set
// chosen meanwhile is not replaced when the held work runs.
TEST_F(MainFormContactsTest, SmileysWaitingForTheFirstWindowComeWhenAskedFor)
{
    PrepareAccount();
    HoldStartWork();
    MakeMain();
    EXPECT_TRUE(Main->Lists().SmileyNames.isEmpty()) << "held";
    EXPECT_TRUE(Main->HasSmileys());
    EXPECT_FALSE(Main->Lists().SmileyNames.isEmpty());
    EXPECT_EQ(Main->Lists().SmileySetPath, ProgramFolder + QStringLiteral("/zirk.jisp"));
    RunStartWorkNow();
    EXPECT_EQ(Main->Lists().SmileySetPath, ProgramFolder + QStringLiteral("/zirk.jisp"));

    delete Main;
    Main = nullptr;
    HoldStartWork();
    MakeMain();
    Main->ClearSmileySet();
    RunStartWorkNow();
    EXPECT_TRUE(Main->Lists().SmileyNames.isEmpty()) << "the cleared set stays cleared";
    EXPECT_FALSE(Main->HasSmileys());
    ResetStartWork();
}

TEST_F(MainFormContactsTest, SessionPresencesReachTheTree)
{
    PrepareAccount();
    MakeMain();
    ASSERT_TRUE(Main->Session->OnPresence);
    const std::unique_ptr<TXMLTag> tag =
        ParseXmlString("<presence from='juliet@example.org/balcony'><show>dnd</show></presence>");
    Main->Session->OnPresence(Main->Session, *tag);
    Main->Contacts().FlushChanges();
    const TRosterNode* juliet = TContactList::Node(Main->FindContactNode(QStringLiteral("juliet@example.org")));
    ASSERT_TRUE(juliet);
    EXPECT_EQ(juliet->ImageIndex, 4);
    EXPECT_EQ(Main->ContactKind(QStringLiteral("juliet@example.org")), KindOneResource);
    EXPECT_EQ(Main->ResolveJid(QStringLiteral("juliet@example.org")), u"juliet@example.org/balcony");
    EXPECT_EQ(Main->JidImageIndex(QStringLiteral("juliet@example.org")), 4);
    EXPECT_EQ(Main->DisplayName(QStringLiteral("juliet@example.org/balcony"), true), u"Juliet");

    // The filter button hides offline contacts and is remembered.
    const std::unique_ptr<TXMLTag> gone =
        ParseXmlString("<presence from='juliet@example.org/balcony' type='unavailable'/>");
    Main->Session->OnPresence(Main->Session, *gone);
    Main->Contacts().FlushChanges();
    Main->Components().ShowOnlineUsersButton->SetDown(true);
    Main->Components().ShowOnlineUsersButton->Click();
    EXPECT_TRUE(Main->FindContactNode(QStringLiteral("juliet@example.org"))->isHidden());
    EXPECT_EQ(ZIRKOptions->Options->ReadValue("roster/hideoffline", 0, QString()), QStringLiteral("1"));
}

TEST_F(MainFormContactsTest, RosterPushAnswersTheWaitingRequestAndShowsTheContact)
{
    PrepareAccount();
    MakeMain();
    // Bob asked to see the user's presence; the request waits.
    Main->Lists().WaitingList.append(QStringLiteral("bob@example.org=let me see"));
    Main->AddPseudoGroups(true);
    const QString waitingKey = SpecialGroupName(SpecialGroupWaiting, false);
    ASSERT_TRUE(Main->Contacts().GroupNode(waitingKey));

    // The user added him and allowed him elsewhere: the server pushes the item.
    const std::unique_ptr<TXMLTag> push = ParseXmlString(
        "<iq type='set' id='p1'><query xmlns='jabber:iq:roster'>"
        "<item jid='bob@example.org' name='Bob' subscription='both'><group>Verona</group></item></query></iq>");
    ASSERT_TRUE(Main->Session->HandleRosterIq(*push));
    EXPECT_TRUE(Main->Lists().WaitingList.isEmpty());
    Main->Contacts().FlushChanges();
    EXPECT_FALSE(Main->Contacts().GroupNode(waitingKey)) << "no stale waiting entry";
    TRosterNode* bob = Main->FindContactNode(QStringLiteral("bob@example.org"));
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->parent()->text(0), QStringLiteral("Verona (0/2)"));

    // His status changes show in his row and the counter.
    for (const char* show : {"away", "dnd"}) {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(
            QByteArray("<presence from='bob@example.org/pc'><show>") + show + "</show></presence>");
        Main->Session->OnPresence(Main->Session, *tag);
        Main->Contacts().FlushChanges();
        bob = Main->FindContactNode(QStringLiteral("bob@example.org"));
        EXPECT_EQ(TContactList::Node(bob)->ImageIndex, Main->JidImageIndex(QStringLiteral("bob@example.org"))) << show;
        EXPECT_EQ(bob->parent()->text(0), QStringLiteral("Verona (1/2)")) << show;
    }

    // A request of a contact who may not see the presence yet stays.
    Main->Lists().WaitingList.append(QStringLiteral("eve@example.org=hello"));
    const std::unique_ptr<TXMLTag> eve = ParseXmlString(
        "<iq type='set' id='p2'><query xmlns='jabber:iq:roster'>"
        "<item jid='eve@example.org' subscription='to'/></query></iq>");
    ASSERT_TRUE(Main->Session->HandleRosterIq(*eve));
    EXPECT_EQ(Main->Lists().WaitingList, QStringList({"eve@example.org=hello"}));
}

}  // namespace
