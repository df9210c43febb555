// History search throughput: a store of day files (plain, and the same
// messages encrypted) is searched for a rare word, a common word and a
// regular expression. grep -l -r over the same plain files answers the same
// question (which day files hold a match), twice: in the user's locale (as
// the environment gives it) and in the C locale, where grep matches bytes
// and is at its fastest. The two sides take turns, round
// after round, in an order that turns each round; each row gives the median
// time of each side and the median of the per-round ratios (our time over
// grep's; x_grep_time in the user's locale, x_grep_c_time in the C locale),
// and checks that all find the same days. Besides: the start of a
// grep process (grep over an empty folder, a third side of each round) and
// the ratio with that start taken off grep's time (grep pays for its
// process, the search runs inside ours), and the ratio of CPU time (user
// and system) of the two sides, which load on the machine moves less than
// the time on the clock.
//
// Cold rows: each run is the first over its files. Before every run the
// side gets a fresh copy of the store (same bytes, new files; the page
// cache is left as it is, so the copy is as cached as a store just
// written). Warm rows: the store itself, after one untimed run of each side.
// The store is synced to disk once made, so that its write-back does not
// fall into the timed runs.
// The encrypted store is searched over a quarter, a half and all of its
// days (constant MB/s = linear in size), cold and warm the same way.
//
//   history_bench [--sizes=100] [--rounds=N] [benchmark flags]
//
// Sizes are megabytes of the plain store (default 100); rounds default to
// 9, and 5 for the encrypted store cold.

#include "core/history.h"
#include "core/historykey.h"
#include "core/historysearch.h"
#include "core/stamps.h"
#include "core/xmlescape.h"
#include "core/xmltag.h"
#include "bench/benchutil.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const QString Contact = QStringLiteral("bob@example.org");

struct TPattern
{
    const char* Name;
    const char* Pattern;  // for the history search
    const char* GrepArgs; // "-l" or "-lE"
};

// Rare word: one message on about 2% of the days. Common word: on most
// days. Regular expression: one message on about 2% of the days.
const TPattern Patterns[] = {
    {"rare word", "zeppelin", "-l"},
    {"common word", "weather", "-l"},
    {"regex", "order [0-9]{4,}-[A-Z]", "-lE"},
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

// The store of about megabytes MB, made once per size.
TCorpus& Corpus(int64_t megabytes)
{
    static std::map<int64_t, TCorpus*> corpora;
    TCorpus*& corpus = corpora[megabytes];
    if (!corpus) {
        auto* c = new TCorpus;
        const qint64 target = megabytes * 1024LL * 1024;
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
        // Written back now rather than during the timed runs.
        for (const QTemporaryDir* root : {&c->PlainRoot, &c->EncryptedRoot}) {
            const int fd = ::open(QFile::encodeName(root->path()).constData(), O_RDONLY | O_DIRECTORY);
            if (fd >= 0) {
                ::syncfs(fd);
                ::close(fd);
            }
        }
        std::printf("history store: %d days, plain %.1f MB, encrypted %.1f MB\n",
                    int(c->EncryptedBytesUpTo.size()), c->PlainBytes / 1048576.0,
                    c->EncryptedBytes / 1048576.0);
        corpus = c;
    }
    return *corpus;
}

using namespace zirk::bench;

int RoundsOption = 0;

// grep -l -r over the store (it holds only the contact's day files): the
// files that hold a match. With count, their number. cLocale: in the C
// locale (LC_ALL=C), otherwise in the user's.
int RunGrep(const TPattern& pattern, const QString& root, bool count, bool cLocale = false)
{
    QProcess grep;
    grep.setProgram(QStringLiteral("grep"));
    if (cLocale) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
        grep.setProcessEnvironment(env);
    }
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
        if (!line.isEmpty())
            ++filesHit;
    }
    return filesHit;
}

// A fresh copy of a store: the same files, byte for byte, under new names
// in a new folder; removed when the copy goes. Written without syncing.
std::unique_ptr<QTemporaryDir> CopyStore(const QString& root)
{
    auto copy = std::make_unique<QTemporaryDir>();
    const QDir from(root);
    for (const QString& day : from.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir folder(from.filePath(day));
        QDir(copy->path()).mkdir(day);
        for (const QString& file : folder.entryList(QDir::Files)) {
            QFile in(folder.filePath(file));
            QFile out(copy->path() + u'/' + day + u'/' + file);
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly)
                || out.write(in.readAll()) < 0)
                std::fprintf(stderr, "history_bench: cannot copy %s\n", qPrintable(in.fileName()));
        }
    }
    return copy;
}

