// The views that grow as traffic comes: a room window's view, the XML
// console, the headlines viewer on the source that receives, and the
// history window of a contact.
//
// Append: a shown window receives N lines one by one, one turn of the event
// loop each (as the session hands them over). Each append with its turn is
// timed, on the clock and in this thread's CPU time; a row gives
//   appends_per_s        N over the whole time
//   first_us             the median of the first 100 appends
//   last_us              the median of the last 100
//   last_over_first      their ratio (1.0: the last line costs what the
//                        first did)
//   first_cpu_us, last_cpu_us, cpu_last_over_first
//                        the same in CPU time, which other work on a busy
//                        machine does not swell
// The views:
//   RoomJoins      occupants entering a room: a row each and a notice line
//   RoomMessages   room traffic: one rendered message each
//   Console        protocol entries in the XML console
//   Headlines      headlines of the source the viewer shows
//   History        messages the history writer adds to an open history
//
// Burst: the N occupants enter in turns of 32 presences, as the session
// dispatches a long read; "longest_turn_ms" is the longest turn, its
// drawing included (how long the window could not answer input); the goal
// is under 100 ms at 10k. "first_turn_ms" and "last_turn_ms" are the
// medians of the first and last 20 turns, "last_turn_over_first" their
// ratio (1.0: a turn in a full room costs what one in an empty room did).
// ConsoleBurst: the XML console receives N entries in turns of 32; the
// same counters.
//
//   roomview_bench [--sizes=1k,10k] [--rounds=N] [benchmark flags]

#include "bench/benchutil.h"
#include "conversations/groupchatform.h"
#include "conversations/spool.h"
#include "core/xmlconsolefeed.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "platform/registry.h"
#include "services/headlines.h"
#include "services/xmlinput.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace zirk::bench;

const QString Room = QStringLiteral("lobby@conf.example.org");
const QString Contact = QStringLiteral("juliet@example.org");
const QString Own = QStringLiteral("romeo@example.org");
constexpr int Edge = 100;        // appends timed at each end
constexpr int TurnStanzas = 32;  // the session's share of one turn
constexpr int EdgeTurns = 20;    // turns timed at each end of a burst
int RoundsOption = 0;

void Shown(QWidget* w)
{
    w->resize(640, 480);
    w->show();
    QApplication::processEvents();
}

QString Nick(int i)
{
    return QStringLiteral("guest%1").arg(i, 5, 10, QLatin1Char('0'));
}

std::unique_ptr<TXMLTag> Entering(int i)
{
    return ParseXmlString(QStringLiteral("<presence from='%1/%2'><show>away</show><status>out %3</status>"
                                         "<x xmlns='http://jabber.org/protocol/muc#user'>"
                                         "<item affiliation='none' role='participant'/></x></presence>")
                              .arg(Room, Nick(i))
                              .arg(i)
                              .toUtf8());
}

std::unique_ptr<TZIMessage> Said(int i)
{
    auto m = TZIMessage::CreateWith(Room + u'/' + Nick(i % 50), Own + QStringLiteral("/home"), MessageGroupchat,
                                    QStringLiteral("line %1: what light through yonder window breaks? :-)").arg(i),
                                    QString(), QString(), QString(), QString(), QString());
    m->DateTime = QDateTime::currentDateTime();
    return m;
}

// A shown room window, joined in the background.
TGroupChatForm* OpenRoom()
{
    auto* w = new TGroupChatForm();
    w->JoinRoom(Room, QStringLiteral("romeo"), QString(), QString(), true);
    Shown(w);
    return w;
}

// One view under test: Open makes the window, Append(i) adds line i (one
// turn of the event loop follows), Close frees the window.
struct TView
{
    std::function<void()> Open;
    std::function<void(int)> Append;
    std::function<void()> Close;
};

TView RoomJoins()
{
    auto w = std::make_shared<TGroupChatForm*>();
    return {[w] { *w = OpenRoom(); }, [w](int i) { (*w)->HandleRoomPresence(*Entering(i)); },
            [w] { delete *w; }};
}

