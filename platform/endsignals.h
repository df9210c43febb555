#pragma once
// The signals that end a program politely (SIGTERM, SIGINT, SIGHUP) turned
// into a call on the GUI thread: the handler only writes the signal's
// number to a pipe; a socket notifier reads it in the event loop. Until
// a watcher is made the signals keep their default action. One watcher per
// process.
#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zirk::platform {

class EndSignals : public QObject
{
public:
    explicit EndSignals(QObject* parent = nullptr);
    // The default actions come back.
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False when the pipe or a handler could not be made (the signals then
    // keep their default action).
    bool Watching() const { return m_notifier != nullptr; }

    // Called in the event loop with the signal's number, once per signal.
    std::function<void(int signal)> OnSignal;

private:
    void ReadPipe();

    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace zirk::platform
