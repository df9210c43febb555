// Roster and presence throughput: a roster result of N items, and the roster
// cache file of N items, from text through the parser into the roster (the
// load alone, cold and warm; writing the cache is a row of its own); and a stream of N
// presences through the stream parser into the presence table. Each row
// reports microseconds per item and the heap the finished model holds, per
// item and in all, for that size alone. The cost per item should stay flat
// as N grows.
//
// The cache load's cold figure is a load in a fresh process: the program
// starts itself once per cold run with the cache file written beforehand
// (--cold-load=FILE,N), which reads the file untimed and times the one load,
// as at a start of the program. The first load of the row in this process
// is reported apart ("first_us_per_item").
//
//   roster_bench [--sizes=1k,10k,100k] [--rounds=N] [benchmark flags]
//                                          (N: cold loads, default 5)

#include "bench/benchutil.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/ziroster.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

QByteArray RosterItems(int count)
{
    QByteArray text;
    text.reserve(qsizetype(count) * 130);
    for (int i = 0; i < count; ++i) {
        text += "<item jid=\"user" + QByteArray::number(i) + "@example.com\" name=\"User "
                + QByteArray::number(i) + "\" subscription=\"both\"><group>Group "
                + QByteArray::number(i % 40) + "</group>";
        if (i % 10 == 0)
            text += "<x xmlns=\"zirk:x:adv\"><comments>note " + QByteArray::number(i)
                    + "</comments></x>";
        text += "</item>";
    }
    return text;
}

QByteArray RosterResult(int count)
{
    return "<iq type=\"result\" id=\"j1\"><query xmlns=\"jabber:iq:roster\">"
           + RosterItems(count) + "</query></iq>";
}

// count presences: contacts with two resources each, every fourth one with
// a status, some leaving again.
QString PresenceStream(int count)
{
    QByteArray text = "<stream:stream xmlns=\"jabber:client\" "
                      "xmlns:stream=\"http://etherx.jabber.org/streams\" from=\"example.com\">";
    text.reserve(qsizetype(count) * 120);
    for (int i = 0; i < count; ++i) {
        const int contact = i / 2;
        const QByteArray from = "user" + QByteArray::number(contact % (count / 3 + 1))
                                + "@example.com/res" + QByteArray::number(i % 2);
        if (i % 7 == 6) {
            text += "<presence from=\"" + from + "\" type=\"unavailable\"/>";
            continue;
        }
        text += "<presence from=\"" + from + "\"><show>away</show><priority>1</priority>";
        if (i % 4 == 0)
            text += "<status>Out " + QByteArray::number(i) + "</status>";
        text += "<x xmlns=\"jabber:x:avatar\"><hash>0123456789abcdef0123456789abcdef01234567</hash></x>"
                "</presence>";
    }
    return QString::fromUtf8(text);
}

using zirk::bench::HeapInUse;

using zirk::bench::Clock;
using zirk::bench::SecondsSince;

// seconds: the whole timed loop.
void ReportItems(benchmark::State& state, int count, size_t heap, double seconds)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["us_per_item"] = seconds * 1e6 / double(state.iterations()) / count;
    state.counters["heap_B/item"] = double(heap) / count;
    state.counters["heap_MB"] = double(heap) / 1e6;
}

// The heap a model made by make holds once made (what making it freed
// again is not counted).
template <class Make>
size_t HeapHeld(Make make)
{
    const size_t before = HeapInUse();
    auto model = make();
    const size_t after = HeapInUse();
    return after > before ? after - before : 0;
}

void BM_RosterResult(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray text = RosterResult(count);
    const size_t heap = HeapHeld([&] {
        auto roster = std::make_unique<TZIRoster>();
        roster->HandleRosterIq(*ParseXmlString(text));
        return roster;
    });
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        TZIRoster roster;
        auto tag = ParseXmlString(text);
        roster.HandleRosterIq(*tag);
        if (roster.Count() != count)
            state.SkipWithError("roster incomplete");
        benchmark::DoNotOptimize(roster.GetItem(count / 2));
    }
    ReportItems(state, count, heap, SecondsSince(start));
}

// Reports per-load times: the first load of the row apart from the median
// of the others (warm).
void ReportLoads(benchmark::State& state, int count, size_t heap, const std::vector<double>& seconds)
{
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["us_per_item"] =
        zirk::bench::Median(seconds.size() > 1 ? std::vector<double>(seconds.begin() + 1, seconds.end()) : seconds) *
        1e6 / count;
    state.counters["first_us_per_item"] = seconds.empty() ? 0 : seconds.front() * 1e6 / count;
    state.counters["heap_B/item"] = double(heap) / count;
    state.counters["heap_MB"] = double(heap) / 1e6;
}

QByteArray CacheOf(int count)
{
    TZIRoster source;
    source.HandleRosterIq(*ParseXmlString(RosterResult(count)));
    return source.CacheText().toUtf8();
}

int ColdLoads = 5;
std::string Self;

