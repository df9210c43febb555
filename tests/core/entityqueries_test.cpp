// Discovery information and statistics requests: what goes out, which
// answers are taken (the right id from the entity asked), and how the
// answers read.
#include "core/discoinfo.h"
#include "core/statquery.h"

#include "core/modelsupport.h"

#include <QLocale>

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

TEST(DiscoInfoQueryTest, AsksAndReadsTheAnswerOfTheEntityAsked)
{
    TFakeSession session;
    TDiscoInfoQuery query(session);
    TDiscoInfo seen;
    int answers = 0;
    // The information is copied, so that it can be checked after the callback has returned.
    query.OnInfo = [&](const TDiscoInfo& info) {
        seen = info;
        ++answers;
    };
    query.Query(QStringLiteral("conf.example.com"), QStringLiteral("a&b"));
    EXPECT_EQ(session.Last(), QStringLiteral("<iq type=\"get\" to=\"conf.example.com\" id=\"j1\"><query "
                                             "xmlns=\"http://jabber.org/protocol/disco#info\" node=\"a&amp;b\"/></iq>"));
    query.Query(QStringLiteral("other"), QString());
    EXPECT_EQ(session.Sent.size(), 1) << "one query at a time";

    // The right id from someone else is not the answer.
    EXPECT_FALSE(session.Dispatch("<iq type='result' id='j1' from='evil.example.com'>"
                                  "<query xmlns='http://jabber.org/protocol/disco#info'><feature var='x'/></query></iq>"));
    EXPECT_EQ(answers, 0);
    // The sender differs from the entity asked only in upper and lower case and is accepted. The
    // second query element has another namespace, so its feature is not counted, while the
    // identity without attributes is.
    EXPECT_TRUE(session.Dispatch(
        "<iq type='result' id='j1' from='CONF.example.com'>"
        "<query xmlns='http://jabber.org/protocol/disco#info'><identity category='conference' type='text' name='Rooms'/>"
        "<feature var='http://jabber.org/protocol/muc'/><feature var='Jabber:iq:register'/><identity/></query>"
        "<query xmlns='other'><feature var='no'/></query></iq>"));
    EXPECT_EQ(answers, 1);
    ASSERT_EQ(seen.Identities.size(), 2u);
    EXPECT_EQ(seen.Identities[0].Name, QStringLiteral("Rooms"));
    EXPECT_EQ(seen.Identities[1].Category, QString()) << "missing attributes read as empty";
    EXPECT_EQ(seen.Features, QStringList({"http://jabber.org/protocol/muc", "Jabber:iq:register"}));
    EXPECT_EQ(KnownFeatureIndex(seen.Features[0]), 3);
    EXPECT_EQ(KnownFeatureIndex(seen.Features[1]), -1) << "features compare exactly";
    // One answer ends the query: it is free for the next one and has no callback left in the
    // session.
    EXPECT_FALSE(query.Querying());
    EXPECT_TRUE(session.Entries.empty());
}

TEST(DiscoInfoQueryTest, ErrorsAndOtherTypes)
{
    TFakeSession session;
    // Each answer must reach exactly one of the three callbacks. A result without a query element
    // is no error; it reads as information with no features.
    const struct
    {
        const char* answer;
        const char* outcome;
    } cases[] = {
        {"<iq type='error' id='j1' from='x'><error code='404'>Not here</error></iq>", "error:[404] Not here"},
        {"<iq type='set' id='j1' from='x'/>", "unexpected"},
        {"<iq type='result' id='j1' from='x'/>", "info:0"},
    };
    for (const auto& c : cases) {
        // A new session for each case starts its ids at j1 again, the id that all the prepared
        // answers carry.
        TFakeSession session;
        TDiscoInfoQuery query(session);
        QString outcome;
        query.OnInfo = [&](const TDiscoInfo& info) { outcome = QStringLiteral("info:%1").arg(info.Features.size()); };
        query.OnError = [&](const QString& text) { outcome = QStringLiteral("error:") + text; };
        query.OnUnexpected = [&] { outcome = QStringLiteral("unexpected"); };
        query.Query(QStringLiteral("x"), QString());
        EXPECT_TRUE(session.Dispatch(c.answer));
        EXPECT_EQ(outcome, QLatin1String(c.outcome)) << c.answer;
    }
}

TEST(DiscoInfoQueryTest, AnAnswerWithoutSenderCountsOnlyForTheOwnServerAndAccount)
{
    const struct
    {
        const char* asked;
        bool taken;
    } cases[] = {{"example.com", true}, {"me@example.com", true}, {"ME@example.com/home", false}, {"other.org", false}};
    for (const auto& c : cases) {
        TFakeSession session;
        TDiscoInfoQuery query(session);
        bool answered = false;
        query.OnInfo = [&](const TDiscoInfo&) { answered = true; };
        query.Query(QLatin1String(c.asked), QString());
        // The return value is not looked at; whether OnInfo ran decides the case.
        session.Dispatch("<iq type='result' id='j1'/>");
        EXPECT_EQ(answered, c.taken) << c.asked;
    }
}

TEST(DiscoInfoQueryTest, GoingAwayRemovesTheCallback)
{
    TFakeSession session;
    {
        TDiscoInfoQuery query(session);
        query.Query(QStringLiteral("x"), QString());
        EXPECT_EQ(session.Entries.size(), 1u);
    }
    // The destructor takes the callback out without putting the id on the ignored list, unlike
    // Cancel in the statistics test below.
    EXPECT_TRUE(session.Entries.empty());
    EXPECT_TRUE(session.Ignored.isEmpty()) << "the late answer takes the normal road";
}

