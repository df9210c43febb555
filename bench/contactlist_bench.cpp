// The contact-list tree of a large roster: a whole build, and presence
// changes refreshing single contacts of a built tree. The tree is shown
// (offscreen) and its repaints are counted: a build paints once, not once
// per contact.
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zipresence.h"
#include "core/ziroster.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/resmodule.h"

#include <QApplication>
#include <QEvent>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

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
    void SetNodeUnreadImage(QTreeWidgetItem*, const QString&) override {}
    void PlayEventSound(const QString&) override {}
    void ShowRiser(const QString&, const QString&) override {}
    qint64 Milliseconds() const override { return 0; }

    TUnreadQueues Unread;
    QStringList NoJids;
    QTreeWidget Tree;
    TZIRoster Roster;
    TZIPresences Presences;
    TContactList List{*this};
    PaintCounter Counter;
};

// range(1): the "Show only online users" filter is on.
void BM_BuildRosterTree(benchmark::State& state)
{
    const int count = int(state.range(0));
    TWorld world(count);
    world.List.ShowOnlineUsersButtonClick(state.range(1) != 0);
    QApplication::processEvents();
    world.Counter.Paints = 0;
    for (auto _ : state) {
        world.List.BuildRosterTree();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.SetComplexityN(count);
    state.counters["paints/build"] = double(world.Counter.Paints) / double(state.iterations());
    state.counters["nodes"] = double(world.List.Model().ContactRows().size());
}
BENCHMARK(BM_BuildRosterTree)
    ->ArgsProduct({{1000, 2500, 5000, 10000}, {0}})
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRosterTree)->Args({10000, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildRosterTree)->Args({200000, 0})->Iterations(1)->Unit(benchmark::kMillisecond);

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
    state.SetComplexityN(count);
}
BENCHMARK(BM_PresenceChange)->Arg(1000)->Arg(10000)->Complexity()->Unit(benchmark::kMicrosecond);

// A burst of range(1) presences over a tree of range(0) contacts, shown by
// one refresh pass; "pass_ms" is the time of that pass alone.
void BM_PresenceBurst(benchmark::State& state)
{
    const int count = int(state.range(0));
    const int burst = int(state.range(1));
    TWorld world(count);
    world.List.BuildRosterTree();
    world.List.Model().SetShowStatusText(true);
    std::vector<std::unique_ptr<TXMLTag>> stanzas;
    stanzas.reserve(size_t(burst));
    for (int i = 0; i < burst; ++i)
        stanzas.push_back(ChangePresence(i, count));
    double passMs = 0;
    for (auto _ : state) {
        for (const auto& tag : stanzas)
            world.Presences.ParsePresence(*tag);
        const auto start = std::chrono::steady_clock::now();
        world.List.FlushChanges();
        passMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        QApplication::processEvents();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    state.counters["pass_ms"] = passMs / double(state.iterations());
}
BENCHMARK(BM_PresenceBurst)->Args({10000, 100000})->Args({200000, 100000})->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TResModule resources;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
