#pragma once
// The files stored messages make (history day files, unread spool copies)
// are written on one writer thread while a store batch is open: the window
// thread only hands over what to write. Jobs run one after the other in the
// order given. What each found (its error number) comes back to the GUI
// thread at Collect, which the end of every store batch runs before its
// files are synced (core/storebatch.h), so nothing is synced or answered
// for before it is written. Whatever reads or writes those files outside
// the writer waits for it first (Wait).
#include <cstddef>
#include <functional>

class TStoreWriter
{
public:
    // work runs on the writer thread and returns an error number (0: done);
    // done runs on the GUI thread with it, at the next Collect.
    static void Post(std::function<int()> work, std::function<void(int)> done);
    // Returns once every job given so far has run; at once on the writer
    // thread itself. Any thread.
    static void Wait();
    // Waits, then runs the done calls of the jobs that ran, in order. A
    // Collect that a done call starts only waits. GUI thread.
    static void Collect();
    // Jobs given whose done call has not run yet.
    static std::size_t Queued();
    static bool OnWriter();
    // How many jobs may wait before Post waits for the writer.
    static constexpr std::size_t MaxQueued = 4096;
};
