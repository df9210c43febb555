// The feed of the XML consoles: the entries and colours they get, and
// consoles coming and going.
#include "core/xmlconsolefeed.h"

#include <QStringList>

#include <gtest/gtest.h>

// Lets a failed comparison print a QString as text.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

TEST(XmlConsoleFeedTest, EveryConsoleGetsTheEntryInTheColourOfItsDirection)
{
    TXmlConsoleFeed feed;
    QStringList first, second;
    std::vector<unsigned> colours;
    const int a = feed.Add([&](const QString& entry, unsigned colour) {
        first << entry;
        colours.push_back(colour);
    });
    feed.Add([&](const QString& entry, unsigned) { second << entry; });
    feed.Feed(QStringLiteral("<message>\n<body>hi</body>\n</message>"), false);
    feed.Feed(QStringLiteral("<presence/>"), true);
    // Line breaks become \r\n, later lines are indented by six spaces, the width of "RECV: ", and
    // each entry ends with \r\n.
    EXPECT_EQ(first, (QStringList{QStringLiteral("RECV: <message>\r\n      <body>hi</body>\r\n      </message>\r\n"),
                                  QStringLiteral("SEND: <presence/>\r\n")}));
    // The flag false means received, 0x000080; true means sent, 0xFF0000.
    EXPECT_EQ(colours, (std::vector<unsigned>{0x000080, 0xFF0000}));
    EXPECT_EQ(second, first);

    feed.Remove(a);
    feed.Feed(QStringLiteral("<iq/>"), true);
    // The removed console stays at two entries while the other goes on to three.
    EXPECT_EQ(first.size(), 2);
    EXPECT_EQ(second.size(), 3);
}

TEST(XmlConsoleFeedTest, AConsoleMayLeaveWhileFed)
{
    TXmlConsoleFeed feed;
    int handle = 0, calls = 0;
    // The handle is captured by reference because Add returns it only after the lambda is made.
    // The console removes itself inside its own call, so Feed must cope with the list changing
    // under it.
    handle = feed.Add([&](const QString&, unsigned) {
        ++calls;
        feed.Remove(handle);
    });
    feed.Feed(QStringLiteral("<a/>"), false);
    feed.Feed(QStringLiteral("<b/>"), false);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(feed.Empty());
}

}  // namespace
