/*
 * Builds the single settings object at start-up and gives the rest of the program short readers
 * for it. StartupOptions splits the arguments into switches and an account name, finds the home
 * folder through ResolveHomeDir, makes its folders, records the paths in the registry, opens the
 * account store and then selects the account. The order counts, because later steps use the home
 * folder and the store that earlier ones made. Readers such as Pref and AccountOption fall back to
 * a default while the object is missing. The rest are helpers for environment variables and for
 * byte and line files.
 */
#include "core/zirkoptions.h"

#include "platform/instancelock.h"
#include "platform/registry.h"
#include "platform/secretstore.h"
#include "platform/storefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <pwd.h>
#include <unistd.h>

QString HomeDir;
QString DefaultSmileyPack;
std::unique_ptr<TZIRKOptions> ZIRKOptions;

TZIOptions* AccountOptions()
{
    return ZIRKOptions ? ZIRKOptions->Options.get() : nullptr;
}

TZIPreferences* ProgramPreferences()
{
    return ZIRKOptions ? ZIRKOptions->Preferences.get() : nullptr;
}

TZISettings* PreferencesOrOptions()
{
    if (!ZIRKOptions)
        return nullptr;
    if (ZIRKOptions->Preferences)
        return ZIRKOptions->Preferences.get();
    return ZIRKOptions->Options.get();
}

bool Pref(const QByteArray& path, bool def)
{
    if (!ZIRKOptions || !ZIRKOptions->Preferences)
        return def;
    return ZIRKOptions->Preferences->ReadBool(path, def);
}

int PrefInt(const QByteArray& path, int def)
{
    if (!ZIRKOptions || !ZIRKOptions->Preferences)
        return def;
    return ZIRKOptions->Preferences->ReadInt(path, def);
}

QString PrefText(const QByteArray& path)
{
    if (!ZIRKOptions || !ZIRKOptions->Preferences)
        return {};
    return ZIRKOptions->Preferences->ReadValue(path, 0, QString());
}

bool AccountOption(const QByteArray& path, bool def)
{
    TZIOptions* options = AccountOptions();
    return options ? options->ReadBool(path, def) : def;
}

QString AccountOptionText(const QByteArray& path, const QString& def)
{
    TZIOptions* options = AccountOptions();
    return options ? options->ReadValue(path, 0, def) : def;
}

namespace {

QString g_programDir;

constexpr auto AccountsFileName = "accounts.ini";

// Turns "/data//" into "/data" but keeps a lone "/", since cutting that would leave an empty path
// instead of the root.
QString WithoutFinalSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// The effective user's entry in the password database comes first; USER, which need not name that
// user, serves only when there is no entry.
QString CurrentUserName()
{
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

// The first mount point below the parents that holds the marker file.
QString ScanDrives(const QStringList& parents)
{
    // With the parent "/mnt" and a marker file "/mnt/usb/zirk_files_here" the result is
    // "/mnt/usb". Only direct sub-folders are looked at, and a parent that does not exist has no
    // entries.
    for (const auto& parent : parents) {
        const QDir dir(parent);
        const auto mounts = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const auto& m : mounts) {
            const QString root = dir.filePath(m);
            if (QFileInfo(root + QLatin1Char('/') + QLatin1String(DriveMarkerFile)).isFile())
                return root;
        }
    }
    return QString();
}

}  // namespace

