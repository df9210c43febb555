#pragma once
// The home folder, the command line and the current account: the global
// settings object TZIRKOptions, the settings start-up and the small file
// and environment helpers of the settings unit.

#include "core/settings.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace zirk::platform {
class SecretStore;
}

// The home folder, without a final slash.
extern QString HomeDir;
// The program folder + "zirk.jisp": the default smiley pack.
extern QString DefaultSmileyPack;
// The folder of the program file, without a final slash (language files,
// packs and plug-ins live there).
QString ProgramDir();
void SetProgramDir(const QString& folder);

// Registry key of the program's own values ("BaseDir", "ExecDir").
inline constexpr auto ProgramKey = "\\Software\\Quorvel Software\\ZIRK";
// Marker file in the root of a removable drive that holds the home folder.
inline constexpr auto DriveMarkerFile = "zirk_files_here";
// Sub-folders of the home folder made at start-up.
inline constexpr const char* HomeSubFolders[] = {"Spool", "Avatars", "vCards", "Downloads"};

class TZIRKOptions
{
public:
    TZIRKOptions();
    ~TZIRKOptions();
    TZIRKOptions(const TZIRKOptions&) = delete;
    TZIRKOptions& operator=(const TZIRKOptions&) = delete;

    // The current account's name.
    QString Account;
    std::function<void(TZIRKOptions* sender, const QString& oldAccount, const QString& newAccount)>
        OnAccountChange;
    // The command-line parameters that are switches, each whole
    // ("--home=/data" keeps its value).
    QStringList Switches;
    std::unique_ptr<TZIOptions> Options;
    std::unique_ptr<TZIPreferences> Preferences;

    // Makes name the current account, stores it as the default account for
    // the next start and fires OnAccountChange; nothing for the same name.
    // False when the store could not be written. Callers clear the caches
    // of Options and Preferences first.
    bool SetAccount(const QString& name);

    // Whether the switch was given (the whole parameter, ignoring case).
    bool HasSwitch(const QString& sw) const;
    // The text after "=" of the first switch named name ("--home"); empty
    // when there is none.
    QString SwitchValue(const QString& name) const;
};

// The one settings object, made by StartupOptions.
extern std::unique_ptr<TZIRKOptions> ZIRKOptions;

// The current account's options and the program's preferences of the
// settings object; null while there is none.
TZIOptions* AccountOptions();
TZIPreferences* ProgramPreferences();
// The preferences; the account options stand in without them.
TZISettings* PreferencesOrOptions();

// A preference of the running program; def (an empty text) while there is
// no settings object or no preferences.
bool Pref(const QByteArray& path, bool def);
int PrefInt(const QByteArray& path, int def);
QString PrefText(const QByteArray& path);
// An option of the current account; def while there is no settings object.
bool AccountOption(const QByteArray& path, bool def);
QString AccountOptionText(const QByteArray& path, const QString& def = QString());

// What the start-up reads from outside; tests pass their own.
struct TStartupEnvironment
{
    // The parameters after the program name.
    QStringList Arguments;
    QProcessEnvironment Environment;
    // The program folder, without a final slash.
    QString ProgramDir;
    // Folders whose sub-folders are the mount points of removable drives,
    // searched in order (each one's entries in name order) for the marker
    // file.
    QStringList DriveParents;
    // Where passwords are kept when it is available; none keeps them
    // scrambled in the account store.
    std::shared_ptr<zirk::platform::SecretStore> Secrets;
};

// The running program's arguments, environment, folder, the removable
// media folders of the user ("/media/<user>", "/run/media/<user>", "/mnt")
// and the desktop keyring.
TStartupEnvironment SystemStartupEnvironment();

// The settings start-up: switches and account name from the command line,
// the home folder and its sub-folders, "BaseDir" and "ExecDir", the
// account store and the current account. On failure errorText holds the
// message to show ("Can't use "<home>" as working directory") and the
// program must end.
bool StartupOptions(const TStartupEnvironment& env, QString& errorText);
// Frees the settings object at the end of the program; a first start's
// settings file reaches the disk by then at the latest.
void FinishOptions();

// The home folder as the rules give it (switch "--home", "zirkdir", the
// drive marker unless "--no-drive-scan", "userprofile" or else $HOME, and
// finally the program folder). Exposed for tests.
QString ResolveHomeDir(const QStringList& switches, const TStartupEnvironment& env);

// The value of an environment variable (exact name first, else the first
// that matches ignoring case); empty when it is not set.
QString GetEnvVar(const QString& name);
QString GetEnvVar(const QProcessEnvironment& env, const QString& name);

// Creates or replaces the file with exactly these bytes (mode 0600). A
// write that fails (a full disk) leaves the old file as it was and is
// reported through the store files' failure handler; false then.
bool WriteStringToFile(const QByteArray& data, const QString& fileName);
// The whole file; empty when it is missing or cannot be read.
QByteArray ReadFileToString(const QString& fileName);
// A list of lines in UTF-16 with a byte-order mark, each line ending in
// CR LF; reading also takes UTF-8 (with or without a byte-order mark).
void LoadWideStringsFromFile(const QString& fileName, QStringList& list);
void SaveWideStringsToFile(const QString& fileName, const QStringList& list);
