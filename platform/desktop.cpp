#include "platform/desktop.h"

#include "platform/registry.h"
#include "platform/storefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/stat.h>

namespace zirk::platform {

namespace {

constexpr auto OwnMarker = "X-ZIRK-Entry=true";

QString EnvFolder(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + u'/' + fallbackBelowHome);
}

bool MakeFolder(const QString& folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    // Folders made here are private; parents too.
    const QStringList parts = folder.split(u'/', Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        path += u'/' + part;
        if (QFileInfo(path).isDir())
            continue;
        if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && !QFileInfo(path).isDir())
            return false;
    }
    return true;
}

// Replaces the file's content; a new file is private, an existing one keeps
// its mode.
bool WriteFileAtomically(const QString& fileName, const QByteArray& data)
{
    if (!MakeFolder(QFileInfo(fileName).absolutePath()))
        return false;
    const bool existed = QFileInfo::exists(fileName);
    const QFileDevice::Permissions old = existed ? QFile::permissions(fileName) : QFileDevice::Permissions();
    // Whole or not at all: a full disk leaves the old file.
    if (!WritePrivateFile(fileName, data))
        return false;
    return QFile::setPermissions(fileName, existed ? old : (QFileDevice::ReadOwner | QFileDevice::WriteOwner));
}

QString MimeAppsFile() { return UserConfigFolder() + QStringLiteral("/mimeapps.list"); }

QString SchemeMimeType(const QString& scheme) { return QStringLiteral("x-scheme-handler/") + scheme; }

// Sets (or with an empty value removes) key in section of an ini-like
// text, keeping every other line as it stands.
QByteArray SetIniKey(const QByteArray& text, const QByteArray& section, const QByteArray& key,
                     const QByteArray& value)
{
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QByteArray header = '[' + section + ']';
    qsizetype sectionAt = -1;
    qsizetype sectionEnd = lines.size();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray t = lines[i].trimmed();
        if (t.startsWith('[')) {
            if (sectionAt >= 0) {
                sectionEnd = i;
                break;
            }
            if (t == header)
                sectionAt = i;
        }
    }
    if (sectionAt < 0) {
        if (value.isEmpty())
            return text;
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append(header);
        lines.append(key + '=' + value);
        return lines.join('\n') + '\n';
    }
    for (qsizetype i = sectionAt + 1; i < sectionEnd; ++i) {
        const QByteArray t = lines[i].trimmed();
        const qsizetype eq = t.indexOf('=');
        if (eq < 0 || t.left(eq).trimmed() != key)
            continue;
        if (value.isEmpty())
            lines.removeAt(i);
        else
            lines[i] = key + '=' + value;
        return lines.join('\n') + '\n';
    }
    if (value.isEmpty())
        return text;
    // After the section's last non-empty line.
    qsizetype at = sectionEnd;
    while (at > sectionAt + 1 && lines[at - 1].trimmed().isEmpty())
        --at;
    lines.insert(at, key + '=' + value);
    return lines.join('\n') + '\n';
}

QByteArray IniKey(const QByteArray& text, const QByteArray& section, const QByteArray& key)
{
    const QByteArray header = '[' + section + ']';
    bool inSection = false;
    for (const QByteArray& line : text.split('\n')) {
        const QByteArray t = line.trimmed();
        if (t.startsWith('[')) {
            inSection = t == header;
            continue;
        }
        const qsizetype eq = t.indexOf('=');
        if (inSection && eq > 0 && t.left(eq).trimmed() == key)
            return t.mid(eq + 1).trimmed();
    }
    return QByteArray();
}

QByteArray ReadAll(const QString& fileName)
{
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An entry name is one plain file name.
bool IsEntryName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && name != u"." && name != u".."
           && name.endsWith(QStringLiteral(".desktop"));
}

