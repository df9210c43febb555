#pragma once
// A fresh set of user folders under a test's temporary folder, and the
// environment that runs the program with them (offscreen, nothing else of
// the caller's but PATH).
#include <QDir>
#include <QFile>
#include <QProcess>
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

// Starts the program on its account "acc" with the folders ProgramHome
// makes under root and its data folder <root>/data; extra variables go on
// top. True once the process runs.
inline bool StartProgramOnAccount(QProcess& program, const QString& root, const QProcessEnvironment& extra,
                                  QProcess::ProcessChannelMode channels)
{
    QProcessEnvironment env = ProgramHome(root);
    env.insert(QStringLiteral("zirkdir"), root + QStringLiteral("/data"));
    env.insert(extra);
    program.setProcessEnvironment(env);
    program.setProgram(QStringLiteral(ZIRK_BINARY_DIR "/zirk"));
    program.setArguments({QStringLiteral("acc")});
    program.setProcessChannelMode(channels);
    program.start();
    return program.waitForStarted(10000);
}

}  // namespace zirk::test
