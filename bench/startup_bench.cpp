// Start-up to the first window: zirk against two floors, run in turn: the
// floor (startup_floor, an empty QMainWindow: the least a Qt Widgets program
// does to show a window) and the text floor (startup_floor label, a QLabel
// with text: the floor plus the font set-up any text needs).
//
// How the end is taken: both programs note the time once their first
// top-level window has been exposed and painted and the display has taken the
// drawing (the first Expose event handed to the window, then one round trip
// to the display), by the same code (firstwindow.h), and leave with _exit(0);
// nothing the program queued for after its first window runs before. The floor calls it itself; zirk gets it from a preloaded
// library (libfirstwindow.so, LD_PRELOAD), so zirk itself is not changed and
// has no switch for this. "paint" is the time from the spawn to that moment,
// both read on the monotonic clock: what the user waits for. "whole" is spawn
// to the process reaped, as a timer of whole processes from outside sees it
// (the leaving and the reaping added). With an empty home zirk's first
// window on screen is the log-in window (the splash is hidden while it is
// open).
//
// Every run gets a new empty home (HOME and the XDG folders in a fresh
// temporary folder, no session bus), so each is a first start. The platform
// is the display's (xcb) when DISPLAY is set, as the user sees the program,
// offscreen otherwise; QT_QPA_PLATFORM overrides. FIRST_WINDOW_NAME=<object
// or class name> waits for that window instead of the first.
//
// Output: the first round (cold) apart, then the medians of the other rounds
// (warm) and their spread, the per-round ratios of zirk over each floor
// (median, least, quartiles, most), the number of shared objects each had
// loaded when its window came and the class of that window. Besides the wall
// time, the CPU time of each run (user + system, from the kernel's
// accounting of the finished child). The load average before and after.
//
//   startup_bench [--rounds=N] [--zirk=PATH]   (default 21 rounds; the zirk
//                                               beside this program)
#include "bench/benchutil.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace zirk::bench;

std::string Folder(const char* argv0)
{
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path(argv0).parent_path().string() : self.parent_path().string();
}

struct TRun
{
    std::string Program;
    std::string Argument;
    bool Preload = false;
    std::vector<double> Cpu;
    std::vector<double> Paint;   // spawn to the first paint taken
    std::vector<int> Objects;
    std::string Window;
    bool Failed = false;
};

std::string g_dir;
std::string g_home;
std::string g_platform;

void NewHome()
{
    char name[] = "/tmp/zirk-startup-XXXXXX";
    if (!mkdtemp(name)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    g_home = name;
    fs::create_directories(g_home + "/run");
    fs::permissions(g_home + "/run", fs::perms::owner_all);
}

// Spawns the program with the test home and waits for it (at most 60 s).
void Start(TRun& run)
{
    const std::string report = g_home + "/objects";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        static const char* const dropped[] = {"HOME=", "XDG_", "DBUS_SESSION_BUS_ADDRESS=", "LD_PRELOAD=",
                                              "FIRST_WINDOW_REPORT=", "QT_QPA_PLATFORM="};
        bool drop = false;
        for (const char* d : dropped)
            drop = drop || v.rfind(d, 0) == 0;
        if (!drop)
            env.push_back(v);
    }
    env.push_back("HOME=" + g_home);
    env.push_back("XDG_CONFIG_HOME=" + g_home + "/.config");
    env.push_back("XDG_DATA_HOME=" + g_home + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + g_home + "/.cache");
    env.push_back("XDG_RUNTIME_DIR=" + g_home + "/run");
    env.push_back("FIRST_WINDOW_REPORT=" + report);
    env.push_back("QT_QPA_PLATFORM=" + g_platform);
    if (run.Preload)
        env.push_back("LD_PRELOAD=" + g_dir + "/libfirstwindow.so");
    std::vector<char*> envp;
    for (std::string& v : env)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = run.Program;
    std::string argument = run.Argument;
    char* argv[] = {program.data(), argument.empty() ? nullptr : argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    timespec spawned{};
    clock_gettime(CLOCK_MONOTONIC, &spawned);
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage
    {
    };
    if (rc == 0) {
        const Clock::time_point start = Clock::now();
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            if (SecondsSince(start) > 60) {
                kill(pid, SIGKILL);
                wait4(pid, &status, 0, &usage);
                break;
            }
            usleep(200);
        }
    }
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    run.Cpu.push_back(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    std::ifstream in(report);
    int objects = 0;
    long long painted = 0;
    if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || !(in >> objects >> painted >> run.Window)) {
        run.Failed = true;
        std::fprintf(stderr, "%s did not reach its first window\n", run.Program.c_str());
    }
    run.Objects.push_back(objects);
    run.Paint.push_back(double(painted - (static_cast<long long>(spawned.tv_sec) * 1000000000LL + spawned.tv_nsec))
                        / 1e9);
}

