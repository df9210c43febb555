// The contact-list tree of a large roster: whole builds (beside the
// yardstick of reading what a build must read), presence changes
// refreshing single contacts of a built tree, a burst of presences, and
// strangers' messages filling the not-in-roster group one by one.
// The tree is shown (offscreen) and its repaints are counted: a build
// paints once, not once per contact. Times are medians over the rounds,
// the first (cold) run apart.
//
// BuildVsRead is the judged figure: a whole build together with the freeing
// of the tree it replaced, against the yardstick of reading what a build
// must read (ReadContacts' work), in turns in the same run. The freeing is
// timed the same way at every size: a small old tree is freed inside the
// build, a large one over later event-loop turns, here run at once after
// the build and counted with it.
//
//   contactlist_bench [--sizes=1k,10k,100k] [--rounds=N] [benchmark flags]
//   contactlist_bench --per-process [--sizes=...] [--rounds=N]
//       BuildVsRead alone, each size in a process of its own (no size
//       inherits another's heap), and the cost per contact of each size
//       against the smallest.
#include "bench/benchutil.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "gui/resmodule.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"

#include <QApplication>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>


#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

class PaintCounter : public QObject
{
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(o, e);
    }
};

// count contacts in groups of 100; six in ten online, one in ten with two
// resources, every fourth with a status text. The world is the list's host:
// no rooms, notifiers, unread queues or lists.
struct TWorld : IContactListHost
{
    explicit TWorld(int count)
    {
        QByteArray query = "<query xmlns='jabber:iq:roster'>";
        for (int i = 0; i < count; ++i) {
            query += "<item jid='user" + QByteArray::number(i) + "@example.com' name='User " + QByteArray::number(i) +
                     "' subscription='both'><group>Group " + QByteArray::number(i / 100) + "</group></item>";
        }
        query += "</query>";
        Roster.ParseQuery(*ParseXmlString(query));
        for (int i = 0; i < count; ++i) {
            if (i % 10 >= 6)
                continue;
            const QByteArray from = "user" + QByteArray::number(i) + "@example.com/";
            QByteArray status = i % 4 == 0 ? "<status>Out " + QByteArray::number(i) + "</status>" : QByteArray();
            Presences.ParsePresence(*ParseXmlString("<presence from='" + from + "pc'><show>away</show>" + status +
                                                    "</presence>"));
            if (i % 10 == 0)
                Presences.ParsePresence(*ParseXmlString("<presence from='" + from + "phone'/>"));
        }
        List.SetTree(&Tree);
        Presences.OnChange = [this](TZIPresences*, const QString& jid, int show, TZIPresence* p, TZIResource* r) {
            List.HandlePresenceChange(jid, show, p, r);
        };
        Tree.resize(300, 800);
        Tree.show();
        Tree.viewport()->installEventFilter(&Counter);
        QApplication::processEvents();
    }

    QString OwnJid() const override { return QStringLiteral("me@example.com/home"); }
    QString ServerHost() const override { return QStringLiteral("example.com"); }
    QString ServerName() const override { return {}; }
    bool IsOnline() const override { return false; }
    bool IsConnecting() const override { return false; }
    bool IsBlocked(const QString&) const override { return false; }
    TZIRoster* ContactRoster() const override { return const_cast<TZIRoster*>(&Roster); }
    TZIPresences* ContactPresences() const override { return const_cast<TZIPresences*>(&Presences); }
    TZIAvatars* ContactAvatars() const override { return nullptr; }
    const TUnreadQueues& ContactUnreadQueues() const override { return Unread; }
    const QStringList& ContactWaitingList() const override { return NoJids; }
    const QStringList& ContactNotifyList() const override { return NoJids; }
    TJidForm* FindRoomWindow(const QString&) const override { return nullptr; }
    int OccupantImageIndex(TJidForm*, const QString&) const override { return 86; }
    void RoomPresence(TJidForm*, TXMLTag&) override {}
    int NotifierCount() const override { return 0; }
    QString NotifierCaption(int) const override { return {}; }
    int NotifierImageIndex(int) const override { return 86; }
    void SetNodeUnreadImage(TRosterNode*, const QString&) override {}
    void PlayEventSound(const QString&) override {}
    void ShowRiser(const QString&, const QString&) override {}
    qint64 Milliseconds() const override { return 0; }

