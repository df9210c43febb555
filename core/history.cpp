#include "core/history.h"

#include "core/historykey.h"
#include "core/jid.h"
#include "core/language.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zimessage.h"
#include "core/zirkoptions.h"
#include "platform/storefile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr qint64 MaxDayFileSize = HistoryMaxDayFileSize;

constexpr QFileDevice::Permissions FolderMode =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QByteArrayView Header()
{
    return QByteArrayView(HistoryHeader, HistoryHeaderLength);
}

QByteArrayView Trailer()
{
    return QByteArrayView(HistoryTrailer, HistoryTrailerLength);
}

// Makes a stored entry a message element; false for anything else or an
// entry that does not decrypt.
bool EntryToMessage(TXMLTag& entry)
{
    if (entry.Name() == "message")
        return true;
    if (entry.Name() == "encrypted")
        return DecryptHistoryEntry(entry);
    return false;
}

QSet<QString> RootListing()
{
    QSet<QString> names;
    for (const QByteArray& name : ListHistoryDays())
        names.insert(QFile::decodeName(name));
    return names;
}

// Walks the days of a job with its progress reports; visit returns false
// to stop.
template <class Visit>
void WalkDays(QDate firstDay, const QDate& lastDay, THistoryProgress* progress, Visit visit)
{
    const int minimum = int(firstDay.toJulianDay());
    const int maximum = int(lastDay.toJulianDay());
    if (progress)
        progress->SetRange(minimum, maximum);
    const int step = (maximum - minimum) / 10 + 1;
    for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
        if (progress) {
            if (progress->Cancelled())
                break;
            const int number = int(day.toJulianDay());
            if (number % step == 0)
                progress->SetPosition(number);
        }
        if (!visit(day))
            break;
    }
}

bool EnsureDayFolder(const QString& folder)
{
    QFileInfo info(folder);
    if (info.isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    QFile::setPermissions(folder, FolderMode);
    return true;
}

// Number of complete top-level elements in the first n bytes of body.
int CountElements(QByteArrayView body, qsizetype n)
{
    return int(HistoryElements(body.first(n)).size());
}

// Whether both lists hold the same elements in the same order.
bool SameElements(std::span<const std::unique_ptr<TXMLTag>> a, std::span<const std::unique_ptr<TXMLTag>> b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i]->ToXml() != b[i]->ToXml())
            return false;
    }
    return true;
}

// The leading part of a cut-off body that holds exactly its complete
// entries (whole, as read from all of body), byte for byte, and reads as
// the same entries as the whole body (a reference that the cut leaves
// unfinished can read otherwise, and bring back an element the whole body
// does not hold); false when no such cut is found.
bool CompletePrefix(QByteArrayView body, const THistoryEntries& whole, QByteArray& prefix)
{
    const int complete = int(whole.size());
    prefix.clear();
    if (complete == 0)
        return true;
    // The prefix is cut after the first ">" from where a trial length
    // ends (or at the end): trials that come to the same cut are not read
    // again.
    const auto cutAt = [body](qsizetype length) {
        const qsizetype gt = body.indexOf('>', length - 1);
        return gt >= 0 ? gt + 1 : body.size();
    };
    qsizetype holdsAll = body.size();
    qsizetype lacks = -1;
    // The shortest prefix in which every complete entry is already closed.
    qsizetype low = 1;
    qsizetype high = body.size();
    while (low < high) {
        const qsizetype mid = low + (high - low) / 2;
        const qsizetype cut = cutAt(mid);
        bool holds = cut == holdsAll;
        if (!holds && cut != lacks) {
            holds = CountElements(body, cut) >= complete;
            (holds ? holdsAll : lacks) = cut;
        }
        if (holds)
            high = mid;
        else
            low = mid + 1;
    }
    // It ends inside the last end tag: run on to its ">", or supply the ">"
    // when the cut took it.
    prefix = body.first(cutAt(low)).toByteArray();
    if (!prefix.endsWith('>'))
        prefix += '>';
    const QByteArray probe = prefix + "<p/>";
    return CountElements(probe, probe.size()) == complete + 1 && SameElements(HistoryElements(prefix), whole);
}

