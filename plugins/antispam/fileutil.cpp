/*
 * Collects the low-level helpers of the plug-in: paths and temporary files, host and port parsing,
 * numbered locks, an object list and a thin layer over the C library's regular expressions. The
 * locks exist between ModuleStart and ModuleStop, which a static object at the end runs on load
 * and unload. Temporary names depend on them, since UniqueTempName takes lock 0 around its
 * counter. Failures are mostly reported as empty, null or false results; the object list throws
 * instead.
 */
#include "plugins/antispam/fileutil.h"

#include "plugins/antispam/textutil.h"

#include <QDir>
#include <QFileInfo>

#include <arpa/inet.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace antispam {

namespace {

constexpr int kLockCount = 8;
std::mutex lockTableMutex;
std::array<std::unique_ptr<std::recursive_mutex>, kLockCount> lockTable;

std::uint16_t tempNameCounter = 0;

std::mutex tempFolderMutex;
QByteArray tempFolder;

// A folder that is ours alone: a real directory (not a link), owned by us,
// no access for others.
bool IsPrivateFolder(const QByteArray& path)
{
    // lstat looks at the link itself, so a symbolic link to a private folder is refused.
    struct stat st {};
    if (lstat(path.constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}


// The table mutex is held only for the lookup and not while waiting for the lock itself, so a
// thread blocked on one lock does not hold up users of the others. The pointer stays valid only
// until CreateLocks(false).
std::recursive_mutex* LockAt(int index)
{
    if (index < 0 || index >= kLockCount)
        return nullptr;
    std::lock_guard guard(lockTableMutex);
    return lockTable[size_t(index)].get();
}

} // namespace

QByteArray NormalizeFolder(const QByteArray& path, bool keepTrailing, bool convertSlashes)
{
    if (path.isEmpty())
        return {};
    QByteArray p = path;
    if (convertSlashes)
        p.replace('\\', '/');
    // Adding the slash first gives both spellings one form: "a/b" and "a/b/" both become "a/b/",
    // or "a/b" once the slash is chopped.
    if (!p.endsWith('/'))
        p += '/';
    if (!keepTrailing)
        p.chop(1);
    return p;
}

bool FolderExists(const QByteArray& path)
{
    struct stat st {};
    return !path.isEmpty() && stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void CreateFolderPath(const QByteArray& path)
{
    QByteArray p = path;
    if (p.endsWith('/'))
        p.chop(1);
    if (p.isEmpty() || FolderExists(p))
        return;
    // Parents are made first by recursion: for "/a/b/c" the call handles "/a/b/", which in turn
    // handles "/a/". A slash at position 0 ends it, as the root needs no making.
    const qsizetype slash = p.lastIndexOf('/');
    if (slash > 0) {
        const QByteArray parent = p.left(slash + 1);
        if (parent != p)
            CreateFolderPath(parent);
    }
    ::mkdir(p.constData(), 0700);
}

bool ForceFolder(const QByteArray& path)
{
    if (FolderExists(path))
        return true;
    if (path.isEmpty())
        return false;
    if (::mkdir(path.constData(), 0700) != 0)
        CreateFolderPath(path);
    // Looks again instead of relying on mkdir's result, so a folder that another process made in
    // the meantime counts as success.
    return FolderExists(path);
}

qint64 FileSizeOf(const QByteArray& fileName)
{
    const QFileInfo info(QString::fromLocal8Bit(fileName));
    // A missing file, a folder and an empty file all give 0, so the result cannot tell them apart.
    return info.exists() && info.isFile() ? info.size() : 0;
}

QByteArray TempFolder()
{
    std::lock_guard guard(tempFolderMutex);
    // Checked on each call, so a folder that was removed or opened to others is replaced by a new
    // one. The slash is chopped because lstat would follow a link whose path ends in "/".
    if (!tempFolder.isEmpty() && IsPrivateFolder(tempFolder.chopped(1)))
        return tempFolder;
    tempFolder.clear();
    QByteArray base = QDir::tempPath().toLocal8Bit();
    if (!base.endsWith('/'))
        base += '/';
    QByteArray pattern = base + "zirk-antispam-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real name afterwards.
    if (!mkdtemp(pattern.data()))
        return {};
    ::chmod(pattern.constData(), 0700);
    if (!IsPrivateFolder(pattern))
        return {};
    tempFolder = pattern + '/';
    return tempFolder;
}

QByteArray UniqueTempName(const QByteArray& folder, const QByteArray& ext)
{
    if (folder.isEmpty())
        return {};
    QByteArray dir = folder;
    if (!dir.endsWith('/'))
        dir += '/';
    // The counter and the creation of the file stay under lock 0 together; both ways out of the
    // loop reach the single LeaveLock below.
    EnterLock(0);
    QByteArray result;
    if (ForceFolder(dir)) {
        // A clash (a file of that name already there) moves on to the next
        // counter value; a bounded number of times.
        for (int attempt = 0; attempt < 64; ++attempt) {
            // Counted up before use, so after SetTempNameCounter(0) the first name carries 0001;
            // 65535 wraps to 0.
            ++tempNameCounter;
            const QByteArray stamp = LocalNow().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
            // Cut to 255 bytes, the usual limit for one file name; a long ext loses its end, the
            // stamp and counter stay.
            const QByteArray name =
                (stamp + PadLeft(IntToHexText(tempNameCounter, false), 4, '0') + ext).left(255);
            const QByteArray full = dir + name;
            const int fd = ::open(full.constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::close(fd);
                result = full;
                break;
            }
            // An error other than a clash, such as missing permission, would hit the next name as
            // well, so the loop gives up.
            if (errno != EEXIST)
                break;
        }
    }
    LeaveLock(0);
    return result;
}

void SetTempNameCounter(std::uint16_t value)
{
    EnterLock(0);
    tempNameCounter = value;
    LeaveLock(0);
}

bool IsNumericAddress(const QByteArray& text)
{
    // 16 bytes hold an IPv6 address, the larger of the two; the parsed bytes are not used.
    unsigned char buf[16];
    const QByteArray t = text;
    return inet_pton(AF_INET, t.constData(), buf) == 1 || inet_pton(AF_INET6, t.constData(), buf) == 1;
}

bool SplitHostPort(const QByteArray& text, int defaultPort, QByteArray& address,
                   QByteArray& hostName, int& port)
{
    // Works on its own copy, taken before the outputs are cleared.
    QByteArray t = Trim(text);
    address.clear();
    hostName.clear();
    port = defaultPort;
    const qsizetype open = t.indexOf('[');
    const qsizetype close = t.indexOf(']');
    if (open >= 0 && close >= 0) {
        if (close > open)
            address = Trim(t.mid(open + 1, close - open - 1));
        // Drops everything up to "]", so the colons of the address cannot be taken for the port
        // separator: "[::1]:25" leaves ":25", whose second field is the port.
        t.remove(0, close + 1);
    } else {
        const QByteArray host = GetField(t, 0, ':', false, false);
        // Only a text that reads as a numeric address is an address; a
        // name ending in a digit ("mail2") stays a name.
        if (IsNumericAddress(host))
            address = host;
        else
            hostName = host;
    }
    if (t.contains(':')) {
        bool ok = false;
        const int value = GetField(t, 1, ':', false, false).toInt(&ok, 10);
        if (ok && value > 0 && value <= 65535)
            port = value;
    }
    return true;
}

bool EndsWithLetter(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    const char c = text.back();
    // ASCII letters only, whatever the locale; an accented letter does not count.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The locks are recursive: a thread may enter one it already holds, but must leave it as many
// times as it entered.
void EnterLock(int index)
{
    if (auto* m = LockAt(index))
        m->lock();
}

void LeaveLock(int index)
{
    if (auto* m = LockAt(index))
        m->unlock();
}

// Creating again keeps the locks that exist. Nobody may hold or wait for a lock when they are
// dropped, because the mutexes are destroyed.
void CreateLocks(bool create)
{
    std::lock_guard guard(lockTableMutex);
    for (auto& lock : lockTable) {
        if (create && !lock)
            lock = std::make_unique<std::recursive_mutex>();
        else if (!create)
            lock.reset();
    }
}

void TObjectCollection::Check(int index, int limit) const
{
    if (index < 0 || index >= limit)
        throw std::out_of_range("list index out of bounds");
}

void TObjectCollection::SetObject(int index, void* obj)
{
    Check(index, Count());
    FEntries[index].Object = obj;
}

void* TObjectCollection::GetObject(int index) const
{
    Check(index, Count());
    return FEntries[index].Object;
}

int TObjectCollection::Count() const
{
    return int(FEntries.size());
}

void TObjectCollection::Clear()
{
    FEntries.clear();
}

int TObjectCollection::Add(void* obj)
{
    return AddNamed(" ", obj);
}

int TObjectCollection::AddNamed(const QByteArray& name, void* obj)
{
    FEntries.append({name, obj});
    return Count() - 1;
}

void TObjectCollection::Insert(int index, void* obj)
{
    // One past the end is allowed here, so inserting at Count() appends.
    Check(index, Count() + 1);
    FEntries.insert(index, {" ", obj});
}

int TObjectCollection::IndexOf(const void* obj) const
{
    for (int i = 0; i < Count(); ++i)
        if (FEntries[i].Object == obj)
            return i;
    return -1;
}

void TObjectCollection::Remove(const void* obj)
{
    // An object that is not held gives -1, which Delete rejects by throwing. Of duplicates only
    // the first goes.
    Delete(IndexOf(obj));
}

void TObjectCollection::Delete(int index)
{
    Check(index, Count());
    FEntries.removeAt(index);
}

QByteArray TObjectCollection::Name(int index) const
{
    Check(index, Count());
    return FEntries[index].Name;
}

RegexHandle RegexCompile(const QByteArray& pattern, int flags)
{
    auto* re = new regex_t;
    // REG_NOSUB because only match or no match is asked for, never positions. Matching is
    // case-sensitive.
    const int cflags = REG_NOSUB | ((flags & RegexExtended) ? REG_EXTENDED : 0);
    if (regcomp(re, pattern.constData(), cflags) != 0) {
        delete re;
        return nullptr;
    }
    return re;
}

int RegexExecute(RegexHandle handle, const QByteArray& text)
{
    if (!handle)
        return 0;
    // The pattern may match anywhere in the text unless it has anchors, and the text ends at its
    // first null byte.
    return regexec(static_cast<regex_t*>(handle), text.constData(), 0, nullptr, 0) == 0 ? 1 : 0;
}

void RegexFree(RegexHandle handle)
{
    if (!handle)
        return;
    auto* re = static_cast<regex_t*>(handle);
    regfree(re);
    delete re;
}

// Compiles and frees the pattern on each call; an invalid pattern reads as no match. For many
// texts, compile once and call RegexExecute.
bool RegexMatch(const QByteArray& pattern, const QByteArray& text, int flags)
{
    RegexHandle handle = RegexCompile(pattern, flags);
    if (!handle)
        return false;
    const int result = RegexExecute(handle, text);
    RegexFree(handle);
    return result == 1;
}

void ModuleStart()
{
    CreateLocks(true);
}

void ModuleStop()
{
    CreateLocks(false);
}

namespace {

// The library's load and unload.
struct TModuleLife
{
    // Defined after lockTable in the same source, so it is built after the table and destroyed
    // before it.
    TModuleLife() { ModuleStart(); }
    ~TModuleLife() { ModuleStop(); }
    TModuleLife(const TModuleLife&) = delete;
    TModuleLife& operator=(const TModuleLife&) = delete;
} moduleLife;

} // namespace

} // namespace antispam
