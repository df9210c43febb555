#include "core/xmlescape.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase
{
    QString in;
    QString withApos;
    QString withoutApos;
};

TEST(XmlEscapeTest, Table)
{
    const EscapeCase cases[] = {
        {u"<a href='x'>&amp;&</a>"_qs, u"&lt;a href=&apos;x&apos;&gt;&amp;amp;&amp;&lt;/a&gt;"_qs,
         u"&lt;a href='x'&gt;&amp;amp;&amp;&lt;/a&gt;"_qs},
        // Text that looks like an entity arrives as typed.
        {u"&lt;b&gt; &#65; &quot;"_qs, u"&amp;lt;b&amp;gt; &amp;#65; &amp;quot;"_qs,
         u"&amp;lt;b&amp;gt; &amp;#65; &amp;quot;"_qs},
        {u"say \"hi\""_qs, u"say &quot;hi&quot;"_qs, u"say &quot;hi&quot;"_qs},
        // Tab dropped; CR and LF kept.
        {u"a\tb\r\nc"_qs, u"ab\r\nc"_qs, u"ab\r\nc"_qs},
        {QString(), QString(), QString()},
        {u"plain \u00E9\u4E2D"_qs, u"plain \u00E9\u4E2D"_qs, u"plain \u00E9\u4E2D"_qs},
    };
    for (const EscapeCase& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(XmlEscapeWithApos(c.in), c.withApos);
        EXPECT_EQ(XmlEscape(c.in, true), c.withApos);
        EXPECT_EQ(XmlEscape(c.in, false), c.withoutApos);
    }
}

TEST(XmlEscapeTest, DropsWhatXmlCannotCarry)
{
    QString in;
    for (char16_t c = 0; c < 0x20; ++c)
        in.append(QChar(c));
    in.append(u"|\uFFFE|\uFFFF|");
    in.append(QChar(char16_t(0xD800))); // lone high surrogate
    in.append(u'x');
    in.append(QChar(char16_t(0xDC00))); // lone low surrogate
    in.append(u"|\U0001F600|"); // a proper pair passes
    in.append(QChar(char16_t(0xDBFF))); // high surrogate at the very end
    EXPECT_EQ(XmlEscapeWithApos(in), u"\n\r|||x|\U0001F600|"_qs);
}

TEST(XmlEscapeTest, AppendsToExistingText)
{
    QString out = u"<x>"_qs;
    XmlEscapeAppend(out, u"a&b", true);
    XmlEscapeAppend(out, u"'", false);
    EXPECT_EQ(out, u"<x>a&amp;b'"_qs);
}

TEST(XmlUnescapeTest, Table)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {u"a &lt; b"_qs, u"a < b"_qs},
        {u"&amp;&quot;&apos;&gt;"_qs, u"&\"'>"_qs},
        {u"&#65;&#x41;&#X41;&#$41;&#0x41;"_qs, u"AAAAA"_qs},
        {u"&#z;"_qs, u"?"_qs},
        {u"&#;"_qs, QString()},
        {u"x &nbsp;y"_qs, u"x  y"_qs},
        {u"&copy; 2004"_qs, u" 2004"_qs},
        // An "&" that begins no well-formed reference stays.
        {u"AT&T"_qs, u"AT&T"_qs},
        {u"a & b"_qs, u"a & b"_qs},
        {u"a &amp b;"_qs, u"a &amp b;"_qs},
        {u"&;"_qs, u"&;"_qs},
        {u"&"_qs, u"&"_qs},
        {u"x=1&y=2"_qs, u"x=1&y=2"_qs},
        {u"&&lt;"_qs, u"&<"_qs},
        // Astral references become surrogate pairs.
        {u"&#128512;&#x1F600;"_qs, u"\U0001F600\U0001F600"_qs},
        {u"&#x10FFFF;"_qs, u"\U0010FFFF"_qs},
        {u"&#x110000;&#-1;&#99999999999999999999;"_qs, u"???"_qs},
        {u"&#233;"_qs, u"\u00E9"_qs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in.toStdString());
        EXPECT_EQ(XmlUnescape(c.in), c.out);
    }
}

TEST(XmlUnescapeTest, ReversesEscaping)
{
    const QString typed = u"<a href='x'>&amp; AT&T &#65; \"q\" \U0001F600\r\n"_qs;
    EXPECT_EQ(XmlUnescape(XmlEscapeWithApos(typed)), typed);
}

} // namespace
