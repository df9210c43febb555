// The OpenPGP service: received messages decoded in order from a queue, at
// most one prompt per burst, a cancel that silences the rest of the burst,
// and the signature report texts.
#include "core/pgpservice.h"

#include "core/language.h"
#include "support/gnupghome.h"

#include <gtest/gtest.h>

using namespace zirk::platform;
using zirk::test::GnupgHome;

namespace {

class PgpServiceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        home = new GnupgHome;
        fpr = home->MakeKey(QStringLiteral("Dora <dora@example.com>"), "pass phrase");
    }
    static void TearDownTestSuite() { delete home; }
    void SetUp() override
    {
        ASSERT_FALSE(fpr.isEmpty());
        // No passphrase remembered from making the key.
        home->KillAgent();
        service.Engine.HomeDir = home->Path();
        // Received messages run only when the test says so.
        service.Later = [this](std::function<void()> run) { later.push_back(std::move(run)); };
        service.AskPassphrase = [this](const QString& userId, bool, QByteArray& passphrase) {
            prompts << userId;
            if (onPrompt)
                onPrompt();
            if (!answer)
                return false;
            passphrase = "pass phrase";
            return true;
        };
    }
    void TearDown() override { home->KillAgent(); }
    QByteArray Message(const QByteArray& text)
    {
        PgpResult r = service.Engine.Encrypt(text, {fpr}, QByteArray(), {});
        EXPECT_TRUE(r.Ok) << r.ErrorText.toStdString();
        return r.Output;
    }
    void RunLater()
    {
        while (!later.empty()) {
            auto run = std::move(later.front());
            later.erase(later.begin());
            run();
        }
    }

    static inline GnupgHome* home = nullptr;
    static inline QByteArray fpr;
    TPgpService service;
    std::vector<std::function<void()>> later;
    QStringList prompts;
    bool answer = true;
    std::function<void()> onPrompt;
};

TEST_F(PgpServiceTest, ABurstAsksOnceAndKeepsItsOrder)
{
    QStringList shown;
    for (const char* text : {"one", "two", "three"})
        service.QueueDecrypt(Message(text), [&](const PgpResult& r) { shown << QString::fromUtf8(r.Output); });
    EXPECT_TRUE(shown.isEmpty()) << "nothing is decoded inside the stanza's hand-over";
    ASSERT_EQ(later.size(), 1u);
    RunLater();
    EXPECT_EQ(shown, (QStringList{"one", "two", "three"}));
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts.first(), QStringLiteral("Dora <dora@example.com>"));
}

TEST_F(PgpServiceTest, CancelSilencesTheRestOfTheBurstButNotTheNext)
{
    answer = false;
    int cancelled = 0;
    for (int i = 0; i < 3; ++i)
        service.QueueDecrypt(Message("x"), [&](const PgpResult& r) { cancelled += r.Cancelled && !r.Ok ? 1 : 0; });
    RunLater();
    EXPECT_EQ(cancelled, 3);
    EXPECT_EQ(prompts.size(), 1);

    answer = true;
    QByteArray got;
    service.QueueDecrypt(Message("later"), [&](const PgpResult& r) { got = r.Output; });
    RunLater();
    EXPECT_EQ(got, QByteArray("later"));
    EXPECT_EQ(prompts.size(), 2);
}

TEST_F(PgpServiceTest, AMessageArrivingDuringThePromptWaitsItsTurn)
{
    QStringList shown;
    const QByteArray second = Message("second");
    bool delivered = false;
    onPrompt = [&] {
        if (delivered)
            return;
        delivered = true;
        // What the prompt's own event loop delivers meanwhile.
        service.QueueDecrypt(second, [&](const PgpResult& r) { shown << QString::fromUtf8(r.Output); });
    };
    service.QueueDecrypt(Message("first"), [&](const PgpResult& r) { shown << QString::fromUtf8(r.Output); });
    RunLater();
    EXPECT_EQ(shown, (QStringList{"first", "second"}));
    EXPECT_EQ(prompts.size(), 1);
    EXPECT_FALSE(service.Running());
    EXPECT_EQ(service.Pending(), 0);
}

TEST_F(PgpServiceTest, SwitchedOffListsNothing)
{
    ASSERT_FALSE(service.ListKeys(PgpKeyFilter::CanSign).isEmpty());
    service.Enabled = false;
    EXPECT_FALSE(service.Available());
    EXPECT_TRUE(service.ListKeys(PgpKeyFilter::CanSign).isEmpty());
    EXPECT_FALSE(service.FindKey(PgpKeyFilter::CanSign, fpr, nullptr));
}

TEST(SignatureReport, TextsFromTheTables)
{
    PgpSignature s;
    s.Signer = QStringLiteral("Ann <ann@example.com>");
    s.Status = 2;
    s.Validity = 3;
    s.Date = QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9));
    EXPECT_EQ(SignatureReportLine(s), Msg("pgp_SignedBy") + QStringLiteral(" Ann <ann@example.com>, ")
                                          + Msg("pgp_Status") + QStringLiteral(" Good, ") + Msg("pgp_Validity")
                                          + QStringLiteral(" Complete, ") + Msg("pgp_Date")
                                          + QStringLiteral(" 06.05.2024 07:08:09"));
    const struct
    {
        int value;
        const char* status;
        const char* validity;
    } cases[] = {{-1, "", ""}, {0, "Not signed", "Unknown"}, {1, "Bad signature", "Invalid"},
                 {3, "Can't find key", ""}, {4, "Unknown algoritm", ""}, {5, "Expired", ""}, {6, "", ""}};
    for (const auto& c : cases) {
        EXPECT_EQ(SignatureStatusText(c.value), QString::fromLatin1(c.status)) << c.value;
        if (c.value != 3 && c.value != 4 && c.value != 5) {
            EXPECT_EQ(SignatureValidityText(c.value), QString::fromLatin1(c.validity)) << c.value;
        }
    }
}

}  // namespace