// A value of a desktop entry string key: no line breaks.
QByteArray EntryValue(const QString& text)
{
    QString v = text;
    v.replace(u'\\', QStringLiteral("\\\\"));
    v.replace(u'\n', QStringLiteral("\\n"));
    v.replace(u'\r', QStringLiteral("\\r"));
    v.replace(u'\t', QStringLiteral("\\t"));
    return v.toUtf8();
}

// The folders of a list variable ("a:b"), absolute ones only; the default
// when none is left.
QStringList EnvFolders(const char* variable, const QStringList& fallback)
{
    QStringList folders;
    for (const QString& f : qEnvironmentVariable(variable).split(u':', Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(f))
            folders.append(QDir::cleanPath(f));
    }
    return folders.isEmpty() ? fallback : folders;
}

QStringList ApplicationsFolders()
{
    QStringList folders{UserApplicationsFolder()};
    for (const QString& f :
         EnvFolders("XDG_DATA_DIRS", {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}))
        folders.append(f + QStringLiteral("/applications"));
    return folders;
}

// The entry file of that name in the applications folders; empty when none.
QString EntryFile(const QString& entryName)
{
    if (!IsEntryName(entryName))
        return {};
    for (const QString& folder : ApplicationsFolders()) {
        const QString file = folder + u'/' + entryName;
        if (QFileInfo(file).isFile())
            return file;
    }
    return {};
}

// The first existing entry of a ";" list of entry names.
QString FirstEntryFile(const QByteArray& list)
{
    for (const QByteArray& name : list.split(';')) {
        const QString file = EntryFile(QString::fromUtf8(name.trimmed()));
        if (!file.isEmpty())
            return file;
    }
    return {};
}

// A string value of a desktop entry with its escapes undone.
QString UnescapeEntryValue(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c != u'\\' || i + 1 >= value.size()) {
            out += c;
            continue;
        }
        const QChar n = value[++i];
        out += n == u's' ? QChar(u' ') : n == u'n' ? QChar(u'\n') : n == u't' ? QChar(u'\t') : n == u'r' ? QChar(u'\r') : n;
    }
    return out;
}

}  // namespace

QStringList DesktopExecArguments(const QString& exec, const QString& url)
{
    // Split first: quoting belongs to the line, not to what is filled in.
    struct Word
    {
        QString text;
        bool quoted = false;
    };
    QList<Word> words;
    Word word;
    bool inWord = false;
    bool inQuote = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (inQuote) {
            if (c == u'"') {
                inQuote = false;
            } else if (c == u'\\' && i + 1 < exec.size()) {
                word.text += exec[++i];
            } else {
                word.text += c;
            }
            continue;
        }
        if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inWord)
                words.append(word);
            word = Word{};
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == u'"') {
            inQuote = true;
            word.quoted = true;
        } else {
            word.text += c;
        }
    }
    if (inQuote)
        return {};
    if (inWord)
        words.append(word);

    QStringList args;
    for (const Word& w : std::as_const(words)) {
        // A field code standing alone with nothing to give leaves no argument.
        if (!w.quoted && w.text.size() == 2 && w.text[0] == u'%' && w.text[1] != u'%') {
            const QChar code = w.text[1];
            if ((code == u'u' || code == u'U' || code == u'f' || code == u'F') && !url.isEmpty())
                args.append(url);
            continue;
        }
        QString arg;
        for (qsizetype i = 0; i < w.text.size(); ++i) {
            const QChar c = w.text[i];
            if (c != u'%' || i + 1 >= w.text.size()) {
                arg += c;
                continue;
            }
            const QChar code = w.text[++i];
            if (code == u'%')
                arg += u'%';
            else if (code == u'u' || code == u'U' || code == u'f' || code == u'F')
                arg += url;
        }
        args.append(arg);
    }
    if (args.isEmpty() || args.first().isEmpty())
        return {};
    return args;
}

