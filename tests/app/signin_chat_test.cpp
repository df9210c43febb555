// Chatting between a signed-in main window and a second client through the
// real ejabberd: a message lands in the open chat window, or in the unread
// queue (contact picture, spool file) when none is open and survives a
// restart; the history keeps both directions, encrypted when asked; typing
// and delivery notices travel as message events; a window whose resource
// went offline follows the contact to its live one.
#include "app/signinworld.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "conversations/editortoolbar.h"
#include "conversations/msgrender.h"
#include "core/avatarfixture.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/jid.h"
#include "core/jidfiles.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziavatars.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/guiutils.h"
#include "gui/richviewwidget.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/riser.h"

#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTest>

using zirk::test::Peer;
using zirk::test::UniqueName;
using zirk::test::WaitUntil;

namespace {

// The second client: a bare session that records what reaches it.
struct TPeerClient
{
    TPeerClient(const Peer& peer, const QByteArray& user, const QByteArray& password,
                const QString& resource = QStringLiteral("peer"))
    {
        AimAtServer(s, peer, user, password, resource);
        s.ConnectTimeoutMs = kWaitMs;
        s.OnLogin = [this](TZIRS*) { online = true; };
        s.OnDisconnect = [this](TZIRS*) { online = false; };
        s.OnMessage = [this](TZIRS*, std::unique_ptr<TZIMessage>, TXMLTag& tag) { received << tag.ToXml(); };
        s.OnPresence = [this](TZIRS*, TXMLTag& tag) { presences << tag.ToXml(); };
    }
    ~TPeerClient() { LeaveServer(s); }
    QString Jid() const { return s.GetMyJid(); }
    // The first stanza received that holds every one of parts.
    QString Find(const QStringList& parts) const
    {
        for (const QString& x : received) {
            bool all = true;
            for (const QString& p : parts)
                all = all && x.contains(p);
            if (all)
                return x;
        }
        return QString();
    }
    // Event notices (no body) that hold part.
    int Count(const QString& part) const
    {
        int n = 0;
        for (const QString& x : received)
            n += x.contains(part) && !x.contains(QStringLiteral("<body>"));
        return n;
    }
    bool WaitUntil(const QStringList& parts) { return zirk::test::WaitUntil([&] { return !Find(parts).isEmpty(); }, kWaitMs); }

    // Sends an iq to the server and waits for its answer: what was sent
    // before it has been routed (and stored) by the server.
    bool RoundTrip()
    {
        const QString id = QStringLiteral("roundtrip%1").arg(++roundTrips);
        bool answered = false;
        s.Callbacks.Add(QStringLiteral("/iq[@id=\"%1\"]").arg(id), true,
                        [&answered](TXMLTag&, int) {
                            answered = true;
                            return true;
                        },
                        0);
        s.SendText(QStringLiteral("<iq type='get' id='%1' to='%2'><ping xmlns='urn:xmpp:ping'/></iq>")
                       .arg(id, s.Server));
        return zirk::test::WaitUntil([&] { return answered; }, kWaitMs);
    }

    TZIRS s;
    bool online = false;
    QStringList received;
    QStringList presences;
    int roundTrips = 0;
};

class ChatOnServer : public SigninWorld
{
protected:
    void SetUp() override
    {
        SigninWorld::SetUp();
        if (HasFatalFailure())
            return;
        password = "pw&<chat";
        userA = UniqueName("chata");
        userB = UniqueName("chatb");
        jidA = QString::fromUtf8(userA + "@" + ejabberd.Domain());
        jidB = QString::fromUtf8(userB + "@" + ejabberd.Domain());
        peer = std::make_unique<TPeerClient>(ejabberd, userB, password);
        peer->s.Connect(true);
        ASSERT_TRUE(WaitUntil([&] { return peer->online; }, kWaitMs));
        peer->s.SendText(QStringLiteral("<presence/>"));
        StartAccount();
        UseServerAccount(userA, password);
        SetOption("server/newaccount", QStringLiteral("1"));
    }
    void TearDown() override
    {
        StopMain();
        peer.reset();
        ClearHistoryKey();
        SigninWorld::TearDown();
        SetHistoryRoot(QString());
    }

