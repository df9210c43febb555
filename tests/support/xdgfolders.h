#pragma once
// The desktop folders of a test (config, data, runtime) in its temporary
// folder while it lives; the old ones come back after.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

class TXdgFolders
{
public:
    explicit TXdgFolders(const QString& root)
    {
        for (const char* name : Names)
            m_saved.append(qgetenv(name));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root + QStringLiteral("/xdgconfig")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(root + QStringLiteral("/xdgdata")));
        QDir().mkpath(root + QStringLiteral("/run"));
        QFile::setPermissions(root + QStringLiteral("/run"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(root + QStringLiteral("/run")));
    }
    ~TXdgFolders()
    {
        for (int i = 0; i < 3; ++i)
            qputenv(Names[i], m_saved.value(i));
    }
    TXdgFolders(const TXdgFolders&) = delete;
    TXdgFolders& operator=(const TXdgFolders&) = delete;

private:
    static constexpr const char* Names[3] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"};
    QList<QByteArray> m_saved;
};