QString FindUrlHandlerEntry(const QString& scheme)
{
    if (scheme.isEmpty())
        return {};
    const QByteArray mime = SchemeMimeType(scheme).toUtf8();
    QStringList lists{MimeAppsFile()};
    for (const QString& f : EnvFolders("XDG_CONFIG_DIRS", {QStringLiteral("/etc/xdg")}))
        lists.append(f + QStringLiteral("/mimeapps.list"));
    for (const QString& f : ApplicationsFolders())
        lists.append(f + QStringLiteral("/mimeapps.list"));
    for (const QString& list : std::as_const(lists)) {
        const QString file = FirstEntryFile(IniKey(ReadAll(list), "Default Applications", mime));
        if (!file.isEmpty())
            return file;
    }
    for (const QString& f : ApplicationsFolders()) {
        const QString file = FirstEntryFile(IniKey(ReadAll(f + QStringLiteral("/mimeinfo.cache")), "MIME Cache", mime));
        if (!file.isEmpty())
            return file;
    }
    return {};
}

bool StartExecCommand(const QString& exec, const QString& url)
{
    QStringList args = DesktopExecArguments(exec, url);
    if (args.isEmpty())
        return false;
    const QString program = args.takeFirst();
    return QProcess::startDetached(program, args);
}

bool StartUrlHandler(const QString& scheme, const QString& url)
{
    const QString entry = FindUrlHandlerEntry(scheme);
    if (entry.isEmpty())
        return false;
    const QByteArray exec = IniKey(ReadAll(entry), "Desktop Entry", "Exec");
    return StartExecCommand(UnescapeEntryValue(QString::fromUtf8(exec)), url);
}

QString UserApplicationsFolder()
{
    return EnvFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + QStringLiteral("/applications");
}

QString UserConfigFolder() { return EnvFolder("XDG_CONFIG_HOME", QStringLiteral(".config")); }

QString UserAutostartFolder() { return UserConfigFolder() + QStringLiteral("/autostart"); }

QString DesktopExecArgument(const QString& argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool quote = argument.isEmpty();
    for (const QChar c : argument) {
        if (reserved.contains(c)) {
            quote = true;
            break;
        }
    }
    QString out;
    for (const QChar c : argument) {
        if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\';
        out += c;
        if (c == u'%')
            out += u'%';
    }
    return quote ? u'"' + out + u'"' : out;
}

bool IsOwnDesktopEntry(const QString& fileName)
{
    const QFileInfo info(fileName);
    if (!info.isFile() || info.isSymLink())
        return false;
    for (const QByteArray& line : ReadAll(fileName).split('\n')) {
        if (line.trimmed() == OwnMarker)
            return true;
    }
    return false;
}

bool RegisterUrlHandler(const QString& scheme, const QString& program, const QString& entryName)
{
    if (!IsEntryName(entryName) || scheme.isEmpty())
        return false;
    const QString file = UserApplicationsFolder() + u'/' + entryName;
    if (QFileInfo::exists(file) && !IsOwnDesktopEntry(file))
        return false;
    QByteArray entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=" + EntryValue(QStringLiteral("ZIRK ") + scheme + QStringLiteral(": link handler")) + '\n';
    entry += "Exec=" + EntryValue(DesktopExecArgument(program) + QStringLiteral(" %u")) + '\n';
    entry += "MimeType=" + SchemeMimeType(scheme).toUtf8() + ";\n";
    entry += "NoDisplay=true\n";
    entry += "Terminal=false\n";
    entry += QByteArray(OwnMarker) + '\n';
    if (!WriteFileAtomically(file, entry))
        return false;
    const QByteArray mime = SchemeMimeType(scheme).toUtf8();
    const QByteArray list = ReadAll(MimeAppsFile());
    const QByteArray updated = SetIniKey(list, "Default Applications", mime, entryName.toUtf8());
    if (updated == list)
        return true;
    return WriteFileAtomically(MimeAppsFile(), updated);
}

