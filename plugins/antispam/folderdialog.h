#pragma once
// A folder chooser: a modal file dialog that shows and returns folders
// only. Title, prompt text and a preselected folder are set before
// Execute; Directory holds the choice afterwards.

#include <QString>

#include <cstdint>
#include <functional>

class QFileDialog;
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

// A folder path as Directory takes it: a trailing "/." is dropped; empty
// when the folder does not exist.
QString ExistingFolder(const QString& path);

class TFolderDialog
{
public:
    explicit TFolderDialog(QWidget* owner = nullptr);

    QString Title = QStringLiteral("Browse for Folder");
    // The prompt shown above the folder list.
    QString Text;

    QString Directory() const { return FDirectory; }
    // An existing folder is preselected for the next Execute; other paths
    // are ignored.
    void SetDirectory(const QString& path);

    TFolderDialogOptions Options() const { return FOptions; }
    void SetOptions(TFolderDialogOptions options);

    // Fired when the dialog has been set up (with the dialog, before it
    // runs), and when the current folder changes.
    std::function<void(QFileDialog*)> OnShow;
    std::function<void(const QString& path)> OnChange;

    // Modal; true with Directory set when the user chose a folder, else
    // Directory is emptied.
    bool Execute();

private:
    QWidget* FOwner;
    QString FDirectory;
    TFolderDialogOptions FOptions = DefaultFolderDialogOptions;
};

} // namespace antispam