    void SignIn()
    {
        SignInMain();
        if (HasFatalFailure())
            return;
        SetOption("server/newaccount", QStringLiteral("0"));
    }
    void StopMain()
    {
        EndSession(true);
        delete Main;
        Main = nullptr;
    }
    QString OwnFullJid() const { return Main->Session->GetMyJid(); }
    void PeerSays(const QString& body, const QString& extra = QString(), const QString& id = QString())
    {
        peer->s.SendText(QStringLiteral("<message to='%1' type='chat'%2><body>%3</body>%4</message>")
                             .arg(OwnFullJid(), id.isEmpty() ? QString() : QStringLiteral(" id='%1'").arg(id),
                                  body.toHtmlEscaped(), extra));
    }
    QByteArray DayBytes() const
    {
        QFile f(HistoryDayFile(jidB, QDate::currentDate()));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QByteArray password, userA, userB;
    QString jidA, jidB;
    std::unique_ptr<TPeerClient> peer;
};

TEST_F(ChatOnServer, MessagesOfBothSidesReachTheWindowThePeerAndTheHistory)
{
    SignIn();
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);
    ASSERT_TRUE(chat);
    constexpr int rounds = 25;
    for (int i = 0; i < rounds; ++i) {
        const QString in = QStringLiteral("hello <%1> & more").arg(i);
        PeerSays(in);
        ASSERT_TRUE(WaitUntil([&] { return chat->ChatView->PlainText().contains(in); }, kWaitMs)) << i;
        QTest::keyClicks(chat->MessageEditor, QStringLiteral("answer %1").arg(i));
        chat->SendBtnClick();
        ASSERT_TRUE(peer->WaitUntil({QStringLiteral("answer %1").arg(i)})) << i;
    }
    EXPECT_EQ(Main->UnreadQueue(jidB), nullptr) << "nothing was queued";
    EXPECT_EQ(SpoolCount(), 0);
    // The day file holds both directions in order and stays one document.
    const QByteArray bytes = DayBytes();
    std::unique_ptr<TXMLTag> doc = ParseXmlString(bytes);
    ASSERT_TRUE(doc) << bytes.left(300).constData();
    const THistoryEntries entries = ReadHistoryDay(HistoryDayFile(jidB, QDate::currentDate()));
    ASSERT_EQ(int(entries.size()), 2 * rounds);
    for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(entries[2 * i]->ChildText("body"), QStringLiteral("hello <%1> & more").arg(i));
        EXPECT_TRUE(SameBareJid(entries[2 * i]->GetAttribute("from"), jidB));
        EXPECT_EQ(entries[2 * i + 1]->ChildText("body"), QStringLiteral("answer %1").arg(i));
        EXPECT_EQ(entries[2 * i + 1]->GetAttribute("to"), peer->Jid());
    }
}

TEST_F(ChatOnServer, TheWindowFollowsTheContactToItsLiveResource)
{
    SignIn();
    // This account sees the contact's presence.
    bool asked = false;
    peer->s.OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        asked = asked || SameBareJid(jid, jidA);
    };
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return asked; }, kWaitMs));
    peer->s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(jidA));
    const TZIPresences& presences = *Main->Connection().Presences;
    ASSERT_TRUE(WaitUntil([&] { return presences.FindResource(peer->Jid()) != nullptr; }, kWaitMs));
    PeerSays(QStringLiteral("from the desk"));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindowOf(jidB) != nullptr; }, kWaitMs));
    QPointer<TChatForm> chat = ChatWindowOf(jidB);
    EXPECT_EQ(chat->Jid(), peer->Jid());
    const auto captionOf = [&](const QString& jid) { return Msg("chat_Chat_with__") + u' ' + Main->DisplayName(jid, true); };

    // The desk goes, the phone comes.
    peer->s.SendText(QStringLiteral("<presence type='unavailable'/>"));
    ASSERT_TRUE(WaitUntil([&] { return presences.FindResource(peer->Jid()) == nullptr; }, kWaitMs));
    const QString before = chat->ChatView->PlainText();
    TPeerClient phone(ejabberd, userB, password, QStringLiteral("phone"));
    phone.s.Connect(false);
    ASSERT_TRUE(WaitUntil([&] { return phone.online; }, kWaitMs));
    phone.s.SendText(QStringLiteral("<presence/>"));
    ASSERT_TRUE(WaitUntil([&] { return presences.FindResource(phone.Jid()) != nullptr; }, kWaitMs));
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->Jid(), phone.Jid());
    EXPECT_EQ(chat->Caption(), captionOf(phone.Jid()));
    EXPECT_FALSE(chat->Caption().contains(QStringLiteral("peer")));
    // The transcript tells that the contact is back.
    const QString added = chat->ChatView->PlainText().mid(before.size());
    EXPECT_TRUE(added.contains(chat->Nick + u' ' + ShowName(StatusOnline))) << added.toStdString();

    // The reply goes to the phone.
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("to the phone"));
    chat->SendBtnClick();
    ASSERT_TRUE(phone.WaitUntil({QStringLiteral("to the phone")}));
}