TView RoomMessages()
{
    auto w = std::make_shared<TGroupChatForm*>();
    return {[w] {
                *w = OpenRoom();
                for (int i = 0; i < 50; ++i)
                    (*w)->HandleRoomPresence(*Entering(i));
                QApplication::processEvents();
            },
            [w](int i) { (*w)->ShowRoomMessage(Said(i)); }, [w] { delete *w; }};
}

TView Console()
{
    auto w = std::make_shared<TXMLInputForm*>();
    return {[w] {
                *w = new TXMLInputForm();
                Shown(*w);
            },
            [](int i) {
                XmlConsoleFeed().Feed(QStringLiteral("<presence from='%1/%2'><status>out %3</status></presence>")
                                          .arg(Room, Nick(i))
                                          .arg(i),
                                      false);
            },
            [w] { delete *w; }};
}

TView Headlines()
{
    auto w = std::make_shared<THeadlinesForm*>();
    return {[w] {
                *w = new THeadlinesForm();
                (*w)->CurrentSource = QStringLiteral("news.example.org");
                Shown(*w);
            },
            [w](int i) {
                auto m = TZIMessage::CreateWith(QStringLiteral("news.example.org"), Own, MessageHeadline,
                                                QStringLiteral("headline %1: www.example.org/%1").arg(i), QString(),
                                                QString(), QString(), QString(), QString());
                m->DateTime = QDateTime::currentDateTime();
                (*w)->AddHeadline(*m);
            },
            [w] { delete *w; }};
}

TView History()
{
    auto w = std::make_shared<TSpoolForm*>();
    return {[w] {
                *w = new TSpoolForm();
                (*w)->SetContact(Contact);
                Shown(*w);
            },
            [w](int i) {
                auto m = TZIMessage::CreateWith(Contact + QStringLiteral("/balcony"), Own, MessageChat,
                                                QStringLiteral("message %1: what light?").arg(i), QString(),
                                                QString(), QString(), QString(), QString());
                m->DateTime = QDateTime::currentDateTime();
                AddHistoryMessage(*w, *m, QDate(), i);
            },
            [w] { delete *w; }};
}

void BM_Append(benchmark::State& state, const std::function<TView()>& make, int64_t count)
{
    TWindowWorld world;
    const int rounds = RoundsOption > 0 ? RoundsOption : 3;
    std::vector<double> first, last, firstCpu, lastCpu, total;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            TView view = make();
            view.Open();
            std::vector<double> each, eachCpu;
            each.reserve(size_t(count));
            eachCpu.reserve(size_t(count));
            const Clock::time_point all = Clock::now();
            for (int i = 0; i < count; ++i) {
                const double cpu = ThreadCpuSeconds();
                const Clock::time_point start = Clock::now();
                view.Append(i);
                QApplication::processEvents();
                each.push_back(SecondsSince(start));
                eachCpu.push_back(ThreadCpuSeconds() - cpu);
            }
            total.push_back(SecondsSince(all));
            const size_t edge = std::min<size_t>(Edge, each.size());
            const auto ends = [edge](const std::vector<double>& v, std::vector<double>& head,
                                     std::vector<double>& tail) {
                head.push_back(Median({v.begin(), v.begin() + long(edge)}));
                tail.push_back(Median({v.end() - long(edge), v.end()}));
            };
            ends(each, first, last);
            ends(eachCpu, firstCpu, lastCpu);
            view.Close();
            QApplication::processEvents();
        }
        state.SetIterationTime(Median(total));
    }
    state.counters["appends_per_s"] = double(count) / Median(total);
    state.counters["first_us"] = Median(first) * 1e6;
    state.counters["last_us"] = Median(last) * 1e6;
    state.counters["last_over_first"] = MedianRatio(last, first);
    state.counters["first_cpu_us"] = Median(firstCpu) * 1e6;
    state.counters["last_cpu_us"] = Median(lastCpu) * 1e6;
    state.counters["cpu_last_over_first"] = MedianRatio(lastCpu, firstCpu);
    state.SetLabel(SizeName(count) + " lines, " + std::to_string(rounds) + " rounds");
}