// The q-quantile of v (0: least, 1: most), between neighbours.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const size_t lo = size_t(at);
    const size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (b[i] > 0)
            r.push_back(a[i] / b[i]);
    }
    return r;
}

std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv)
{
    const TOptions options = TakeOptions(argc, argv, {});
    const int rounds = options.Rounds ? options.Rounds : 21;
    g_platform = std::getenv("DISPLAY") && *std::getenv("DISPLAY") ? "xcb" : "offscreen";
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform)
        g_platform = platform;
    const std::string loadBefore = LoadAverage();
    g_dir = Folder(argv[0]);
    TRun zirk;
    zirk.Program = g_dir + "/zirk";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--zirk=", 7) == 0)
            zirk.Program = argv[i] + 7;
    }
    zirk.Preload = true;
    TRun floor;
    floor.Program = g_dir + "/startup_floor";
    TRun label;
    label.Program = floor.Program;
    label.Argument = "label";
    const auto clean = [] {
        if (!g_home.empty())
            fs::remove_all(g_home);
    };
    // Each run's home goes before the next run's is made (untimed).
    const auto prepare = [clean] {
        clean();
        NewHome();
    };
    const std::vector<TSide> sides = {
        {"zirk", prepare, [&] { Start(zirk); }},
        {"floor", prepare, [&] { Start(floor); }},
        {"label", prepare, [&] { Start(label); }},
    };
    const std::vector<std::vector<double>> seconds = Interleave(sides, rounds);
    clean();
    if (zirk.Failed || floor.Failed || label.Failed)
        return 1;

    const auto ms = [](double s) { return s * 1000; };
    const auto warm = [](const std::vector<double>& v) { return std::vector<double>(v.begin() + 1, v.end()); };
    const TRun* runs[] = {&zirk, &floor, &label};
    std::printf("start to first window, %d rounds, platform %s, load %s before, %s after\n", rounds,
                g_platform.c_str(), loadBefore.c_str(), LoadAverage().c_str());
    std::printf("paint: spawn to the first window painted and taken by the display; whole: spawn to the process"
                " reaped\n");
    std::printf("%-6s %9s %9s %19s %9s %19s %9s %8s  %s\n", "", "cold ms", "paint md", "paint min..max",
                "whole md", "whole min..max", "cpu md", "objects", "window");
    for (size_t i = 0; i < 3; ++i) {
        const std::vector<double> paint = warm(runs[i]->Paint);
        const std::vector<double> whole = warm(seconds[i]);
        std::printf("%-6s %9.1f %9.1f %9.1f..%-9.1f %9.1f %9.1f..%-9.1f %9.1f %8d  %s\n", sides[i].Name.c_str(),
                    ms(runs[i]->Paint[0]), ms(Median(paint)), ms(Quantile(paint, 0)), ms(Quantile(paint, 1)),
                    ms(Median(whole)), ms(Quantile(whole, 0)), ms(Quantile(whole, 1)), ms(Median(warm(runs[i]->Cpu))),
                    runs[i]->Objects.back(), runs[i]->Window.c_str());
    }
    if (rounds > 1) {
        std::printf("per-round ratios of the warm rounds: median [least q1 q3 most]\n");
        for (size_t i = 1; i < 3; ++i) {
            const auto row = [&](const char* what, const std::vector<double>& r) {
                std::printf("zirk/%-5s %-5s %.2fx [%.2f %.2f %.2f %.2f]\n", sides[i].Name.c_str(), what,
                            Quantile(r, 0.5), Quantile(r, 0), Quantile(r, 0.25), Quantile(r, 0.75), Quantile(r, 1));
            };
            row("paint", Ratios(warm(zirk.Paint), warm(runs[i]->Paint)));
            row("whole", Ratios(warm(seconds[0]), warm(seconds[i])));
            row("cpu", Ratios(warm(zirk.Cpu), warm(runs[i]->Cpu)));
        }
    }
    return 0;
}
