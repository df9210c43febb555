// The password change over a recording session: the request, its answer,
// and what is kept after the server took the new password.
#include "core/passwordchange.h"

#include "core/historykey.h"
#include "core/settings.h"
#include "modelsupport.h"
#include "support/historyroot.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

TEST(PasswordChangeTest, LengthBoundsAreInclusive)
{
    const struct
    {
        int Length;
        bool Fits;
    } cases[] = {{0, false}, {5, false}, {6, true}, {15, true}, {16, false}};
    for (const auto& c : cases)
        EXPECT_EQ(PasswordLengthFits(QString(c.Length, QLatin1Char('a'))), c.Fits) << c.Length;
}

TEST(PasswordChangeTest, AsksTheServerAndReadsItsOneAnswer)
{
    TFakeSession session;
    TPasswordChange change(session);
    std::vector<bool> answers;
    change.OnAnswer = [&](bool accepted) { answers.push_back(accepted); };
    change.Send(QStringLiteral("example.org"), QStringLiteral("juliet"), QStringLiteral("<n&w>pass"));
    ASSERT_EQ(session.Sent.size(), 1);
    EXPECT_EQ(session.Sent[0], QStringLiteral("<iq type=\"set\" to=\"example.org\" id=\"j1\">"
                                              "<query xmlns=\"jabber:iq:register\"><username>juliet</username>"
                                              "<password>&lt;n&amp;w&gt;pass</password></query></iq>"));
    EXPECT_TRUE(change.Pending());
    EXPECT_FALSE(session.Dispatch("<iq type='result' id='j2'/>")) << "another request's answer";
    EXPECT_TRUE(session.Dispatch("<iq type='error' id='j1'><error code='406'/></iq>"));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_FALSE(change.Pending());
    EXPECT_FALSE(session.Dispatch("<iq type='result' id='j1'/>")) << "one answer only";

    change.Send(QStringLiteral("example.org"), QStringLiteral("juliet"), QStringLiteral("second"));
    EXPECT_TRUE(session.Dispatch("<iq type='result' id='j2'/>"));
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
    EXPECT_EQ(change.NewPassword(), QStringLiteral("second"));
}

TEST(PasswordChangeTest, AGoneChangeLeavesNoCallback)
{
    TFakeSession session;
    bool answered = false;
    {
        TPasswordChange change(session);
        change.OnAnswer = [&](bool) { answered = true; };
        change.Send(QStringLiteral("example.org"), QStringLiteral("juliet"), QStringLiteral("secret1"));
    }
    EXPECT_TRUE(session.Entries.empty());
    EXPECT_FALSE(session.Dispatch("<iq type='result' id='j1'/>"));
    EXPECT_FALSE(answered);
}

class KeepChangedPasswordTest : public HistoryRootTest
{
protected:
    void SetUp() override
    {
        HistoryRootTest::SetUp();
        ASSERT_TRUE(m_dir.isValid());
        SetScrambleSettings(DefaultScrambleSettings());
        m_options = std::make_unique<TZIOptions>(
            std::make_shared<TMyIniFile>(m_dir.path() + QStringLiteral("/accounts.ini")));
        m_options->WriteValue("user/password", SettingScrambleKey("user/password"), QStringLiteral("oldpass"));
    }
    QString Stored() { return m_options->ReadValue("user/password", SettingScrambleKey("user/password"), QString()); }

    QTemporaryDir m_dir;
    std::unique_ptr<TZIOptions> m_options;
};

TEST_F(KeepChangedPasswordTest, TheStoredPasswordFollowsOnlyWhenPasswordsAreSaved)
{
    for (const bool save : {true, false}) {
        m_options->WriteBool("server/savepassword", save);
        EXPECT_EQ(KeepChangedPassword(*m_options, QStringLiteral("newpass")), HistoryKeyOk) << "no key held";
        EXPECT_EQ(Stored(), save ? QStringLiteral("newpass") : QString()) << save;
    }
}

TEST_F(KeepChangedPasswordTest, TheHistoryKeyOpensWithTheNewPasswordOnly)
{
    const QByteArray key = NewHistoryKey();
    SetHistoryKey(key);
    ASSERT_EQ(SaveHistoryKey(QStringLiteral("oldpass")), HistoryKeyOk);
    EXPECT_EQ(KeepChangedPassword(*m_options, QStringLiteral("newpass")), HistoryKeyOk);
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("oldpass")), HistoryKeyWrongPassword);
    EXPECT_EQ(LoadHistoryKey(QStringLiteral("newpass")), HistoryKeyOk);
    EXPECT_EQ(HistoryKey(), key);
}

TEST_F(KeepChangedPasswordTest, AFailedKeySaveIsReported)
{
    SetHistoryKey(NewHistoryKey());
    // The key file cannot be written where a folder stands in its place.
    ASSERT_TRUE(QDir().mkpath(HistoryKeyFile() + QStringLiteral("/blocked")));
    m_options->WriteBool("server/savepassword", true);
    EXPECT_EQ(KeepChangedPassword(*m_options, QStringLiteral("newpass")), HistoryKeyFileError);
    EXPECT_EQ(Stored(), QStringLiteral("newpass")) << "the server has it already";
}

}  // namespace
