// Subscription requests answered by the preferences' rules, or left
// waiting; approvals, denials and withdrawals as notices.
#include "core/subscriptionanswers.h"

#include "core/language.h"
#include "core/settings.h"
#include "core/zirs.h"
#include "modelsupport.h"

namespace {

// The mask is searched for anywhere in the JID and minds case unless the pattern says (?i), so a
// mask for a whole domain needs its own $. An empty mask and one that does not compile match
// nothing, while a valid mask such as .* matches even an empty JID.
TEST(MatchesMask, RegularExpressionsFoundAnywhere)
{
    struct Case
    {
        const char* mask;
        const char* jid;
        bool match;
    } const cases[] = {
        {"@example\\.org$", "romeo@example.org", true},
        {"@example\\.org$", "romeo@example.org.evil", false},
        {"romeo", "ROMEO@example.org", false},
        {"(?i)romeo", "ROMEO@example.org", true},
        {"", "romeo@example.org", false},
        {"([unclosed", "([unclosed@x.org", false},
        {".*", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(QString::fromUtf8(c.mask), QString::fromUtf8(c.jid)), c.match) << c.mask << " " << c.jid;
}

// Wires every callback of the answers object to a plain list or flag of the fixture. A test sets
// the inputs (autoAuth, allowed, dialogs, suppressed, prefs), calls a handler, and reads what
// happened from the recording lists and from session.Sent.
class SubscriptionAnswersTest : public ::testing::Test
{
protected:
    SubscriptionAnswersTest()
    {
        answers.Preferences = [this]() -> TZISettings* { return &prefs; };
        answers.IsAutoAuth = [this](const QString& jid) { return autoAuth.contains(jid); };
        answers.RequestVCard = [this](const QString& jid) { vcards << jid; };
        answers.OnNotice = [this](const QString& jid, const QString& text) { notices << jid + u'|' + text; };
        answers.OnWaiting = [this](const QString& bare, const QString& text) { waiting << bare + u'=' + text; };
        answers.IsAllowed = [this](const QString& jid) { return allowed.contains(jid); };
        // The return value steers the handler: false means no dialog is open for this JID and the
        // request goes on through the rules, true means the open dialog was brought forward and
        // the request ends there.
        answers.ShowOpenDialog = [this](const QString& jid) {
            if (!dialogs.contains(jid))
                return false;
            shown << jid;
            return true;
        };
        answers.PopupsSuppressed = [this] { return suppressed; };
        answers.OpenDialog = [this](const QString& bare) { opened << bare; };
    }

    // Members are built in this order, so session and prefs exist before answers and outlive it.
    // The lists come after answers, but the callbacks that use them are set in the constructor
    // body, when all members are ready.
    TSettingsScope scope;
    TFakeSession session;
    TZIPreferences prefs;
    TSubscriptionAnswers answers{[this] { return &session; }};
    QStringList autoAuth, vcards, notices, waiting;
    QStringList allowed, dialogs, shown, opened;
    bool suppressed = false;
};

// The cases fix which rule wins. A contact already allowed is granted again even with popup/auth
// on; a service is approved even with a dialog open; an open dialog comes before misc/autoauth;
// the accept mask comes before the reject mask. Only a request that no rule settles is left
// waiting, and only then can popup/auth open a dialog.
TEST_F(SubscriptionAnswersTest, RequestsFollowTheRules)
{
    struct Case
    {
        const char* name;
        const char* jid;
        std::vector<std::pair<QByteArray, const char*>> prefs;
        bool autoAuthItem;
        std::vector<const char*> sent;  // presence types sent, in order
        const char* waits;              // the waiting entry, or null
        bool allowedItem = false;       // the roster lets the contact see us
        bool dialogOpen = false;        // a dialog is open for the JID
        bool suppressed = false;        // pop-ups are held back
        const char* opened = nullptr;   // the dialog opened for this JID
    };
    // Approval by preference or mask sends subscribe and then subscribed, while a service, a
    // roster item marked for it or a contact already allowed gets subscribed alone. In the invalid
    // accept mask case the broken pattern matches nothing, so the reject mask gets its turn and
    // unsubscribed goes out.
    const Case cases[] = {
        {"waits with its status", "romeo@example.org/x", {}, false, {}, "romeo@example.org=let me"},
        {"a service is approved", "icq.example.org", {}, false, {"subscribed"}, nullptr},
        {"the roster item says so", "romeo@example.org", {}, true, {"subscribed"}, nullptr},
        {"approve all, and ask back", "romeo@example.org", {{"misc/autoauth", "1"}}, false,
         {"subscribe", "subscribed"}, nullptr},
        {"accept mask before reject mask", "romeo@example.org",
         {{"misc/maskedautoauth", "1"}, {"misc/acceptmask", "^rom"}, {"misc/maskedautoreject", "1"},
          {"misc/rejectmask", "."}},
         false, {"subscribe", "subscribed"}, nullptr},
        {"accept mask off", "romeo@example.org",
         {{"misc/maskedautoauth", "0"}, {"misc/acceptmask", "^rom"}}, false, {}, "romeo@example.org=let me"},
        {"invalid accept mask, reject mask", "romeo@example.org",
         {{"misc/maskedautoauth", "1"}, {"misc/acceptmask", "(["}, {"misc/maskedautoreject", "1"},
          {"misc/rejectmask", "@example\\.org$"}},
         false, {"unsubscribed"}, nullptr},
        {"reject mask that does not match", "romeo@example.org",
         {{"misc/maskedautoreject", "1"}, {"misc/rejectmask", "@evil$"}}, false, {}, "romeo@example.org=let me"},
        // Asked again by a contact that already sees us: granted again, no
        // new waiting entry and no dialog.
        {"already allowed", "romeo@example.org/x", {{"popup/auth", "1"}}, false, {"subscribed"}, nullptr, true},
        {"a dialog is open: only brought forward", "romeo@example.org/x", {{"misc/autoauth", "1"}}, false, {},
         nullptr, false, true},
        {"a service even with a dialog open", "icq.example.org", {}, false, {"subscribed"}, nullptr, false, true},
        {"popup/auth opens the dialog", "romeo@example.org/x", {{"popup/auth", "1"}}, false, {},
         "romeo@example.org=let me", false, false, false, "romeo@example.org"},
        {"popup/auth while pop-ups are held back", "romeo@example.org/x", {{"popup/auth", "1"}}, false, {},
         "romeo@example.org=let me", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new tree and an emptied cache go together, so that no preference of the case before is
        // still read in this one.
        prefs.Tree = std::make_unique<TXMLTag>();
        prefs.ClearCache();
        for (const auto& [key, value] : c.prefs)
            prefs.WriteValue(key, 0, QString::fromLatin1(value));
        const QString jid = QString::fromLatin1(c.jid);
        // These lists hold the JID exactly as the request gives it, resource included, and the
        // callbacks compare whole strings. The "already allowed" case therefore passes only if the
        // handler asks with the full JID.
        autoAuth = c.autoAuthItem ? QStringList{jid} : QStringList();
        allowed = c.allowedItem ? QStringList{jid} : QStringList();
        dialogs = c.dialogOpen ? QStringList{jid} : QStringList();
        suppressed = c.suppressed;
        // Everything recorded is cleared for each case except notices, which gathers over the
        // whole table for the check after the loop.
        session.Sent.clear();
        waiting.clear();
        vcards.clear();
        shown.clear();
        opened.clear();
        answers.HandleSubscriptionRequest(jid, SubscriptionRequest, QStringLiteral("let me"));
        EXPECT_EQ(vcards, QStringList{jid}) << "the vCard is asked for first";
        // Stops the test on a wrong count, since the loop below indexes session.Sent by the
        // expected list.
        ASSERT_EQ(session.Sent.size(), int(c.sent.size()));
        for (size_t i = 0; i < c.sent.size(); ++i) {
            auto presence = Xml(session.Sent[int(i)].toUtf8().constData());
            ASSERT_TRUE(presence);
            EXPECT_EQ(presence->GetAttribute("to"), jid);
            EXPECT_EQ(presence->GetAttribute("type"), QString::fromLatin1(c.sent[i]));
        }
        EXPECT_EQ(waiting, c.waits ? QStringList{QString::fromLatin1(c.waits)} : QStringList());
        // An open dialog is brought forward only when nothing was sent: the service case has a
        // dialog open too, but its approval goes out first and the dialog is left alone.
        EXPECT_EQ(shown, c.dialogOpen && !c.sent.size() ? QStringList{jid} : QStringList());
        EXPECT_EQ(opened, c.opened ? QStringList{QString::fromLatin1(c.opened)} : QStringList());
    }
    EXPECT_TRUE(notices.isEmpty());
}

TEST_F(SubscriptionAnswersTest, WaitingWithoutStatusGetsTheStandardText)
{
    answers.HandleSubscriptionRequest(QStringLiteral("romeo@example.org/x"), SubscriptionRequest, QString());
    EXPECT_EQ(waiting, QStringList{QStringLiteral("romeo@example.org=") + Msg("addcontact_Standard_subscription_request")});
}

// Answers from the other side and a withdrawal only inform the user, so each gives one notice with
// the JID put in place of %s, and nothing is sent or left waiting.
TEST_F(SubscriptionAnswersTest, ApprovalsDenialsAndWithdrawalsAreNotices)
{
    scope.Language("main_Subscription_approved_from__s=approved %s\n"
                   "main_Subscription_denied_from__s=denied %s\n"
                   "main__s_wants_to_unsubscribe_from_our_presence_info=%s leaves\n");
    answers.HandleSubscribed(QStringLiteral("nurse@example.org"));
    answers.HandleUnsubscribed(QStringLiteral("tybalt@example.org"));
    answers.HandleSubscriptionRequest(QStringLiteral("paris@example.org"), SubscriptionWithdrawal, QString());
    // A refusal the user never asked for is no notice.
    answers.HandleSubscriptionRequest(QStringLiteral("mercutio@example.org"), SubscriptionRefusal, QString());
    EXPECT_EQ(notices, (QStringList{QStringLiteral("nurse@example.org|approved nurse@example.org"),
                                    QStringLiteral("tybalt@example.org|denied tybalt@example.org"),
                                    QStringLiteral("paris@example.org|paris@example.org leaves")}));
    EXPECT_TRUE(session.Sent.isEmpty());
    EXPECT_TRUE(waiting.isEmpty());
}

}  // namespace