    TUnreadQueues Unread;
    QStringList NoJids;
    TContactTreeView Tree;
    TZIRoster Roster;
    TZIPresences Presences;
    TContactList List{*this};
    PaintCounter Counter;
};

// Per-run times of a row: the first run apart (cold) and the median of
// the others (warm).
void ReportRuns(benchmark::State& state, const char* name, const std::vector<double>& ms)
{
    const std::vector<double> warm = ms.size() > 1 ? std::vector<double>(ms.begin() + 1, ms.end()) : ms;
    state.counters[std::string(name) + "_ms"] = zirk::bench::Median(warm);
    state.counters[std::string("cold_") + name + "_ms"] = ms.empty() ? 0 : ms.front();
}

double MsSince(zirk::bench::Clock::time_point start)
{
    return zirk::bench::SecondsSince(start) * 1e3;
}

// CPU time of this thread in ms: what the load of the machine moves least.
double ThreadCpuMs()
{
    return zirk::bench::ThreadCpuSeconds() * 1e3;
}

// Runs the event loop until the nodes of replaced trees are freed.
void SettleDisposal(TContactList& list)
{
    while (list.DisposalPending())
        QApplication::processEvents();
}

// Whole builds of the tree. The first build fills an empty tree (cold);
// the others replace a built one (warm), each once the tree it replaced
// before has been freed, as when builds come seconds apart. Then as many
// builds back to back, one event-loop turn apart ("back_to_back_us"):
// with a large tree they start while the old nodes still wait to be
// freed. range(1): the "Show only online users" filter is on.
void BM_BuildRosterTree(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    world.List.ShowOnlineUsersButtonClick(state.range(1) != 0);
    QApplication::processEvents();
    world.Counter.Paints = 0;
    std::vector<double> ms;
    std::vector<double> phases[4];
    std::vector<double> disposal;
    for (auto _ : state) {
        const auto start = zirk::bench::Clock::now();
        world.List.BuildRosterTree();
        ms.push_back(MsSince(start));
        const TContactList::TBuildTimes& times = world.List.LastBuildTimes();
        phases[0].push_back(times.Detach);
        phases[1].push_back(times.Contacts);
        phases[2].push_back(times.Sort);
        phases[3].push_back(times.Show);
        const double disposed = world.List.DisposalMs();
        QApplication::processEvents();
        SettleDisposal(world.List);
        disposal.push_back(world.List.DisposalMs() - disposed);
    }
    std::vector<double> backToBack;
    for (int i = 0; i < std::max<int>(2, int(state.iterations())); ++i) {
        const auto start = zirk::bench::Clock::now();
        world.List.BuildRosterTree();
        backToBack.push_back(MsSince(start));
        QApplication::processEvents();
    }
    SettleDisposal(world.List);
    state.SetItemsProcessed(state.iterations() * count);
    ReportRuns(state, "build", ms);
    state.counters["us_per_item"] = state.counters["build_ms"] * 1e3 / count;
    // The first of them follows a settled tree: it is left out.
    state.counters["back_to_back_us"] =
        zirk::bench::Median(std::vector<double>(backToBack.begin() + 1, backToBack.end())) * 1e3 / count;
    // The phases of a warm build, µs per contact: the old tree out of the
    // view, the contacts made, the groups sorted and counted, the new tree
    // shown.
    const char* const phaseNames[] = {"detach_us", "contacts_us", "sort_us", "show_us"};
    for (int p = 0; p < 4; ++p) {
        const std::vector<double> warm =
            phases[p].size() > 1 ? std::vector<double>(phases[p].begin() + 1, phases[p].end()) : phases[p];
        state.counters[phaseNames[p]] = zirk::bench::Median(warm) * 1e3 / count;
    }
    // Freeing the tree a warm build replaced, over event-loop turns (a
    // small tree is freed within the build), µs per contact.
    state.counters["dispose_us"] =
        zirk::bench::Median(std::vector<double>(disposal.begin() + 1, disposal.end())) * 1e3 / count;
    state.counters["paints/build"] = double(world.Counter.Paints) / double(state.iterations());
    state.counters["nodes"] = double(world.List.Model().ContactRows().size());
}

