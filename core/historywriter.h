#pragma once
// The writer of the message history: appends each stored message to its
// day file, and keeps in memory, in order, what cannot be written yet:
// entries that wait for the history key (history encryption on, no key
// loaded: they are never written in clear while the program runs), and
// entries the disk refused (a full disk). What waits is written as soon as
// it can be: at the next message, when a key arrives (Flush), when the
// caller tries again, and at the end of the program (FlushAtExit), where an
// entry still without a key is written in clear rather than lost, unless
// the root's key file cannot be read (KeyUnreadable): then it waits on
// disk for the next start. What the disk still refuses is kept in a small
// file (KeepUnstored): in the root's folder, the settings folder or the
// run-time folder, whichever has room; the next start stores it
// (StoreKept).
//
// What waits is also on disk as it arrives, in the root's waiting file
// (WaitingFile, mode 0600, in the form the end writes: the message in
// clear), so that an end that writes nothing (kill -9, a power cut) loses
// none of it: the next start takes it up again (TakeUpWaiting), and it
// waits there for the key as before. Once the entries are written the file
// goes.
//
// Within a store batch an entry goes to the store writer's thread
// (core/storewriter.h): Save hands it over and says true; one the disk
// refuses comes back when the batch ends and waits as above, and until then
// the writer refuses the root's later entries too, so they keep their
// order.
//
// Entries belong to the history root they were made for; a key serves only
// the current root's entries. GUI thread only.

#include "core/zimessage.h"

#include <QDate>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

struct THistoryPending
{
    QString Root;
    QString Contact;
    QDate Day;
    QString Xml;  // the message element in its storage form
};

class THistoryWriter
{
public:
    THistoryWriter();
    ~THistoryWriter();
    THistoryWriter(const THistoryWriter&) = delete;
    THistoryWriter& operator=(const THistoryWriter&) = delete;

    // How an entry reaches its day file; by default AppendHistoryEntryAt
    // under the day file's lock (another instance of the same account).
    std::function<bool(const QString& root, const QString& contact, const QDate& day, const QString& entry)>
        Append;

    // Writes the message element text to contact's day file of the current
    // root, encrypted when encrypt is set; what waits is written first.
    // False when it waits itself. Within a store batch the writer thread
    // writes it.
    bool Save(const QString& contact, const QDate& day, const QString& xml, bool encrypt);
    // The same for a message's storage form in its parts: an entry in
    // clear that the writer thread takes is made there (a long body is
    // escaped off the GUI thread).
    bool Save(const QString& contact, const QDate& day, const TMessageXml& xml, bool encrypt);
    // Writes what waits for the current root as far as it can, in order.
    void Flush(bool encrypt);
    // The last chance: everything that waits, of every root, is written;
    // encrypted only where the current root's key allows it, else in clear.
    // Returns, as they would be written, the entries the disk still
    // refuses. Only entries of a root whose key file cannot be read wait
    // afterwards (for the current root: while encrypt is set); EndWaiting
    // leaves them in the waiting file.
    std::vector<THistoryPending> FlushAtExit(bool encrypt);
    // The key file of root cannot be read (or can again): its entries are
    // never written in clear for want of a key, at the end neither.
    void SetKeyUnreadable(const QString& root, bool unreadable);

    // Keeps entries (as FlushAtExit returns them) for the next start: in
    // their root's folder, or, when that disk is full too, in the settings
    // folder, else in the run-time folder (a disk of its own on most
    // systems). The file written; empty when none took them.
    static QString KeepUnstored(const std::vector<THistoryPending>& entries);
    // Stores what an earlier run kept for root; what the disk refuses again
    // stays kept. The number of entries stored.
    int StoreKept(const QString& root);
    // Where entries of root are kept: its own folder first, then the
    // settings folder, then the run-time folder.
    static QStringList KeptFiles(const QString& root);
    // A short text for the next start of root (what an end could not
    // keep), in the first of its folders that takes it, after what such a
    // note says already. False when neither did.
    static bool NoteForNextStart(const QString& root, const QString& text);
    // The notes left for root, in order; they are gone afterwards.
    static QString TakeNotes(const QString& root);

    // Where the entries that wait for root are kept while they wait.
    static QString WaitingFile(const QString& root);
    // Takes up the entries an earlier run of root left waiting: they wait
    // again, in order, before anything new. The number taken up.
    int TakeUpWaiting(const QString& root);
    // The end is over: the waiting files of the roots whose entries are all
    // written or kept (not those of lostRoots) go, so that nothing is
    // stored twice; a root whose entries still wait (KeyUnreadable) keeps
    // just those in its file.
    void EndWaiting(const QStringList& lostRoots);

    const std::vector<THistoryPending>& Pending() const { return m_pending; }

private:
    // Save of the whole text or of its parts.
    bool SaveEntry(const QString& contact, const QDate& day, const QString* whole, const TMessageXml* parts,
                   bool encrypt);
    // Hands the entry to the writer thread, which writes what text makes.
    // An entry without its Xml gets it from xml should the disk refuse it.
    void SaveLater(THistoryPending entry, std::function<QString()> text, std::function<QString()> xml = {});
    // Writes what waits for the current root.
    void FlushPending(bool encrypt);
    // The entry text to write; empty while it must wait for a key.
    static QString EntryText(const THistoryPending& p, bool encrypt);
    // Puts one entry that begins to wait at the end of its waiting file.
    static void NoteWaiting(const THistoryPending& p);
    // After some of root's entries were written: the file holds those
    // that still wait.
    void RewriteWaiting(const QString& root);

    std::vector<THistoryPending> m_pending;
    // Roots whose waiting file may exist.
    QStringList m_waitingRoots;
    // Roots whose key file cannot be read.
    QStringList m_keyUnreadable;
    bool m_busy = false;
    // Roots whose entry the writer thread could not write: it refuses
    // their later ones until the batch's end takes them up. Shared with
    // the jobs.
    struct TRefusing;
    std::shared_ptr<TRefusing> m_refusing;
};