bool RemoveUrlHandler(const QString& scheme, const QString& entryName)
{
    if (!IsEntryName(entryName))
        return false;
    const QString file = UserApplicationsFolder() + u'/' + entryName;
    if (!IsOwnDesktopEntry(file))
        return false;
    QFile::remove(file);
    const QByteArray mime = SchemeMimeType(scheme).toUtf8();
    const QByteArray list = ReadAll(MimeAppsFile());
    if (IniKey(list, "Default Applications", mime) == entryName.toUtf8())
        WriteFileAtomically(MimeAppsFile(), SetIniKey(list, "Default Applications", mime, QByteArray()));
    return true;
}

QString DefaultUrlHandler(const QString& scheme)
{
    return QString::fromUtf8(IniKey(ReadAll(MimeAppsFile()), "Default Applications", SchemeMimeType(scheme).toUtf8()));
}

bool SetAutostart(bool enable, const QString& program)
{
    const QString file = UserAutostartFolder() + u'/' + QString::fromLatin1(AutostartEntryName);
    if (!enable) {
        if (!IsOwnDesktopEntry(file))
            return false;
        return QFile::remove(file);
    }
    if (QFileInfo::exists(file) && !IsOwnDesktopEntry(file))
        return false;
    QByteArray entry;
    entry += "[Desktop Entry]\n";
    entry += "Type=Application\n";
    entry += "Name=ZIRK\n";
    entry += "Exec=" + EntryValue(DesktopExecArgument(program)) + '\n';
    entry += "Terminal=false\n";
    entry += QByteArray(OwnMarker) + '\n';
    return WriteFileAtomically(file, entry);
}

bool InternetProxyFromEnvironment(const QProcessEnvironment& env, int& enable, QString& server)
{
    enable = 0;
    server.clear();
    const auto value = [&env](const char* name) {
        QString v = env.value(QString::fromLatin1(name));
        if (v.isEmpty())
            v = env.value(QString::fromLatin1(name).toUpper());
        return v.trimmed();
    };
    // "scheme://user:pass@host:port/" or "host:port"; credentials are not
    // taken over.
    const auto hostPort = [](const QString& text, QString* scheme) {
        const QUrl url = QUrl::fromUserInput(text.contains(QStringLiteral("://")) ? text : QStringLiteral("http://") + text);
        if (scheme)
            *scheme = text.contains(QStringLiteral("://")) ? url.scheme().toLower() : QString();
        if (!url.isValid() || url.host().isEmpty() || url.port() <= 0)
            return QString();
        return url.host() + u':' + QString::number(url.port());
    };
    QStringList entries;
    QString scheme;
    const QString all = hostPort(value("all_proxy"), &scheme);
    if (!all.isEmpty() && scheme.startsWith(QStringLiteral("socks")))
        entries.append(QStringLiteral("socks=") + all);
    const QString http = hostPort(value("http_proxy"), nullptr);
    if (!http.isEmpty())
        entries.append(QStringLiteral("http=") + http);
    const QString https = hostPort(value("https_proxy"), nullptr);
    if (!https.isEmpty())
        entries.append(QStringLiteral("https=") + https);
    if (entries.isEmpty())
        return false;
    enable = 1;
    server = entries.join(u';');
    return true;
}

bool ReadInternetProxySettings(int& enable, QString& server)
{
    Registry reg;
    if (reg.OpenKeyReadOnly(QString::fromLatin1(InternetSettingsKey)) && reg.ValueExists(QStringLiteral("ProxyEnable"))) {
        qint32 on = 0;
        reg.ReadInteger(QStringLiteral("ProxyEnable"), on);
        enable = on;
        server = reg.ReadString(QStringLiteral("ProxyServer"));
        return enable == 1;
    }
    return InternetProxyFromEnvironment(QProcessEnvironment::systemEnvironment(), enable, server);
}

}  // namespace zirk::platform
