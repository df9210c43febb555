/*
 * Carries signals from the handler into Qt's event loop through a non-blocking pipe whose ends are
 * shared by the whole process. The constructor makes the pipe before it installs the handler, and
 * ReadPipe empties it, calling OnSignal for each byte. The destructor restores the default actions
 * before it closes the ends.
 */
#include "platform/endsignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zirk::platform {

namespace {

constexpr int Signals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe's ends; -1 while no watcher lives.
int PipeRead = -1;
volatile sig_atomic_t PipeWrite = -1;

extern "C" void SignalArrived(int signal)
{
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    const int fd = PipeWrite;
    if (fd >= 0)
        (void)!::write(fd, &number, 1);
    errno = saved;
}

void SetHandler(void (*handler)(int))
{
    struct sigaction action{};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : Signals)
        ::sigaction(s, &action, nullptr);
}

}  // namespace

EndSignals::EndSignals(QObject* parent) : QObject(parent)
{
    // A second instance gets no notifier, so its destructor leaves the first one's pipe alone.
    if (PipeRead >= 0)
        return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    PipeRead = fds[0];
    PipeWrite = fds[1];
    m_notifier = new QSocketNotifier(PipeRead, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { ReadPipe(); });
    SetHandler(SignalArrived);
}

EndSignals::~EndSignals()
{
    if (!m_notifier)
        return;
    SetHandler(SIG_DFL);
    const int write = PipeWrite;
    // A handler that starts from here on finds -1 and writes nothing.
    PipeWrite = -1;
    ::close(write);
    ::close(PipeRead);
    PipeRead = -1;
}

void EndSignals::ReadPipe()
{
    unsigned char numbers[16];
    ssize_t n;
    while ((n = ::read(PipeRead, numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < n; ++i) {
            if (OnSignal)
                OnSignal(numbers[i]);
        }
    }
}

}  // namespace zirk::platform