// CPU seconds, user and system, of this process (RUSAGE_SELF) or of its
// children that have ended (RUSAGE_CHILDREN).
double CpuSeconds(int who)
{
    struct rusage usage;
    getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The median over the rounds of a's time over b's less c's.
double MedianRatioLess(const std::vector<double>& a, const std::vector<double>& b, const std::vector<double>& c)
{
    std::vector<double> less;
    for (size_t i = 0; i < std::min(b.size(), c.size()); ++i)
        less.push_back(b[i] - c[i]);
    return MedianRatio(a, less);
}

enum class TCache { Cold, Warm };

const char* CacheName(TCache cache)
{
    return cache == TCache::Cold ? "cold" : "warm";
}

// Rounds of a row: 9, but 5 for the encrypted store cold (a copy of it per
// round).
int Rounds(TCache cache, bool encrypted)
{
    if (RoundsOption > 0)
        return RoundsOption;
    return encrypted && cache == TCache::Cold ? 5 : 9;
}

// Our search and grep over the plain store, in turns.
void BM_SearchPlain(benchmark::State& state, int64_t megabytes, const TPattern& pattern, TCache cache)
{
    TCorpus& corpus = Corpus(megabytes);
    const QString store = corpus.PlainRoot.path();
    TZIRegExpr expression;
    expression.Compile(QString::fromUtf8(pattern.Pattern));
    size_t hits = 0;
    // Each side's files: the store when warm, a fresh copy before each run
    // when cold.
    std::unique_ptr<QTemporaryDir> ourCopy;
    std::unique_ptr<QTemporaryDir> grepCopy;
    std::unique_ptr<QTemporaryDir> grepCCopy;
    QString ourRoot = store;
    QString grepRoot = store;
    QString grepCRoot = store;
    const auto fresh = [&](std::unique_ptr<QTemporaryDir>& copy, QString& root) {
        if (cache == TCache::Warm)
            return;
        copy.reset();
        copy = CopyStore(store);
        root = copy->path();
    };
    const auto search = [&] {
        SetHistoryRoot(ourRoot);
        THistoryEntries found = SearchHistory(Contact, expression, corpus.FirstDay, corpus.LastDay);
        hits = found.size();
    };
    std::vector<double> ourCpu;
    std::vector<double> grepCpu;
    std::vector<double> grepCCpu;
    const QTemporaryDir empty;
    const std::vector<TSide> sides = {
        {"search", [&] { fresh(ourCopy, ourRoot); },
         [&] {
             const double cpu = CpuSeconds(RUSAGE_SELF);
             search();
             ourCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
         }},
        {"grep", [&] { fresh(grepCopy, grepRoot); },
         [&] {
             const double cpu = CpuSeconds(RUSAGE_CHILDREN);
             RunGrep(pattern, grepRoot, false);
             grepCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
         }},
        {"grep start", nullptr, [&] { RunGrep(pattern, empty.path(), false); }},
        {"grep C", [&] { fresh(grepCCopy, grepCRoot); },
         [&] {
             const double cpu = CpuSeconds(RUSAGE_CHILDREN);
             RunGrep(pattern, grepCRoot, false, true);
             grepCCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
         }},
    };
    if (cache == TCache::Warm) {
        search();
        RunGrep(pattern, store, false);
        RunGrep(pattern, store, false, true);
    }
    const int rounds = Rounds(cache, false);
    std::vector<std::vector<double>> seconds;
    for (auto _ : state) {
        ourCpu.clear();
        grepCpu.clear();
        grepCCpu.clear();
        seconds = Interleave(sides, rounds);
        state.SetIterationTime(Median(seconds[0]));
    }
    ourCopy.reset();
    grepCopy.reset();
    grepCCopy.reset();
    const int grepHits = RunGrep(pattern, store, true);
    const int grepCHits = RunGrep(pattern, store, true, true);
    if (int(hits) != grepHits || int(hits) != grepCHits)
        state.SkipWithError("the search and grep found different days");
    const double mb = corpus.PlainBytes / 1e6;
    state.counters["search_MB/s"] = mb / Median(seconds[0]);
    state.counters["grep_MB/s"] = mb / Median(seconds[1]);
    state.counters["x_grep_time"] = MedianRatio(seconds[0], seconds[1]);
    state.counters["grep_start_ms"] = Median(seconds[2]) * 1e3;
    state.counters["x_grep_less_start"] = MedianRatioLess(seconds[0], seconds[1], seconds[2]);
    state.counters["x_grep_cpu"] = MedianRatio(ourCpu, grepCpu);
    state.counters["grep_c_MB/s"] = mb / Median(seconds[3]);
    state.counters["x_grep_c_time"] = MedianRatio(seconds[0], seconds[3]);
    state.counters["x_grep_c_less_start"] = MedianRatioLess(seconds[0], seconds[3], seconds[2]);
    state.counters["x_grep_c_cpu"] = MedianRatio(ourCpu, grepCCpu);
    state.counters["days_hit"] = double(hits);
    state.counters["grep_files_hit"] = double(grepHits);
    state.SetBytesProcessed(corpus.PlainBytes);
    state.SetLabel(std::string(pattern.Name) + ", " + CacheName(cache) + ", " + std::to_string(rounds)
                   + " rounds");
}

// Encrypted store: the first percent of the days. Cold: each run over a
// fresh copy of the store.
void BM_SearchEncrypted(benchmark::State& state, int64_t megabytes, int percent, TCache cache)
{
    TCorpus& corpus = Corpus(megabytes);
    const TPattern& pattern = Patterns[0];
    SetHistoryKey(corpus.Key);
    InitHistoryCipher();
    const int days = int(corpus.EncryptedBytesUpTo.size());
    const int lastIndex = std::max(0, days * percent / 100 - 1);
    const QDate lastDay = corpus.FirstDay.addDays(lastIndex);
    const qint64 bytes = corpus.EncryptedBytesUpTo[size_t(lastIndex)];
    TZIRegExpr expression;
    expression.Compile(QString::fromUtf8(pattern.Pattern));
    size_t hits = 0;
    std::unique_ptr<QTemporaryDir> copy;
    const auto search = [&] {
        THistoryEntries found = SearchHistory(Contact, expression, corpus.FirstDay, lastDay);
        hits = found.size();
    };
    const TSide side = {"search",
                        [&] {
                            if (cache == TCache::Cold) {
                                copy.reset();
                                copy = CopyStore(corpus.EncryptedRoot.path());
                                SetHistoryRoot(copy->path());
                            } else {
                                SetHistoryRoot(corpus.EncryptedRoot.path());
                            }
                        },
                        search};
    if (cache == TCache::Warm) {
        side.Prepare();
        search();
    }
    const int rounds = Rounds(cache, true);
    std::vector<std::vector<double>> seconds;
    for (auto _ : state) {
        seconds = Interleave({side}, rounds);
        state.SetIterationTime(Median(seconds[0]));
    }
    copy.reset();
    state.SetBytesProcessed(bytes);
    state.SetLabel(std::string(pattern.Name) + ", " + std::to_string(percent) + "% of the days, "
                   + CacheName(cache) + ", " + std::to_string(rounds) + " rounds");
    state.counters["days_hit"] = double(hits);
    state.counters["MB/s"] = bytes / 1e6 / Median(seconds[0]);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TOptions options = TakeOptions(argc, argv, {100});
    RoundsOption = options.Rounds;
    for (const int64_t mb : options.Sizes) {
        for (const TCache cache : {TCache::Cold, TCache::Warm}) {
            for (const TPattern& pattern : Patterns) {
                const std::string name = "SearchPlain/" + std::to_string(mb) + "MB/" + CacheName(cache) + "/"
                                         + pattern.Name;
                benchmark::RegisterBenchmark(name.c_str(), [mb, &pattern, cache](benchmark::State& s) {
                    BM_SearchPlain(s, mb, pattern, cache);
                })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
        for (const TCache cache : {TCache::Cold, TCache::Warm}) {
            for (const int percent : {25, 50, 100}) {
                const std::string name = "SearchEncrypted/" + std::to_string(mb) + "MB/" + CacheName(cache) + "/"
                                         + std::to_string(percent);
                benchmark::RegisterBenchmark(name.c_str(), [mb, percent, cache](benchmark::State& s) {
                    BM_SearchEncrypted(s, mb, percent, cache);
                })
                    ->Iterations(1)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    const char* locale = std::getenv("LC_ALL");
    if (!locale || !*locale)
        locale = std::getenv("LC_CTYPE");
    if (!locale || !*locale)
        locale = std::getenv("LANG");
    std::printf("x_grep_time: our time over grep -l's in the user's locale (%s), x_grep_c_time: in the C locale;\n"
                "medians of the rounds' ratios (1.0 or less: as fast)\n",
                locale && *locale ? locale : "C");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
