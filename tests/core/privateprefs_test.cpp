// The preferences in the server's private storage: the request, the
// element found in its answer, and the store of the tree.
#include "core/privateprefs.h"

#include "core/xmltag.h"
#include "modelsupport.h"

#include <gtest/gtest.h>

namespace {

TEST(PrivatePrefsTest, RequestAsksForTheProgramsElement)
{
    EXPECT_EQ(BuildPreferencesGet(QStringLiteral("ZIRKPreferences"))->ToXml(),
              u"<iq type=\"get\" id=\"ZIRKPreferences\"><query xmlns=\"jabber:iq:private\">"
              u"<ZIRK xmlns=\"preferences:general\"/></query></iq>");
}

TEST(PrivatePrefsTest, AnswerElementIsTheFirstOfThePreferencesNamespace)
{
    const struct
    {
        const char* Answer;
        const char* Found;  // the element's "a" attribute; null: none
    } cases[] = {
        {"<iq type='result'/>", nullptr},
        {"<iq type='result'><query xmlns='jabber:iq:private'><ZIRK xmlns='other' a='1'/></query></iq>", nullptr},
        {"<iq type='result'><query xmlns='jabber:iq:private'><Other xmlns='preferences:general' a='1'/></query></iq>",
         nullptr},
        {"<iq type='result'><query xmlns='jabber:iq:private'><ZIRK xmlns='other' a='1'/>"
         "<ZIRK xmlns='preferences:general' a='2'/></query></iq>",
         "2"},
        {"<iq type='result'><query/><query><ZIRK xmlns='preferences:general' a='3'/></query>"
         "<query><ZIRK xmlns='preferences:general' a='4'/></query></iq>",
         "3"},
    };
    for (const auto& c : cases) {
        auto answer = Xml(c.Answer);
        ASSERT_TRUE(answer);
        const TXMLTag* found = FindPreferencesElement(*answer);
        EXPECT_EQ(found ? found->GetAttribute("a") : QString(), QLatin1String(c.Found)) << c.Answer;
    }
}

TEST(PrivatePrefsTest, StoreSendsACopyOfTheTree)
{
    auto tree = Xml("<ZIRK xmlns='preferences:general'><roster sbs='1'/><blacklist>a&amp;b</blacklist></ZIRK>");
    ASSERT_TRUE(tree);
    auto iq = BuildPreferencesStore(*tree);
    EXPECT_EQ(iq->ToXml(), u"<iq type=\"set\"><query xmlns=\"jabber:iq:private\"><ZIRK xmlns=\"preferences:general\">"
                           u"<roster sbs=\"1\"/><blacklist>a&amp;b</blacklist></ZIRK></query></iq>");
    // The tree stays the caller's.
    EXPECT_EQ(tree->ChildCount(), 2);
}

}  // namespace
