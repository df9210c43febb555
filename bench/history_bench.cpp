// History search throughput: a store of day files (plain, and the same
// messages encrypted) is searched for a rare word, a common word and a
// regular expression; grep -c runs over the same plain files in the same
// run. Prints MB/s and our time over grep's.
//
// ZIRK_HISTORY_BENCH_MB sets the size of the plain store (default 100).

#include "core/history.h"
#include "core/historykey.h"
#include "core/historysearch.h"
#include "core/stamps.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>

namespace {

const QString Contact = QStringLiteral("bob@example.org");

struct TPattern
{
    const char* Name;
    const char* Pattern;  // for the history search
    const char* GrepArgs; // "-c" or "-cE"
};

// Rare word: one message on about 2% of the days. Common word: on most
// days. Regular expression: one message on about 2% of the days.
const TPattern Patterns[] = {
    {"rare word", "zeppelin", "-c"},
    {"common word", "weather", "-c"},
    {"regex", "order [0-9]{4,}-[A-Z]", "-cE"},
};

const char* const Words[] = {
    "the",   "a",      "to",     "and",    "of",     "meeting", "tomorrow", "see",
    "you",   "later",  "thanks", "for",    "sending", "file",   "call",     "me",
    "when",  "back",   "lunch",  "today",  "project", "update", "ok",       "sure",
    "maybe", "friday", "office", "train",  "late",   "again",   "coffee",   "news",
    "great", "idea",   "check",  "link",   "photo",  "album",   "party",    "soon",
    "it's",  "don't",  "we'll",  "R&D",    "5 < 6",  "Grüße",   "привет",   "ok!",
};

struct TCorpus
{
    QTemporaryDir PlainRoot;
    QTemporaryDir EncryptedRoot;
    QDate FirstDay;
    QDate LastDay;
    qint64 PlainBytes = 0;
    qint64 EncryptedBytes = 0;
    std::vector<qint64> EncryptedBytesUpTo; // per day, cumulative
    QByteArray Key;
};

QString MakeBody(std::mt19937& random, int rareKind)
{
    std::uniform_int_distribution<int> length(4, 60);
    std::uniform_int_distribution<int> word(0, int(std::size(Words)) - 1);
    QString body;
    const int n = length(random);
    for (int i = 0; i < n; ++i) {
        if (i)
            body += u' ';
        body += QString::fromUtf8(Words[word(random)]);
    }
    if (rareKind == 1)
        body += QStringLiteral(" the zeppelin landed");
    else if (rareKind == 2)
        body += QStringLiteral(" order 20417-B shipped");
    return body;
}

QString MakeMessage(const QDate& day, int index, const QString& body)
{
    const bool incoming = index % 2 == 0;
    const QDateTime stamp(day, QTime(8, 0).addSecs(index * 7));
    return QStringLiteral("<message to=\"")
           + (incoming ? QStringLiteral("me@example.org") : Contact)
           + QStringLiteral("\" type=\"chat\" from=\"")
           + (incoming ? Contact + QStringLiteral("/home") : QStringLiteral("me@example.org"))
           + QStringLiteral("\" datetime=\"") + QString::fromLatin1(FormatStamp(stamp))
           + QStringLiteral("\"><body>") + XmlEscapeWithApos(body)
           + QStringLiteral("</body></message>");
}

TCorpus& Corpus()
{
    static TCorpus* corpus = [] {
        auto* c = new TCorpus;
        const qint64 target = qEnvironmentVariableIntValue("ZIRK_HISTORY_BENCH_MB") > 0
                                  ? qEnvironmentVariableIntValue("ZIRK_HISTORY_BENCH_MB")
                                        * 1024LL * 1024
                                  : 100LL * 1024 * 1024;
        std::mt19937 random(20040127);
        std::uniform_int_distribution<int> percent(0, 99);
        std::uniform_int_distribution<int> messagesPerDay(200, 400);

        SetHistoryKey(NewHistoryKey());
        InitHistoryCipher();
        c->Key = HistoryKey();

        c->FirstDay = QDate(2020, 1, 1);
        QDate day = c->FirstDay;
        while (c->PlainBytes < target) {
            const int count = messagesPerDay(random);
            const bool rareWord = percent(random) < 2;
            const bool rareRegex = percent(random) < 2;
            const bool commonWord = percent(random) < 70;
            std::uniform_int_distribution<int> pick(0, count - 1);
            const int rareAt = pick(random);
            const int regexAt = pick(random);
            const int commonAt = pick(random);
            QStringList plain;
            QStringList encrypted;
            for (int i = 0; i < count; ++i) {
                QString body = MakeBody(random, rareWord && i == rareAt     ? 1
                                                : rareRegex && i == regexAt ? 2
                                                                            : 0);
                if (commonWord && i == commonAt)
                    body += QStringLiteral(" lovely weather");
                const QString message = MakeMessage(day, i, body);
                plain << message;
                encrypted << EncryptHistoryEntry(message);
            }
            SetHistoryRoot(c->PlainRoot.path());
            RewriteHistoryDay(Contact, day, plain);
            SetHistoryRoot(c->EncryptedRoot.path());
            RewriteHistoryDay(Contact, day, encrypted);
            SetHistoryRoot(c->PlainRoot.path());
            c->PlainBytes += QFileInfo(HistoryDayFile(Contact, day)).size();
            SetHistoryRoot(c->EncryptedRoot.path());
            c->EncryptedBytes += QFileInfo(HistoryDayFile(Contact, day)).size();
            c->EncryptedBytesUpTo.push_back(c->EncryptedBytes);
            c->LastDay = day;
            day = day.addDays(1);
        }
        std::printf("history store: %d days, plain %.1f MB, encrypted %.1f MB\n",
                    int(c->EncryptedBytesUpTo.size()), c->PlainBytes / 1048576.0,
                    c->EncryptedBytes / 1048576.0);
        return c;
    }();
    return *corpus;
}

// Mean seconds per iteration of each run, for the summary.
std::map<std::string, double>& Seconds()
{
    static std::map<std::string, double> seconds;
    return seconds;
}

std::map<std::string, int>& Hits()
{
    static std::map<std::string, int> hits;
    return hits;
}

using Clock = std::chrono::steady_clock;

void BM_SearchPlain(benchmark::State& state)
{
    TCorpus& corpus = Corpus();
    const TPattern& pattern = Patterns[state.range(0)];
    SetHistoryRoot(corpus.PlainRoot.path());
    TZIRegExpr expression;
    expression.Compile(QString::fromUtf8(pattern.Pattern));
    double total = 0;
    size_t hits = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        THistoryEntries found = SearchHistory(Contact, expression, corpus.FirstDay, corpus.LastDay);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus.PlainBytes);
    state.SetLabel(pattern.Name);
    state.counters["days_hit"] = double(hits);
    Seconds()[std::string("search ") + pattern.Name] = total / double(state.iterations());
    Hits()[std::string("search ") + pattern.Name] = int(hits);
}