TEST_F(ChatOnServer, WithoutWindowTheMessageWaitsUnreadAndSurvivesARestart)
{
    SignIn();
    SetPref("popup/chat", QStringLiteral("0"));
    Main->BuildRosterTree();
    PeerSays(QStringLiteral("are you there?"));
    ASSERT_TRUE(WaitUntil([&] { return Main->UnreadQueue(jidB) != nullptr; }, kWaitMs));
    EXPECT_EQ(ChatWindowOf(jidB), nullptr) << "no window opens";
    EXPECT_EQ(Main->UnreadQueue(jidB)->Count(), 1);
    EXPECT_TRUE(Main->Messages().UnreadBlink);
    EXPECT_EQ(SpoolCount(), 1);
    // The sender, outside the roster, blinks in the not-in-roster group.
    const TRosterNode* node = TContactList::Node(Main->FindContactNode(peer->Jid()));
    ASSERT_TRUE(node);
    EXPECT_EQ(node->Data.UnreadImage, Pic::UnreadChat);
    // The pop-up told of it.
    ASSERT_TRUE(RiserForm);
    EXPECT_TRUE(RiserForm->Text.contains(QString::fromUtf8(userB)));

    // The receiving client ends and starts again: the spool brings it back.
    StopMain();
    MakeMain();
    TZIMessages* queue = Main->UnreadQueue(jidB);
    ASSERT_TRUE(queue);
    ASSERT_EQ(queue->Count(), 1);
    EXPECT_EQ(queue->GetItem(0)->Body, QStringLiteral("are you there?"));
    EXPECT_EQ(queue->GetItem(0)->From, peer->Jid()) << "the sender the server stamped";
    // Opening the chat takes it out of the queue and removes its copy.
    TChatForm* chat = OpenChat(jidB, nullptr);
    EXPECT_EQ(chat->ChatView->PlainText().count(QStringLiteral("are you there?")), 1);
    EXPECT_EQ(Main->UnreadQueue(jidB)->Count(), 0);
    EXPECT_EQ(SpoolCount(), 0);
}

