// The program zirk.
#include "app/startup.h"
#include "core/zirkoptions.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZIRK"));
    int exitCode = 0;
    if (!StartZirk(SystemStartupEnvironment(), exitCode))
        return exitCode;
    const int rc = QApplication::exec();
    FinishZirk();
    return rc;
}
