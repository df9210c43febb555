// The gateway exchange: its requests, its answers, and the JID made
// without its help.
#include "core/gatewayprompt.h"

#include "core/xmltag.h"
#include "modelsupport.h"

namespace {

TEST(GatewayPrompt, DescriptionAndFieldsInOrder)
{
    auto iq = Xml("<iq type='result' from='icq.x' id='j1'>"
                  "<query xmlns='jabber:iq:gateway'><desc>Enter the UIN</desc><prompt>123</prompt>"
                  "<extra>e</extra></query><query xmlns='other'><prompt>no</prompt></query></iq>");
    const TGatewayPrompt prompt = ParseGatewayPrompt(*iq);
    EXPECT_EQ(prompt.Description, QStringLiteral("Enter the UIN"));
    ASSERT_EQ(prompt.Fields.size(), 2u);
    EXPECT_EQ(prompt.Fields[0].Name, QByteArray("prompt"));
    EXPECT_EQ(prompt.Fields[0].Text, QStringLiteral("123"));
    EXPECT_EQ(prompt.Fields[1].Name, QByteArray("extra"));
}

TEST(GatewayPrompt, Requests)
{
    auto get = GatewayPromptRequest(QStringLiteral("icq.x"), QStringLiteral("j7"));
    EXPECT_EQ(get->ToXml(), QStringLiteral(R"(<iq type="get" to="icq.x" id="j7"><query xmlns="jabber:iq:gateway"/></iq>)"));
    auto set = GatewayIdRequest(QStringLiteral("icq.x"), QStringLiteral("j8"),
                                {{"prompt", QStringLiteral("12<3")}, {"extra", QString()}});
    EXPECT_EQ(set->ToXml(), QStringLiteral(R"(<iq type="set" to="icq.x" id="j8"><query xmlns="jabber:iq:gateway">)"
                                           R"(<prompt>12&lt;3</prompt><extra/></query></iq>)"));
}

TEST(GatewayPrompt, AnswerJids)
{
    auto iq = Xml("<iq type='result' id='j8'><query xmlns='jabber:iq:gateway'><jid>ignored</jid>"
                  "<prompt>123@icq.x</prompt><prompt>456@icq.x</prompt></query></iq>");
    EXPECT_EQ(GatewayAnswerJids(*iq), QStringList({"123@icq.x", "456@icq.x"}));
    auto none = Xml("<iq type='result' id='j8'><query xmlns='jabber:iq:gateway'/></iq>");
    EXPECT_TRUE(GatewayAnswerJids(*none).isEmpty());
}

TEST(GatewayPrompt, LocalJid)
{
    const struct
    {
        const char* typed;
        const char* jid;
    } cases[] = {
        {"user@host.org", "user%host.org@gw.x"},
        {"  user@host.org \t", "user%host.org@gw.x"},
        {"12345", "12345@gw.x"},
        {"a@b@c", "a%b%c@gw.x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocalGatewayJid(QString::fromUtf8(c.typed), QStringLiteral("gw.x")), QString::fromUtf8(c.jid)) << c.typed;
}

}  // namespace
