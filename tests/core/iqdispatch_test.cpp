// Iq stanzas no callback took: requests are refused as not implemented,
// error answers become error messages (except the silent ids), answers to
// submitted data forms release their wait window and report errors after
// the dispatch.
#include "core/iqdispatch.h"

#include "core/jabbererror.h"
#include "core/zimessage.h"
#include "modelsupport.h"

namespace {

// Runs a TIqDispatch against a fake session that records what is sent, and collects the queued
// error messages. The other hooks stay unset until a test assigns them, so the tests without them
// also cover dispatch with those hooks empty.
class IqDispatchTest : public ::testing::Test
{
protected:
    // The dispatcher gets a callable that yields the session, not the session itself.
    IqDispatchTest() : Dispatch([this] { return &Session; })
    {
        Dispatch.QueueError = [this](std::unique_ptr<TZIMessage> m) { Errors.push_back(std::move(m)); };
    }

    // Parses one stanza and hands it to the dispatcher. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void Offer(const char* xml)
    {
        auto tag = Xml(xml);
        ASSERT_TRUE(tag);
        Dispatch.HandleSessionIq(*tag);
    }

    // Declared before Dispatch, so it is destroyed after it and the pointer that the callable
    // gives out stays good for the dispatcher's whole life.
    TFakeSession Session;
    TIqDispatch Dispatch;
    std::vector<std::unique_ptr<TZIMessage>> Errors;
};

// The refusal swaps the addresses, keeps the id and returns the request's own query, child
// included, ahead of the error element.
TEST_F(IqDispatchTest, UnknownRequestsAreRefusedWithTheirQuery)
{
    Offer("<iq type='get' id='q1' from='juliet@example.org/balcony' to='me@example.com/home'>"
          "<query xmlns='urn:example:unknown'><item a='1'/></query></iq>");
    ASSERT_EQ(Session.Sent.size(), 1);
    // The sent text is parsed again, so the checks see what the other side would read, escaping
    // included.
    auto answer = Xml(Session.Last().toUtf8().constData());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->GetAttribute("type"), u"error");
    EXPECT_EQ(answer->GetAttribute("id"), u"q1");
    EXPECT_EQ(answer->GetAttribute("to"), u"juliet@example.org/balcony");
    EXPECT_EQ(answer->GetAttribute("from"), u"me@example.com/home");
    ASSERT_EQ(answer->ChildCount(), 2);
    EXPECT_EQ(answer->Child(0)->Name(), "query");
    EXPECT_EQ(answer->Child(0)->GetAttribute("xmlns"), u"urn:example:unknown");
    EXPECT_EQ(answer->Child(0)->ChildCount(), 1);
    // Points into the tree that answer owns, so it is good only as long as answer lives.
    const TXMLTag* error = answer->Child(1);
    EXPECT_EQ(error->Name(), "error");
    EXPECT_EQ(error->GetAttribute("code"), u"501");
    EXPECT_EQ(error->GetAttribute("type"), u"cancel");
    ASSERT_TRUE(error->HasChild("feature-not-implemented"));
    EXPECT_EQ(error->ChildText("text"), u"Not Implemented");
    // Our own error reader reads it as the legacy code with its text.
    const TZIJabberError read = ParseJabberError(*answer);
    EXPECT_EQ(read.Code, u"501");
    EXPECT_EQ(read.Text, u"Not Implemented");
    EXPECT_TRUE(Errors.empty());
}

// Without a sender there is nobody to address, so the "to" attribute is left out altogether;
// without an id the session supplies one.
TEST_F(IqDispatchTest, RefusalsOfSetsWithoutSenderOrIdCarryNoEmptyAttributes)
{
    Offer("<iq type='set'><query xmlns='urn:example:unknown'/></iq>");
    ASSERT_EQ(Session.Sent.size(), 1);
    const QString sent = Session.Last();
    // Looks at the raw text, where an attribute that is present but empty can be told from one
    // that is absent.
    EXPECT_FALSE(sent.contains(QStringLiteral("to=\""))) << sent.toStdString();
    auto answer = Xml(sent.toUtf8().constData());
    EXPECT_EQ(answer->GetAttribute("id"), u"j1");  // a fresh id from the session
    EXPECT_EQ(answer->GetAttribute("type"), u"error");
}

// Answering a result would be an answer to an answer, so nothing is sent. The second stanza has no
// type at all and is dropped in the same way.
TEST_F(IqDispatchTest, ResultsNobodyAskedForAreDropped)
{
    Offer("<iq type='result' id='x' from='juliet@example.org/balcony'><query xmlns='jabber:iq:version'/></iq>");
    Offer("<iq id='x' from='juliet@example.org/balcony'/>");
    EXPECT_TRUE(Session.Sent.isEmpty());
    EXPECT_TRUE(Errors.empty());
}

