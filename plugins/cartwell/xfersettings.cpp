/*
 * Reads and writes four settings under one registry key and works out the folder for received
 * files. Load and Save share the value names and hold each flag as the text 1 or 0, so a name or
 * form changed in one must change in the other. DownloadFolder starts from the DefaultDir in the
 * object and does not open the registry.
 */
#include "plugins/cartwell/xfersettings.h"

#include "platform/registry.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

// Text that is not a whole number reads as false, and a number other than 0 as true: " 2 " gives
// true.
bool ReadFlag(const zirk::platform::Registry& reg, const char* name)
{
    bool ok = false;
    const int value = reg.ReadString(QLatin1String(name)).trimmed().toInt(&ok);
    return ok && value != 0;
}

} // namespace

TCartwellSettings TCartwellSettings::Load(const QString& hostDefault)
{
    TCartwellSettings s;
    s.Host = hostDefault;
    zirk::platform::Registry reg;
    if (!reg.OpenKeyReadOnly(QLatin1String(CartwellSettingsKey)))
        return s;
    s.DefaultDir = reg.ReadString(QStringLiteral("DefaultDir"));
    s.AutoStart = ReadFlag(reg, "AutoStart");
    s.Overwrite = ReadFlag(reg, "Overwrite");
    // The test is for existence, not for text: a Host stored empty replaces hostDefault.
    if (reg.ValueExists(QStringLiteral("Host")))
        s.Host = reg.ReadString(QStringLiteral("Host"));
    return s;
}

bool TCartwellSettings::Save() const
{
    zirk::platform::Registry reg;
    if (!reg.OpenKey(QLatin1String(CartwellSettingsKey), true))
        return false;
    // The chain stops at the first failed write; values written before it stay.
    return reg.WriteString(QStringLiteral("DefaultDir"), DefaultDir)
           && reg.WriteString(QStringLiteral("AutoStart"), AutoStart ? QStringLiteral("1") : QStringLiteral("0"))
           && reg.WriteString(QStringLiteral("Overwrite"), Overwrite ? QStringLiteral("1") : QStringLiteral("0"))
           && reg.WriteString(QStringLiteral("Host"), Host);
}

QString TCartwellSettings::DownloadFolder() const
{
    const QString home = QDir(QDir::homePath()).canonicalPath();
    // canonicalPath resolves links, so a link to home counts as home. It is empty for a path that
    // does not exist, and then the cleaned absolute paths are compared.
    const auto isHome = [&](const QString& path) {
        const QString canonical = QDir(path).canonicalPath();
        return canonical.isEmpty() ? QDir::cleanPath(QDir(path).absolutePath()) == QDir::cleanPath(QDir::homePath())
                                   : canonical == home;
    };
    QString dir = DefaultDir.trimmed();
    // The length test keeps a lone "/" from being cut to nothing.
    while (dir.size() > 1 && (dir.endsWith(u'/') || dir.endsWith(u'\\')))
        dir.chop(1);
    if (!dir.isEmpty() && QDir(dir).exists() && !isHome(dir))
        return QDir(dir).absolutePath();
    QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A download folder switched off points at home: files still get one.
    if (downloads.isEmpty() || isHome(downloads))
        downloads = QDir::homePath() + QStringLiteral("/Downloads");
    if (!QDir(downloads).exists()) {
        if (!QDir().mkpath(downloads))
            return {};
        // Only a folder made here gets these permissions; one that existed keeps its own.
        QFile::setPermissions(downloads, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    return QDir(downloads).absolutePath();
}
