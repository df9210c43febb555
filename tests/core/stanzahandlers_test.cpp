// The permanent stanza callbacks: which stanza reaches which handler.
#include "core/stanzahandlers.h"

#include "modelsupport.h"

namespace {

class StanzaHandlersTest : public ::testing::Test
{
protected:
    // Sets every handler of the list to one that records its name and
    // consumes the stanza.
    void SetAll(std::initializer_list<std::pair<TStanzaHandler, const char*>> handlers)
    {
        for (const auto& [which, name] : handlers) {
            const QString n = QString::fromLatin1(name);
            table.Set(which, [this, n](TXMLTag&) {
                calls << n;
                return true;
            });
        }
    }

    TFakeSession session;
    TStanzaHandlers table;
    QStringList calls;
};

TEST_F(StanzaHandlersTest, EachQueryReachesItsHandler)
{
    using H = TStanzaHandler;
    SetAll({{H::AnswerTimeRequest, "time"},
            {H::AnswerLastRequest, "last"},
            {H::AnswerBrowseRequest, "browse"},
            {H::AnswerAvatarRequest, "avatar"},
            {H::AnswerVersionRequest, "version"},
            {H::HandleMessageEvents, "events"},
            {H::AnswerUnreadRequest, "unread"},
            {H::HandleLogoffRequest, "logoff"},
            {H::ReceiveUnreadMessages, "handover"},
            {H::StoreCachedVCard, "vcard"},
            {H::AnswerDiscoRequest, "disco"}});
    int firsts = 0;
    table.OnFirstEntry = [&] {
        ++firsts;
        EXPECT_TRUE(session.Entries.empty()) << "the catch-all has no handler here";
    };
    table.RegisterCallbacks(session);
    EXPECT_EQ(firsts, 1);
    EXPECT_EQ(session.Entries.size(), 13u);
    for (const auto& entry : session.Entries) {
        EXPECT_FALSE(entry.OneShot);
        EXPECT_EQ(entry.Data, -1);
    }

    struct Case
    {
        const char* stanza;
        const char* handler;  // null: none takes it
    } const cases[] = {
        {"<iq type='get'><query xmlns='jabber:iq:time'/></iq>", "time"},
        {"<iq type='get'><query xmlns='jabber:iq:last'/></iq>", "last"},
        {"<iq type='get'><query xmlns='jabber:iq:browse'/></iq>", "browse"},
        {"<iq type='get'><query xmlns='jabber:iq:avatar'/></iq>", "avatar"},
        {"<iq type='get'><query xmlns='jabber:iq:version'/></iq>", "version"},
        {"<message><x xmlns='jabber:x:event'/></message>", "events"},
        {"<iq type='get'><query xmlns='zirk:messages:unreaded'/></iq>", "unread"},
        {"<iq type='set'><query xmlns='zirk:logoff'/></iq>", "logoff"},
        {"<iq type='result'><query xmlns='zirk:messages:unreaded'/></iq>", "handover"},
        {"<iq type='result'><vCard xmlns='vcard-temp'/></iq>", "vcard"},
        {"<iq type='result'><VCARD xmlns='vcard-temp'/></iq>", "vcard"},
        {"<iq type='get'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", "disco"},
        {"<iq type='get'><query xmlns='http://jabber.org/protocol/disco#items'/></iq>", "disco"},
        // Answers and other types are not queries.
        {"<iq type='result'><query xmlns='jabber:iq:time'/></iq>", nullptr},
        {"<iq type='set'><query xmlns='jabber:iq:version'/></iq>", nullptr},
        {"<iq type='get'><query xmlns='zirk:logoff'/></iq>", nullptr},
        {"<iq type='get'><vCard xmlns='vcard-temp'/></iq>", nullptr},
        {"<message><x xmlns='jabber:x:data'/></message>", nullptr},
    };
    for (const Case& c : cases) {
        calls.clear();
        EXPECT_EQ(session.Dispatch(c.stanza), c.handler != nullptr) << c.stanza;
        EXPECT_EQ(calls, c.handler ? QStringList{QString::fromLatin1(c.handler)} : QStringList()) << c.stanza;
    }
}

TEST_F(StanzaHandlersTest, TheCatchAllComesFirstAndUnsetHandlersKeepNoEntry)
{
    using H = TStanzaHandler;
    SetAll({{H::ReleaseWaitFormOnAnswer, "release"}, {H::AnswerTimeRequest, "time"}});
    int firsts = 0;
    table.OnFirstEntry = [&] {
        ++firsts;
        EXPECT_EQ(session.Entries.size(), 1u);
    };
    table.RegisterCallbacks(session);
    EXPECT_EQ(firsts, 1);
    ASSERT_EQ(session.Entries.size(), 2u);
    EXPECT_TRUE(session.Dispatch("<iq type='get'><query xmlns='jabber:iq:time'/></iq>"));
    EXPECT_EQ(calls, QStringList{QStringLiteral("release")}) << "consumed by the catch-all";

    // Registering again adds to what is there; a cleared handler is left out.
    table.Set(H::ReleaseWaitFormOnAnswer, nullptr);
    table.OnFirstEntry = nullptr;
    table.RegisterCallbacks(session);
    EXPECT_EQ(session.Entries.size(), 3u);
}

}  // namespace
