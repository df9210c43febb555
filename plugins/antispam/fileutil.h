#pragma once
// Files, folders, host:port texts, the module-wide locks, the object list
// behind the quarantine window's lists, POSIX regular expressions and what
// the library does when it is loaded and unloaded. Paths use "/".

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace antispam {

// Files and folders.
QByteArray NormalizeFolder(const QByteArray& path, bool keepTrailing, bool convertSlashes);
bool FolderExists(const QByteArray& path);
// Missing folders are made private (0700).
void CreateFolderPath(const QByteArray& path);
bool ForceFolder(const QByteArray& path);
qint64 FileSizeOf(const QByteArray& fileName);
// The plug-in's own temporary folder, with a trailing "/": made once per
// process under the system's temporary folder ($TMPDIR, else /tmp) with an
// unpredictable name, mode 0700, owned by the user. Empty when it cannot be
// made.
QByteArray TempFolder();
// A new file in `folder`: the local time as yyyymmddhhnnss, a 16-bit counter
// as four hexadecimal digits, then `ext`. The file is created empty (0600),
// exclusively and never through a symbolic link, so the name is the
// caller's alone; on a clash the next counter value is taken. Empty on
// failure.
QByteArray UniqueTempName(const QByteArray& folder, const QByteArray& ext);
// Sets the temporary-name counter (tests only).
void SetTempNameCounter(std::uint16_t value);

// "host:port", "[address]:port" or "address". A numeric IPv4 or IPv6
// address becomes `address`, anything else `hostName`; a port outside 1 to
// 65535 or not a number leaves `defaultPort`. Always true.
bool SplitHostPort(const QByteArray& text, int defaultPort, QByteArray& address,
                   QByteArray& hostName, int& port);
bool EndsWithLetter(const QByteArray& text);
// A numeric IPv4 or IPv6 address.
bool IsNumericAddress(const QByteArray& text);

// Module-wide locks 0 to 7; lock 0 guards the temporary-name counter. A
// lock that does not exist is neither entered nor left.
void EnterLock(int index);
void LeaveLock(int index);
void CreateLocks(bool create);

// A list of objects, each with a name (" " unless given). It does not own
// the objects. Indexes out of range and removing an object that is not held
// throw std::out_of_range.
class TObjectCollection
{
public:
    virtual ~TObjectCollection() = default;

    virtual void SetObject(int index, void* obj);
    virtual void* GetObject(int index) const;
    virtual int Count() const;
    virtual void Clear();
    virtual int Add(void* obj);
    virtual int AddNamed(const QByteArray& name, void* obj);
    virtual void Insert(int index, void* obj);
    virtual int IndexOf(const void* obj) const;
    virtual void Remove(const void* obj);
    virtual void Delete(int index);

    QByteArray Name(int index) const;
    template <class T> T* Get(int index) const { return static_cast<T*>(GetObject(index)); }

private:
    struct Entry
    {
        QByteArray Name;
        void* Object = nullptr;
    };
    void Check(int index, int limit) const;
    QList<Entry> FEntries;
};

// POSIX extended regular expressions (the C library's).
inline constexpr int RegexExtended = 256;
using RegexHandle = void*;
// A compiled pattern, or null. Flags: RegexExtended, else basic syntax.
RegexHandle RegexCompile(const QByteArray& pattern, int flags);
// 1 when the text matches, else 0.
int RegexExecute(RegexHandle handle, const QByteArray& text);
void RegexFree(RegexHandle handle);
bool RegexMatch(const QByteArray& pattern, const QByteArray& text, int flags);

// Library load and unload; run when the library is loaded and unloaded.
void ModuleStart();
void ModuleStop();

} // namespace antispam
