// The chat window's transcript over a long conversation.
//
// Append: a chat window over an empty history receives N messages one by
// one, each drawn as it comes (as the session hands them over). Each append
// is timed; a row gives the median of the first 100 appends, the median of
// the last 100, and their ratio (1.0: the last message costs what the first
// did).
//
// History: N messages appended one by one to the contact's day file, as
// each message that comes is stored; the same first/last medians.
//
// Open: a chat window over a history of N messages of today is made and
// shown, up to its first paint ("open_ms", median of the rounds); then
// "older_ms" is one step of drawing earlier messages when the view is
// scrolled to its top (median of the rounds); "items_drawn" counts the
// items the view drew on opening.
//
//   transcript_bench [--sizes=1k,10k] [--rounds=N] [benchmark flags]

#include "bench/benchutil.h"
#include "conversations/chatform.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/stamps.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "platform/registry.h"

#include <QApplication>
#include <QDir>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

using namespace zirk::bench;

const QString Contact = QStringLiteral("juliet@example.org");
const QString Own = QStringLiteral("romeo@example.org");
constexpr int Edge = 100;  // appends timed at each end
int RoundsOption = 0;

std::unique_ptr<TZIMessage> Message(int i, const QDateTime& when)
{
    const bool own = i % 3 == 2;
    auto m = TZIMessage::CreateWith(own ? Own + QStringLiteral("/home") : Contact + QStringLiteral("/balcony"),
                                    own ? Contact : Own + QStringLiteral("/home"), MessageChat,
                                    QStringLiteral("message %1: what light through yonder window breaks? :-)").arg(i),
                                    QString(), QString(), QString(), QString(), QString());
    m->DateTime = when;
    return m;
}

TChatForm* OpenWindow()
{
    auto* chat = new TChatForm();
    chat->SetJid(Contact);
    chat->resize(480, 400);
    chat->show();
    QApplication::processEvents();
    return chat;
}

void BM_Append(benchmark::State& state, int64_t count)
{
    TWindowWorld world;
    TWindowWorld::SetCount(6);  // an empty view
    const int rounds = RoundsOption > 0 ? RoundsOption : 3;
    std::vector<double> first, last, total;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            TChatForm* chat = OpenWindow();
            std::vector<double> each;
            each.reserve(size_t(count));
            const QDateTime now = QDateTime::currentDateTime();
            const Clock::time_point all = Clock::now();
            for (int i = 0; i < count; ++i) {
                std::unique_ptr<TZIMessage> m = Message(i, now);
                m->From = Contact + QStringLiteral("/balcony");
                const Clock::time_point start = Clock::now();
                AddChatMessage(chat, *m);
                // One turn of the event loop per message, as the session's
                // hand-overs give it.
                QApplication::processEvents();
                each.push_back(SecondsSince(start));
            }
            total.push_back(SecondsSince(all));
            const size_t edge = std::min<size_t>(Edge, each.size());
            first.push_back(Median({each.begin(), each.begin() + long(edge)}));
            last.push_back(Median({each.end() - long(edge), each.end()}));
            delete chat;
            QApplication::processEvents();
        }
        state.SetIterationTime(Median(total));
    }
    state.counters["first_us"] = Median(first) * 1e6;
    state.counters["last_us"] = Median(last) * 1e6;
    state.counters["last_over_first"] = MedianRatio(last, first);
    state.counters["per_msg_us"] = Median(total) / double(count) * 1e6;
    state.SetLabel(SizeName(count) + " messages, " + std::to_string(rounds) + " rounds");
}

void BM_HistoryAppend(benchmark::State& state, int64_t count)
{
    TWindowWorld world;
    const int rounds = RoundsOption > 0 ? RoundsOption : 3;
    std::vector<double> first, last, total;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const QString contact = QStringLiteral("round%1@example.org").arg(round);
            const QDateTime now = QDateTime::currentDateTime();
            std::vector<double> each;
            each.reserve(size_t(count));
            const Clock::time_point all = Clock::now();
            for (int i = 0; i < count; ++i) {
                const QString entry = Message(i, now)->ToXml(false);
                const Clock::time_point start = Clock::now();
                AppendHistoryEntry(contact, now.date(), entry);
                each.push_back(SecondsSince(start));
            }
            total.push_back(SecondsSince(all));
            const size_t edge = std::min<size_t>(Edge, each.size());
            first.push_back(Median({each.begin(), each.begin() + long(edge)}));
            last.push_back(Median({each.end() - long(edge), each.end()}));
        }
        state.SetIterationTime(Median(total));
    }
    state.counters["first_us"] = Median(first) * 1e6;
    state.counters["last_us"] = Median(last) * 1e6;
    state.counters["last_over_first"] = MedianRatio(last, first);
    state.SetLabel(SizeName(count) + " entries, " + std::to_string(rounds) + " rounds");
}

void BM_Open(benchmark::State& state, int64_t count)
{
    TWindowWorld world;
    TWindowWorld::SetCount(0);  // this day
    {
        QStringList entries;
        const QDateTime start = QDateTime::currentDateTime().addSecs(-count);
        for (int i = 0; i < count; ++i)
            entries << Message(i, start.addSecs(i))->ToXml(false);
        RewriteHistoryDay(Contact, QDate::currentDate(), entries);
    }
    const int rounds = RoundsOption > 0 ? RoundsOption : 5;
    std::vector<double> open, older;
    int shown = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const Clock::time_point start = Clock::now();
            TChatForm* chat = OpenWindow();
            chat->ChatView->viewport()->repaint();
            open.push_back(SecondsSince(start));
            const int before = chat->ChatView->Document().ItemCount() - chat->ChatView->FirstShownItem();
            const Clock::time_point up = Clock::now();
            chat->ChatView->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
            QApplication::processEvents();
            older.push_back(SecondsSince(up));
            shown = before;
            delete chat;
            QApplication::processEvents();
        }
        state.SetIterationTime(Median(open));
    }
    state.counters["open_ms"] = Median(open) * 1e3;
    state.counters["older_ms"] = Median(older) * 1e3;
    state.counters["items_drawn"] = shown;
    state.SetLabel(SizeName(count) + " history entries, " + std::to_string(rounds) + " rounds");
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
    for (const int64_t n : options.Sizes) {
        RegisterTimedOnce("Append/" + SizeName(n), [n](benchmark::State& s) { BM_Append(s, n); });
    }
    for (const int64_t n : options.Sizes) {
        RegisterTimedOnce("History/" + SizeName(n), [n](benchmark::State& s) { BM_HistoryAppend(s, n); });
    }
    for (const int64_t n : options.Sizes) {
        RegisterTimedOnce("Open/" + SizeName(n), [n](benchmark::State& s) { BM_Open(s, n); });
    }
    return RunRegistered(argc, argv);
}
