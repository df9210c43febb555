// A burst of chat messages from one contact, through the real server, to
// the signed-in main window with the contact's chat window open.
//
// The server is the test peers' ejabberd: the one the test fixture started
// (its env file in $ZIRK_PEERS_DIR or <build>/peers), or, when none runs,
// one started for this run by tests/peers/start-ejabberd.sh and stopped by
// tests/peers/stop-peer.sh at the end. The sender is a process of its own
// (burst_sender.py beside this source) with a fresh account per round: it
// writes N messages in writes of 100 and tells when its first write began
// and its last one returned.
//
// A row gives, median over the rounds:
//   after_last_send_s  from the sender's last write to the last message
//                      shown in the chat window and stored in the history
//   whole_s            from the sender's first write to that moment
//   per_msg_us         whole_s over N
//   longest_gap_ms     the longest time between two ticks of a 5 ms timer
//                      of the window's event loop during the burst (how
//                      long the window could not answer input)
// After each round the chat window's transcript and the history day file
// are read back: all N messages, in order, or the program ends with an
// error.
//
//   burst_bench [--sizes=5k] [--rounds=N] [benchmark flags]

#include "bench/benchutil.h"
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "core/history.h"
#include "core/language.h"
#include "core/settings.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "core/zirs.h"
#include "gui/resmodule.h"
#include "gui/richviewwidget.h"
#include "gui/startupform.h"
#include "gui/waitform.h"
#include "mainwindow/mainform.h"
#include "platform/registry.h"
#include "services/browser.h"
#include "services/dataform.h"
#include "services/loginform.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <stdexcept>

namespace {

using namespace zirk::bench;

constexpr int Batch = 100;     // messages per write of the sender
constexpr int TickMs = 5;      // the event-loop probe
constexpr int WaitMs = 120000; // the longest wait for anything
int RoundsOption = 0;
bool Failed = false;

[[noreturn]] void Fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

// Runs the event loop until done() holds; fails after WaitMs.
void RunUntil(const std::function<bool()>& done, const char* what)
{
    const QDeadlineTimer deadline(WaitMs);
    while (!done()) {
        if (deadline.hasExpired())
            Fail(QStringLiteral("timed out waiting for ") + QLatin1String(what));
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// ---- the server -------------------------------------------------------------

std::map<QByteArray, QByteArray> ReadEnv(const QString& path)
{
    std::map<QByteArray, QByteArray> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return values;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            values[line.left(eq)] = line.mid(eq + 1);
    }
    return values;
}

bool Alive(const QByteArray& pid)
{
    return !pid.isEmpty() && QFileInfo::exists(QStringLiteral("/proc/") + QString::fromLatin1(pid));
}

int RunScript(const QString& script, const QString& env)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral(ZIRK_PEERS_SCRIPTS "/") + script, {env});
    if (!p.waitForFinished(300000))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The fixture's ejabberd, or one of our own for the run.
struct TServer
{
    TServer()
    {
        const QByteArray dir = qgetenv("ZIRK_PEERS_DIR");
        const QString shared = (dir.isEmpty() ? QStringLiteral(ZIRK_PEERS_DIR) : QString::fromLocal8Bit(dir))
                               + QStringLiteral("/ejabberd.env");
        Env = ReadEnv(shared);
        if (Alive(Env["PID"]))
            return;
        if (!Own.isValid())
            Fail(QStringLiteral("no temporary folder"));
        OwnEnv = Own.path() + QStringLiteral("/ejabberd.env");
        std::fprintf(stderr, "starting ejabberd for this run\n");
        if (RunScript(QStringLiteral("start-ejabberd.sh"), OwnEnv) != 0)
            Fail(QStringLiteral("start-ejabberd.sh failed"));
        Env = ReadEnv(OwnEnv);
    }
    ~TServer()
    {
        if (!OwnEnv.isEmpty())
            RunScript(QStringLiteral("stop-peer.sh"), OwnEnv);
    }
    QString Value(const char* key) { return QString::fromUtf8(Env[key]); }

    std::map<QByteArray, QByteArray> Env;
    QTemporaryDir Own;
    QString OwnEnv;
};

TServer* Server = nullptr;

QString UniqueName(const char* prefix)
{
    static int counter = 0;
    return QLatin1String(prefix) + QString::number(QCoreApplication::applicationPid()) + u'x'
           + QString::number(++counter);
}

// ---- the sender ---------------------------------------------------------------

class TSender
{
public:
    explicit TSender(const QString& user)
    {
        P.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        P.start(QStringLiteral("python3"),
                {QStringLiteral(ZIRK_BENCH_DIR "/burst_sender.py"), Server->Value("HOST"), Server->Value("PORT"),
                 Server->Value("DOMAIN"), user, QStringLiteral("burst-pw")});
        const QByteArray ready = Line();
        if (!ready.startsWith("ready "))
            Fail(QStringLiteral("the sender did not log in"));
        Jid = QString::fromUtf8(ready.mid(6));
    }
    ~TSender()
    {
        P.write("quit\n");
        if (!P.waitForFinished(10000))
            P.kill();
        P.waitForFinished(1000);
    }