// Day files this run has read whole and then appended to, with the size
// and change time they had after the append. The next append to a file that
// is still as we left it need not read it all again, so a burst of messages
// costs the same for the last as for the first.
struct TCheckedDayFile
{
    qint64 Size = -1;
    timespec Changed{};
};

QHash<QString, TCheckedDayFile>& CheckedDayFiles()
{
    static QHash<QString, TCheckedDayFile> files;
    return files;
}

bool StatDayFile(int fd, TCheckedDayFile& state)
{
    struct stat info{};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return false;
    state.Size = qint64(info.st_size);
    state.Changed = info.st_mtim;
    return true;
}

quint64 WholeDayReads = 0;

bool StillAsChecked(const QString& path, const struct stat& now)
{
    const auto known = CheckedDayFiles().constFind(path);
    return known != CheckedDayFiles().cend() && qint64(now.st_size) == known->Size
           && now.st_mtim.tv_sec == known->Changed.tv_sec && now.st_mtim.tv_nsec == known->Changed.tv_nsec;
}

void RememberChecked(const QString& path, int fd)
{
    QHash<QString, TCheckedDayFile>& files = CheckedDayFiles();
    TCheckedDayFile state;
    if (!StatDayFile(fd, state)) {
        files.remove(path);
        return;
    }
    // A day's files; the next day starts over.
    if (files.size() >= 4096)
        files.clear();
    files.insert(path, state);
}

