/*
 * Starts an X server of its own with a window manager for the desktop tests, and reads windows
 * back through the X command line tools. StartXDisplay has to succeed first: it sets DISPLAY,
 * which the tools and the programs started later inherit. The process ids and the reason of a
 * failed start are kept in variables shared by the start, stop and query functions. Each reading
 * runs the tools anew and parses their text, so it is a snapshot in the server's pixels;
 * WaitForProgramWindow repeats such readings until a window stands still.
 */
#include "desktop/xdisplay.h"

#include "support/waituntil.h"

#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to each spawned process, so openbox and xdotool see the DISPLAY set in StartXDisplay.
extern char** environ;

namespace zirk::test {

namespace {

// Above zero while a process started here is to be stopped; -1 when there is none or it could not
// be spawned.
pid_t g_server = -1;
pid_t g_manager = -1;
QString g_error = QStringLiteral("not started");

// Starts a program found through PATH without waiting for it; -1 on failure. The argument array
// only points into args, which has to live until the call returns. Descriptors other than the two
// redirected ones are inherited, which the server's number pipe relies on.
pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Their chatter stays out of the test's output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

bool RunsOk(const std::vector<std::string>& args)
{
    const pid_t pid = Spawn(args);
    if (pid < 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waiting after the signal collects the ended process, so none is left as a zombie. Resetting the
// id makes a second call do nothing.
void Stop(pid_t& pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
}

}  // namespace

bool StartXDisplay()
{
    // Checked up front so that the error names the tool. "command" is built into the shell, hence
    // the run through sh.
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop"}) {
        if (!RunsOk({"sh", "-c", std::string("command -v ") + tool + " >/dev/null"})) {
            g_error = QStringLiteral("%1 is not installed (scripts/install-deps --test installs it)").arg(QLatin1String(tool));
            return false;
        }
    }
    // The server picks a free display and writes its number to the pipe.
    int fds[2];
    if (pipe(fds) != 0) {
        g_error = QStringLiteral("no pipe");
        return false;
    }
    // ZIRK_TEST_SCREEN ("1280x800") picks another screen size.
    std::string screen = "1280x900";
    if (const char* size = std::getenv("ZIRK_TEST_SCREEN"); size && *size)
        screen = size;
    g_server = Spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen + "x24", "-nolisten",
                      "tcp", "-nolisten", "unix", "-listen", "unix"});
    // With our copy of the writing end closed, a server that dies gives end of file and ends the
    // loop below early, instead of using up its 100 rounds of 100 ms.
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    for (int round = 0; round < 100 && number.find('\n') == std::string::npos; ++round) {
        if (poll(&wait, 1, 100) <= 0)
            continue;
        char buffer[16];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        // The number may arrive in pieces, so only the newline marks it as complete: "99" and a
        // newline become the display ":99".
        number.append(buffer, size_t(got));
    }
    close(fds[0]);
    if (g_server < 0 || number.find('\n') == std::string::npos) {
        Stop(g_server);
        g_error = QStringLiteral("Xvfb did not start");
        return false;
    }
    const std::string display = ":" + number.substr(0, number.find('\n'));
    // Must come before openbox is spawned, as it finds the server through this variable.
    setenv("DISPLAY", display.c_str(), 1);
    g_manager = Spawn({"openbox", "--sm-disable"});
    // The window manager is up once it answers for the desktops.
    bool managed = false;
    // Up to 400 tries with 50 ms between them, so at least 20 seconds before giving up; a manager
    // that could not be spawned ends it at once.
    for (int round = 0; round < 400 && !managed && g_manager > 0; ++round) {
        managed = RunsOk({"xdotool", "get_num_desktops"});
        if (!managed) {
            const timespec pause{0, 50 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    if (!managed) {
        StopXDisplay();
        g_error = QStringLiteral("openbox did not start on Xvfb");
        return false;
    }
    g_error.clear();
    return true;
}

void StopXDisplay()
{
    // The manager is a client of the server, so it goes first.
    Stop(g_manager);
    Stop(g_server);
}

bool XDisplayRunning() { return g_server > 0 && g_manager > 0; }

QString XDisplayError() { return g_error; }

// The tool's output, or an empty string when it fails or takes over ten seconds; callers read
// empty as nothing known.
QString RunXTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.setProgram(tool);
    p.setArguments(args);
    p.start();
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished(1000);
        return QString();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

namespace {

// The first whole number after the label, minus sign included; 0 when the label is not there.
int NumberAfter(const QString& text, const QString& label)
{
    const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral("\\s*(-?\\d+)"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

}  // namespace

TXWindow ReadXWindow(const QString& id)
{
    TXWindow w;
    w.Id = id;
    const QString info = RunXTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id});
    if (info.isEmpty())
        return w;
    w.Client = QRect(NumberAfter(info, QStringLiteral("Absolute upper-left X:")),
                     NumberAfter(info, QStringLiteral("Absolute upper-left Y:")), NumberAfter(info, QStringLiteral("Width:")),
                     NumberAfter(info, QStringLiteral("Height:")));
    const QString props = RunXTool(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS"),
                                                             QStringLiteral("_NET_WM_NAME")});
    w.Title = QRegularExpression(QStringLiteral("_NET_WM_NAME\\(UTF8_STRING\\) = \"(.*)\""))
                  .match(props)
                  .captured(1);
    const QRegularExpressionMatch extents =
        QRegularExpression(QStringLiteral("_NET_FRAME_EXTENTS\\(CARDINAL\\) = (\\d+), (\\d+), (\\d+), (\\d+)"))
            .match(props);
    // The extents come as left, right, top, bottom. A client of 400 x 300 at 100,120 with 1, 1,
    // 20, 5 has its frame at 99,100, sized 402 x 325. Without them the frame is left unset, which
    // callers take as not framed yet.
    if (extents.hasMatch())
        w.Frame = w.Client.adjusted(-extents.captured(1).toInt(), -extents.captured(3).toInt(),
                                    extents.captured(2).toInt(), extents.captured(4).toInt());
    return w;
}

QRect XWorkArea()
{
    const QString root = RunXTool(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")});
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)")).match(root);
    // The property lists four numbers for each desktop; the match takes the first four, those of
    // the first desktop.
    return m.hasMatch() ? QRect(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt())
                        : QRect();
}

QList<TXWindow> ProgramWindows(qint64 pid)
{
    QList<TXWindow> windows;
    const QString ids = RunXTool(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                                             QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                                             QString::number(pid), QString()});
    for (const QString& id : ids.split(u'\n', Qt::SkipEmptyParts))
        windows << ReadXWindow(id.trimmed());
    return windows;
}

TXWindow WaitForProgramWindow(qint64 pid, const QString& part, int waitMs)
{
    TXWindow last;
    QRect previous;
    int still = 0;
    const QDeadlineTimer deadline(waitMs);
    while (!deadline.hasExpired() && still < 3) {
        bool found = false;
        for (const TXWindow& w : ProgramWindows(pid)) {
            if (!w.Title.contains(part))
                continue;
            found = true;
            last = w;
        }
        // Three matches with the look before are needed, so the frame must be the same in four
        // looks running; a move or a missing window starts the count again. At the deadline the
        // window last seen is returned, settled or not, and an empty one if none ever matched.
        if (found && !last.Frame.isEmpty() && last.Frame == previous)
            ++still;
        else
            still = 0;
        previous = found ? last.Frame : QRect();
        // The condition is never true, so this is simply a pause of 200 ms between looks.
        WaitUntil([] { return false; }, 200);
    }
    return last;
}

}  // namespace zirk::test
