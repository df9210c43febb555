#include "plugins/antispam/folderdialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace antispam {

namespace {

constexpr TFolderDialogOptions Bit(TFolderDialogOption o)
{
    return static_cast<TFolderDialogOptions>(o);
}

} // namespace

TFolderDialogOptions NormalizeFolderOptions(TFolderDialogOptions previous,
                                            TFolderDialogOptions requested)
{
    using O = TFolderDialogOption;
    TFolderDialogOptions v = requested;
    const auto added = [&](O o) { return Has(v, o) && !Has(previous, o); };

    if (Has(v, O::bfScreenCenter) && Has(v, O::bfParentCenter)) {
        // The one not set before wins; when that says nothing, the owner.
        if (Has(previous, O::bfParentCenter) && !Has(previous, O::bfScreenCenter))
            v &= ~Bit(O::bfParentCenter);
        else
            v &= ~Bit(O::bfScreenCenter);
    }
    if (added(O::bfBrowseForComputer))
        v &= ~(Bit(O::bfFileSysDirsOnly) | Bit(O::bfFileSysAncestors) | Bit(O::bfBrowseForPrinter));
    else if (added(O::bfBrowseForPrinter))
        v &= ~(Bit(O::bfFileSysDirsOnly) | Bit(O::bfDontGoBelowDomain) | Bit(O::bfFileSysAncestors)
               | Bit(O::bfBrowseForComputer));
    if (added(O::bfShowPathInStatusArea))
        v |= Bit(O::bfStatusText);
    if (!Has(v, O::bfStatusText) && Has(previous, O::bfStatusText))
        v &= ~Bit(O::bfShowPathInStatusArea);
    return v;
}

QString ExistingFolder(const QString& path)
{
    QString p = path;
    if (p.endsWith(QLatin1String("/.")) && p.size() > 2)
        p.chop(2);
    if (p.isEmpty() || !QFileInfo(p).isDir())
        return QString();
    return p;
}

TFolderDialog::TFolderDialog(QWidget* owner) : FOwner(owner) {}

void TFolderDialog::SetDirectory(const QString& path)
{
    const QString folder = ExistingFolder(path);
    if (!folder.isEmpty())
        FDirectory = folder;
}

void TFolderDialog::SetOptions(TFolderDialogOptions options)
{
    FOptions = NormalizeFolderOptions(FOptions, options);
}

bool TFolderDialog::Execute()
{
    QFileDialog dialog(FOwner, Title);
    dialog.setObjectName(QStringLiteral("FolderDialog"));
    // The same dialog on every desktop, and one that tests can drive.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode(Has(FOptions, TFolderDialogOption::bfBrowseIncludeFiles) ? QFileDialog::AnyFile
                                                                               : QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly,
                     !Has(FOptions, TFolderDialogOption::bfBrowseIncludeFiles));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!Text.isEmpty())
        dialog.setLabelText(QFileDialog::LookIn, Text);
    if (!FDirectory.isEmpty())
        dialog.setDirectory(FDirectory);
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, [this](const QString& path) {
        if (!path.isEmpty() && OnChange)
            OnChange(path);
    });
    if (OnShow)
        OnShow(&dialog);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        FDirectory = QDir::cleanPath(dialog.selectedFiles().constFirst());
        return true;
    }
    FDirectory.clear();
    return false;
}

} // namespace antispam
