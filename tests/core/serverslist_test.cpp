// The public servers list: grouped by the last label of each address, with
// the country names of the countries list; and the lists the program ships.
#include "core/serverslist.h"

#include "core/zirkoptions.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void Write(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TEST(ServersList, GroupsByLabelWithCountryNames)
{
    QTemporaryDir dir;
    const QString file = dir.path() + QStringLiteral("/servers.xml");
    Write(file, "<servers><server jid='jabber.de' name='German'/><item jid='im.example.org'/>"
                "<server name='no jid'/><server jid=' chat.de '/><server jid='local'/></servers>");
    const QStringList countries{QStringLiteral("de=Germany"), QStringLiteral("FR=France"), QStringLiteral("bad")};
    const std::vector<TServerGroup> groups = LoadServerGroups(file, countries);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].Label, u"de");
    EXPECT_EQ(groups[0].CountryName, u"Germany");
    ASSERT_EQ(groups[0].Servers.size(), 2u);
    EXPECT_EQ(groups[0].Servers[0].Caption(), u"jabber.de - German");
    EXPECT_EQ(groups[0].Servers[1].Caption(), u"chat.de") << "file order, no name";
    // an address without a dot is its own label
    EXPECT_EQ(groups[1].Label, u"local");
    EXPECT_EQ(groups[2].Label, u"org");
    EXPECT_TRUE(groups[2].CountryName.isEmpty());
    EXPECT_EQ(CountryName(countries, QStringLiteral("fr")), u"France");

    EXPECT_TRUE(LoadServerGroups(dir.path() + QStringLiteral("/missing.xml"), countries).empty());
    Write(file, "<servers><server jid='a.de'");
    EXPECT_TRUE(LoadServerGroups(file, countries).empty()) << "unreadable";
}

// The lists in data/: every server has an address, every label of a
// country code has its name.
TEST(ServersList, ShippedListsReadAndNameTheirCountries)
{
    const QString data = QStringLiteral(ZIRK_SOURCE_DIR "/data");
    QStringList countries;
    LoadWideStringsFromFile(data + QStringLiteral("/countries"), countries);
    ASSERT_GT(countries.size(), 200);
    EXPECT_EQ(CountryName(countries, QStringLiteral("de")), u"Germany");
    EXPECT_EQ(CountryName(countries, QStringLiteral("uk")), u"United Kingdom");
    for (const QString& line : countries)
        EXPECT_TRUE(line.indexOf(u'=') == 2 && line.size() > 3) << line.toStdString();
    const std::vector<TServerGroup> groups = LoadServerGroups(data + QStringLiteral("/servers.xml"), countries);
    ASSERT_FALSE(groups.empty());
    bool named = false;
    for (const TServerGroup& g : groups) {
        EXPECT_FALSE(g.Servers.empty());
        named = named || !g.CountryName.isEmpty();
    }
    EXPECT_TRUE(named);
}

}  // namespace
