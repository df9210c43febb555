// Error elements of the legacy and the current form read into code and text.
#include "core/jabbererror.h"
#include "core/xmlstream.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseJabberError, LegacyAndCurrentForms)
{
    const struct
    {
        const char* stanza;
        const char* code;
        const char* text;
        const char* errorClass;
    } cases[] = {
        {"<iq type='error'><error code='404'/></iq>", "404", "Not Found", ""},
        {"<iq type='error'><error code='404'>No such item</error></iq>", "404", "No such item", ""},
        {"<iq type='error'><error code='599'/></iq>", "599", "", ""},
        {"<iq type='error'><error class='cls'><stanza-condition><bad-thing/></stanza-condition></error></iq>",
         "", "bad-thing", "cls"},
        {"<iq type='result'/>", "", "", ""},
        // current form: condition mapped to its legacy code, the server's text
        {"<iq type='error'><error type='cancel'><conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'>User already exists</text></error></iq>",
         "409", "User already exists", ""},
        {"<iq type='error'><error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         "401", "Unauthorized", ""},
        {"<iq type='error'><error type='modify'>\n  <policy-violation xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>\n</error></iq>",
         "", "policy-violation", ""},
        // both: the legacy code stays, the text element supplies the text
        {"<iq type='error'><error code='401' type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "<text xmlns='urn:ietf:params:xml:ns:xmpp-stanzas' xml:lang='en'>Invalid password</text></error></iq>",
         "401", "Invalid password", ""},
        // a later error element overwrites an earlier one without a known code
        {"<message><error code='599'/><error code='503'/></message>", "503", "Service Unavailable", ""},
    };
    for (const auto& c : cases) {
        const auto tag = ParseXmlString(c.stanza);
        ASSERT_TRUE(tag) << c.stanza;
        const TZIJabberError e = ParseJabberError(*tag);
        EXPECT_EQ(e.Code, QString::fromUtf8(c.code)) << c.stanza;
        EXPECT_EQ(e.Text, QString::fromUtf8(c.text)) << c.stanza;
        EXPECT_EQ(e.ErrorClass, QString::fromUtf8(c.errorClass)) << c.stanza;
    }
}

TEST(ParseJabberError, EveryConditionHasACodeFromTheTable)
{
    for (const char* condition : {"bad-request", "conflict", "feature-not-implemented", "forbidden", "gone",
                                  "internal-server-error", "item-not-found", "jid-malformed",
                                  "not-acceptable", "not-allowed", "not-authorized", "payment-required",
                                  "recipient-unavailable", "redirect", "registration-required",
                                  "remote-server-not-found", "remote-server-timeout",
                                  "resource-constraint", "service-unavailable", "subscription-required",
                                  "undefined-condition", "unexpected-request"}) {
        const QString code = ConditionCode(QString::fromLatin1(condition));
        EXPECT_FALSE(ErrorCodeText(code).isEmpty()) << condition;
    }
    EXPECT_EQ(ErrorCodes().size(), 16u);
}

} // namespace