// Writes all of data at offset; the system's error number, or 0.
int PutAt(int fd, qint64 offset, QByteArrayView data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::pwrite(fd, data.data() + done, size_t(data.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        done += n;
    }
    return 0;
}

// Writes the parts one after the other from offset, in one call unless the
// system takes less; the system's error number, or 0.
int PutPartsAt(int fd, qint64 offset, std::initializer_list<QByteArrayView> parts)
{
    std::vector<iovec> pieces;
    pieces.reserve(parts.size());
    qint64 total = 0;
    for (QByteArrayView part : parts) {
        pieces.push_back({const_cast<char*>(part.data()), size_t(part.size())});
        total += part.size();
    }
    ssize_t n = -1;
    do {
        n = ::pwritev(fd, pieces.data(), int(pieces.size()), off_t(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return errno;
    if (n == total)
        return 0;
    // The rest part by part.
    qint64 at = 0;
    for (QByteArrayView part : parts) {
        const qint64 end = at + part.size();
        if (end > n) {
            const qint64 skip = std::max<qint64>(0, n - at);
            if (const int error = PutAt(fd, offset + at + skip, part.sliced(skip)))
                return error;
        }
        at = end;
    }
    return 0;
}

// Reads length bytes at offset; false when the file gives fewer or fails.
bool ReadAt(int fd, qint64 offset, qint64 length, QByteArray& out)
{
    out.resize(qsizetype(length));
    for (qsizetype done = 0; done < out.size();) {
        const ssize_t n = ::pread(fd, out.data() + done, size_t(out.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Waits until what was written is on the disk; the error number, or 0.
int SyncData(int fd)
{
    return ::fdatasync(fd) == 0 || errno == EINVAL ? 0 : errno;
}

// Puts content at offset, cuts the file there and syncs it (unless the
// open batch syncs it later); when that fails (a full disk) the file is
// given back what it held from offset on, so no entry is lost and it stays
// a whole document. The error number, or 0.
int ReplaceTail(int fd, qint64 offset, const QByteArray& content, const QByteArray& oldTail, bool sync)
{
    int error = PutAt(fd, offset, content);
    if (!error && ::ftruncate(fd, off_t(offset + content.size())) != 0)
        error = errno;
    if (!error && sync)
        error = SyncData(fd);
    if (!error)
        return 0;
    // The old bytes fit where they were: nothing new is needed of the disk.
    if (::ftruncate(fd, off_t(offset + oldTail.size())) != 0 || PutAt(fd, offset, oldTail) != 0)
        qWarning("zirk: a history file could not be restored after a failed write");
    return error;
}

bool Noted(const QString& path, int error)
{
    zirk::platform::NoteStoreWrite(path, error);
    return error == 0;
}

bool WriteDayFile(const QString& path, const QByteArray& content)
{
    CheckedDayFiles().remove(path);
    return zirk::platform::WritePrivateFile(path, content);
}

// Renames a day file that could not be read whole to "<file>.damaged" (or
// "<file>.damaged2" and on when that is taken), so that nothing in it is
// lost; reports it once. False when it stays where it is.
bool SetDamagedDayFileAside(const QString& path)
{
    const QString stem = path + QStringLiteral(".damaged");
    QString aside = stem;
    for (int n = 2; QFileInfo::exists(aside) && n <= 1000; ++n)
        aside = stem + QString::number(n);
    if (QFileInfo::exists(aside) || !QFile::rename(path, aside))
        return false;
    qWarning("zirk: history file %s was damaged; it was kept as %s and a new one started",
             qUtf8Printable(QFileInfo(path).fileName()), qUtf8Printable(QFileInfo(aside).fileName()));
    return true;
}

// Whether the entry appended to the entries part reads as an entry of its
// own, as the reader sees it: no element is left open before it, nothing
// before it runs on into it, and no NUL byte is there. elements are those
// the reader gives for body.
bool TakesEntry(QByteArrayView body, const THistoryEntries& elements, const QByteArray& entry)
{
    if (body.contains('\0'))
        return false;
    const THistoryEntries added = HistoryElements(entry);
    const THistoryEntries joined = HistoryElements(body.toByteArray() + entry);
    if (joined.size() != elements.size() + added.size())
        return false;
    const std::span<const std::unique_ptr<TXMLTag>> all(joined);
    return SameElements(all.first(elements.size()), elements) && SameElements(all.last(added.size()), added);
}

// A day file that could not be read whole: it is set aside and a new file
// takes the entries that could be read (elements, those the reader gives
// for its entries part), then the new one. The new file is written first,
// so a write that fails leaves the old one where it was.
bool SetAsideAndAppend(const QString& path, const THistoryEntries& elements, const QByteArray& entry)
{
    QByteArray content = Header().toByteArray();
    for (const std::unique_ptr<TXMLTag>& element : elements) {
        if (element->Name() == "message" || element->Name() == "encrypted")
            content += element->ToXml().toUtf8();
    }
    content += entry;
    content += Trailer();
    const QString fresh = path + QStringLiteral(".new");
    CheckedDayFiles().remove(path);
    if (!zirk::platform::WritePrivateFile(fresh, content, path))
        return false;
    if (!SetDamagedDayFileAside(path)) {
        QFile::remove(fresh);
        return false;
    }
    return QFile::rename(fresh, path);
}

// A day file (bytes) that does not end in "</messages>" although it is
// long enough, or a short one that holds entries (whole, as the reader
// gives them): keep its complete entries, add the new one, close it;
// written through a temporary file. A file that holds more than a cut-off
// tail beyond its entries (a NUL byte, text that is no entry) is not
// rewritten: it is set aside.
bool RepairAndAppend(const QString& path, const QByteArray& bytes, const THistoryEntries& whole,
                     const QByteArray& entry)
{
    const QByteArrayView body = HistoryDayBody(bytes);
    QByteArray prefix;
    // A prefix that CompletePrefix gives reads as whole: whole stands for
    // its entries.
    if (bytes.contains('\0') || !CompletePrefix(body, whole, prefix) || !TakesEntry(prefix, whole, entry))
        return SetAsideAndAppend(path, whole, entry);
    QByteArray content = Header().toByteArray();
    content += prefix;
    content += entry;
    content += Trailer();
    return WriteDayFile(path, content);
}

} // namespace

// ---- Reading day files ----------------------------------------------------

QDate HistoryFirstDay(const QDate& day)
{
    const QDate earliest = HistoryEarliestDay();
    return !day.isValid() || day < earliest ? earliest : day;
}

bool ReadHistoryDayFile(const QString& path, QByteArray& bytes)
{
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    // Straight into a buffer of the file's size: a file object would set
    // up its own buffer for every day read.
    const bool read = zirk::platform::ReadRegularFile(QFile::encodeName(path), MaxDayFileSize, bytes);
    if (!read)
        bytes.clear();
    return read;
}

// The entries part of a day file: after "<messages>" up to the last
// "</messages>", or to the end when a crash cut the closing off.
QByteArrayView HistoryDayBody(const QByteArray& bytes)
{
    QByteArrayView all(bytes);
    qsizetype begin = 0;
    if (all.startsWith(Header())) {
        begin = HistoryHeaderLength;
    } else {
        const qsizetype open = all.indexOf("<messages>");
        if (open >= 0)
            begin = open + 10;
    }
    qsizetype end = all.lastIndexOf(Trailer());
    if (end < begin)
        end = all.size();
    return all.sliced(begin, end - begin);
}

// Every complete top-level element of the text, in order. An element cut
// off at the end is dropped.
THistoryEntries HistoryElements(QByteArrayView utf8)
{
    THistoryEntries elements;
    // One stream of the thread reads every text, so that its parser and
    // buffers are set up once and not for each entry or day; a parse
    // starts afresh all the same. A read while it is busy gets its own.
    thread_local TXMLStream kept;
    thread_local bool keptBusy = false;
    const bool useKept = !keptBusy;
    std::optional<TXMLStream> own;
    TXMLStream& stream = useKept ? kept : own.emplace();
    keptBusy = true;
    const auto done = qScopeGuard([&] {
        stream.OnTag = nullptr;
        if (useKept)
            keptBusy = false;
    });
    stream.OnTag = [&elements](TXMLStream*, std::unique_ptr<TXMLTag>& tag) {
        elements.push_back(std::move(tag));
    };
    // A NUL is no part of XML, but a crash can leave zeroed blocks: the
    // runs between NULs are read one by one, so only an entry that holds a
    // NUL is lost.
    qsizetype from = 0;
    while (from < utf8.size()) {
        qsizetype nul = utf8.indexOf('\0', from);
        if (nul < 0)
            nul = utf8.size();
        if (nul > from)
            stream.ParseUtf8(utf8.sliced(from, nul - from));
        from = nul + 1;
    }
    return elements;
}

void WalkHistoryDayFiles(const QString& jid, const QDate& firstDay, const QDate& lastDay,
                         THistoryProgress* progress,
                         const std::function<void(const QString& path)>& visit)
{
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    // A few days are looked for one by one; a longer range lists the root
    // once instead. (A root of many years holds thousands of folders,
    // which a search of a day or a week need not list.)
    constexpr qint64 LookedForDays = 64;
    const bool lookFor = lastDay.toJulianDay() - firstDay.toJulianDay() < LookedForDays;
    const QSet<QString> listing = lookFor ? QSet<QString>() : RootListing();
    const QString root = HistoryRoot() + u'/';
    const QString fileName = HistoryFileName(jid);
    WalkDays(firstDay, lastDay, progress, [&](const QDate& day) {
        const QString folder = root + HistoryDayFolderName(day);
        struct stat entry{};
        if (lookFor ? ::lstat(QFile::encodeName(folder).constData(), &entry) == 0
                    : listing.contains(folder.sliced(root.size())))
            visit(folder + u'/' + fileName);
        return true;
    });
}

// ---- Names ----------------------------------------------------------------

QString HistoryDayFolderName(const QDate& day)
{
    char name[16];
    std::snprintf(name, sizeof name, "%02d.%02d.%04d", day.day(), day.month(), day.year());
    return QString::fromLatin1(name);
}

QString HistoryFileName(const QString& jid)
{
    const QByteArray utf8 = BareJid(jid).toLower().toUtf8();
    QByteArray name;
    name.reserve(utf8.size() + 4);
    const qsizetype n = utf8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        bool escape = c < 0x20 || c == 0x7f || c == '%' || c == '/' || c == '\\';
        if (c == '.')
            escape = i == 0 || utf8[i - 1] == '.' || (i + 1 < n && utf8[i + 1] == '.');
        if (escape) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        } else {
            name += char(c);
        }
    }
    name += ".xml";
    return QString::fromUtf8(name);
}

QString HistoryFileJid(const QString& fileName)
{
    if (!fileName.endsWith(QLatin1StringView(".xml"), Qt::CaseInsensitive))
        return QString();
    const QByteArray stem = fileName.left(fileName.size() - 4).toUtf8();
    return QString::fromUtf8(QByteArray::fromPercentEncoding(stem));
}

QString HistoryDayFolder(const QDate& day)
{
    return HistoryRoot() + u'/' + HistoryDayFolderName(day);
}

QString HistoryDayFile(const QString& jid, const QDate& day)
{
    return HistoryDayFolder(day) + u'/' + HistoryFileName(jid);
}

// ---- Store ----------------------------------------------------------------

QList<QByteArray> ListHistoryDays()
{
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    QList<QByteArray> names;
    const QDir root(HistoryRoot());
    if (HistoryRoot().isEmpty() || !root.exists())
        return names;
    const QStringList entries = root.entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Unsorted);
    names.reserve(entries.size());
    for (const QString& entry : entries)
        names.append(QFile::encodeName(entry));
    return names;
}

THistoryEntries ReadHistoryDay(const QString& path)
{
    THistoryEntries messages;
    QByteArray bytes;
    if (!ReadHistoryDayFile(path, bytes))
        return messages;
    for (std::unique_ptr<TXMLTag>& entry : HistoryElements(HistoryDayBody(bytes))) {
        if (EntryToMessage(*entry))
            messages.push_back(std::move(entry));
    }
    return messages;
}


THistoryEntries LoadHistory(const QString& jid, QDate firstDay, const QDate& lastDay,
                            THistoryProgress* progress)
{
    THistoryEntries result;
    firstDay = HistoryFirstDay(firstDay);
    if (!lastDay.isValid() || firstDay > lastDay || HistoryRoot().isEmpty())
        return result;
    WalkHistoryDayFiles(jid, firstDay, lastDay, progress, [&](const QString& path) {
        THistoryEntries messages = ReadHistoryDay(path);
        for (auto& message : messages)
            result.push_back(std::move(message));
    });
    return result;
}

std::unique_ptr<TZIMessages> HistoryMessages(const THistoryEntries& entries)
{
    auto messages = std::make_unique<TZIMessages>();
    for (const std::unique_ptr<TXMLTag>& entry : entries)
        messages->Add(TZIMessage::CreateFromTag(*entry, false));
    return messages;
}

void DeleteHistory(const QString& jid, QDate firstDay, const QDate& lastDay,
                   THistoryProgress* progress)
{
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    firstDay = HistoryFirstDay(firstDay);
    if (!lastDay.isValid() || firstDay > lastDay || HistoryRoot().isEmpty())
        return;
    const QString fileName = HistoryFileName(jid);
    if (progress)
        progress->SetRange(int(firstDay.toJulianDay()), int(lastDay.toJulianDay()));
    QDir dir;
    for (QDate day = firstDay; day <= lastDay; day = day.addDays(1)) {
        if (progress) {
            if (progress->Cancelled())
                break;
            progress->SetPosition(int(day.toJulianDay()));
        }
        const QString folder = HistoryDayFolder(day);
        const QString file = folder + u'/' + fileName;
        if (QFileInfo::exists(file))
            QFile::remove(file);
        dir.rmdir(folder);
    }
}

int HistoryRotationDays(int rotation)
{
    static const int days[] = {1, 3, 10, 30, 61, 182, 365};
    return rotation >= 1 && rotation <= 7 ? days[rotation - 1] : 0;
}

void RotateHistory(int rotation, const QDate& today)
{
    const int keep = HistoryRotationDays(rotation);
    if (keep == 0 || HistoryRoot().isEmpty() || !today.isValid())
        return;
    const QDate lastDay = today.addDays(-keep);
    const QDate firstDay = HistoryEarliestDay();
    // Only names a day of the range produces are day folders.
    for (const QByteArray& entry : ListHistoryDays()) {
        const QString name = QFile::decodeName(entry);
        const QDate day = QDate::fromString(name, QStringLiteral("dd.MM.yyyy"));
        if (!day.isValid() || day < firstDay || day > lastDay || HistoryDayFolderName(day) != name)
            continue;
        const QString folder = HistoryRoot() + u'/' + name;
        QDir dir(folder);
        const QStringList files =
            dir.entryList({QStringLiteral("*.xml")}, QDir::Files | QDir::Hidden | QDir::System);
        for (const QString& file : files)
            dir.remove(file);
        QDir().rmdir(folder);
    }
}

void RotateHistory()
{
    if (!ZIRKOptions || !ZIRKOptions->Options)
        return;
    RotateHistory(ZIRKOptions->Options->ReadInt("messages/rotation", 0), QDate::currentDate());
}

// ---- Writing ----------------------------------------------------------------

bool AppendHistoryEntry(const QString& jid, const QDate& day, const QString& entry)
{
    return AppendHistoryEntryAt(HistoryRoot(), jid, day, entry);
}

THistoryDayLock::THistoryDayLock(const QString& path, bool create, int timeoutMs, bool createFirst)
{
    const QByteArray name = QFile::encodeName(path);
    QElapsedTimer clock;
    clock.start();
    const auto make = [&] { return ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600); };
    for (;;) {
        bool created = false;
        int fd = -1;
        if (create && createFirst) {
            // Only the first round: a file that came meanwhile is opened.
            createFirst = false;
            fd = make();
            created = fd >= 0;
            if (fd < 0 && errno == EEXIST) {
                fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
                // Gone again at once (a rewrite): the next round.
                if (fd < 0 && errno == ENOENT && clock.elapsed() < timeoutMs)
                    continue;
            }
        } else {
            fd = ::open(name.constData(), (create ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT && create) {
                fd = make();
                created = fd >= 0;
                // Made by another writer just now: opened as it stands.
                if (fd < 0 && errno == EEXIST && clock.elapsed() < timeoutMs)
                    continue;
            }
        }
        if (fd < 0) {
            m_error = errno;
            return;
        }
        int error = 0;
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            error = errno;
            if ((error != EWOULDBLOCK && error != EINTR) || clock.elapsed() >= timeoutMs)
                break;
            error = 0;
            ::usleep(1000);
        }
        if (error) {
            // As a writer did before there were locks.
            m_fd = fd;
            m_created = created;
            m_error = error;
            return;
        }
        // A lock on a file that lost its name (a rewrite, a repair) guards
        // nothing: the file now under that name is taken instead.
        struct stat held{}, named{};
        if (::fstat(fd, &held) == 0 && ::stat(name.constData(), &named) == 0 && held.st_dev == named.st_dev
            && held.st_ino == named.st_ino) {
            m_info = held;
            m_fd = fd;
            m_locked = true;
            m_created = created;
            return;
        }
        ::close(fd);
        if (clock.elapsed() >= timeoutMs) {
            m_error = EWOULDBLOCK;
            return;
        }
    }
}

THistoryDayLock::~THistoryDayLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

quint64 HistoryWholeDayReads() { return WholeDayReads; }

bool AppendHistoryEntryAt(const QString& root, const QString& jid, const QDate& day, const QString& entry)
{
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    if (root.isEmpty() || !day.isValid())
        return false;
    const QString folder = root + u'/' + HistoryDayFolderName(day);
    const QString path = folder + u'/' + HistoryFileName(jid);
    // The folder is made when the file cannot be, not looked for at every
    // append. A day file this run has not met yet is most likely new (a
    // stranger's first message): it is made before it is looked for.
    const bool likelyNew = !CheckedDayFiles().contains(path);
    std::optional<THistoryDayLock> lock(std::in_place, path, true, THistoryDayLock::DefaultTimeoutMs, likelyNew);
    if (lock->Handle() < 0 && lock->Error() == ENOENT) {
        if (!EnsureDayFolder(folder))
            return Noted(path, errno ? errno : EIO);
        lock.emplace(path, true, THistoryDayLock::DefaultTimeoutMs, likelyNew);
    }
    const int fd = lock->Handle();
    if (fd < 0)
        return Noted(path, lock->Error() ? lock->Error() : EIO);
    struct stat info{};
    if (const struct stat* held = lock->Info())
        info = *held;
    else if (::fstat(fd, &info) != 0)
        return Noted(path, errno);
    const qint64 size = qint64(info.st_size);
    const QByteArray utf8 = entry.toUtf8();
    const qsizetype emptyLength = HistoryHeaderLength + HistoryTrailerLength;
    // Within a batch the sync waits for its end (one per file).
    const bool syncLater = TStoreBatch::Open();
    const auto written = [&](bool newName) {
        if (syncLater)
            TStoreBatch::Written(path, newName);
        return Noted(path, 0);
    };

    if (lock->Created() && size == 0) {
        // In its three parts in one write: a long entry is not copied once
        // more.
        int error = PutPartsAt(fd, 0, {Header(), QByteArrayView(utf8), Trailer()});
        if (!error && !syncLater)
            error = SyncData(fd);
        if (error) {
            ::unlink(QFile::encodeName(path).constData());
            return Noted(path, error);
        }
        // Made whole here: the next entry need not read it again.
        RememberChecked(path, fd);
        return written(true);
    }

    if (size < emptyLength) {
        // Too short for a day file, but what it holds is still kept.
        QByteArray old;
        if (!ReadAt(fd, 0, size, old))
            return Noted(path, errno ? errno : EIO);
        const THistoryEntries held = HistoryElements(HistoryDayBody(old));
        if (!held.empty())
            return RepairAndAppend(path, old, held, utf8);
        const QByteArray content = Header().toByteArray() + utf8 + Trailer().toByteArray();
        const int error = ReplaceTail(fd, 0, content, old, !syncLater);
        return error ? Noted(path, error) : written(false);
    }
    QByteArray tail;
    if (!ReadAt(fd, size - HistoryTrailerLength, HistoryTrailerLength, tail))
        return false;
    const bool closed = tail == Trailer();
    // An element left open before the closing would take the new entry in;
    // a file this run appended to last and that nobody changed since is
    // known to be whole.
    if (!closed || !StillAsChecked(path, info)) {
        ++WholeDayReads;
        QByteArray bytes;
        if (size > MaxDayFileSize || !ReadAt(fd, 0, size, bytes))
            return false;
        const QByteArrayView body = HistoryDayBody(bytes);
        const THistoryEntries held = HistoryElements(body);
        if (!closed)
            return RepairAndAppend(path, bytes, held, utf8);
        if (!TakesEntry(body, held, utf8))
            return SetAsideAndAppend(path, held, utf8);
    }
    const QByteArray content = utf8 + Trailer().toByteArray();
    const int error = ReplaceTail(fd, size - HistoryTrailerLength, content, tail, !syncLater);
    if (error) {
        CheckedDayFiles().remove(path);
        return Noted(path, error);
    }
    RememberChecked(path, fd);
    return written(false);
}

bool RewriteHistoryDay(const QString& jid, const QDate& day, const QStringList& entries)
{
    // What the writer thread was given is on disk first.
    TStoreWriter::Wait();
    if (HistoryRoot().isEmpty() || !day.isValid())
        return false;
    const QString folder = HistoryDayFolder(day);
    if (!EnsureDayFolder(folder))
        return false;
    QByteArray content = Header().toByteArray();
    for (const QString& entry : entries)
        content += entry.toUtf8();
    content += Trailer();
    return WriteDayFile(folder + u'/' + HistoryFileName(jid), content);
}
