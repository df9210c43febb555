#pragma once
// Stored messages reach the disk a batch at a time. A batch is open while
// received stanzas are handled: the stanzas of one read from the server,
// over the turns that take them, or one stanza alone. Each history entry
// and new spool copy it stores is handed to the store writer's thread
// (core/storewriter.h), which writes it meanwhile; the batch's end first
// takes up what the writer did, and the wait for the disk comes then: once
// per file touched (and once per folder that got a new name), the files
// synced side by side. What may go out
// only once the messages are on disk (a "delivered" answer) waits for that
// end. A write outside a batch syncs at once; a call outside one runs at
// once unless something still waits for the disk.
//
// A file rewritten whole on a change (a cache of what changed) is written
// once, when the batch ends, however many of its stanzas changed it.
//
// A batch may also end in the background (the turns of a read from the
// server): the window does not wait for the writer thread then. What waits
// for the batch waits until the writer has written what it was given
// before (it tells the GUI thread), then for the sync of those files on
// helper threads while the program goes on, and runs in a later turn of the
// event loop once they are on disk. One such sync runs at a time; what is
// written meanwhile goes in the next, which starts when it ends. Until then
// nothing that waits goes out, and nothing written is lost when the program
// ends (its end flushes: it waits for the writer and the sync under way).
//
// A file whose sync fails stays to be synced again at the next end of a
// batch and at every Flush (the timer's, the program's end); what waits for
// it, and everything that waits after it, waits with it.
// GUI thread only, but for Open and Written.
#include <QByteArray>
#include <QString>

#include <cstddef>
#include <functional>

class TStoreBatch
{
public:
    // True while a batch is open: a writer may leave the sync to its end.
    // Always on the store writer's thread (core/storewriter.h).
    static bool Open();
    // The file was written without waiting for the disk; newName: it was made
    // (or renamed into place) here, so its folder is synced too. On the
    // store writer's thread it comes here with its job's done call.
    static void Written(const QString& file, bool newName);
    // Runs call once everything written so far is on disk: when the batch
    // ends (or its sync in the background does), or at once when no batch is
    // open and nothing waits.
    static void AfterStored(std::function<void()> call);
    // A file written whole however often it changed during the batch: write
    // runs once when the batch ends, before its files are synced (so what
    // waits for the disk waits for it too), or at once when no batch is
    // open. A later call under the same key replaces one not yet run. write
    // stores as any writer does (within the batch it is open).
    static void WriteAtEnd(const QString& key, std::function<void()> write);
    // Syncs every file written and not yet synced (after waiting for the
    // sync under way in the background), then runs what waited for them;
    // false (what waited keeps waiting) when a sync failed.
    static bool Flush();
    // Whether a batch's end in the background is under way (waiting for
    // the writer thread or syncing).
    static bool Syncing();
    // Files and calls that wait, in the background sync too (tests).
    static std::size_t WaitingFiles();
    static std::size_t WaitingCalls();
    // What waits behind a disk that keeps failing is bounded: past this
    // many calls the oldest (answers, never data) go.
    static constexpr std::size_t MaxWaitingCalls = 4096;

    // How one file or folder reaches the disk: the system's error number, or
    // 0. The default opens it and syncs its data (a folder: its names); a
    // file no longer there has nothing to sync. Several calls may run at once
    // on helper threads. Tests replace it; an empty function restores the
    // default.
    using TSync = std::function<int(const QByteArray& encodedPath, bool folder)>;
    static void SetSync(TSync sync);
};

// Opens a batch while it lives; batches nest, and the outermost one ends it
// (TStoreBatch::Flush).
class TStoreBatchScope
{
public:
    TStoreBatchScope();
    ~TStoreBatchScope();
    TStoreBatchScope(const TStoreBatchScope&) = delete;
    TStoreBatchScope& operator=(const TStoreBatchScope&) = delete;

    // The batch goes on in a later turn (the rest of one read): what it
    // stored stays unsynced, and what waits for it waits, until a batch
    // ends without this, or until MaxUnsyncedFiles files wait.
    void GoesOn() { m_goesOn = true; }
    static constexpr int MaxUnsyncedFiles = 512;
    // The batch ends in the background: what it stored is synced on helper
    // threads (unless a sync already runs: then in the next), and what waits
    // for it runs in a later turn. Without an event loop it ends as any.
    void InBackground() { m_background = true; }

private:
    bool m_goesOn = false;
    bool m_background = false;
};
