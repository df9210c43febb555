// What the main window gives the preferences window's PGP page and
// dictionary list.
#include "core/pgpservice.h"
#include "mainwindow/mainworld.h"
#include "services/preferences.h"
#include "support/gnupghome.h"

#include <algorithm>

using zirk::test::GnupgHome;

namespace {

// Makes the window with an account but no sign-in; the tests then call the functions it has put
// into the static members of TPreferencesForm.
class PreferencesPagesTest : public MainWorld
{
protected:
    void SetUp() override
    {
        MainWorld::SetUp();
        StartAccount();
        SetOption("showmainwin", QStringLiteral("0"));
        MakeMain();
    }
    void TearDown() override
    {
        // The PGP service outlives the test, so the key folder is cleared lest the next test look
        // in one that is gone.
        PgpService().Engine.HomeDir.clear();
        MainWorld::TearDown();
    }
};

}  // namespace

TEST_F(PreferencesPagesTest, ThePgpPageListsTheKeysOfTheRing)
{
    GnupgHome home;
    const QByteArray fingerprint = home.MakeKey(QStringLiteral("Juliet <juliet@example.org>"));
    ASSERT_FALSE(fingerprint.isEmpty());
    PgpService().Engine.HomeDir = home.Path();
    TPreferencesPgp& pgp = TPreferencesForm::Pgp;
    // Calling a function that was not set would end the test badly, so all three are checked
    // first.
    ASSERT_TRUE(pgp.LoadState && pgp.Version && pgp.ListKeys);
    ASSERT_EQ(pgp.LoadState(), 0);
    EXPECT_FALSE(pgp.Version().isEmpty());
    // The one key made must appear in both lists, for signing and otherwise.
    for (const bool signing : {true, false}) {
        QList<TPgpKeyEntry> keys;
        ASSERT_TRUE(pgp.ListKeys(signing, keys));
        ASSERT_EQ(keys.size(), 1) << signing;
        EXPECT_EQ(keys[0].UserId, QStringLiteral("Juliet <juliet@example.org>"));
        // The short id is the end of the fingerprint.
        EXPECT_EQ(keys[0].KeyId, QStringLiteral("0x") + QString::fromLatin1(fingerprint.right(8)).toUpper());
    }
    PgpService().Enabled = false;
    EXPECT_NE(pgp.LoadState(), 0);
    // Switched on again because the service is shared with later tests.
    PgpService().Enabled = true;
}

TEST_F(PreferencesPagesTest, TheDictionaryListIsThatOfTheSpellChecker)
{
    ASSERT_TRUE(TPreferencesForm::Dictionaries);
    const QStringList dictionaries = TPreferencesForm::Dictionaries();
    // An empty list fails too, as any_of is false for it; "en_US" would do.
    EXPECT_TRUE(std::any_of(dictionaries.begin(), dictionaries.end(),
                            [](const QString& d) { return d.startsWith(QStringLiteral("en")); }))
        << dictionaries.join(u',').toStdString();
}
