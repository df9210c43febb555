// GNU Aspell loaded at run time, against the installed library and the
// English dictionary; and what is left when the library is missing.
#include "platform/aspell.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace zirk::platform;

namespace {

class AspellTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Word lists land in a home of our own.
        ASSERT_TRUE(home.isValid());
        oldHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
    }
    void TearDown() override { qputenv("HOME", oldHome); }

    QTemporaryDir home;
    QByteArray oldHome;
};

TEST_F(AspellTest, EnglishDictionaryFindsAMisspeltWordAndSuggestsTheRightOne)
{
    const AspellEntryPoints* aspell = LoadAspell(AspellDefaultLibrary);
    ASSERT_TRUE(aspell) << "libaspell15 is installed";
    EXPECT_EQ(LoadAspell(AspellDefaultLibrary), aspell) << "bound once";
    const QStringList dictionaries = AspellDictionaries(*aspell);
    ASSERT_TRUE(dictionaries.contains(QStringLiteral("en"))) << dictionaries.join(u' ').toStdString();

    QString error;
    std::unique_ptr<AspellSpeller> speller = AspellSpeller::Open(*aspell, QStringLiteral("en"), error);
    ASSERT_TRUE(speller) << error.toStdString();
    EXPECT_TRUE(error.isEmpty());
    EXPECT_TRUE(speller->Check(QStringLiteral("receive")));
    EXPECT_FALSE(speller->Check(QStringLiteral("recieve")));
    EXPECT_TRUE(speller->Suggest(QStringLiteral("recieve")).contains(QStringLiteral("receive")));
    // Words beyond ASCII travel as UTF-8 both ways.
    EXPECT_FALSE(speller->Check(QStringLiteral("caf\u00e9")));
    EXPECT_TRUE(speller->Suggest(QStringLiteral("caf\u00e9")).contains(QStringLiteral("cafe")));
    speller->AddToSession(QStringLiteral("\u00fcberzirk"));
    EXPECT_TRUE(speller->Check(QStringLiteral("\u00fcberzirk")));

    // A session word is known until the speller goes.
    speller->AddToSession(QStringLiteral("zirkish"));
    EXPECT_TRUE(speller->Check(QStringLiteral("zirkish")));
    speller.reset();
    speller = AspellSpeller::Open(*aspell, QStringLiteral("en"), error);
    ASSERT_TRUE(speller);
    EXPECT_FALSE(speller->Check(QStringLiteral("zirkish")));
    // A personal word is kept in the home folder across spellers.
    speller->AddToPersonal(QStringLiteral("zirkish"));
    speller.reset();
    speller = AspellSpeller::Open(*aspell, QStringLiteral("en"), error);
    ASSERT_TRUE(speller);
    EXPECT_TRUE(speller->Check(QStringLiteral("zirkish")));
}

TEST_F(AspellTest, UnknownDictionaryReportsTheLibrarysMessage)
{
    const AspellEntryPoints* aspell = LoadAspell(AspellDefaultLibrary);
    ASSERT_TRUE(aspell);
    QString error;
    EXPECT_FALSE(AspellSpeller::Open(*aspell, QStringLiteral("xx-nowhere"), error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(AspellTest, WithoutTheLibraryNothingIsBound)
{
    EXPECT_EQ(LoadAspell("libzirk-no-such-aspell.so.15"), nullptr);
    EXPECT_EQ(LoadAspell(QByteArray()), nullptr);
    // A library without the entry points is no speller either.
    EXPECT_EQ(LoadAspell("libz.so.1"), nullptr);
}

}  // namespace
