#pragma once
// A hierarchical key store in place of the Windows registry.
//
// Keys form a tree addressed by backslash paths ("\Software\Quorvel
// Software\ZIRK"); key and value names are compared without regard to
// case and keep the case they were created with. Values are strings,
// 32-bit integers or binary data; the value with the empty name is the
// key's default value. Each root ("hive") is one file in the registry
// folder, rewritten atomically (mode 0600; a folder it makes gets 0700) at every change;
// changes made by another process are picked up at the next access.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace zirk::platform {

enum class RegRoot { CurrentUser, LocalMachine };
enum class RegDataType { None, String, Integer, Binary };

// Folder of the hive files: $XDG_CONFIG_HOME/zirk (~/.config/zirk when the
// variable is not set), unless SetRegistryFolder chose another one.
QString RegistryFolder();
// Moves every root to the folder given; an empty folder restores the
// default. Meant for start-up and tests; open keys keep working.
void SetRegistryFolder(const QString& folder);
// The file that holds a root.
QString RegistryFile(RegRoot root);

// One open key at a time, as a registry object of the old platform has it.
// Paths are taken from the root; leading, trailing and doubled backslashes
// are ignored. Every operation fails quietly (false, empty) when no key is
// open or the store cannot be written.
class Registry
{
public:
    explicit Registry(RegRoot root = RegRoot::CurrentUser);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Opens the key; with canCreate the missing keys on the way are made.
    bool OpenKey(const QString& path, bool canCreate);
    // Opens an existing key for reading only.
    bool OpenKeyReadOnly(const QString& path);
    void CloseKey();
    bool HasOpenKey() const { return m_open; }
    // Path of the open key as stored (with the stored case), without a
    // leading backslash.
    QString CurrentPath() const;

    bool KeyExists(const QString& path) const;
    // Removes the key with all its sub-keys and values. False when it did
    // not exist or the store could not be written. The open key is closed
    // when it lay inside.
    bool DeleteKey(const QString& path);

    // Names of the open key's sub-keys (in name order, ignoring case) and
    // values (in the order they were made).
    QStringList GetKeyNames() const;
    QStringList GetValueNames() const;
    bool HasSubKeys() const;

    bool ValueExists(const QString& name) const;
    RegDataType GetDataType(const QString& name) const;
    bool DeleteValue(const QString& name);

    // Reads succeed only for a value of the matching type.
    bool ReadString(const QString& name, QString& value) const;
    bool ReadInteger(const QString& name, qint32& value) const;
    bool ReadBinary(const QString& name, QByteArray& value) const;
    // Convenience: the string, or def when it is missing or not a string.
    QString ReadString(const QString& name, const QString& def = QString()) const;
    // Reads a string of the key at path without opening it (the open key
    // stays as it is): one look at the file where opening and reading take two.
    bool ReadStringOf(const QString& path, const QString& name, QString& value) const;

    // Creates or replaces the value (also one of another type).
    bool WriteString(const QString& name, const QString& value);
    bool WriteInteger(const QString& name, qint32 value);
    bool WriteBinary(const QString& name, const QByteArray& value);

private:
    RegRoot m_root;
    bool m_open = false;
    bool m_readOnly = false;
    QStringList m_path;  // components as given, of the open key
};

// While one lives, changes to its root stay in memory and go to the file
// once, when the last one ends: a run of writes (the settings a first start
// makes) costs one file write. Other processes wait to write meanwhile; what
// they read is the file as it was. Without the file's lock (another process
// holds it too long) every change is written as usual.
// When the root's file did not exist as the batch began (a first start), the
// file it writes is not waited for to reach the disk: SyncRegistry does that
// later. A crash before then loses no more than what the batch made.
class RegistryBatch
{
public:
    explicit RegistryBatch(RegRoot root = RegRoot::CurrentUser);
    // Finishes the batch when Finish was not called.
    ~RegistryBatch();
    RegistryBatch(const RegistryBatch&) = delete;
    RegistryBatch& operator=(const RegistryBatch&) = delete;
    // Ends this batch; the last one writes what changed. False when the file
    // could not be written (the changes are then lost, as a failed write's).
    bool Finish();

private:
    QString m_file;  // the root's file when the batch began
    bool m_open = true;
};

// Waits until the files written by batches over missing files are on disk.
// False when one could not be synced.
bool SyncRegistry();
// Whether such a file still waits for SyncRegistry.
bool RegistrySyncPending();

// Splits a backslash path into its components, dropping empty ones.
QStringList SplitRegistryPath(const QString& path);

}  // namespace zirk::platform
