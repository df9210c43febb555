#include "core/xmlescape.h"

#include <QList>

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

// The escaper as the header words it, one unit at a time.
QString EscapedByUnits(QStringView text, bool apos)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text.mid(i, 2);
            ++i;
        } else if (c == u'&') {
            out += u"&amp;";
        } else if (c == u'"') {
            out += u"&quot;";
        } else if (c == u'\'' && apos) {
            out += u"&apos;";
        } else if (c == u'<') {
            out += u"&lt;";
        } else if (c == u'>') {
            out += u"&gt;";
        } else if ((c < 0x20 && c != u'\r' && c != u'\n') || QChar::isSurrogate(c) || c >= 0xFFFE) {
            // dropped
        } else {
            out += QChar(c);
        }
    }
    return out;
}

// Long plain stretches pass eight units at a time: each unit the escaper
// changes, and its neighbours in value, is found at every offset of such a
// stretch, and a pair split across two stretches passes whole.
TEST(XmlEscapeTest, EachUnitAtEachOffsetOfALongText)
{
    QList<QString> units;
    for (char16_t c = 0; c < 0x80; ++c)
        units << QString(QChar(c));
    for (const char16_t c : {0x00E9, 0x4E2D, 0xD7FF, 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFE, 0xFFFF})
        units << QString(QChar(c));
    units << u"\U0001F600"_qs;
    for (const QString& unit : units) {
        for (int at = 0; at < 24; ++at) {
            const QString text = QString(at, u'a') + unit + QString(23 - at, u'b');
            for (const bool apos : {true, false}) {
                SCOPED_TRACE(testing::Message() << "unit " << int(unit[0].unicode()) << " at " << at << " apos "
                                                << apos);
                EXPECT_EQ(XmlEscape(text, apos), EscapedByUnits(text, apos));
            }
        }
    }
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