QString ProgramDir()
{
    // A folder given to SetProgramDir wins. Otherwise the application object is asked, so the
    // result is empty while neither exists.
    if (g_programDir.isEmpty() && QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return g_programDir;
}

void SetProgramDir(const QString& folder)
{
    g_programDir = WithoutFinalSlash(folder);
}

// ---- TZIRKOptions ---------------------------------------------------------

TZIRKOptions::TZIRKOptions() = default;
TZIRKOptions::~TZIRKOptions() = default;

bool TZIRKOptions::SetAccount(const QString& name)
{
    if (name == Account)
        return true;
    const QString old = Account;
    Account = name;
    bool written = true;
    // Options has its own copy of the name, so both must change before OnAccountChange runs.
    // Without Options nothing is stored, and that counts as success.
    if (Options) {
        Options->Account = name;
        written = Options->Store
            && Options->Store->WriteString(DefaultAccountSection, "default", name.toUtf8());
    }
    // Fires even when the write failed, because the switch has already happened in memory.
    if (OnAccountChange)
        OnAccountChange(this, old, name);
    return written;
}

bool TZIRKOptions::HasSwitch(const QString& sw) const
{
    // "--file" is found but "--file=x" is not; SwitchValue reads that form.
    return Switches.contains(sw, Qt::CaseInsensitive);
}

QString TZIRKOptions::SwitchValue(const QString& name) const
{
    for (const auto& s : Switches) {
        // For "--home=/data" eq is 6: the first 6 characters are compared with name, and the text
        // from 7 on, "/data", is returned. A switch without "=" gives -1 and is passed over.
        const int eq = s.indexOf(QLatin1Char('='));
        if (eq >= 0 && QStringView(s).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return s.mid(eq + 1);
    }
    return QString();
}

// ---- Start-up -------------------------------------------------------------

TStartupEnvironment SystemStartupEnvironment()
{
    TStartupEnvironment env;
    if (QCoreApplication::instance()) {
        env.Arguments = QCoreApplication::arguments().mid(1);
        env.ProgramDir = QCoreApplication::applicationDirPath();
    }
    env.Environment = QProcessEnvironment::systemEnvironment();
    const QString user = CurrentUserName();
    // Without a user name these paths would end at the parent of all users' mounts, so they are
    // left out.
    if (!user.isEmpty())
        env.DriveParents << QStringLiteral("/media/") + user << QStringLiteral("/run/media/") + user;
    env.DriveParents << QStringLiteral("/mnt");
    env.Secrets = zirk::platform::CreateKeychainStore(QStringLiteral("ZIRK"));
    return env;
}

QString ResolveHomeDir(const QStringList& switches, const TStartupEnvironment& env)
{
    // A temporary object lends its switch parsing, so this works before ZIRKOptions is filled.
    TZIRKOptions probe;
    probe.Switches = switches;
    QString base = probe.SwitchValue(QStringLiteral("--home")).trimmed();
    // Values are trimmed before the test, so a blank one counts as not set and the next source is
    // tried.
    if (base.isEmpty())
        base = GetEnvVar(env.Environment, QStringLiteral("zirkdir")).trimmed();
    if (base.isEmpty() && !probe.HasSwitch(QStringLiteral("--no-drive-scan")))
        base = ScanDrives(env.DriveParents);
    if (base.isEmpty())
        base = GetEnvVar(env.Environment, QStringLiteral("userprofile")).trimmed();
    if (base.isEmpty())
        base = env.Environment.value(QStringLiteral("HOME")).trimmed();
    // The program folder is used as it is, without the "ZIRK" sub-folder that the other sources
    // get.
    if (base.isEmpty())
        return WithoutFinalSlash(env.ProgramDir);
    // A relative path is taken from the current folder. "/data/" is cleaned to "/data", gets its
    // slash back and gives "/data/ZIRK"; "/" keeps its slash, so none is added and the result is
    // "/ZIRK".
    base = QDir::cleanPath(QDir::current().absoluteFilePath(base));
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + QStringLiteral("ZIRK");
}

bool StartupOptions(const TStartupEnvironment& env, QString& errorText)
{
    errorText.clear();
    ZIRKOptions = std::make_unique<TZIRKOptions>();
    TZIRKOptions& o = *ZIRKOptions;

    QString commandAccount;
    // A leading "/" marks a switch too, so an absolute path is never taken as the account. Of
    // several other arguments the last one wins.
    for (const auto& arg : env.Arguments) {
        if (arg.startsWith(QLatin1String("--")) || arg.startsWith(QLatin1Char('/')))
            o.Switches << arg;
        else
            commandAccount = arg;
    }

    SetProgramDir(env.ProgramDir);
    const QString programDir = WithoutFinalSlash(env.ProgramDir);
    DefaultSmileyPack = programDir + QStringLiteral("/zirk.jisp");
    HomeDir = ResolveHomeDir(o.Switches, env);

    auto fail = [&] {
        errorText = QStringLiteral("Can't use") + QLatin1Char(' ') + QLatin1Char('"') + HomeDir
            + QLatin1Char('"') + QStringLiteral(" as working directory");
        return false;
    };

    // A plain file in the way gives way inside the home folder only.
    if (!EnsureFolder(HomeDir, QString()))
        return fail();
    for (const char* sub : HomeSubFolders)
        if (!EnsureFolder(HomeDir + QLatin1Char('/') + QLatin1String(sub), HomeDir))
            return fail();

    // A first start writes several settings: they go to the file at once
    // (and reach the disk once the first window is up, see SyncRegistry).
    zirk::platform::RegistryBatch batch;
    {
        zirk::platform::Registry reg;
        if (!reg.OpenKey(QString::fromLatin1(ProgramKey), true)
            || !reg.WriteString(QStringLiteral("BaseDir"), HomeDir + QLatin1Char('/'))
            || !reg.WriteString(QStringLiteral("ExecDir"), programDir + QLatin1Char('/')))
            return fail();
    }
    LoadScrambleSettings();

    // A command-line name with a backslash or a space is dropped, and the stored default account
    // is used below.
    if (commandAccount.contains(QLatin1Char('\\')) || commandAccount.contains(QLatin1Char(' ')))
        commandAccount.clear();

    std::shared_ptr<ISettingsFile> store;
    QString storeId;
    if (o.HasSwitch(QStringLiteral("--file"))) {
        const QString file = HomeDir + QLatin1Char('/') + QLatin1String(AccountsFileName);
        store = std::make_shared<TMyIniFile>(file);
        storeId = QStringLiteral("file:") + file;
    } else {
        store = std::make_shared<TMyRegIniFile>();
        storeId = QStringLiteral("registry");
    }
    if (env.Secrets)
        store = std::make_shared<TSecretSettingsFile>(store, env.Secrets, storeId);
    o.Options = std::make_unique<TZIOptions>(store);
    // Preferences gets a plain pointer to Options, so Options must be made first. The member order
    // in TZIRKOptions also destroys Preferences before Options.
    o.Preferences = std::make_unique<TZIPreferences>(o.Options.get());

    // The bookkeeping section is no account (sections ignore case).
    QString account = commandAccount;
    if (account.compare(QLatin1String(DefaultAccountSection), Qt::CaseInsensitive) == 0)
        account.clear();
    if (account.isEmpty())
        account = QString::fromUtf8(store->ReadString(DefaultAccountSection, "default", "default"));
    // Options has to be in place by now, since SetAccount stores the default account through it.
    if (!o.SetAccount(account))
        return fail();
    if (!store->WriteString(o.Account.toUtf8(), "name", o.Account.toUtf8()))
        return fail();
    if (!batch.Finish())
        return fail();
    return true;
}

void FinishOptions()
{
    // The object goes first, so anything its destruction still writes comes before the sync.
    ZIRKOptions.reset();
    zirk::platform::SyncRegistry();
}

// ---- Environment and files ------------------------------------------------

QString GetEnvVar(const QProcessEnvironment& env, const QString& name)
{
    // The exact name wins when several spellings are set; the second pass lets "zirkdir" find
    // "ZIRKDIR".
    if (env.contains(name))
        return env.value(name);
    for (const auto& key : env.keys())
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return env.value(key);
    return QString();
}

QString GetEnvVar(const QString& name)
{
    return GetEnvVar(QProcessEnvironment::systemEnvironment(), name);
}

bool WriteStringToFile(const QByteArray& data, const QString& fileName)
{
    return zirk::platform::WritePrivateFile(fileName, data);
}

QByteArray ReadFileToString(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // A read that breaks off midway gives an empty result, not the part read so far.
    const QByteArray data = f.readAll();
    return f.error() == QFileDevice::NoError ? data : QByteArray();
}

void LoadWideStringsFromFile(const QString& fileName, QStringList& list)
{
    QFile f(fileName);
    // The list keeps its old lines when the file cannot be opened; it is cleared only after the
    // read.
    if (!f.open(QIODevice::ReadOnly))
        return;
    const QByteArray data = f.readAll();
    QString text;
    if (data.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringDecoder::Utf16LE)(data.mid(2));
    else if (data.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringDecoder::Utf16BE)(data.mid(2));
    else if (data.startsWith("\xEF\xBB\xBF"))
        text = QString::fromUtf8(data.mid(3));
    else
        text = QString::fromUtf8(data);
    // Lines end at CR LF, LF or a lone CR.
    list.clear();
    qsizetype start = 0;
    // For "a", CR LF, LF, "b" the list becomes "a", an empty line and "b": the CR takes its LF
    // along, and the second LF ends a line of length 0.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n')
            continue;
        list << text.mid(start, i - start);
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    // Text after the last break is a line too, while a file that ends in a break adds no empty
    // one.
    if (start < text.size())
        list << text.mid(start);
}

void SaveWideStringsToFile(const QString& fileName, const QStringList& list)
{
    QString text;
    for (const auto& line : list)
        text += line + QStringLiteral("\r\n");
    // The encoder adds no byte-order mark by default, so it is put in front by hand;
    // LoadWideStringsFromFile picks its decoder by it.
    QByteArray data("\xFF\xFE", 2);
    data += QStringEncoder(QStringEncoder::Utf16LE)(text);
    zirk::platform::WritePrivateFile(fileName, data);
}
