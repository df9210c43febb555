#pragma once
// Small helpers shared by the benchmark programs: size options, medians,
// heap in use, the interleaved comparison of several sides, and the
// settings world of the window benchmarks.
//
// Options every program takes besides Google Benchmark's own:
//   --sizes=1k,10k,100k   the sizes to run (where the program has sizes)
//   --rounds=N            rounds of an interleaved comparison

#include "core/historykey.h"
#include "core/zirkoptions.h"
#include "platform/registry.h"

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace zirk::bench {

struct TOptions
{
    std::vector<int64_t> Sizes;
    int Rounds = 0; // 0: the program's default
};

// "1k" = 1000, "100k" = 100000, "2m" = 2000000, plain numbers as they are.
inline int64_t ParseSize(const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    int64_t scale = 1;
    if (end && (*end == 'k' || *end == 'K'))
        scale = 1000;
    else if (end && (*end == 'm' || *end == 'M'))
        scale = 1000000;
    return int64_t(v * double(scale));
}

inline std::string SizeName(int64_t n)
{
    if (n >= 1000000 && n % 1000000 == 0)
        return std::to_string(n / 1000000) + "m";
    if (n >= 1000 && n % 1000 == 0)
        return std::to_string(n / 1000) + "k";
    return std::to_string(n);
}

// Takes our options out of argv (before benchmark::Initialize sees them).
inline TOptions TakeOptions(int& argc, char** argv, std::vector<int64_t> defaultSizes)
{
    TOptions options;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--sizes=", 0) == 0) {
            std::string list = arg.substr(8);
            size_t from = 0;
            while (from <= list.size()) {
                const size_t comma = std::min(list.find(',', from), list.size());
                if (comma > from)
                    options.Sizes.push_back(ParseSize(list.substr(from, comma - from)));
                from = comma + 1;
            }
        } else if (arg.rfind("--rounds=", 0) == 0) {
            options.Rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    argv[argc] = nullptr;
    if (options.Sizes.empty())
        options.Sizes = std::move(defaultSizes);
    return options;
}

// Registers one round of fn under name, timed by fn itself
// (SetIterationTime) and reported in milliseconds.
inline void RegisterTimedOnce(const std::string& name, std::function<void(benchmark::State&)> fn)
{
    benchmark::RegisterBenchmark(name.c_str(), std::move(fn))
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

// Runs what was registered with the arguments left; 1 on one it does not know.
inline int RunRegistered(int& argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Bytes the allocator has handed out and not taken back, all arenas and
// large blocks included.
inline size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time this thread has used, in seconds: unlike the clock, it does not
// grow while other work on the machine holds the processor.
inline double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One side of a comparison: Prepare runs untimed before each timed Run.
struct TSide
{
    std::string Name;
    std::function<void()> Prepare;
    std::function<void()> Run;
};

// Times every side once per round, in an order that turns from round to
// round, so that load on the machine falls on all sides alike. Returns the
// seconds of each run, per side.
inline std::vector<std::vector<double>> Interleave(const std::vector<TSide>& sides, int rounds)
{
    std::vector<std::vector<double>> seconds(sides.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < sides.size(); ++k) {
            const size_t i = (k + size_t(round)) % sides.size();
            if (sides[i].Prepare)
                sides[i].Prepare();
            const Clock::time_point start = Clock::now();
            sides[i].Run();
            seconds[i].push_back(SecondsSince(start));
        }
    }
    return seconds;
}

// The median over the rounds of a's time over b's time (a round's two runs
// saw about the same load).
inline double MedianRatio(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (b[i] > 0)
            ratios.push_back(a[i] / b[i]);
    }
    return Median(ratios);
}

// Settings, registry and history of the account "acc" in a temporary
// folder, with no main window: what a window needs to open.
struct TWindowWorld
{
    TWindowWorld()
    {
        const QString root = Dir.path();
        zirk::platform::SetRegistryFolder(root + QStringLiteral("/config"));
        QDir().mkpath(root + QStringLiteral("/program"));
        TStartupEnvironment env;
        env.Arguments = {QStringLiteral("acc")};
        env.ProgramDir = root + QStringLiteral("/program");
        env.Environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.Environment.insert(QStringLiteral("zirkdir"), root + QStringLiteral("/data"));
        QString error;
        if (!StartupOptions(env, error))
            std::fprintf(stderr, "settings: %s\n", qPrintable(error));
        ZIRKOptions->Options->WriteValue("server/autologin", 0, QStringLiteral("0"));
        ZIRKOptions->Options->WriteValue("misc/insideavatars", 0, QStringLiteral("0"));
        SetHistoryRoot(root + QStringLiteral("/history"));
    }
    ~TWindowWorld()
    {
        SetHistoryRoot(QString());
        FinishOptions();
        zirk::platform::SetRegistryFolder(QString());
    }
    TWindowWorld(const TWindowWorld&) = delete;
    TWindowWorld& operator=(const TWindowWorld&) = delete;

    // Messages a chat window draws from the history when it opens.
    static void SetCount(int count)
    {
        ZIRKOptions->Options->WriteValue("messages/msgcount", 0, QString::number(count));
    }

    QTemporaryDir Dir;
};

} // namespace zirk::bench
