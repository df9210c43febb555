#pragma once
// The message history on disk: one file per contact and day.
//
//   <root>/<dd.mm.yyyy>/<HistoryFileName(jid)>
//
// A day file is UTF-8 without line breaks: the 66-byte header
// `<?xml version="1.0" encoding="UTF-8" standalone="yes" ?><messages>`, the
// entries, then "</messages>" (an empty day file is 77 bytes). An entry is
// a `message` element in its storage form or an `encrypted` element (see
// core/historykey.h). The root is HistoryRoot().
//
// Every reader and writer names files through HistoryFileName, so a
// contact's history is never split by letter case. A damaged entry, or the
// cut-off tail of a file, is skipped and the rest of the day is still read.
// Whole-day rewrites go to a temporary file that is then renamed.
//
// Loads return `message` elements; the caller owns them. The search is in
// core/historysearch.h.
// Everything here runs on the GUI thread, the appends also on the store
// writer's thread (core/storewriter.h): every reader and writer here waits
// for what that thread was given first.

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

#include <sys/stat.h>

class TXMLTag;
class TZIMessages;

using THistoryEntries = std::vector<std::unique_ptr<TXMLTag>>;

inline constexpr char HistoryHeader[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?><messages>";
inline constexpr char HistoryTrailer[] = "</messages>";
inline constexpr qsizetype HistoryHeaderLength = sizeof(HistoryHeader) - 1;   // 66
inline constexpr qsizetype HistoryTrailerLength = sizeof(HistoryTrailer) - 1; // 11
// A day file larger than this is not read (one contact, one day).
inline constexpr qint64 HistoryMaxDayFileSize = 256LL * 1024 * 1024;

// No range starts before this day, and rotation starts here.
inline QDate HistoryEarliestDay() { return QDate(1976, 12, 8); }

// ---- Names ------------------------------------------------------------

// "27.01.2004".
QString HistoryDayFolderName(const QDate& day);
// The file name of a contact: its bare JID in lower case, with "%", "/",
// "\", control characters, a leading "." and every "." next to another "."
// written as "%" and two upper-case hexadecimal digits per UTF-8 byte, then
// ".xml". Distinct bare JIDs (ignoring case) give distinct names.
QString HistoryFileName(const QString& jid);
// The bare JID a file name stands for (the inverse of HistoryFileName, in
// lower case); empty for a name that does not end in ".xml".
QString HistoryFileJid(const QString& fileName);
// HistoryRoot() + "/" + HistoryDayFolderName(day).
QString HistoryDayFolder(const QDate& day);
// HistoryDayFolder(day) + "/" + HistoryFileName(jid).
QString HistoryDayFile(const QString& jid, const QDate& day);

// ---- Progress ---------------------------------------------------------

// What a job reports to its progress dialog. Positions are Julian day
// numbers; a job checks Cancelled() before each day.
class THistoryProgress
{
public:
    virtual ~THistoryProgress() = default;
    virtual void SetRange(int minimum, int maximum) { (void)minimum; (void)maximum; }
    virtual void SetPosition(int position) { (void)position; }
    virtual bool Cancelled() const { return false; }
};

// ---- Reading day files ------------------------------------------------

// The first day of a job: an invalid day, or one before
// HistoryEarliestDay(), is HistoryEarliestDay().
QDate HistoryFirstDay(const QDate& day);
// The whole day file; false when it is missing, unreadable or larger than
// a day file may be.
bool ReadHistoryDayFile(const QString& path, QByteArray& bytes);
// The entries part of a day file: after "<messages>" up to the last
// "</messages>", or to the end when a crash cut the closing off.
QByteArrayView HistoryDayBody(const QByteArray& bytes);
// Every complete top-level element of the UTF-8 text, in order. An element
// cut off at the end, or one that holds a NUL byte, is dropped; the
// elements after it are kept.
THistoryEntries HistoryElements(QByteArrayView utf8);
// Walks the days from firstDay to lastDay with the job's progress reports
// and calls visit with the path of jid's file in each day folder that
// exists.
void WalkHistoryDayFiles(const QString& jid, const QDate& firstDay, const QDate& lastDay,
                         THistoryProgress* progress,
                         const std::function<void(const QString& path)>& visit);

// ---- Store ------------------------------------------------------------

// Names of all entries of the history root (folders and files), in the
// order the file system lists them.
QList<QByteArray> ListHistoryDays();

// Messages of one day file, in file order: plain entries as they stand,
// encrypted ones decrypted when the key allows; other and damaged entries
// and a cut-off tail are skipped. Empty for a missing or unreadable file.
THistoryEntries ReadHistoryDay(const QString& path);

// The contact's stored messages from firstDay to lastDay (an invalid or
// earlier first day means HistoryEarliestDay()), oldest day first.
THistoryEntries LoadHistory(const QString& jid, QDate firstDay, const QDate& lastDay,
                            THistoryProgress* progress = nullptr);

// The entries as stored messages (TZIMessage::CreateFromTag, not live), in
// order; the caller owns the list.
std::unique_ptr<TZIMessages> HistoryMessages(const THistoryEntries& entries);

// Deletes the contact's day files from firstDay to lastDay and removes day
// folders left empty.
void DeleteHistory(const QString& jid, QDate firstDay, const QDate& lastDay,
                   THistoryProgress* progress = nullptr);

// Days kept for the account option "messages/rotation" (1 → 1, 2 → 3,
// 3 → 10, 4 → 30, 5 → 61, 6 → 182, 7 → 365); 0 for any other value.
int HistoryRotationDays(int rotation);
// Deletes every day folder (all contacts) older than the days kept; days
// newer than today minus that number are kept. Nothing for other values.
void RotateHistory(int rotation, const QDate& today);
// The same with the current account's "messages/rotation" (default 0) and
// today's date.
void RotateHistory();

// ---- Writing ------------------------------------------------------------

// The lock that writers of one day file take (appends, a rewrite, in this
// and in other instances of the account): the system's (flock) on the day
// file itself, on the file that has the name when it is taken (a rewrite
// or a repair puts a new file in that place). It ends with its holder and
// leaves nothing behind.
class THistoryDayLock
{
public:
    static constexpr int DefaultTimeoutMs = 2000;
    // Opens the file and waits up to timeoutMs for the lock; create: a
    // missing file is made (empty, mode 0600) in its folder, which must
    // exist. When the wait runs out the file stays open without the lock.
    // createFirst: the file is most likely missing (a day file this run
    // has not met), so making it is tried before opening it.
    THistoryDayLock(const QString& path, bool create, int timeoutMs = DefaultTimeoutMs, bool createFirst = false);
    ~THistoryDayLock();
    THistoryDayLock(const THistoryDayLock&) = delete;
    THistoryDayLock& operator=(const THistoryDayLock&) = delete;

    bool Locked() const { return m_locked; }
    // The open file, or -1 (Error() says why).
    int Handle() const { return m_fd; }
    // The file was missing and made here.
    bool Created() const { return m_created; }
    int Error() const { return m_error; }
    // The file as it was when the lock was taken; null without the lock.
    const struct stat* Info() const { return m_locked ? &m_info : nullptr; }

private:
    struct stat m_info{};
    int m_fd = -1;
    bool m_locked = false;
    bool m_created = false;
    int m_error = 0;
};

// Appends one entry (a stored message element, or its encrypted form) to
// the contact's day file, creating folder and file as needed, under the
// day file's lock; the file is a complete document afterwards. A file shorter than an empty day file is
// started afresh; a longer one that a crash cut short keeps every complete
// entry. A file that holds more than that (a NUL byte from a crash, text
// that is no entry, an element left open before the closing) is never
// rewritten shorter nor appended to: it is renamed to
// "<file>.damaged" and a new file gets the entries that could be read and
// the new one. False when the file cannot be written; a write that fails
// part way (a full disk) is undone, so the file keeps every entry it had
// and stays a whole document. The entry is on disk on return, or, while a
// store batch is open (core/storebatch.h), when the batch ends.
bool AppendHistoryEntry(const QString& jid, const QDate& day, const QString& entry);
// The same in the history root given (another account's).
bool AppendHistoryEntryAt(const QString& root, const QString& jid, const QDate& day, const QString& entry);
// Appends so far that read their day file whole to check it first: a file
// this run made or appended to last, unchanged since, is not read again.
quint64 HistoryWholeDayReads();

// Replaces the contact's day file by the header, the entries in order and
// the closing, through a temporary file; the old file stays whole when
// this fails. False then.
bool RewriteHistoryDay(const QString& jid, const QDate& day, const QStringList& entries);
