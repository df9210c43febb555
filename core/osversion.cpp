/*
 * Composes the system text from kernel and product name, and keeps the first result for later
 * calls.
 */
#include "core/osversion.h"

#include <QSysInfo>

int OsVersionText(QString& text)
{
    QString kernel = QSysInfo::kernelType();
    if (!kernel.isEmpty())
        kernel[0] = kernel[0].toUpper();
    const QString kernelText = (kernel + u' ' + QSysInfo::kernelVersion()).trimmed();
    const QString product = QSysInfo::prettyProductName();
    // Kernel "linux" 6.1.0 with product "Debian 12" gives "Debian 12, Linux 6.1.0"; a product that
    // already contains "Linux 6.1.0" is left out.
    if (product.isEmpty() || product.contains(kernelText))
        text = kernelText;
    else
        text = product + QStringLiteral(", ") + kernelText;
    return OsVersionUnknown;
}

int OsVersion(QString& text)
{
    // Asked at every version query: the system's files are read once.
    static const QString kept = [] {
        QString first;
        OsVersionText(first);
        return first;
    }();
    text = kept;
    return OsVersionUnknown;
}