// The cold load of a fresh process: the cache file read (untimed), then
// loaded; prints the seconds of the load. 0 when it loaded every item.
int ColdLoad(const char* spec)
{
    const char* comma = std::strrchr(spec, ',');
    if (!comma)
        return 2;
    QFile file(QString::fromLocal8Bit(spec, comma - spec));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray cache = file.readAll();
    const int count = std::atoi(comma + 1);
    TZIRoster roster;
    const Clock::time_point start = Clock::now();
    roster.LoadFromText(cache);
    const double seconds = SecondsSince(start);
    if (roster.Count() != count)
        return 1;
    std::printf("%.9f\n", seconds);
    return 0;
}

// Seconds of cold loads of the cache text, each in a fresh process; empty
// when one failed.
std::vector<double> ColdLoadSeconds(const QByteArray& cache, int count)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roster.xml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(cache) != cache.size())
        return {};
    file.close();
    std::vector<double> seconds;
    for (int i = 0; i < ColdLoads; ++i) {
        QProcess child;
        child.start(QString::fromStdString(Self),
                    {QStringLiteral("--cold-load=") + path + u',' + QString::number(count)});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
            return {};
        seconds.push_back(child.readAllStandardOutput().trimmed().toDouble());
    }
    return seconds;
}

// The cache file's text as the roster writes it, read back as at start-up:
// the load alone is timed (freeing the roster afterwards is not). The heap
// is what the loaded roster holds. Cold: a load in a fresh process.
void BM_RosterCacheLoad(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray cache = CacheOf(count);
    const std::vector<double> cold = ColdLoadSeconds(cache, count);
    if (cold.empty()) {
        state.SkipWithError("a cold load failed");
        return;
    }
    std::vector<double> seconds;
    size_t heap = 0;
    for (auto _ : state) {
        auto roster = std::make_unique<TZIRoster>();
        const size_t before = seconds.empty() ? HeapInUse() : 0;
        const Clock::time_point start = Clock::now();
        roster->LoadFromText(cache);
        seconds.push_back(SecondsSince(start));
        state.PauseTiming();
        if (seconds.size() == 1) {
            const size_t after = HeapInUse();
            heap = after > before ? after - before : 0;
        }
        if (roster->Count() != count)
            state.SkipWithError("cache incomplete");
        roster.reset();
        state.ResumeTiming();
    }
    ReportLoads(state, count, heap, seconds);
    state.counters["cold_us_per_item"] = zirk::bench::Median(cold) * 1e6 / count;
    state.counters["cold_min_us_per_item"] = *std::min_element(cold.begin(), cold.end()) * 1e6 / count;
    state.counters["cold_max_us_per_item"] = *std::max_element(cold.begin(), cold.end()) * 1e6 / count;
}

// The same text through one element tree of the whole file, the way any
// other form of the file is read.
void BM_RosterCacheLoadTree(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray cache = CacheOf(count);
    std::vector<double> seconds;
    for (auto _ : state) {
        auto roster = std::make_unique<TZIRoster>();
        const Clock::time_point start = Clock::now();
        if (auto tag = ParseXmlString(cache))
            roster->LoadFromTree(*tag);
        seconds.push_back(SecondsSince(start));
        state.PauseTiming();
        if (roster->Count() != count)
            state.SkipWithError("cache incomplete");
        roster.reset();
        state.ResumeTiming();
    }
    ReportLoads(state, count, 0, seconds);
}

// Writing the cache text of a loaded roster.
void BM_RosterCacheWrite(benchmark::State& state)
{
    const int count = int(state.range(0));
    TZIRoster source;
    source.HandleRosterIq(*ParseXmlString(RosterResult(count)));
    size_t heap = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        const QString text = source.CacheText();
        heap = size_t(text.size()) * sizeof(QChar);
        benchmark::DoNotOptimize(text.constData());
    }
    ReportItems(state, count, heap, SecondsSince(start));
}

void BM_Presences(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString text = PresenceStream(count);
    const auto fill = [&](TZIPresences& table) {
        TXMLStream stream;
        int seen = 0;
        stream.OnTag = [&](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
            table.ParsePresence(*tag);
            ++seen;
        };
        stream.Parse(text);
        return seen;
    };
    const size_t heap = HeapHeld([&] {
        auto table = std::make_unique<TZIPresences>();
        fill(*table);
        return table;
    });
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        TZIPresences table;
        if (fill(table) != count)
            state.SkipWithError("presences lost");
        benchmark::DoNotOptimize(table.Count());
    }
    ReportItems(state, count, heap, SecondsSince(start));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--cold-load=", 12) == 0)
        return ColdLoad(argv[1] + 12);
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
    Self = ec ? std::string(argv[0]) : self.string();
    const zirk::bench::TOptions options = zirk::bench::TakeOptions(argc, argv, {1000, 10000, 100000});
    if (options.Rounds > 0)
        ColdLoads = options.Rounds;
    const std::pair<const char*, void (*)(benchmark::State&)> rows[] = {
        {"RosterResult", BM_RosterResult},
        {"RosterCacheLoad", BM_RosterCacheLoad},
        {"RosterCacheLoadTree", BM_RosterCacheLoadTree},
        {"RosterCacheWrite", BM_RosterCacheWrite},
        {"Presences", BM_Presences},
    };
    for (const auto& row : rows) {
        auto* b = benchmark::RegisterBenchmark(row.first, row.second)->Unit(benchmark::kMillisecond);
        for (const int64_t size : options.Sizes)
            b->Arg(size);
    }
    return zirk::bench::RunRegistered(argc, argv);
}
