// The mail check against scripted POP3 servers that misbehave as no real
// one does: answers that never end (fast, or one line at a time) end the
// account's check at its deadline and leave the next account its turn, and
// a mailbox without UIDL is looked at up to the limit.
#include "integration/peers.h"
#include "plugins/larkbell/mailcheck.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>

using namespace larkbell;

namespace {

zirk::test::Peer Scripted()
{
    return zirk::test::ReadExtraPeer(QStringLiteral("pop3peer"), "NO_UIDL");
}

TMailAccount Account(const zirk::test::Peer& peer, const char* kind, const QString& user)
{
    TMailAccount a;
    a.Server = QString::fromLatin1(peer.Host());
    // kind names the peer's value that holds a port, so each way of misbehaving is reached through
    // a port of its own on the same host.
    a.Port = peer.Value(kind).toInt();
    a.Type = QStringLiteral("POP3");
    a.UserName = user;
    a.Password = QStringLiteral("secret");
    return a;
}

// Runs the check; one that has not ended after limitMs is cancelled and
// counts as never ending. Returns the time it took.
qint64 RunBounded(TMailCheck& check, int limitMs, bool& ended)
{
    QElapsedTimer clock;
    clock.start();
    // The async policy gives Run a thread of its own. Without it the call could be deferred until
    // done.wait(), and wait_for would then never report it as ready.
    auto done = std::async(std::launch::async, [&check] { check.Run(); });
    ended = done.wait_for(std::chrono::milliseconds(limitMs)) == std::future_status::ready;
    if (!ended)
        check.Abort();
    // Waits even after Abort: the thread works on the caller's check, which must not be read or
    // destroyed while Run is still going. A Run that ignored Abort would hang here.
    done.wait();
    return clock.elapsed();
}

QStringList FromLines(const QString& user, std::initializer_list<int> senders)
{
    QStringList lines;
    // The scripted server numbers its senders like its messages, so {1, 2} stands for the first
    // two messages in the mailbox.
    for (int n : senders)
        lines << QStringLiteral("From: sender%1@example.org, To: %2@127.0.0.1").arg(n).arg(user);
    return lines;
}

#define NEED_PEER(peer)                      \
    const zirk::test::Peer peer = Scripted(); \
    if (!peer.Available())                    \
        GTEST_FAIL() << qPrintable(peer.Error);

}  // namespace

TEST(EndlessPop3Server, TheAccountEndsAtItsDeadlineAndTheNextIsChecked)
{
    NEED_PEER(peer);
    const struct
    {
        const char* Kind;
        // The words the error must contain. A null pointer accepts either limit, since an endless
        // fast answer may hit the size or the time first.
        const char* What;
    } cases[] = {
        {"FLOOD_CAPA", "too long"},
        {"DRIP_CAPA", "out of time"},
        {"FLOOD_UIDL", nullptr},  // whichever comes first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        QTemporaryDir dir;
        TMailCheck check;
        check.Folder = dir.path();
        // The misbehaving account comes first, so that news from box2 proves the check went on
        // after it.
        check.Accounts = {Account(peer, c.Kind, QStringLiteral("box1")), Account(peer, "NO_UIDL", QStringLiteral("box2"))};
        check.AccountTimeoutMs = 1500;
        bool ended = false;
        const qint64 ms = RunBounded(check, 20000, ended);
        ASSERT_TRUE(ended) << "the check never ended";
        EXPECT_LT(ms, 10000);
        // Exactly one error also means that box2 was checked without any.
        ASSERT_EQ(check.Errors.size(), 1) << qPrintable(check.Errors.join(u'\n'));
        EXPECT_TRUE(check.Errors[0].startsWith(QStringLiteral("box1@127.0.0.1: "))) << qPrintable(check.Errors[0]);
        if (c.What) {
            EXPECT_TRUE(check.Errors[0].contains(QLatin1String(c.What))) << qPrintable(check.Errors[0]);
        }
        // The number in the user name is the number of messages the server offers, so box2 has
        // senders 1 and 2.
        EXPECT_EQ(check.NewLines, FromLines(QStringLiteral("box2"), {1, 2}));
    }
}

TEST(EndlessPop3Server, TheWholeCheckHasADeadline)
{
    NEED_PEER(peer);
    QTemporaryDir dir;
    TMailCheck check;
    check.Folder = dir.path();
    check.Accounts = {Account(peer, "DRIP_CAPA", QStringLiteral("a")), Account(peer, "DRIP_CAPA", QStringLiteral("b")),
                      Account(peer, "NO_UIDL", QStringLiteral("box2"))};
    // Limits the whole check, while the time for one account keeps its default. The first account
    // uses up the 1500 ms.
    check.CheckTimeoutMs = 1500;
    bool ended = false;
    const qint64 ms = RunBounded(check, 20000, ended);
    ASSERT_TRUE(ended) << "the check never ended";
    EXPECT_LT(ms, 10000);
    // The accounts left over each get an error too, even box2, which would have answered properly.
    // None is passed over in silence.
    ASSERT_EQ(check.Errors.size(), 3) << qPrintable(check.Errors.join(u'\n'));
    for (const QString& error : check.Errors)
        EXPECT_TRUE(error.contains(QStringLiteral("out of time"))) << qPrintable(error);
    EXPECT_TRUE(check.NewLines.isEmpty());
}

TEST(MailboxWithoutUidl, TheNewestMessagesUpToTheLimitAreLookedAt)
{
    NEED_PEER(peer);
    // Taken from the class, so the cases below follow when the limit is changed.
    const int limit = TMailCheck::MaxMessages;
    struct Case
    {
        int Messages;
        // Above the limit the oldest messages are left out: with limit + 2 messages, 1 and 2 are
        // dropped and the report starts at 3.
        int FirstReported;
    } const cases[] = {{3, 1}, {limit, 1}, {limit + 1, 2}, {limit + 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Messages);
        QTemporaryDir dir;
        const QString user = QStringLiteral("box%1").arg(c.Messages);
        // A new check on the same folder each time, so the second run knows the messages only
        // through the stored seen list.
        auto run = [&] {
            TMailCheck check;
            check.Folder = dir.path();
            check.Accounts = {Account(peer, "NO_UIDL", user)};
            check.Run();
            EXPECT_TRUE(check.Errors.isEmpty()) << qPrintable(check.Errors.join(u'\n'));
            return check.NewLines;
        };
        const QStringList lines = run();
        // For limit + 2 messages this is limit + 2 - 3 + 1, which is the limit itself.
        ASSERT_EQ(lines.size(), c.Messages - c.FirstReported + 1);
        EXPECT_EQ(lines.first(), FromLines(user, {c.FirstReported}).first());
        EXPECT_EQ(lines.last(), FromLines(user, {c.Messages}).first());
        EXPECT_TRUE(run().isEmpty()) << "seen by their headers";
    }
}