// The yardstick of a build: what any build must read of each contact,
// the roster item (JID, name, type, group) and its presence, in roster
// order, with nothing made. µs per contact, warm.
size_t ReadContacts(TWorld& world, int count)
{
    size_t seen = 0;
    TZIPresences::TOrderedFinder presences(world.Presences);
    for (int i = 0; i < count; ++i) {
        const TZIRosterItem* item = world.Roster.GetItem(i);
        seen += size_t(item->GetGroup(QString(), QString()).size() + item->Name.size() + item->ItemType.size());
        const TZIPresence* presence = presences.Find(item->Jid.toLower());
        if (presence && !presence->Resources.empty()) {
            const TZIResource& resource = *presence->Resources.front();
            seen += size_t(resource.Show + resource.Status.size());
        }
    }
    return seen;
}

void BM_ReadContacts(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    std::vector<double> ms;
    size_t seen = 0;
    for (auto _ : state) {
        const auto start = zirk::bench::Clock::now();
        seen += ReadContacts(world, count);
        ms.push_back(MsSince(start));
    }
    benchmark::DoNotOptimize(seen);
    ReportRuns(state, "read", ms);
    state.counters["us_per_item"] = state.counters["read_ms"] * 1e3 / count;
}

// Build + freeing of the replaced tree against the reading yardstick, in
// turns: each round reads, then builds and frees (the order turning from
// round to round). The first round (the first build fills an empty tree)
// is left out. Wall and thread CPU time, µs per contact; "x_read" is the
// median of the rounds' ratios build + free over read (wall), "x_read_cpu"
// the same in CPU time; "x_read_min"/"x_read_max" their spread.
void BM_BuildVsRead(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    world.List.BuildRosterTree();
    world.List.DisposeReplacedNow();
    QApplication::processEvents();
    std::vector<double> readMs, readCpu, buildMs, buildCpu, freeMs, freeCpu;
    size_t seen = 0;
    int round = 0;
    for (auto _ : state) {
        const auto read = [&] {
            const double cpu = ThreadCpuMs();
            const auto start = zirk::bench::Clock::now();
            seen += ReadContacts(world, count);
            readMs.push_back(MsSince(start));
            readCpu.push_back(ThreadCpuMs() - cpu);
        };
        const auto build = [&] {
            double cpu = ThreadCpuMs();
            auto start = zirk::bench::Clock::now();
            world.List.BuildRosterTree();
            buildMs.push_back(MsSince(start));
            buildCpu.push_back(ThreadCpuMs() - cpu);
            cpu = ThreadCpuMs();
            start = zirk::bench::Clock::now();
            world.List.DisposeReplacedNow();
            freeMs.push_back(MsSince(start));
            freeCpu.push_back(ThreadCpuMs() - cpu);
        };
        if (round++ % 2) {
            build();
            read();
        } else {
            read();
            build();
        }
        // The new tree is painted outside the timed work.
        QApplication::processEvents();
    }
    benchmark::DoNotOptimize(seen);
    const auto warm = [](const std::vector<double>& v) {
        return v.size() > 1 ? std::vector<double>(v.begin() + 1, v.end()) : v;
    };
    std::vector<double> totalMs, totalCpu;
    for (size_t i = 0; i < buildMs.size(); ++i) {
        totalMs.push_back(buildMs[i] + freeMs[i]);
        totalCpu.push_back(buildCpu[i] + freeCpu[i]);
    }
    const auto us = [count](double ms) { return ms * 1e3 / count; };
    using zirk::bench::Median;
    state.counters["read_us"] = us(Median(warm(readMs)));
    state.counters["build_us"] = us(Median(warm(buildMs)));
    state.counters["free_us"] = us(Median(warm(freeMs)));
    state.counters["build_free_us"] = us(Median(warm(totalMs)));
    state.counters["read_cpu_us"] = us(Median(warm(readCpu)));
    state.counters["build_free_cpu_us"] = us(Median(warm(totalCpu)));
    std::vector<double> ratios;
    for (size_t i = 1; i < totalMs.size(); ++i)
        if (readMs[i] > 0)
            ratios.push_back(totalMs[i] / readMs[i]);
    state.counters["x_read"] = zirk::bench::MedianRatio(warm(totalMs), warm(readMs));
    state.counters["x_read_cpu"] = zirk::bench::MedianRatio(warm(totalCpu), warm(readCpu));
    state.counters["x_read_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
    state.counters["x_read_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
}

// Runs BuildVsRead once per size, each in a process of its own, and prints
// the figures with the cost per contact of each size over the smallest's.
int RunPerProcess(const char* self, const std::vector<int64_t>& sizes, int rounds)
{
    struct TRow
    {
        int64_t Size;
        QJsonObject Counters;
    };
    std::vector<TRow> rows;
    for (const int64_t size : sizes) {
        QProcess child;
        child.setProgram(QString::fromLocal8Bit(self));
        child.setArguments({QStringLiteral("--sizes=") + QString::number(size),
                            QStringLiteral("--rounds=") + QString::number(rounds),
                            QStringLiteral("--benchmark_filter=^BuildVsRead/"),
                            QStringLiteral("--benchmark_format=json")});
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start();
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::fprintf(stderr, "the run of size %lld failed\n", static_cast<long long>(size));
            return 1;
        }
        const QJsonArray runs = QJsonDocument::fromJson(child.readAllStandardOutput())["benchmarks"].toArray();
        if (runs.isEmpty()) {
            std::fprintf(stderr, "the run of size %lld reported nothing\n", static_cast<long long>(size));
            return 1;
        }
        rows.push_back({size, runs.first().toObject()});
    }
    std::printf("BuildVsRead, one size per process, %d rounds; µs per contact (medians)\n", rounds);
    std::printf("%8s %9s %9s %9s %9s %8s %8s %8s %12s %12s\n", "size", "read", "build", "free", "build+free",
                "x_read", "min", "max", "per-item x", "read x");
    const double first = rows.front().Counters["build_free_us"].toDouble();
    const double firstRead = rows.front().Counters["read_us"].toDouble();
    for (const TRow& row : rows) {
        const QJsonObject& c = row.Counters;
        std::printf("%8s %9.3f %9.3f %9.3f %9.3f %8.2f %8.2f %8.2f %12.2f %12.2f\n",
                    zirk::bench::SizeName(row.Size).c_str(), c["read_us"].toDouble(), c["build_us"].toDouble(),
                    c["free_us"].toDouble(), c["build_free_us"].toDouble(), c["x_read"].toDouble(),
                    c["x_read_min"].toDouble(), c["x_read_max"].toDouble(),
                    first > 0 ? c["build_free_us"].toDouble() / first : 0.0,
                    firstRead > 0 ? c["read_us"].toDouble() / firstRead : 0.0);
    }
    std::printf("CPU time: build+free over read %s\n", [&] {
        std::string s;
        for (const TRow& row : rows)
            s += zirk::bench::SizeName(row.Size) + " " + std::to_string(row.Counters["x_read_cpu"].toDouble()).substr(0, 4) + "x  ";
        return s;
    }().c_str());
    return 0;
}

// Runs the event loop until the tree has shown every change and no build
// is in progress; the longest single turn in ms.
double LongestTurnUntilSettled(TWorld& world)
{
    double longest = 0;
    while (world.List.BuildInProgress() || world.List.ChangesPending()) {
        const auto start = zirk::bench::Clock::now();
        QApplication::processEvents();
        longest = std::max(longest, MsSince(start));
    }
    return longest;
}

// Whole builds as the refresh pass makes them: over several event-loop
// turns when the roster is large. "longest_turn_ms" is the longest the
// window is kept from its event loop, "total_ms" the whole build.
void BM_SlicedBuild(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    world.List.BuildRosterTree();
    QApplication::processEvents();
    std::vector<double> turnMs, totalMs;
    for (auto _ : state) {
        const auto start = zirk::bench::Clock::now();
        world.List.RosterChanged(nullptr);
        turnMs.push_back(LongestTurnUntilSettled(world));
        totalMs.push_back(MsSince(start));
    }
    state.SetItemsProcessed(state.iterations() * count);
    ReportRuns(state, "longest_turn", turnMs);
    ReportRuns(state, "total", totalMs);
    state.counters["nodes"] = double(world.List.Model().ContactRows().size());
}

std::unique_ptr<TXMLTag> ChangePresence(int i, int count)
{
    const QByteArray from = "user" + QByteArray::number((i * 37) % count) + "@example.com/pc";
    const QByteArray show = i % 2 ? "dnd" : "xa";
    return ParseXmlString("<presence from='" + from + "'><show>" + show + "</show><status>" + QByteArray::number(i) +
                          "</status></presence>");
}

// Single presence changes of a built tree, each shown by its own refresh
// pass, alternating show and status so that the contact moves within its
// group.
void BM_PresenceChange(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    world.List.BuildRosterTree();
    world.List.Model().SetShowStatusText(true);
    int i = 0;
    for (auto _ : state) {
        world.Presences.ParsePresence(*ChangePresence(i++, count));
        world.List.FlushChanges();
    }
    QApplication::processEvents();
    state.SetItemsProcessed(state.iterations());
}

// A burst of as many presences as the tree has contacts: each stanza is
// handled as it comes (the table, sounds, pop-ups, the windows), and the
// tree shows them all in one refresh pass. "stanzas_ms" is the handling
// of the whole burst, "pass_ms" the pass alone: the longest the window is
// kept from its event loop is the larger of them.
void BM_PresenceBurst(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int burst = count;
    TWorld world(count);
    world.List.BuildRosterTree();
    world.List.Model().SetShowStatusText(true);
    std::vector<std::unique_ptr<TXMLTag>> stanzas;
    stanzas.reserve(size_t(burst));
    for (int i = 0; i < burst; ++i)
        stanzas.push_back(ChangePresence(i, count));
    std::vector<double> stanzaMs, passMs;
    for (auto _ : state) {
        auto start = zirk::bench::Clock::now();
        for (const auto& tag : stanzas)
            world.Presences.ParsePresence(*tag);
        stanzaMs.push_back(MsSince(start));
        start = zirk::bench::Clock::now();
        world.List.FlushChanges();
        passMs.push_back(MsSince(start));
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    ReportRuns(state, "stanzas", stanzaMs);
    ReportRuns(state, "pass", passMs);
}

// The same burst, each stanza in an event-loop turn of its own as the
// session hands them over, and the tree's pass from its timer.
// "longest_turn_ms" is the longest single turn, the pass included.
void BM_PresenceBurstTurns(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    world.List.BuildRosterTree();
    world.List.Model().SetShowStatusText(true);
    QApplication::processEvents();
    std::vector<std::unique_ptr<TXMLTag>> stanzas;
    stanzas.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        stanzas.push_back(ChangePresence(i, count));
    std::vector<double> turnMs, totalMs;
    for (auto _ : state) {
        double longest = 0;
        const auto all = zirk::bench::Clock::now();
        for (const auto& tag : stanzas) {
            const auto start = zirk::bench::Clock::now();
            world.Presences.ParsePresence(*tag);
            longest = std::max(longest, MsSince(start));
        }
        longest = std::max(longest, LongestTurnUntilSettled(world));
        turnMs.push_back(longest);
        totalMs.push_back(MsSince(all));
    }
    state.SetItemsProcessed(state.iterations() * count);
    ReportRuns(state, "longest_turn", turnMs);
    ReportRuns(state, "total", totalMs);
}

// Messages of as many strangers as the argument says come into a built
// tree of 1 000 contacts one by one, each in an event-loop turn of its own,
// the not-in-roster group open as unread messages open it; then the pass
// over the pseudo groups that a disconnect makes with all of them queued.
// "add_ms" is all the strangers, "longest_turn_ms" the longest one of
// them, "pass_ms" the pass with the view's layout after it.
void BM_Strangers(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(1000);
    const QString groupKey = QStringLiteral("not_in_roster");
    // Not in the order of their names: each finds its place among the others.
    std::vector<QString> jids;
    jids.reserve(size_t(count));
    for (int i = 0; i < count; ++i)
        jids.push_back(QStringLiteral("stranger%1@strangers.example").arg(qint64(i) * 7919 % count));
    std::vector<double> addMs, turnMs, passMs;
    for (auto _ : state) {
        world.Unread.clear();
        world.List.BuildRosterTree();
        SettleDisposal(world.List);
        QApplication::processEvents();
        double longest = 0;
        const auto all = zirk::bench::Clock::now();
        for (const QString& jid : jids) {
            const auto start = zirk::bench::Clock::now();
            world.Unread.emplace(jid, std::make_unique<TZIMessages>());
            world.List.AddPseudoEntry(jid, false);
            if (TRosterNode* group = world.List.GroupNode(groupKey); group && !group->isExpanded())
                group->setExpanded(true);
            QApplication::processEvents();
            longest = std::max(longest, MsSince(start));
        }
        addMs.push_back(MsSince(all));
        turnMs.push_back(longest);
        const auto start = zirk::bench::Clock::now();
        world.List.AddPseudoGroups(true);
        QApplication::processEvents();
        passMs.push_back(MsSince(start));
    }
    const TRosterNode* group = world.List.GroupNode(groupKey);
    if (!group || group->childCount() != count)
        state.SkipWithError("not every stranger is shown");
    state.SetItemsProcessed(state.iterations() * count);
    ReportRuns(state, "add", addMs);
    ReportRuns(state, "longest_turn", turnMs);
    ReportRuns(state, "pass", passMs);
}

// What a disconnect does to a tree that shows as many strangers as the
// argument says, its not-in-roster group open: the pass over the pseudo
// groups as the unread queues are read again ("pass_ms"), then the whole
// build ("build_ms"), each with the view's layout after it.
void BM_StrangersDisconnect(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(1000);
    for (int i = 0; i < count; ++i) {
        world.Unread.emplace(QStringLiteral("stranger%1@strangers.example").arg(qint64(i) * 7919 % count),
                             std::make_unique<TZIMessages>());
    }
    world.List.BuildRosterTree();
    if (TRosterNode* group = world.List.GroupNode(QStringLiteral("not_in_roster")))
        group->setExpanded(true);
    QApplication::processEvents();
    std::vector<double> passMs, buildMs;
    for (auto _ : state) {
        auto start = zirk::bench::Clock::now();
        world.List.AddPseudoGroups(true);
        QApplication::processEvents();
        passMs.push_back(MsSince(start));
        start = zirk::bench::Clock::now();
        world.List.BuildRosterTree();
        QApplication::processEvents();
        buildMs.push_back(MsSince(start));
        SettleDisposal(world.List);
    }
    state.SetItemsProcessed(state.iterations() * count);
    ReportRuns(state, "pass", passMs);
    ReportRuns(state, "build", buildMs);
}

}  // namespace

int main(int argc, char** argv)
{
    bool perProcess = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--per-process") == 0) {
            perProcess = true;
            for (int j = i; j < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    const zirk::bench::TOptions options = zirk::bench::TakeOptions(argc, argv, {1000, 10000, 100000});
    const int rounds = options.Rounds > 0 ? options.Rounds : 5;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (perProcess)
        return RunPerProcess(argv[0], options.Sizes, std::max(rounds, 11));
    TResModule resources;
    for (const int64_t size : options.Sizes) {
        // Rounds of both sides: at least 11, so that the median settles.
        benchmark::RegisterBenchmark("BuildVsRead", BM_BuildVsRead)
            ->Arg(size)
            ->Iterations(std::max(rounds, 11) + 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BuildRosterTree", BM_BuildRosterTree)
            ->Args({size, 0})
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BuildRosterTree/online_only", BM_BuildRosterTree)
            ->Args({size, 1})
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("ReadContacts", BM_ReadContacts)
            ->Arg(size)
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("SlicedBuild", BM_SlicedBuild)
            ->Arg(size)
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("PresenceBurstTurns", BM_PresenceBurstTurns)
            ->Arg(size)
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("StrangersDisconnect", BM_StrangersDisconnect)
            ->Arg(size)
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
        // One stranger per event-loop turn: up to 5 000 of them.
        if (size <= 5000) {
            benchmark::RegisterBenchmark("Strangers", BM_Strangers)
                ->Arg(size)
                ->Iterations(3)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark("PresenceChange", BM_PresenceChange)->Arg(size)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("PresenceBurst", BM_PresenceBurst)
            ->Arg(size)
            ->Iterations(rounds + 1)
            ->Unit(benchmark::kMillisecond);
    }
    return zirk::bench::RunRegistered(argc, argv);
}
