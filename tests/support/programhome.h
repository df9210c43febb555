#pragma once
// A fresh set of user folders under a test's temporary folder, and the
// environment that runs the program with them (offscreen, nothing else of
// the caller's but PATH).
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>

namespace zirk::test {

inline QProcessEnvironment ProgramHome(const QString& root)
{
    for (const char* sub : {"home", "config", "data", "run"})
        QDir().mkpath(root + u'/' + QString::fromLatin1(sub));
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

}  // namespace zirk::test