void BM_Burst(benchmark::State& state, int64_t count)
{
    TWindowWorld world;
    const int rounds = RoundsOption > 0 ? RoundsOption : 3;
    std::vector<double> longest, total, first, last;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::unique_ptr<TXMLTag>> burst;
            for (int i = 0; i < count; ++i)
                burst.push_back(Entering(i));
            TGroupChatForm* w = OpenRoom();
            std::vector<double> turns;
            const Clock::time_point all = Clock::now();
            for (int i = 0; i < count; i += TurnStanzas) {
                const Clock::time_point start = Clock::now();
                for (int j = i; j < std::min<int64_t>(count, i + TurnStanzas); ++j)
                    w->HandleRoomPresence(*burst[size_t(j)]);
                QApplication::processEvents();
                turns.push_back(SecondsSince(start));
            }
            total.push_back(SecondsSince(all));
            longest.push_back(*std::max_element(turns.begin(), turns.end()));
            const size_t edge = std::min<size_t>(EdgeTurns, turns.size());
            first.push_back(Median({turns.begin(), turns.begin() + long(edge)}));
            last.push_back(Median({turns.end() - long(edge), turns.end()}));
            if (w->MembersList->count() != count)
                std::fprintf(stderr, "burst: %d rows of %lld\n", w->MembersList->count(),
                             static_cast<long long>(count));
            delete w;
            QApplication::processEvents();
        }
        state.SetIterationTime(Median(total));
    }
    state.counters["appends_per_s"] = double(count) / Median(total);
    state.counters["longest_turn_ms"] = Median(longest) * 1e3;
    state.counters["first_turn_ms"] = Median(first) * 1e3;
    state.counters["last_turn_ms"] = Median(last) * 1e3;
    state.counters["last_turn_over_first"] = MedianRatio(last, first);
    state.SetLabel(SizeName(count) + " occupants, " + std::to_string(rounds) + " rounds");
}

void BM_ConsoleBurst(benchmark::State& state, int64_t count)
{
    TWindowWorld world;
    const int rounds = RoundsOption > 0 ? RoundsOption : 3;
    std::vector<double> longest, total;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            TView view = Console();
            view.Open();
            double turnMax = 0;
            const Clock::time_point all = Clock::now();
            for (int i = 0; i < count; i += TurnStanzas) {
                const Clock::time_point start = Clock::now();
                for (int j = i; j < std::min<int64_t>(count, i + TurnStanzas); ++j)
                    view.Append(j);
                QApplication::processEvents();
                turnMax = std::max(turnMax, SecondsSince(start));
            }
            total.push_back(SecondsSince(all));
            longest.push_back(turnMax);
            view.Close();
            QApplication::processEvents();
        }
        state.SetIterationTime(Median(total));
    }
    state.counters["appends_per_s"] = double(count) / Median(total);
    state.counters["longest_turn_ms"] = Median(longest) * 1e3;
    state.SetLabel(SizeName(count) + " entries, " + std::to_string(rounds) + " rounds");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TResModule resources;
    const TOptions options = TakeOptions(argc, argv, {1000, 10000});
    RoundsOption = options.Rounds;
    const std::pair<const char*, TView (*)()> views[] = {{"RoomJoins", RoomJoins},
                                                          {"RoomMessages", RoomMessages},
                                                          {"Console", Console},
                                                          {"Headlines", Headlines},
                                                          {"History", History}};
    for (const auto& [name, make] : views) {
        for (const int64_t n : options.Sizes)
            RegisterTimedOnce(std::string(name) + '/' + SizeName(n),
                              [n, make](benchmark::State& s) { BM_Append(s, make, n); });
    }
    for (const int64_t n : options.Sizes) {
        RegisterTimedOnce("Burst/" + SizeName(n), [n](benchmark::State& s) { BM_Burst(s, n); });
        RegisterTimedOnce("ConsoleBurst/" + SizeName(n), [n](benchmark::State& s) { BM_ConsoleBurst(s, n); });
    }
    return RunRegistered(argc, argv);
}
