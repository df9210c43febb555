/*
 * Checks how a small XPath-like path language is compiled and matched against parsed XML stanzas.
 * A table of path, stanza and expected answer drives one parameterised test, which compiles the
 * path, parses the stanza and compares the result of Matches. The tests after it look at compiled
 * steps and conditions directly, then at malformed paths and at the string helpers. The tests
 * share no state, so rows and tests can be added in any order.
 */
#include "core/xplite.h"

#include "core/xmlstream.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace {

// The pointers refer to string literals, so the copies that gtest keeps of each row stay valid.
// What also becomes the test's name, so it must stay unique after CaseName has changed it.
struct MatchCase
{
    const char* What;
    const char* Path;
    const char* Stanza;
    bool Matches;
};

// gtest finds this through argument-dependent lookup, so it must stay in the namespace of
// MatchCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.What;
}

class MatchTable : public ::testing::TestWithParam<MatchCase>
{
};

TEST_P(MatchTable, Matches)
{
    const MatchCase& c = GetParam();
    std::unique_ptr<TXMLTag> tag = ParseXmlString(c.Stanza);
    // Stops here on a stanza that does not parse. Matches answers false for a null tag, so a row
    // expecting false would otherwise pass for the wrong reason.
    ASSERT_TRUE(tag) << c.Stanza;
    const TXPLite path(QString::fromUtf8(c.Path));
    EXPECT_EQ(path.Matches(tag.get()), c.Matches) << c.Path << " on " << c.Stanza;
}

// Conditions pick the children before the rest of the path is tried. In the row with two query
// elements, the one with xmlns 'b' is dropped first, so its lack of an item does not spoil the
// match.
const MatchCase matchCases[] = {
    {"attribute values ignore letter case", "/iq[@type=\"get\"]", "<iq type='GET'/>", true},
    {"element names do not", "/iq[@type=\"get\"]", "<IQ type='get'/>", false},
    {"a trailing star means contains", "/message[@from=\"conference*\"]",
     "<message from='room@Conference.example.org/nick'/>", true},
    {"contains needs the text", "/message[@from=\"conference*\"]", "<message from='u@h'/>", false},
    {"contains on a missing attribute", "/message[@from=\"conference*\"]", "<message/>", false},
    {"a star alone never holds", "/iq[@id=\"*\"]", "<iq id='x'/>", false},
    {"a missing attribute does not equal a value", "/iq[@id=\"j1\"]", "<iq/>", false},
    {"an empty value always holds", "/iq[@id=\"\"]", "<iq/>", true},
    {"apostrophe quotes", "/iq[@type='set']/query[@xmlns='zirk:logoff']",
     "<iq type='set'><query xmlns='zirk:logoff'/></iq>", true},
    {"a slash inside a quoted value", "/iq/query[@xmlns=\"http://jabber.org/protocol/disco#info\"]",
     "<iq><query xmlns='http://jabber.org/protocol/disco#info'/></iq>", true},
    {"wildcards down to a form", "/*/*/x[@xmlns=\"jabber:x:data\"]",
     "<iq><query><x xmlns='jabber:x:data'/></query></iq>", true},
    {"every selected child must match the rest", "/*/*/x[@xmlns=\"jabber:x:data\"]",
     "<message><body>b</body><x xmlns='jabber:x:data'/></message>", false},
    {"only children meeting the conditions are selected", "/iq/query[@xmlns=\"a\"]/item",
     "<iq><query xmlns='b'/><query xmlns='a'><item/></query></iq>", true},
    {"two conditions on one step", "/iq[@type=\"result\"]/query/x[@xmlns=\"jabber:x:data\"][@type=\"result\"]",
     "<iq type='result'><query><x xmlns='jabber:x:data' type='form'/><x xmlns='jabber:x:data' "
     "type='result'/></query></iq>",
     true},
    {"no child selected", "/iq[@type=\"result\"]/vCard", "<iq type='result'><VCARD/></iq>", false},
    {"at-sign condition always holds", "/iq@id", "<iq/>", true},
    {"an empty path matches all", "", "<anything/>", true},
    {"root name must match", "/presence", "<message/>", false},
    {"per-request path", "/iq[@id=\"j42\"]", "<iq id='j42' type='result'/>", true},
};