// A chat window opened at the start, before the log-in, shows the contact's
// last picture greyed; her presence at the log-in, naming a picture the
// store holds, shows it in colour.
TEST_F(ChatOnServer, AWindowOpenedAtTheStartShowsTheStoredPictureHerPresenceNames)
{
    SignIn();
    bool asked = false;
    peer->s.OnSubscription = [&](TZIRS*, const QString& jid, int, const QString&, TXMLTag&) {
        asked = asked || SameBareJid(jid, jidA);
    };
    Main->Session->SendText(QStringLiteral("<presence to='%1' type='subscribe'/>").arg(jidB));
    ASSERT_TRUE(WaitUntil([&] { return asked; }, kWaitMs));
    peer->s.SendText(QStringLiteral("<presence to='%1' type='subscribed'/>").arg(jidA));
    ASSERT_TRUE(WaitUntil([&] { return Main->Connection().Presences->FindResource(peer->Jid()) != nullptr; }, kWaitMs));
    // Her picture is in the store, and she was last seen with it.
    const QByteArray face = PngBytes(64, 64, qRgb(20, 20, 200));
    const QString hash = AvatarFileHash(face);
    ASSERT_TRUE(QDir().mkpath(Main->Avatars->Folder));
    QFile file(Main->Avatars->Folder + hash + QStringLiteral(".png"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(face);
    file.close();
    Main->Avatars->ScanFolder();
    Main->Contacts().Model().RememberAvatarHash(jidB, hash);
    // She writes; no window opens; she leaves, and so does the program.
    SetPref("popup/chat", QStringLiteral("0"));
    PeerSays(QStringLiteral("are you there?"));
    ASSERT_TRUE(WaitUntil([&] { return Main->UnreadQueue(jidB) != nullptr; }, kWaitMs));
    peer->s.SendText(QStringLiteral("<presence type='unavailable'/>"));
    ASSERT_TRUE(WaitUntil([&] { return Main->Connection().Presences->FindResource(peer->Jid()) == nullptr; }, kWaitMs));
    StopMain();

    const auto blueish = [](const QPixmap& picture) {
        if (picture.isNull())
            return false;
        const QColor c = picture.toImage().pixelColor(picture.width() / 2, picture.height() / 2);
        return c.blue() > 150 && c.red() < 80 && c.green() < 80;
    };
    MakeQuietMain();
    QPointer<TChatForm> chat = OpenChat(jidB, nullptr);
    ASSERT_TRUE(chat);
    EXPECT_FALSE(chat->ChatView->BackgroundPicture().isNull()) << "her last picture, greyed";
    EXPECT_FALSE(blueish(chat->ChatView->BackgroundPicture()));
    // She is back with her picture before the log-in, which brings her presence.
    peer->s.SendText(QStringLiteral("<presence><x xmlns='jabber:x:avatar'><hash>%1</hash></x></presence>").arg(hash));
    Main->PostMessage(WM_ZIRKLOGIN);
    ASSERT_TRUE(SignedIn());
    ASSERT_TRUE(WaitUntil([&] { return Main->Connection().Presences->FindResource(peer->Jid()) != nullptr; }, kWaitMs));
    ASSERT_TRUE(chat);
    EXPECT_TRUE(WaitUntil([&] { return chat && blueish(chat->ChatView->BackgroundPicture()); }, kWaitMs));
}

TEST_F(ChatOnServer, HistoryIsEncryptedWhenAskedFor)
{
    // A key file for the account under its password.
    const QString folder = HomeDir + QStringLiteral("/Spool/") + JidFileName(jidA);
    QDir().mkpath(folder);
    SetHistoryRoot(folder);
    SetHistoryKey(NewHistoryKey());
    ASSERT_EQ(SaveHistoryKey(QString::fromUtf8(password)), HistoryKeyOk);
    ClearHistoryKey();
    SetOption("security/msgenc", QStringLiteral("1"));
    SignIn();
    ASSERT_FALSE(HistoryKey().isEmpty()) << "the log-in loads the key";
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);
    PeerSays(QStringLiteral("the secret word"));
    ASSERT_TRUE(WaitUntil([&] { return chat->ChatView->PlainText().contains(QStringLiteral("the secret word")); }, kWaitMs));
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("my secret answer"));
    chat->SendBtnClick();
    const QByteArray bytes = DayBytes();
    EXPECT_FALSE(bytes.contains("secret")) << bytes.constData();
    EXPECT_EQ(bytes.count("<encrypted hash="), 2);
    const THistoryEntries entries = ReadHistoryDay(HistoryDayFile(jidB, QDate::currentDate()));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->ChildText("body"), QStringLiteral("the secret word"));
    EXPECT_EQ(entries[1]->ChildText("body"), QStringLiteral("my secret answer"));
}

TEST_F(ChatOnServer, TypingAndDeliveryNoticesTravelAsMessageEvents)
{
    SignIn();
    // The peer's presence reaches the main window directly.
    peer->s.SendText(QStringLiteral("<presence to='%1'/>").arg(OwnFullJid()));
    ASSERT_TRUE(WaitUntil([&] { return Main->Connection().Presences->FindResource(peer->Jid()) != nullptr; }, kWaitMs));
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);

    // A message that asks for every event: "delivered" comes at once,
    // "displayed" once the window shows it.
    PeerSays(QStringLiteral("tell me"),
             QStringLiteral("<x xmlns='jabber:x:event'><delivered/><displayed/><composing/></x>"), QStringLiteral("m1"));
    ASSERT_TRUE(peer->WaitUntil({QStringLiteral("<delivered/>"), QStringLiteral("<id>m1</id>")}));
    ASSERT_TRUE(peer->WaitUntil({QStringLiteral("<displayed/>"), QStringLiteral("<id>m1</id>")}));
    ASSERT_TRUE(chat->PartnerWantsComposing);

    // Typing sends one "composing" for the draft; the sent message comes
    // after everything sent before it.
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("abc"));
    ASSERT_TRUE(peer->WaitUntil({QStringLiteral("<composing/>"), QStringLiteral("<id>m1</id>")}));
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("def"));
    chat->SendBtnClick();
    ASSERT_TRUE(peer->WaitUntil({QStringLiteral("<body>abcdef</body>")}));
    EXPECT_EQ(peer->Count(QStringLiteral("<composing/>")), 1);
    const QString notice = peer->Find({QStringLiteral("<composing/>")});
    EXPECT_FALSE(notice.contains(QStringLiteral("type="))) << notice.toStdString();

    // The peer's own typing notice shows in the window's status line.
    peer->s.SendText(QStringLiteral("<message to='%1'><x xmlns='jabber:x:event'><composing/><id>x1</id></x></message>")
                         .arg(OwnFullJid()));
    ASSERT_TRUE(WaitUntil([&] { return chat->StatusPanel->text().contains(QStringLiteral("main_Composing_message")); },
                        kWaitMs));
    EXPECT_TRUE(chat->StatusPanel->text().startsWith(QString::fromUtf8(userB)));

    // A message without the request: typing reports nothing any more.
    PeerSays(QStringLiteral("no events"));
    ASSERT_TRUE(WaitUntil([&] { return chat->ChatView->PlainText().contains(QStringLiteral("no events")); }, kWaitMs));
    EXPECT_FALSE(chat->PartnerWantsComposing);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("quiet"));
    chat->SendBtnClick();
    ASSERT_TRUE(peer->WaitUntil({QStringLiteral("<body>quiet</body>")}));
    EXPECT_EQ(peer->Count(QStringLiteral("<composing/>")), 1);
}