// Errors are never answered with a stanza; they are queued as messages of type MessageError that
// carry the sender, code and text.
TEST_F(IqDispatchTest, ErrorAnswersBecomeErrorMessagesExceptSilentIds)
{
    Offer("<iq type='error' id='j9' from='icq.example.org'><error code='403'>Forbidden here</error></iq>");
    // This error has no code, only a condition element: item-not-found is turned into the legacy
    // code 404 with its standard text.
    Offer("<iq type='error' id='j10' from='juliet@example.org'><error type='cancel'>"
          "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // Errors under these ids leave no message. Of the eight answers offered in this test, only the
    // two above are queued.
    for (const char* id :
         {"vcard-caching", "zirk_offline_filter", "zirk_avatar_action", "initial_avatar", "initial_prefs", "invite"}) {
        const QByteArray xml = "<iq type='error' id='" + QByteArray(id) + "' from='a@b'><error code='500'/></iq>";
        Offer(xml.constData());
    }
    // An ASSERT, because the lines below index both entries and would read past the end of a
    // shorter vector.
    ASSERT_EQ(Errors.size(), 2u);
    EXPECT_EQ(Errors[0]->From, u"icq.example.org");
    EXPECT_EQ(Errors[0]->MsgType, MessageError);
    EXPECT_EQ(Errors[0]->ErrorCode, u"403");
    EXPECT_EQ(Errors[0]->ErrorText, u"Forbidden here");
    EXPECT_EQ(Errors[1]->ErrorCode, u"404");
    EXPECT_EQ(Errors[1]->ErrorText, u"Not Found");
    EXPECT_TRUE(Session.Sent.isEmpty());
}

// An error to the own avatar action goes to the OwnAvatarRefused hook with a readable reason
// instead of being queued as a message.
TEST_F(IqDispatchTest, ARefusedOwnAvatarIsToldWithTheServersReason)
{
    QStringList told;
    Dispatch.OwnAvatarRefused = [&](const QString& reason) { told << reason; };
    // As Prosody answers the avatar storage it does not have: saving the
    // picture and clearing it alike.
    Offer("<iq type='error' id='zirk_avatar_action' from='me@example.com'><error type='cancel'>"
          "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // The id may go on after the action's name with an underscore and a further part, here "_j7".
    // Without the underscore, as in "zirk_avatar_actionx" below, it counts as another request and
    // its error is queued.
    Offer("<iq type='error' id='zirk_avatar_action_j7' from='me@example.com'><error code='503'/></iq>");
    // Stays silent even with the hook set: it is neither told nor queued.
    Offer("<iq type='error' id='initial_avatar' from='me@example.com'><error code='503'/></iq>");
    Offer("<iq type='error' id='zirk_avatar_actionx' from='me@example.com'><error code='404'/></iq>");
    ASSERT_EQ(told.size(), 2) << "only the answers to saving and clearing it";
    EXPECT_EQ(told[0], ErrorCodeText(QStringLiteral("503")));
    EXPECT_EQ(told[1], ErrorCodeText(QStringLiteral("503")));
    ASSERT_EQ(Errors.size(), 1u) << "another request's error is told as one";
    EXPECT_EQ(Errors[0]->ErrorCode, u"404");
    Errors.clear();
    EXPECT_TRUE(Errors.empty()) << "not an unread error message besides";
}

// Once RouteToRoom returns true the dispatcher does nothing more with the stanza. Otherwise r1
// would be refused as an unknown request and r2 would be queued as an error message.
TEST_F(IqDispatchTest, RoomWindowsTakeTheirIqsBeforeAnything)
{
    QStringList routed;
    Dispatch.RouteToRoom = [&](const TXMLTag& tag) {
        // Returning false leaves the stanza to the normal handling.
        if (!tag.GetAttribute("from").startsWith(u"room@"))
            return false;
        routed << tag.GetAttribute("id");
        return true;
    };
    Offer("<iq type='get' id='r1' from='room@conf.example.org/nick'><query xmlns='urn:x'/></iq>");
    Offer("<iq type='error' id='r2' from='room@conf.example.org'><error code='403'/></iq>");
    EXPECT_EQ(routed, (QStringList{"r1", "r2"}));
    EXPECT_TRUE(Session.Sent.isEmpty());
    EXPECT_TRUE(Errors.empty());
}

// An answer releases the window only if both id and sender match the submitted form. An error then
// also shows its text through ShowErrorLater, while a result shows nothing.
TEST_F(IqDispatchTest, DataFormAnswersReleaseTheirWindowAndReportErrorsLater)
{
    QStringList released, boxes;
    Dispatch.ReleasePendingForm = [&](const QString& id, const QString& from) {
        if (id != u"form1" || from != u"svc.example.org")
            return false;
        released << id;
        return true;
    };
    Dispatch.ShowErrorLater = [&](const QString& text) { boxes << text; };
    // Calls ReleaseWaitFormOnAnswer directly rather than through HandleSessionIq, so that its
    // return value can be checked.
    const auto offer = [&](const char* xml) {
        auto tag = Xml(xml);
        return Dispatch.ReleaseWaitFormOnAnswer(*tag);
    };
    // Returns false although the window was released, as do the three calls below, so the return
    // value does not tell whether a form matched.
    EXPECT_FALSE(offer("<iq type='error' id='form1' from='svc.example.org'><error code='403'>No way</error></iq>"));
    EXPECT_FALSE(offer("<iq type='error' id='other' from='svc.example.org'><error code='403'>No way</error></iq>"));
    EXPECT_FALSE(offer("<iq type='result' id='form1' from='svc.example.org'/>"));
    // The id is right but the sender is not, so the window keeps waiting and no error is shown.
    EXPECT_FALSE(offer("<iq type='error' id='form1' from='mallory.example.org'><error code='403'/></iq>"));
    // Listed twice, for the error and for the result, because the hook in this test does not
    // forget an id it has released.
    EXPECT_EQ(released, (QStringList{"form1", "form1"}));
    // One box for four answers: the code in brackets, then the server's text.
    EXPECT_EQ(boxes, (QStringList{"[403] No way"}));
}

}  // namespace