TEST(StatQueryTest, TwoStepsFromNamesToValues)
{
    TFakeSession session;
    TStatQuery stats(session);
    QStringList ids;
    std::vector<TStatRow> rows;
    stats.OnRequest = [&](const QString& id) { ids << id; };
    stats.OnValues = [&](const std::vector<TStatRow>& r) { rows = r; };
    // The first step asks with an empty query, which requests only the names.
    stats.Query(QStringLiteral("example.com"), QString());
    EXPECT_EQ(session.Last(), QStringLiteral("<iq to=\"example.com\" type=\"get\" id=\"j1\"><query "
                                             "xmlns=\"http://jabber.org/protocol/stats\"/></iq>"));
    // Taking this answer sends the second request at once, from within Dispatch. The names keep
    // their order, and the one without a name is stored as an empty string and sent as a bare stat
    // element.
    EXPECT_TRUE(session.Dispatch("<iq type='result' id='j1' from='example.com'><query "
                                 "xmlns='http://jabber.org/protocol/stats'><stat name='time/uptime'/>"
                                 "<stat name='users/online'/><stat name='users/online'/><stat/></query></iq>"));
    EXPECT_EQ(stats.StatNames, QStringList({"time/uptime", "users/online", "users/online", ""}))
        << "duplicates are kept";
    EXPECT_EQ(session.Last(),
              QStringLiteral("<iq to=\"example.com\" type=\"get\" id=\"j2\"><query "
                             "xmlns=\"http://jabber.org/protocol/stats\"><stat name=\"time/uptime\"/>"
                             "<stat name=\"users/online\"/><stat name=\"users/online\"/><stat/></query></iq>"));
    EXPECT_EQ(ids, QStringList({"j1", "j2"}));
    EXPECT_TRUE(session.Dispatch("<iq type='result' id='j2' from='example.com'><query "
                                 "xmlns='http://jabber.org/protocol/stats'>"
                                 "<stat name='time/uptime' units='seconds' value='3661'/>"
                                 "<stat name='traffic' units='bytes' value='1536'/>"
                                 "<stat name='users/online' units='users' value='2'/></query></iq>"));
    // The rows follow the second answer, not the list of names: "traffic" was never asked for and
    // still gets a row.
    ASSERT_EQ(rows.size(), 3u);
    // 3661 seconds are 3600 + 60 + 1, so 1 hour, 1 minute and 1 second, with minutes and seconds
    // padded to two digits.
    EXPECT_EQ(rows[0].Value, QStringLiteral("3661 ( 1 h 01 m 01 s )"));
    EXPECT_EQ(rows[1].Units, QStringLiteral("bytes"));
    EXPECT_EQ(rows[2].Value, QStringLiteral("2"));
}

TEST(StatQueryTest, ErrorsAndCancel)
{
    TFakeSession session;
    TStatQuery stats(session);
    QString error;
    stats.OnError = [&](const QString& text) { error = text; };
    stats.Query(QStringLiteral("example.com"), QStringLiteral("n"));
    EXPECT_TRUE(session.Dispatch("<iq type='error' id='j1' from='example.com'><error code='503'>No</error></iq>"));
    EXPECT_EQ(error, QStringLiteral("[503] No"));
    // An error in the first step ends the query, so no request for values follows.
    EXPECT_EQ(session.Sent.size(), 1);

    // The same object can ask again after an error, now with the id j2.
    stats.Query(QStringLiteral("example.com"), QString());
    stats.Cancel();
    EXPECT_TRUE(session.Entries.empty());
    // Cancel removes the callback and has the session ignore the id, so that a late answer is
    // swallowed.
    EXPECT_EQ(session.Ignored, QStringList{"j2"});
}

TEST(StatQueryTest, ReadableValues)
{
    // Number texts that follow the default locale now have a point as decimal sign, as "1.5K"
    // needs.
    QLocale::setDefault(QLocale::c());
    // Sizes are divided by 1024: 1536 gives 1.5K, and 2048 gives 2K with no decimals. 2147483648
    // is one more than a signed 32-bit number can hold, so it stays without a readable form, as
    // does text that isn't wholly a number. Zero or negative seconds read as less than a second,
    // and other units leave the value as it is.
    const struct
    {
        const char* units;
        const char* value;
        const char* text;
    } cases[] = {
        {"bytes", "512", "512 ( 512B )"},
        {"bytes", "1536", "1536 ( 1.5K )"},
        {"bytes", "2048", "2048 ( 2K )"},
        {"bytes", "5242880", "5242880 ( 5M )"},
        {"bytes", "-5", "-5 ( -5B )"},
        {"bytes", "2147483648", "2147483648"},
        {"bytes", "12abc", "12abc"},
        {"seconds", "0", "0 ( less than a second )"},
        {"seconds", "-3", "-3 ( less than a second )"},
        {"users", "7", "7"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatValueText(QLatin1String(c.units), QLatin1String(c.value)), QLatin1String(c.text)) << c.value;
    // Called directly, the size function takes 64-bit values, and T is its largest unit here: 2 to
    // the power of 50 would be 1024T and comes back as plain digits. The cast must come before the
    // shift, which would not fit an int.
    EXPECT_EQ(FormatStatSize(qint64(3) << 40), QStringLiteral("3T"));
    EXPECT_EQ(FormatStatSize(qint64(1) << 50), QString::number(qint64(1) << 50));
}

}  // namespace