    // Starts the burst; FirstAt() and LastAt() tell when the sender's
    // first write began and its last one returned.
    void Send(const QString& to, int count)
    {
        P.write(QStringLiteral("send %1 %2 %3\n").arg(to).arg(count).arg(Batch).toUtf8());
        P.waitForBytesWritten(1000);
    }
    // CLOCK_MONOTONIC nanoseconds, 0 while not known; reads without
    // blocking.
    qint64 FirstAt()
    {
        Read();
        return First;
    }
    qint64 LastAt()
    {
        Read();
        return Last;
    }

    QString Jid;

private:
    QByteArray Line()
    {
        const QDeadlineTimer deadline(WaitMs);
        while (!P.canReadLine()) {
            if (deadline.hasExpired() || (!P.waitForReadyRead(1000) && P.state() == QProcess::NotRunning))
                return QByteArray();
        }
        return P.readLine().trimmed();
    }

    void Read()
    {
        if (Last != 0 || !P.canReadLine())
            return;
        const QList<QByteArray> words = P.readLine().trimmed().split(' ');
        if (words.size() == 3 && words[0] == "sent") {
            First = words[1].toLongLong();
            Last = words[2].toLongLong();
        }
    }

    QProcess P;
    qint64 First = 0;
    qint64 Last = 0;
};

// ---- the window ---------------------------------------------------------------

qint64 NowNs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Settings of one account in a temporary folder, and its main window
// signed in on the server (a new account, registered in band).
struct TWorld
{
    TWorld()
    {
        const QString root = Dir.path();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
            qputenv(name, QFile::encodeName(root + u'/' + QLatin1String(name)));
        QDir().mkpath(root + QStringLiteral("/XDG_RUNTIME_DIR"));
        QFile::setPermissions(root + QStringLiteral("/XDG_RUNTIME_DIR"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        zirk::platform::SetRegistryFolder(root + QStringLiteral("/config/zirk"));
        QDir().mkpath(root + QStringLiteral("/program"));
        TZIRKMainForm::SetSplashLingerMs(0);
        TZIRKMainForm::SetPluginsFolderOverride(root + QStringLiteral("/noplugins"));
        CreateBrowseList();
        CreatePendingFormList();
        TStartupEnvironment env;
        env.Arguments = {QStringLiteral("acc")};
        env.ProgramDir = root + QStringLiteral("/program");
        env.Environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.Environment.insert(QStringLiteral("zirkdir"), root + QStringLiteral("/data"));
        QString error;
        if (!StartupOptions(env, error))
            Fail(QStringLiteral("settings: ") + error);
        const auto set = [](const QByteArray& path, const QString& value) {
            ZIRKOptions->Options->WriteValue(path, 0, value);
        };
        const auto setScrambled = [](const QByteArray& path, const QString& value) {
            ZIRKOptions->Options->WriteValue(path, SettingScrambleKey(path), value);
        };
        set("server/autologin", QStringLiteral("0"));
        setScrambled("user/name", UniqueName("burstto"));
        set("server/host", Server->Value("DOMAIN"));
        setScrambled("user/password", QStringLiteral("burst-pw"));
        set("user/resource", QStringLiteral("bench"));
        set("server/byip", QStringLiteral("1"));
        set("server/ip", Server->Value("HOST"));
        set("server/port", Server->Value("PORT"));
        set("server/savepassword", QStringLiteral("1"));
        set("server/newaccount", QStringLiteral("1"));

        new TResModule(qApp);
        Main = new TZIRKMainForm();
        Main->SetOfferVCard(false);
        Main->Session->PoliteDisconnectDelayMs = 0;
        Main->Session->ConnectTimeoutMs = WaitMs;
        Main->PostMessage(WM_ZIRKLOGIN);
        RunUntil([this] { return Main->Online && !Main->Connection().Connecting; }, "the sign-in");
        set("server/newaccount", QStringLiteral("0"));
    }
    ~TWorld()
    {
        Main->Connection().Exiting = true;
        if (Main->Session && Main->Session->HasThread())
            Main->Session->Disconnect(true);
        for (TXForm* f : TXForm::Forms()) {
            if (f != Main)
                delete f;
        }
        delete Main;
        FreeWaitForms();
        ReleaseStartupForm();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        delete ResModule;
        TIPThread::WaitForAll();
        FreePendingFormList();
        FreeBrowseList();
        FinishLanguage();
        FinishOptions();
        zirk::platform::SetRegistryFolder(QString());
    }

    QTemporaryDir Dir;
    TZIRKMainForm* Main = nullptr;
};

std::vector<int> Numbered(const QString& text)
{
    static const QRegularExpression number(QStringLiteral("burst #(\\d+)#"));
    std::vector<int> out;
    auto it = number.globalMatch(text);
    while (it.hasNext())
        out.push_back(it.next().captured(1).toInt());
    return out;
}

bool AllInOrder(const std::vector<int>& numbers, int count)
{
    if (int(numbers.size()) != count)
        return false;
    for (int i = 0; i < count; ++i) {
        if (numbers[size_t(i)] != i)
            return false;
    }
    return true;
}

struct TRound
{
    double AfterLastSend = 0, Whole = 0, LongestGap = 0;
};

TRound Round(TWorld& world, int count)
{
    TSender sender(UniqueName("burstfrom"));
    const QString from = sender.Jid.section(u'/', 0, 0);
    TChatForm* chat = OpenChat(from, nullptr);
    QApplication::processEvents();

    // The last message is shown and stored when the main window's handler
    // returns: it appends to the chat window and the history before that.
    TZIRS* session = world.Main->Session;
    const auto handler = session->OnMessage;
    // The window's own handler is back however the round ends.
    struct TRestore
    {
        TZIRS* Session;
        decltype(TZIRS::OnMessage) Handler;
        ~TRestore() { Session->OnMessage = Handler; }
    } restore{session, handler};
    int seen = 0;
    qint64 lastSeen = 0;
    session->OnMessage = [&](TZIRS* s, std::unique_ptr<TZIMessage> m, TXMLTag& tag) {
        const bool ours = m && m->Body.startsWith(QStringLiteral("burst #"));
        handler(s, std::move(m), tag);
        if (ours && ++seen == count)
            lastSeen = NowNs();
    };
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(TickMs);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = NowNs();
        if (lastTick && seen < count)
            longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    probe.start();
    QApplication::processEvents();

    sender.Send(world.Main->Session->GetMyJid(), count);
    RunUntil([&] { return seen >= count && sender.LastAt() != 0; }, "the burst");
    probe.stop();

    if (!AllInOrder(Numbered(chat->ChatView->PlainText()), count))
        Fail(QStringLiteral("the chat window does not show every message in order"));
    QString bodies;
    for (const std::unique_ptr<TXMLTag>& entry : ReadHistoryDay(HistoryDayFile(from, QDate::currentDate())))
        bodies += entry->ChildText("body") + u'\n';
    if (!AllInOrder(Numbered(bodies), count))
        Fail(QStringLiteral("the history does not hold every message in order"));
    delete chat;
    QApplication::processEvents();

    TRound r;
    r.AfterLastSend = double(lastSeen - sender.LastAt()) / 1e9;
    r.Whole = double(lastSeen - sender.FirstAt()) / 1e9;
    r.LongestGap = double(longestGap) / 1e6;
    return r;
}

void BM_Burst(benchmark::State& state, int64_t count)
{
    const int rounds = RoundsOption > 0 ? RoundsOption : 3;
    std::vector<double> after, whole, gap;
    try {
        TWorld world;
        for (auto _ : state) {
            for (int round = 0; round < rounds; ++round) {
                const TRound r = Round(world, int(count));
                after.push_back(r.AfterLastSend);
                whole.push_back(r.Whole);
                gap.push_back(r.LongestGap);
            }
            state.SetIterationTime(Median(after));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "burst_bench: %s\n", e.what());
        state.SkipWithError(e.what());
        Failed = true;
        return;
    }
    state.counters["after_last_send_s"] = Median(after);
    state.counters["whole_s"] = Median(whole);
    state.counters["per_msg_us"] = Median(whole) / double(count) * 1e6;
    state.counters["longest_gap_ms"] = Median(gap);
    state.SetLabel(SizeName(count) + " messages, " + std::to_string(rounds) + " rounds");
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TOptions options = TakeOptions(argc, argv, {5000});
    RoundsOption = options.Rounds;
    for (const int64_t n : options.Sizes) {
        RegisterTimedOnce("Burst/" + SizeName(n), [n](benchmark::State& s) { BM_Burst(s, n); });
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int status = 0;
    try {
        TServer server;
        Server = &server;
        benchmark::RunSpecifiedBenchmarks();
        Server = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "burst_bench: %s\n", e.what());
        status = 1;
    }
    benchmark::Shutdown();
    return Failed ? 1 : status;
}