TEST_F(ChatOnServer, RichTextFromTheChatWindowArrivesAsXhtmlBesideThePlainBody)
{
    SignIn();
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);
    ASSERT_TRUE(chat);
    chat->Toolbar->SetRichMode(true);
    QTest::keyClick(chat->MessageEditor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral("bold <&>"));
    QTest::keyClick(chat->MessageEditor, Qt::Key_B, Qt::ControlModifier);
    QTest::keyClicks(chat->MessageEditor, QStringLiteral(" plain"));
    chat->SendBtnClick();
    ASSERT_TRUE(peer->WaitUntil({QStringLiteral("xhtml-im"), QStringLiteral("plain</body>")}));

    const QString stanza = peer->Find({QStringLiteral("xhtml-im")});
    std::unique_ptr<TXMLTag> tag = ParseXmlString(stanza.toUtf8());
    ASSERT_TRUE(tag) << stanza.toStdString();
    EXPECT_EQ(tag->ChildText("body"), QStringLiteral("bold <&> plain"));
    std::unique_ptr<TZIMessage> received = TZIMessage::CreateFromTag(*tag, true);
    const QRegularExpression form(QStringLiteral("^<html xmlns=[\"']http://jabber.org/protocol/xhtml-im[\"']>"
                                                 "<body xmlns=[\"']http://www.w3.org/1999/xhtml[\"']>"));
    EXPECT_TRUE(form.match(received->Html).hasMatch()) << received->Html.toStdString();
    EXPECT_TRUE(received->Html.contains(QStringLiteral("font-size: 10pt;"))) << "sizes carry their unit";

    // What the other side shows of it, with the same message font.
    zirk::platform::RVStyle sheet;
    TZIRKMainForm::ApplyMessageStyles(sheet);
    zirk::platform::RVDocument doc(&sheet);
    AddXhtml(doc, 0, received->Html, nullptr);
    EXPECT_EQ(doc.Dump(), QStringLiteral("P0 text {b} \"bold <&>\"\n+  text normal \" plain\"\n")) << received->Html.toStdString();
}

// The numbers "<word> #n#" in text, in order.
std::vector<int> Numbered(const QString& text, const QString& word)
{
    const QRegularExpression number(QRegularExpression::escape(word) + QStringLiteral(" #(\\d+)#"));
    std::vector<int> out;
    auto it = number.globalMatch(text);
    while (it.hasNext())
        out.push_back(it.next().captured(1).toInt());
    return out;
}

std::vector<int> Upto(int count)
{
    std::vector<int> out;
    for (int i = 0; i < count; ++i)
        out.push_back(i);
    return out;
}

std::vector<int> HistoryNumbers(const QString& jid, const QString& word)
{
    QString bodies;
    for (const std::unique_ptr<TXMLTag>& entry : ReadHistoryDay(HistoryDayFile(jid, QDate::currentDate())))
        bodies += entry->ChildText("body") + u'\n';
    return Numbered(bodies, word);
}

