#pragma once
// The desktop's registrations in place of the shell's registry keys: the
// handler of a URL scheme (a desktop entry with
// MimeType=x-scheme-handler/<scheme> in the user's applications folder,
// made the default in mimeapps.list) and the start with the desktop session
// (a desktop entry in the user's autostart folder).
//
// Entries made here carry the key X-ZIRK-Entry=true; only such entries are
// ever replaced or removed. New files get mode 0600, new folders 0700.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace zirk::platform {

// $XDG_DATA_HOME/applications (~/.local/share/applications).
QString UserApplicationsFolder();
// $XDG_CONFIG_HOME (~/.config).
QString UserConfigFolder();
// $XDG_CONFIG_HOME/autostart.
QString UserAutostartFolder();

// One argument of an Exec line: quoted when it holds a reserved character,
// with the escapes of the desktop entry format ("%" doubled).
QString DesktopExecArgument(const QString& argument);

// Whether the file is a desktop entry made here.
bool IsOwnDesktopEntry(const QString& fileName);

// Writes <applications>/<entryName> running "<program> %u" for the scheme
// and makes it the scheme's default. False when a file could not be
// written; an entry of the same name not made here is left alone (false).
bool RegisterUrlHandler(const QString& scheme, const QString& program, const QString& entryName);
// Removes the entry when it was made here, and the scheme's default when
// it names that entry. False when nothing of ours was there.
bool RemoveUrlHandler(const QString& scheme, const QString& entryName);
// The default handler entry of a scheme in mimeapps.list; empty when none.
QString DefaultUrlHandler(const QString& scheme);

// The Exec value of a desktop entry split into the program and its
// arguments, the quoting of the format undone and the field codes filled in:
// %u %U %f %F give url (nothing when it is empty), %% a "%", the others
// nothing. Empty when the line cannot be split (an open quote).
QStringList DesktopExecArguments(const QString& exec, const QString& url);
// The desktop entry file of the scheme's handler: the default of the first
// mimeapps.list that names an existing entry, else the first entry of the
// applications folders' mimeinfo.cache; empty when there is none.
QString FindUrlHandlerEntry(const QString& scheme);
// Starts a command line of the Exec form with url (see above) as a detached
// process, with an argument list, never through a shell. False when it is
// empty or could not be started.
bool StartExecCommand(const QString& exec, const QString& url);
// Starts the scheme's handler with url; with an empty url the handler
// alone. False when the scheme has no handler or it could not be started.
bool StartUrlHandler(const QString& scheme, const QString& url);

// Name of the autostart entry.
inline constexpr auto AutostartEntryName = "zirk.desktop";
// With enable: writes the autostart entry running the program; otherwise
// removes it when it was made here.
bool SetAutostart(bool enable, const QString& program);

// The desktop's Internet proxy in the old shell's form: enable 1 when a
// proxy is set, server "host:port" or "socks=host:port;http=host:port;
// https=host:port". Read from the registry key InternetSettingsKey when it
// holds "ProxyEnable", otherwise from the proxy environment variables
// (all_proxy with a socks scheme, http_proxy, https_proxy). False when no
// proxy is set anywhere.
inline constexpr auto InternetSettingsKey = "\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
bool ReadInternetProxySettings(int& enable, QString& server);
// The same from an environment (for tests).
bool InternetProxyFromEnvironment(const QProcessEnvironment& env, int& enable, QString& server);

}  // namespace zirk::platform