// grep -c -r over the store (it holds only the contact's day files), one
// count per file. With count, the number of files that hold a match.
int RunGrep(const TPattern& pattern, const QString& root, bool count)
{
    QProcess grep;
    grep.setProgram(QStringLiteral("grep"));
    grep.setArguments(QStringList{QString::fromLatin1(pattern.GrepArgs), "-r",
                                  QString::fromUtf8(pattern.Pattern), root});
    if (!count)
        grep.setStandardOutputFile(QProcess::nullDevice());
    grep.start();
    grep.waitForFinished(-1);
    if (!count)
        return 0;
    int filesHit = 0;
    for (const QByteArray& line : grep.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty() && !line.endsWith(":0"))
            ++filesHit;
    }
    return filesHit;
}

void BM_GrepPlain(benchmark::State& state)
{
    TCorpus& corpus = Corpus();
    const TPattern& pattern = Patterns[state.range(0)];
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        RunGrep(pattern, corpus.PlainRoot.path(), false);
        total += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * corpus.PlainBytes);
    state.SetLabel(pattern.Name);
    Seconds()[std::string("grep ") + pattern.Name] = total / double(state.iterations());
    Hits()[std::string("grep ") + pattern.Name] = RunGrep(pattern, corpus.PlainRoot.path(), true);
}

// Encrypted store: the first range(1) percent of the days.
void BM_SearchEncrypted(benchmark::State& state)
{
    TCorpus& corpus = Corpus();
    const TPattern& pattern = Patterns[state.range(0)];
    const int percent = int(state.range(1));
    SetHistoryRoot(corpus.EncryptedRoot.path());
    SetHistoryKey(corpus.Key);
    InitHistoryCipher();
    const int days = int(corpus.EncryptedBytesUpTo.size());
    const int lastIndex = std::max(0, days * percent / 100 - 1);
    const QDate lastDay = corpus.FirstDay.addDays(lastIndex);
    const qint64 bytes = corpus.EncryptedBytesUpTo[size_t(lastIndex)];
    TZIRegExpr expression;
    expression.Compile(QString::fromUtf8(pattern.Pattern));
    double total = 0;
    size_t hits = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        THistoryEntries found = SearchHistory(Contact, expression, corpus.FirstDay, lastDay);
        total += std::chrono::duration<double>(Clock::now() - start).count();
        hits = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
    state.SetLabel(std::string(pattern.Name) + ", " + std::to_string(percent) + "% of the days");
    state.counters["days_hit"] = double(hits);
    const std::string key = std::string("encrypted ") + pattern.Name + " "
                            + std::to_string(percent);
    Seconds()[key] = total / double(state.iterations());
    Hits()[key] = int(bytes / 1024); // KB searched, for the summary
}

BENCHMARK(BM_SearchPlain)->DenseRange(0, 2)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrepPlain)->DenseRange(0, 2)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchEncrypted)
    ->ArgsProduct({{0}, {25, 50, 100}})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void PrintSummary()
{
    const auto& seconds = Seconds();
    if (seconds.empty())
        return;
    const TCorpus& corpus = Corpus();
    const double plainMb = corpus.PlainBytes / 1048576.0;
    std::printf("\nPlain store, %.1f MB (our time / grep's time; target 2.0 or less):\n", plainMb);
    for (const TPattern& pattern : Patterns) {
        const std::string ours = std::string("search ") + pattern.Name;
        const std::string theirs = std::string("grep ") + pattern.Name;
        if (!seconds.count(ours) || !seconds.count(theirs))
            continue;
        const double a = seconds.at(ours);
        const double b = seconds.at(theirs);
        std::printf("  %-12s search %8.1f MB/s  grep %8.1f MB/s  ratio %5.2f  days hit %d/%d\n",
                    pattern.Name, plainMb / a, plainMb / b, a / b, Hits().at(ours),
                    Hits().at(theirs));
    }
    std::printf("Encrypted store, %.1f MB (constant MB/s = linear in size):\n",
                corpus.EncryptedBytes / 1048576.0);
    for (const int percent : {25, 50, 100}) {
        const std::string key = std::string("encrypted ") + Patterns[0].Name + " "
                                + std::to_string(percent);
        if (!seconds.count(key))
            continue;
        const double mb = Hits().at(key) / 1024.0;
        std::printf("  %3d%% of the days: %7.1f MB in %7.3f s = %7.1f MB/s\n", percent, mb,
                    seconds.at(key), mb / seconds.at(key));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintSummary();
    benchmark::Shutdown();
    return 0;
}
