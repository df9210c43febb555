/*
 * Runs a folder chooser on Qt's file dialog, with a root limit, a status line and a copy of a
 * caller's button. Execute builds the dialog on the stack and points FDialog at it; while that
 * pointer is set, the setters and getters act on the open dialog, otherwise on stored values.
 * Changes in the dialog lead to SelectionChanged, which updates the buttons and status line and
 * calls OnChange. The parts of Qt's dialog are found by their object names, and a part that is not
 * found is skipped.
 */
#include "plugins/antispam/folderdialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

namespace antispam {

namespace {

constexpr TFolderDialogOptions Bit(TFolderDialogOption o)
{
    return static_cast<TFolderDialogOptions>(o);
}

} // namespace

// Resolves options that exclude or imply each other by comparing the request with the previous
// set: an option that has just been added takes precedence over older ones.
TFolderDialogOptions NormalizeFolderOptions(TFolderDialogOptions previous,
                                            TFolderDialogOptions requested)
{
    using O = TFolderDialogOption;
    TFolderDialogOptions v = requested;
    const auto added = [&](O o) { return Has(v, o) && !Has(previous, o); };

    // If only bfParentCenter was set before and both are requested, bfScreenCenter is the new one
    // and stays. With neither or both set before, bfParentCenter stays.
    if (Has(v, O::bfScreenCenter) && Has(v, O::bfParentCenter)) {
        // The one not set before wins; when that says nothing, the owner.
        if (Has(previous, O::bfParentCenter) && !Has(previous, O::bfScreenCenter))
            v &= ~Bit(O::bfParentCenter);
        else
            v &= ~Bit(O::bfScreenCenter);
    }
    // When both are newly added, the computer option wins, as it removes the printer option and
    // the else skips the second branch.
    if (added(O::bfBrowseForComputer))
        v &= ~(Bit(O::bfFileSysDirsOnly) | Bit(O::bfFileSysAncestors) | Bit(O::bfBrowseForPrinter));
    else if (added(O::bfBrowseForPrinter))
        v &= ~(Bit(O::bfFileSysDirsOnly) | Bit(O::bfDontGoBelowDomain) | Bit(O::bfFileSysAncestors)
               | Bit(O::bfBrowseForComputer));
    // Showing the path needs the status text, so it is switched on here. That is why this step
    // precedes the next one, which drops the path option when the status text is taken away.
    if (added(O::bfShowPathInStatusArea))
        v |= Bit(O::bfStatusText);
    if (!Has(v, O::bfStatusText) && Has(previous, O::bfStatusText))
        v &= ~Bit(O::bfShowPathInStatusArea);
    return v;
}

QString ExistingFolder(const QString& path)
{
    QString p = path;
    // "/home/." becomes "/home". The length check spares "/.", which would otherwise be cut to an
    // empty text.
    if (p.endsWith(QLatin1String("/.")) && p.size() > 2)
        p.chop(2);
    if (p.isEmpty() || !QFileInfo(p).isDir())
        return QString();
    return p;
}

QString ShellFolderPath(TShellFolder folder)
{
    using S = TShellFolder;
    const auto standard = [](QStandardPaths::StandardLocation l) { return QStandardPaths::writableLocation(l); };
    const QString home = QDir::homePath();
    QString path;
    switch (folder) {
    case S::sfoDesktop:
    case S::sfoDesktopDirectory: path = standard(QStandardPaths::DesktopLocation); break;
    case S::sfoPersonal: path = standard(QStandardPaths::DocumentsLocation); break;
    case S::sfoPrograms:
    case S::sfoStartMenu: path = standard(QStandardPaths::ApplicationsLocation); break;
    case S::sfoCommonPrograms:
    case S::sfoCommonStartMenu: path = QStringLiteral("/usr/share/applications"); break;
    case S::sfoStartup: path = standard(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart"); break;
    case S::sfoCommonStartup: path = QStringLiteral("/etc/xdg/autostart"); break;
    case S::sfoMyComputer: path = QStringLiteral("/"); break;
    case S::sfoFonts: path = standard(QStandardPaths::FontsLocation); break;
    case S::sfoTemplates: path = home + QStringLiteral("/Templates"); break;
    case S::sfoAppData: path = standard(QStandardPaths::GenericDataLocation); break;
    case S::sfoRecycleBin: path = standard(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files"); break;
    default: break; // no folder of its own here (printers, network, control panel ...)
    }
    // A location that does not exist on this system also comes back empty, and an empty root means
    // no limit to Below.
    return ExistingFolder(path);
}

namespace {

// Compares cleaned absolute paths as text, so ".." is resolved but symbolic links are not. The
// root itself counts as below.
bool Below(const QString& path, const QString& root)
{
    if (root.isEmpty())
        return true;
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString r = QDir::cleanPath(QFileInfo(root).absoluteFilePath());
    // The added slash keeps "/home/ab" from passing as below "/home/a". The root "/" already ends
    // in one and must not get a second.
    return p == r || p.startsWith(r.endsWith(u'/') ? r : r + u'/');
}

} // namespace

// The shell's folder browser in Qt's own file dialog: hooks for showing and
// accepting.
class TFolderBrowser : public QFileDialog
{
public:
    TFolderBrowser(TFolderDialog& owner, QWidget* parent) : QFileDialog(parent), FOwner(owner) {}

    void accept() override
    {
        // Nothing without a path (with file-system folders only).
        if (Has(FOwner.FOptions, TFolderDialogOption::bfFileSysDirsOnly) && !FOwner.SelectionHasPath())
            return;
        if (QAbstractButton* copy = FOwner.FCopy; copy && copy->isCheckable() && FOwner.CustomButton) {
            // The state goes back to the caller's button only on acceptance, so cancelling does
            // not copy it. Signals are blocked so that setChecked does not run the caller's
            // handlers.
            const QSignalBlocker quiet(FOwner.CustomButton);
            FOwner.CustomButton->setChecked(copy->isChecked());
        }
        QFileDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        // Later show events, such as one after hiding, must not move the dialog or take the focus
        // again.
        if (FShown)
            return;
        FShown = true;
        // Place does nothing until the dialog is visible, so positions set earlier take effect
        // here.
        FOwner.Place();
        // The list of folders has the focus.
        if (QWidget* list = findChild<QWidget*>(QStringLiteral("listView")))
            list->setFocus();
        FOwner.SelectionChanged();
    }

private:
    TFolderDialog& FOwner;
    bool FShown = false;
};

TFolderDialog::TFolderDialog(QWidget* owner) : FOwner(owner) {}

TFolderDialog::~TFolderDialog() = default;

// While the dialog is open its window title is returned, limited to 256 characters; otherwise the
// stored title.
QString TFolderDialog::Title() const
{
    return FDialog ? FDialog->windowTitle().left(256) : FTitle;
}

void TFolderDialog::SetTitle(const QString& title)
{
    FTitle = title;
    if (FDialog)
        FDialog->setWindowTitle(title);
}

// Follows the live selection while the dialog is open, and may then be empty. After Execute it is
// the accepted folder, or empty if none was chosen.
QString TFolderDialog::Directory() const
{
    return FDialog ? SelectionPath() : FDirectory;
}

void TFolderDialog::SetDirectory(const QString& path)
{
    const QString folder = ExistingFolder(path);
    // A folder that is missing or outside the root is ignored, and the former one stays.
    if (folder.isEmpty() || !Below(folder, FRootPath))
        return;
    if (!FDialog) {
        FDirectory = folder;
        return;
    }
    // The folder itself becomes the selection: opened, nothing typed.
    FDialog->setDirectory(QFileInfo(folder).absoluteFilePath());
    // With text left in the name field, that text would determine the selection instead of the
    // folder just opened.
    if (auto* typed = FDialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        typed->clear();
    SelectionChanged();
}

void TFolderDialog::SetOptions(TFolderDialogOptions options)
{
    const TFolderDialogOptions before = FOptions;
    FOptions = NormalizeFolderOptions(FOptions, options);
    // Only when the option is newly set, so setting the same options again does not override a
    // root chosen since. sfoNetwork has no path in ShellFolderPath, so the root limit is lifted.
    if (Has(FOptions, TFolderDialogOption::bfBrowseForComputer)
        && !Has(before, TFolderDialogOption::bfBrowseForComputer))
        SetRootFolder(TShellFolder::sfoNetwork);
}

void TFolderDialog::SetRootFolder(TShellFolder root)
{
    FRootFolder = root;
    FRootPath = ShellFolderPath(root);
}

void TFolderDialog::SetTop(int top)
{
    FTop = top;
    Place();
}

void TFolderDialog::SetLeft(int left)
{
    FLeft = left;
    Place();
}

QFileDialog* TFolderDialog::Dialog() const { return FDialog; }
QLabel* TFolderDialog::StatusLine() const { return FStatus; }
QAbstractButton* TFolderDialog::CustomCopy() const { return FCopy; }

// Null while no dialog is open or when the button is not found, so callers have to check.
QAbstractButton* TFolderDialog::OkButton() const
{
    if (!FDialog)
        return nullptr;
    auto* box = FDialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box ? box->button(QDialogButtonBox::Open) : nullptr;
}

void TFolderDialog::Place()
{
    if (!FDialog || !FDialog->isVisible())
        return;
    // Only the place changes: size and stacking stay.
    const QSize size = FDialog->frameGeometry().size();
    QWidget* owner = FOwner ? FOwner->window() : nullptr;
    QPoint at;
    if (Has(FOptions, TFolderDialogOption::bfParentCenter) && owner) {
        const QRect o = owner->frameGeometry();
        // Centred across the owner, a quarter of its height down. An owner at 100, 100 of 800 by
        // 600 and a dialog 500 wide give x = 100 + 150 = 250 and y = 100 + 150 = 250.
        at = QPoint(o.left() + (o.width() - size.width()) / 2, o.top() + o.height() / 4);
    } else if (Has(FOptions, TFolderDialogOption::bfScreenCenter) || Has(FOptions, TFolderDialogOption::bfParentCenter)) {
        // Also reached for bfParentCenter without an owner. On a 1920 by 1080 area at 0, 0 a
        // dialog of 500 by 420 lands at 710, 220: a third of the spare height goes above it.
        QScreen* screen = owner && owner->screen() ? owner->screen() : QGuiApplication::primaryScreen();
        const QRect s = screen ? screen->availableGeometry() : QRect();
        at = QPoint(s.left() + (s.width() - size.width()) / 2, s.top() + (s.height() - size.height()) / 3);
    } else {
        // FLeft and FTop count from the owner widget's own corner, or from the screen's origin
        // when there is no owner.
        at = FOwner ? FOwner->mapToGlobal(QPoint(FLeft, FTop)) : QPoint(FLeft, FTop);
    }
    FDialog->move(at);
}

QString TFolderDialog::SelectionPath() const
{
    if (!FDialog)
        return QString();
    const QStringList chosen = FDialog->selectedFiles();
    const QString path = chosen.isEmpty() ? QString() : chosen.constFirst();
    // A typed name that does not exist yields no selection.
    if (path.isEmpty() || !QFileInfo(path).exists())
        return QString();
    return QDir::cleanPath(path);
}

// Stricter than SelectionPath: the selection must be a folder within the root, so a selected file
// has no path in this sense.
bool TFolderDialog::SelectionHasPath() const
{
    const QString path = SelectionPath();
    return !path.isEmpty() && QFileInfo(path).isDir() && Below(path, FRootPath);
}

// Brings the buttons and the status line in line with the selection and then reports it. Callers
// may run it more than once for one change, so OnChange can receive the same folder repeatedly.
void TFolderDialog::SelectionChanged()
{
    if (!FDialog)
        return;
    const bool hasPath = SelectionHasPath();
    const bool dirsOnly = Has(FOptions, TFolderDialogOption::bfFileSysDirsOnly);
    // Without bfFileSysDirsOnly the dialog may be accepted even if nothing with a path is
    // selected.
    const bool ok = !dirsOnly || hasPath;
    if (QAbstractButton* button = OkButton())
        button->setEnabled(ok);
    // The caller's button sets the upper limit: if it is disabled, the copy is too, whatever the
    // selection.
    if (FCopy && CustomButton)
        FCopy->setEnabled(CustomButton->isEnabled()
                          && (!Has(FOptions, TFolderDialogOption::bfSyncCustomButton) || ok));
    if (FStatus) {
        if (hasPath && Has(FOptions, TFolderDialogOption::bfShowPathInStatusArea)) {
            const QString path = QDir::toNativeSeparators(SelectionPath());
            FStatus->setToolTip(path);
            // The width can still be tiny before the first layout, so at least 40 pixels are
            // assumed. The tool tip holds the full path.
            FStatus->setText(FStatus->fontMetrics().elidedText(path, Qt::ElideMiddle, std::max(FStatus->width(), 40)));
        } else if (!hasPath && (dirsOnly || Has(FOptions, TFolderDialogOption::bfShowPathInStatusArea))) {
            // Reached only when the status line depends on the selection; in other cases the text
            // is left to whoever set it.
            FStatus->clear();
            FStatus->setToolTip(QString());
        }
    }
    if (hasPath && OnChange)
        OnChange(SelectionPath());
}

// Puts a stand-alone copy of CustomButton into the dialog, so the original stays where the caller
// has it. Text, icon and states are taken once; of these, SelectionChanged later refreshes only
// the enabled state. The dialog owns the copy.
void TFolderDialog::MakeCustomCopy()
{
    if (!CustomButton || !FDialog)
        return;
    QAbstractButton* copy = nullptr;
    if (qobject_cast<QCheckBox*>(CustomButton))
        copy = new QCheckBox(FDialog);
    else if (qobject_cast<QRadioButton*>(CustomButton))
        copy = new QRadioButton(FDialog);
    else
        copy = new QPushButton(FDialog);
    copy->setObjectName(QStringLiteral("CustomButton"));
    copy->setText(CustomButton->text());
    copy->setIcon(CustomButton->icon());
    copy->setToolTip(CustomButton->toolTip());
    copy->setCheckable(CustomButton->isCheckable());
    copy->setChecked(CustomButton->isChecked());
    copy->setEnabled(CustomButton->isEnabled());
    // Asks isHidden() because isVisible() is also false when merely the parent of the original is
    // not shown.
    copy->setVisible(!CustomButton->isHidden());
    QAbstractButton* ok = OkButton();
    const bool push = qobject_cast<QPushButton*>(copy) != nullptr;
    if (Has(FOptions, TFolderDialogOption::bfResizeCustomButton) && ok)
        copy->setFixedSize(ok->sizeHint());
    else
        copy->setFixedSize(CustomButton->width(), push && ok ? ok->sizeHint().height() : CustomButton->height());
    if (auto* grid = qobject_cast<QGridLayout*>(FDialog->layout())) {
        const Qt::Alignment where = Has(FOptions, TFolderDialogOption::bfAlignCustomButton)
                                        ? Qt::AlignLeft | Qt::AlignBottom
                                        : Qt::AlignLeft | Qt::AlignVCenter;
        // rowCount() is one past the last row, so the copy gets a new row below everything there,
        // across all columns.
        grid->addWidget(copy, grid->rowCount(), 0, 1, grid->columnCount(), where);
    }
    // The original can be destroyed while the dialog is open; the guarded pointer then turns null
    // and the click is dropped.
    QPointer<QAbstractButton> source(CustomButton);
    QObject::connect(copy, &QAbstractButton::clicked, copy, [source](bool checked) {
        if (!source)
            return;
        // For a checkable original only its clicked signal is emitted, with the copy's state.
        // Calling click() would toggle it at once, although its state is to change only on
        // acceptance.
        if (source->isCheckable())
            QMetaObject::invokeMethod(source, "clicked", Qt::DirectConnection, Q_ARG(bool, checked));
        else
            source->click();
    });
    FCopy = copy;
}

bool TFolderDialog::Execute()
{
    TFolderBrowser dialog(*this, FOwner);
    dialog.setObjectName(QStringLiteral("FolderDialog"));
    dialog.setWindowTitle(FTitle);
    // The same dialog on every desktop, and one that tests can drive.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    // With files included, AnyFile lets both files and folders be picked; otherwise only folders
    // are offered.
    dialog.setFileMode(Has(FOptions, TFolderDialogOption::bfBrowseIncludeFiles) ? QFileDialog::AnyFile
                                                                               : QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, !Has(FOptions, TFolderDialogOption::bfBrowseIncludeFiles));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (!Text.isEmpty())
        dialog.setLabelText(QFileDialog::LookIn, Text);
    if (!FRootPath.isEmpty()) {
        dialog.setSidebarUrls({QUrl::fromLocalFile(FRootPath)});
        dialog.setDirectory(FRootPath);
    }
    // Set before the steps below, because MakeCustomCopy and SetDirectory work on the open dialog
    // through it.
    FDialog = &dialog;
    if (Has(FOptions, TFolderDialogOption::bfStatusText)) {
        auto* status = new QLabel(&dialog);
        status->setObjectName(QStringLiteral("StatusLine"));
        status->setTextFormat(Qt::PlainText);
        status->setMinimumWidth(160);
        if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
            grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
        FStatus = status;
    }
    MakeCustomCopy();
    // Done once the status line and the copy exist, so both reflect the starting folder. OnChange
    // can therefore run before OnShow.
    if (!FDirectory.isEmpty())
        SetDirectory(FDirectory);
    // Above the root is not to be gone.
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, [this](const QString& path) {
        if (!FRootPath.isEmpty() && !Below(path, FRootPath) && FDialog)
            FDialog->setDirectory(FRootPath);
    });
    // The delayed call uses the dialog as its context, so it is dropped if the dialog is gone by
    // then.
    const auto later = [this] {
        SelectionChanged();
        // Again after the dialog's own updates of its buttons.
        QTimer::singleShot(0, FDialog, [this] { SelectionChanged(); });
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, later);
    if (auto* model = dialog.findChild<QFileSystemModel*>())
        QObject::connect(model, &QFileSystemModel::rootPathChanged, &dialog, later);
    // Typing changes the selection too, so the buttons have to follow each keystroke.
    if (auto* typed = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(typed, &QLineEdit::textChanged, &dialog, later);
    if (OnShow)
        OnShow(&dialog);
    const bool chosen = dialog.exec() == QDialog::Accepted;
    // Read while FDialog is still set, since SelectionPath returns nothing without it.
    const QString path = chosen ? SelectionPath() : QString();
    // Cleared before the local dialog is destroyed, as the label and the copied button are its
    // children and go with it.
    FDialog = nullptr;
    FStatus = nullptr;
    FCopy = nullptr;
    if (chosen && !path.isEmpty()) {
        FDirectory = path;
        return true;
    }
    // Also reached when the dialog was accepted without an existing path, so a false result leaves
    // no folder from an earlier run behind.
    FDirectory.clear();
    return false;
}

} // namespace antispam