// gtest allows only letters, digits and underscores in these names: "a star alone never holds"
// becomes "a_star_alone_never_holds". Texts that differ only in punctuation would give the same
// name, which gtest rejects.
std::string CaseName(const char* what)
{
    std::string name;
    // isalnum is undefined for negative values, so the cast is needed where char is signed.
    for (const char* p = what; *p; ++p)
        name += std::isalnum(uchar(*p)) ? *p : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(XPLite, MatchTable, ::testing::ValuesIn(matchCases),
                         [](const auto& info) { return CaseName(info.param.What); });

TEST(XPLite, CompilesSteps)
{
    // Four of the six slashes stand inside quotes. A split at every slash would give six steps
    // instead of two.
    TXPLite path(QStringLiteral("/iq[@type=\"get\"]/query[@xmlns='http://jabber.org/protocol/disco#info']"));
    ASSERT_EQ(path.StepCount(), 2);
    EXPECT_EQ(path.StepName(0), QStringLiteral("iq"));
    EXPECT_EQ(path.StepName(1), QStringLiteral("query"));
    ASSERT_EQ(path.Step(1)->ConditionCount(), 1);
    EXPECT_EQ(path.Step(1)->Condition(0)->Name, QStringLiteral("xmlns"));
    EXPECT_EQ(path.Step(1)->Condition(0)->Value, QStringLiteral("http://jabber.org/protocol/disco#info"));
    // An index past either end gives null instead of a fault.
    EXPECT_EQ(path.Step(1)->Condition(1), nullptr);
    EXPECT_EQ(path.Step(1)->Condition(-1), nullptr);
    // Compiling again replaces the old steps: the count is 1, not 3.
    path.Compile(QStringLiteral("/message"));
    EXPECT_EQ(path.StepCount(), 1);
}

TEST(XPLite, ConditionsAreSortedByName)
{
    TXPMatch step;
    // Written as type, id, xmlns; kept as id, type, xmlns.
    step.ParseStep(QStringLiteral("/x[@type=\"result\"][@id='1'][@xmlns=\"a\"]"));
    EXPECT_EQ(step.ElementName(), QStringLiteral("x"));
    ASSERT_EQ(step.ConditionCount(), 3);
    EXPECT_EQ(step.Condition(0)->Name, QStringLiteral("id"));
    EXPECT_EQ(step.Condition(1)->Name, QStringLiteral("type"));
    EXPECT_EQ(step.Condition(2)->Name, QStringLiteral("xmlns"));
}

TEST(XPLite, MalformedPathsDoNotFault)
{
    // Each compiles to steps by the usual rules and matches what they say;
    // no path matches a missing tag.
    const struct
    {
        const char* path;
        int steps;
        bool matches;  // <a b='c'><b/></a>
    } cases[] = {
        {"/", 1, false},              // a step without a name
        {"//", 2, false},
        {"/[", 1, false},
        {"/[@", 1, false},
        {"/a[@b", 1, true},           // a condition without a value holds
        {"/a[@b=", 1, true},
        {"/a[@b=\"", 1, true},
        {"/a[@b=\"c", 1, true},      // an unclosed quote runs to the end
        {"/a@", 1, true},
        {"/a@@", 1, true},
        {"\"", 1, false},
        {"/a'/b", 2, false},          // an unclosed quote is part of the name
        {"a/b", 2, false},            // the first character is never a name
        {"/a[@b='c']]]x", 1, true},
        {"/*[@*=\"*\"]", 1, false},  // "*" alone never holds
    };
    // One tag serves all rows. A step without a name equals no element, so "/" and "//" fail,
    // while the rows that name only "a" hold.
    std::unique_ptr<TXMLTag> tag = ParseXmlString("<a b='c'><b/></a>");
    ASSERT_TRUE(tag);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TXPLite path(QString::fromUtf8(c.path));
        EXPECT_EQ(path.StepCount(), c.steps);
        EXPECT_EQ(path.Matches(tag.get()), c.matches);
        // Checked for every row, including those that match the tag.
        EXPECT_FALSE(path.Matches(nullptr));
    }
}

TEST(XPLite, SmallRoutines)
{
    // Blanks outside the quotes go and those inside stay. The quotes at the two ends need not be
    // of one kind or form a pair: "x' gives x, and nested quotes are all removed.
    const struct
    {
        const char* In;
        const char* Out;
    } unquote[] = {{" \"a b\" ", "a b"}, {"'x'", "x"}, {"\"'y'\"", "y"}, {"\"z", "z"}, {"\"", ""}, {"w", "w"},
                   {"\"x'", "x"}};
    for (const auto& c : unquote)
        EXPECT_EQ(UnquoteValue(QString::fromUtf8(c.In)), QString::fromUtf8(c.Out)) << c.In;
    EXPECT_EQ(WideRightStr(QStringLiteral("abcdef"), 2), QStringLiteral("ef"));
    EXPECT_EQ(WideLeftStr(QStringLiteral("abcdef"), 2), QStringLiteral("ab"));
    EXPECT_EQ(WideLeftStr(QStringLiteral("ab"), 5), QStringLiteral("ab"));
    // A negative count gives an empty string, whereas QString::right would return the whole
    // string.
    EXPECT_TRUE(WideRightStr(QStringLiteral("ab"), -1).isEmpty());
}

} // namespace
