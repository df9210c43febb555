#pragma once
// Keeps the warnings Qt's message handler gets while it lives.
#include <QMessageLogContext>
#include <QStringList>
#include <QtGlobal>

namespace zirk::test {

class WarningLog
{
public:
    WarningLog() : m_previous(qInstallMessageHandler(&WarningLog::Keep)) { Current() = this; }
    ~WarningLog()
    {
        Current() = nullptr;
        qInstallMessageHandler(m_previous);
    }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;

    QStringList Warnings;

private:
    static WarningLog*& Current()
    {
        static WarningLog* current = nullptr;
        return current;
    }
    static void Keep(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (Current() && type == QtWarningMsg)
            Current()->Warnings.append(text);
    }

    QtMessageHandler m_previous;
};

}  // namespace zirk::test
