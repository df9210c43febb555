#pragma once
// A folder chooser: a modal file dialog that shows and returns folders
// only, below a root folder, with a status line showing the path of the
// selection and an optional copy of a button of the owner's window. Title,
// prompt text and a preselected folder are set before Execute; Directory
// holds the choice afterwards. While the dialog is open Title, Directory,
// Top and Left act on it.

#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QFileDialog;
class QLabel;
class QWidget;

namespace antispam {

enum class TFolderDialogOption : std::uint32_t {
    bfFileSysDirsOnly = 1u << 0,
    bfDontGoBelowDomain = 1u << 1,
    bfStatusText = 1u << 2,
    bfFileSysAncestors = 1u << 3,
    bfBrowseForComputer = 1u << 4,
    bfBrowseForPrinter = 1u << 5,
    bfBrowseIncludeFiles = 1u << 6,
    bfShowPathInStatusArea = 1u << 7,
    bfSyncCustomButton = 1u << 8,
    bfAlignCustomButton = 1u << 9,
    bfScreenCenter = 1u << 10,
    bfParentCenter = 1u << 11,
    bfResizeCustomButton = 1u << 12,
};
using TFolderDialogOptions = std::uint32_t;

constexpr TFolderDialogOptions operator|(TFolderDialogOption a, TFolderDialogOption b)
{
    return static_cast<TFolderDialogOptions>(a) | static_cast<TFolderDialogOptions>(b);
}
constexpr TFolderDialogOptions operator|(TFolderDialogOptions a, TFolderDialogOption b)
{
    return a | static_cast<TFolderDialogOptions>(b);
}
constexpr bool Has(TFolderDialogOptions set, TFolderDialogOption o)
{
    return (set & static_cast<TFolderDialogOptions>(o)) != 0;
}

inline constexpr TFolderDialogOptions DefaultFolderDialogOptions =
    TFolderDialogOption::bfFileSysDirsOnly | TFolderDialogOption::bfStatusText
    | TFolderDialogOption::bfShowPathInStatusArea | TFolderDialogOption::bfSyncCustomButton
    | TFolderDialogOption::bfAlignCustomButton | TFolderDialogOption::bfParentCenter;

// The set that results when `requested` is set over `previous`: of both
// centring options the newly asked one wins; newly asking for computers
// drops the file-system and printer options, newly asking for printers the
// file-system, domain and computer options; the path in the status line
// needs the status text, and dropping the status text drops the path.
TFolderDialogOptions NormalizeFolderOptions(TFolderDialogOptions previous,
                                            TFolderDialogOptions requested);

// The tops a tree may have.
enum class TShellFolder {
    sfoDesktopExpanded,
    sfoDesktop,
    sfoPrograms,
    sfoControlPanel,
    sfoPrinters,
    sfoPersonal,
    sfoFavorites,
    sfoStartup,
    sfoRecent,
    sfoSendto,
    sfoRecycleBin,
    sfoStartMenu,
    sfoDesktopDirectory,
    sfoMyComputer,
    sfoNetwork,
    sfoNetworkNeighborhood,
    sfoFonts,
    sfoTemplates,
    sfoCommonStartMenu,
    sfoCommonPrograms,
    sfoCommonStartup,
    sfoCommonDesktopDirectory,
    sfoAppData,
    sfoPrintHood,
};

// The folder a root stands for on this desktop; empty when there is none
// (no root: the whole file system).
QString ShellFolderPath(TShellFolder folder);

// A folder path as Directory takes it: a trailing "/." is dropped; empty
// when the folder does not exist.
QString ExistingFolder(const QString& path);

class TFolderBrowser;

class TFolderDialog
{
public:
    explicit TFolderDialog(QWidget* owner = nullptr);
    ~TFolderDialog();
    TFolderDialog(const TFolderDialog&) = delete;
    TFolderDialog& operator=(const TFolderDialog&) = delete;

    // The prompt shown above the folder list.
    QString Text;

    // The caption; while the dialog is open, the live one.
    QString Title() const;
    void SetTitle(const QString& title);

    // After Execute the folder chosen; while the dialog is open the path of
    // the selection (empty for an item without one).
    QString Directory() const;
    // An existing folder is selected in the open dialog, or preselected for
    // the next Execute (below the root only); other paths are ignored.
    void SetDirectory(const QString& path);

    TFolderDialogOptions Options() const { return FOptions; }
    void SetOptions(TFolderDialogOptions options);

    // The top of the tree; a root without a folder here is no root.
    TShellFolder RootFolder() const { return FRootFolder; }
    void SetRootFolder(TShellFolder root);
    QString RootPath() const { return FRootPath; }

    // A button of the owner's window copied into the dialog: a click on the
    // copy clicks the source; a check box's or radio button's tick goes
    // back to the source when OK is pressed (without its click).
    QAbstractButton* CustomButton = nullptr;

    // Where the dialog goes without a centring option, in the owner's
    // client coordinates; setting either moves an open dialog.
    int Top() const { return FTop; }
    int Left() const { return FLeft; }
    void SetTop(int top);
    void SetLeft(int left);

    // Fired when the dialog has been set up (with the dialog, before it
    // runs), and when the selection changes to an item with a path.
    std::function<void(QFileDialog*)> OnShow;
    std::function<void(const QString& path)> OnChange;

    // Modal; true with Directory set when the user chose a folder, else
    // Directory is emptied.
    bool Execute();

    // The open dialog (null when none) and its parts, for the owner and tests.
    QFileDialog* Dialog() const;
    QLabel* StatusLine() const;
    QAbstractButton* OkButton() const;
    QAbstractButton* CustomCopy() const;

private:
    friend class TFolderBrowser;
    void Place();
    void SelectionChanged();
    bool SelectionHasPath() const;
    QString SelectionPath() const;
    void MakeCustomCopy();

    QWidget* FOwner;
    QString FTitle = QStringLiteral("Browse for Folder");
    QString FDirectory;
    TFolderDialogOptions FOptions = DefaultFolderDialogOptions;
    TShellFolder FRootFolder = TShellFolder::sfoDesktopExpanded;
    QString FRootPath;
    int FTop = 0;
    int FLeft = 0;
    QPointer<TFolderBrowser> FDialog;
    QPointer<QLabel> FStatus;
    QPointer<QAbstractButton> FCopy;
};

} // namespace antispam
