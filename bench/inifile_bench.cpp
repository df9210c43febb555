// INI reader throughput: a file of N entries, either in sections of ten
// (section names in mixed case) or all in one section, loaded from memory,
// and every entry read back by section and key. Each row reports
// microseconds per line loaded or nanoseconds per look-up; both should stay
// flat as N grows.
//
//   inifile_bench [--sizes=1k,10k,100k] [benchmark flags]

#include "bench/benchutil.h"
#include "core/inifile32.h"

#include <QBuffer>

#include <benchmark/benchmark.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

using Keys = std::vector<std::pair<QByteArray, QByteArray>>;

struct TIniText
{
    QByteArray Text;
    Keys Entries;  // section as looked up, key
    qsizetype Lines = 0;
};

// count entries, perSection to a section (all of them in one when 0).
TIniText MakeFile(int count, int perSection)
{
    TIniText file;
    file.Text.reserve(qsizetype(count) * 24);
    QByteArray section = "Strings";
    for (int i = 0; i < count; ++i) {
        if (i == 0 || (perSection > 0 && i % perSection == 0)) {
            section = "Section" + QByteArray::number(i / (perSection > 0 ? perSection : 1));
            file.Text += "[" + section + "]\r\n";
            ++file.Lines;
        }
        const QByteArray key = "key" + QByteArray::number(i);
        file.Text += key + " = value " + QByteArray::number(i) + "\r\n";
        ++file.Lines;
        file.Entries.push_back({section.toUpper(), key});
    }
    return file;
}

std::unique_ptr<TIniFile32> Load(const QByteArray& text)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return TIniFile32::CreateFromStream(&buffer);
}

void BM_Load(benchmark::State& state, int perSection)
{
    const TIniText file = MakeFile(int(state.range(0)), perSection);
    for (auto _ : state)
        benchmark::DoNotOptimize(Load(file.Text));
    state.SetItemsProcessed(state.iterations() * file.Lines);
    state.counters["us_per_line"] = benchmark::Counter(double(file.Lines) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}

void BM_Lookups(benchmark::State& state, int perSection)
{
    const TIniText file = MakeFile(int(state.range(0)), perSection);
    const std::unique_ptr<TIniFile32> ini = Load(file.Text);
    qsizetype found = 0;
    for (auto _ : state)
        for (const auto& [section, key] : file.Entries)
            found += !ini->ReadString(section, key, QByteArray()).isEmpty();
    if (found != state.iterations() * qsizetype(file.Entries.size()))
        state.SkipWithError("an entry was not found");
    state.SetItemsProcessed(state.iterations() * qsizetype(file.Entries.size()));
    state.counters["ns_per_lookup"] = benchmark::Counter(double(file.Entries.size()) * 1e-9,
                                                         benchmark::Counter::kIsIterationInvariantRate
                                                             | benchmark::Counter::kInvert);
}

}  // namespace

int main(int argc, char** argv)
{
    const zirk::bench::TOptions options = zirk::bench::TakeOptions(argc, argv, {1000, 10000, 100000});
    const std::pair<const char*, int> shapes[] = {{"sections_of_10", 10}, {"one_section", 0}};
    for (const auto& [shape, perSection] : shapes) {
        const int n = perSection;
        auto* load = benchmark::RegisterBenchmark((std::string("load/") + shape).c_str(),
                                                  [n](benchmark::State& s) { BM_Load(s, n); });
        auto* lookups = benchmark::RegisterBenchmark((std::string("lookups/") + shape).c_str(),
                                                     [n](benchmark::State& s) { BM_Lookups(s, n); });
        for (const int64_t size : options.Sizes) {
            load->Arg(size)->Unit(benchmark::kMillisecond);
            lookups->Arg(size)->Unit(benchmark::kMillisecond);
        }
    }
    return zirk::bench::RunRegistered(argc, argv);
}
