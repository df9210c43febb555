// Roster and presence throughput: a roster result of N items, and the roster
// cache file of N items, from text through the parser into the roster; and a
// stream of N presences through the stream parser into the presence table.
// Each reports items/s, the process's peak resident memory and the heap
// the finished model holds per item. Two sizes each, so that the cost per
// item can be compared (it should stay flat as N grows).

#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zipresence.h"
#include "core/ziroster.h"

#include <benchmark/benchmark.h>

#include <malloc.h>
#include <sys/resource.h>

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

size_t HeapInUse()
{
    return mallinfo2().uordblks;
}

void ReportMemory(benchmark::State& state, size_t heapPerItem)
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["heap_B/item"] = double(heapPerItem);
}

void BM_RosterResult(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QByteArray text = RosterResult(count);
    size_t perItem = 0;
    {
        const size_t before = HeapInUse();
        auto roster = std::make_unique<TZIRoster>();
        auto tag = ParseXmlString(text);
        roster->HandleRosterIq(*tag);
        tag.reset();
        perItem = (HeapInUse() - before) / size_t(count);
    }
    for (auto _ : state) {
        TZIRoster roster;
        auto tag = ParseXmlString(text);
        roster.HandleRosterIq(*tag);
        if (roster.Count() != count)
            state.SkipWithError("roster incomplete");
        benchmark::DoNotOptimize(roster.GetItem(count / 2));
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
    ReportMemory(state, perItem);
}
BENCHMARK(BM_RosterResult)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

// The cache file's text as the roster writes it, read back.
void BM_RosterCache(benchmark::State& state)
{
    const int count = int(state.range(0));
    TZIRoster source;
    source.HandleRosterIq(*ParseXmlString(RosterResult(count)));
    const QByteArray cache = source.CacheText().toUtf8();
    for (auto _ : state) {
        TZIRoster roster;
        auto tag = ParseXmlString(cache);
        roster.LoadFromTree(*tag);
        if (roster.Count() != count)
            state.SkipWithError("cache incomplete");
        benchmark::DoNotOptimize(source.CacheText());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
    ReportMemory(state, 0);
}
BENCHMARK(BM_RosterCache)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_Presences(benchmark::State& state)
{
    const int count = int(state.range(0));
    const QString text = PresenceStream(count);
    size_t perItem = 0;
    for (auto _ : state) {
        const size_t before = HeapInUse();
        TZIPresences table;
        TXMLStream stream;
        int seen = 0;
        stream.OnTag = [&](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
            table.ParsePresence(*tag);
            ++seen;
        };
        stream.Parse(text);
        if (seen != count)
            state.SkipWithError("presences lost");
        perItem = (HeapInUse() - before) / size_t(count);
        benchmark::DoNotOptimize(table.Count());
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
    ReportMemory(state, perItem);
}
BENCHMARK(BM_Presences)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