TEST_F(ChatOnServer, ABurstOfThousandsReachesTheWindowAndTheHistoryWholeAndInOrder)
{
    SignIn();
    TChatForm* chat = OpenChat(peer->Jid(), nullptr);
    ASSERT_TRUE(chat);
    constexpr int burst = 2000;
    for (int from = 0; from < burst; from += 100) {
        QString stanzas;
        for (int i = from; i < from + 100; ++i)
            stanzas += QStringLiteral("<message to='%1' type='chat'><body>burst #%2#</body></message>")
                           .arg(OwnFullJid())
                           .arg(i);
        peer->s.SendText(stanzas);
    }
    const QString last = QStringLiteral("burst #%1#").arg(burst - 1);
    ASSERT_TRUE(WaitUntil([&] { return chat->ChatView->PlainText().contains(last); }, 4 * kWaitMs));
    EXPECT_EQ(Numbered(chat->ChatView->PlainText(), QStringLiteral("burst")), Upto(burst));
    EXPECT_EQ(HistoryNumbers(jidB, QStringLiteral("burst")), Upto(burst));
    EXPECT_EQ(Main->UnreadQueue(jidB), nullptr);
    EXPECT_EQ(SpoolCount(), 0);
}

TEST_F(ChatOnServer, OfflineMessagesAfterALongHistoryAreShownOnceAndStoredAfterIt)
{
    SignIn();
    constexpr int stored = 5000;
    constexpr int offline = 10;
    QStringList entries;
    const QDateTime start = QDateTime::currentDateTime().addSecs(-stored);
    for (int i = 0; i < stored; ++i) {
        auto m = TZIMessage::CreateWith(peer->Jid(), OwnFullJid(), MessageChat, QStringLiteral("stored #%1#").arg(i),
                                        QString(), QString(), QString(), QString(), QString());
        m->DateTime = start.addSecs(i);
        entries << m->ToXml(false);
    }
    ASSERT_TRUE(RewriteHistoryDay(jidB, QDate::currentDate(), entries));
    // The contact hears of the session's end through a presence sent to her.
    const QString ownJid = OwnFullJid();
    const auto heard = [&](const QString& part) {
        return WaitUntil(
            [&] {
                return std::any_of(peer->presences.begin(), peer->presences.end(), [&](const QString& x) {
                    return x.contains(ownJid) && x.contains(part);
                });
            },
            kWaitMs);
    };
    Main->Session->SendText(QStringLiteral("<presence to='%1'/>").arg(peer->Jid()));
    ASSERT_TRUE(heard(QStringLiteral("<presence")));
    StopMain();
    // Away means away for the server too: a message it routes before it
    // has seen the end goes to the dropped connection.
    ASSERT_TRUE(heard(QStringLiteral("unavailable")));
    // The server keeps them while the account is away. The answer to what
    // the contact sends after them says they are stored: a sign-in under way
    // while the server still routes them would get some live, others from
    // storage, not in the order sent.
    for (int i = 0; i < offline; ++i)
        peer->s.SendText(
            QStringLiteral("<message to='%1' type='chat'><body>offline #%2#</body></message>").arg(jidA).arg(i));
    ASSERT_TRUE(peer->RoundTrip());
    SignInMain();
    const QString last = QStringLiteral("offline #%1#").arg(offline - 1);
    ASSERT_TRUE(WaitUntil(
        [&] {
            const TZIMessages* queue = Main->UnreadQueue(jidB);
            const TChatForm* open = ChatWindowOf(jidB);
            return (open && open->ChatView->PlainText().contains(last))
                   || (queue && queue->Count() > 0 && queue->GetItem(queue->Count() - 1)->Body == last);
        },
        2 * kWaitMs));
    // Opened by the first of them, or now by the user.
    TChatForm* chat = OpenChat(jidB, nullptr);
    const QString text = chat->ChatView->PlainText();
    EXPECT_EQ(Numbered(text, QStringLiteral("stored")), Upto(stored));
    EXPECT_EQ(Numbered(text, QStringLiteral("offline")), Upto(offline));
    EXPECT_LT(text.indexOf(QStringLiteral("stored #%1#").arg(stored - 1)), text.indexOf(QStringLiteral("offline #0#")));
    EXPECT_EQ(HistoryNumbers(jidB, QStringLiteral("stored")), Upto(stored));
    EXPECT_EQ(HistoryNumbers(jidB, QStringLiteral("offline")), Upto(offline));
    // The window draws the end of it.
    EXPECT_EQ(Numbered(chat->ChatView->document()->toPlainText(), QStringLiteral("offline")), Upto(offline));
}

}  // namespace
