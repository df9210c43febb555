// The folder the file dialogs open in: where the user chose last in this
// run, as long as it is still there, else the home folder.
#include "gui/filedialogs.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(FileDialogFolder, IsTheFolderChosenLastWhileItIsThere)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("chosen"));
    const QString gone = dir.filePath(QStringLiteral("gone"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    ASSERT_TRUE(QDir().mkpath(gone));
    {
        QFile f(folder + QStringLiteral("/file.txt"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    struct Case
    {
        const char* what;
        QString chosen;   // empty: nothing chosen (the last choice stays)
        bool removeGone;  // the folder "gone" is removed before the dialog opens
        QString opens;
    };
    const Case cases[] = {
        {"a file: its folder", folder + QStringLiteral("/file.txt"), false, folder},
        {"a folder: the folder itself", folder + QStringLiteral("/inner"), false, folder + QStringLiteral("/inner")},
        {"a folder given with a trailing slash", folder + QStringLiteral("/inner/"), false,
         folder + QStringLiteral("/inner")},
        {"nothing: the last choice stays", QString(), false, folder + QStringLiteral("/inner")},
        {"a folder still there", gone, false, gone},
        {"a folder removed since: home", gone, true, QDir::homePath()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RememberFileDialogFolder(c.chosen);
        if (c.removeGone) {
            ASSERT_TRUE(QDir(gone).removeRecursively());
        }
        EXPECT_EQ(QDir::cleanPath(FileDialogFolder()), QDir::cleanPath(c.opens));
    }
}

// A dialog opens where the last one was left, and a folder chosen in it is
// where the next opens.
TEST(FileDialogFolder, ADialogOpensThereAndNotesWhatIsChosen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first"));
    const QString second = dir.filePath(QStringLiteral("first/second"));
    ASSERT_TRUE(QDir().mkpath(second));
    RememberFileDialogFolder(first);

    QFileDialog* dialog = NewFileDialog(nullptr, "TestDialog");
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::Directory);
    EXPECT_EQ(QDir::cleanPath(dialog->directory().absolutePath()), QDir::cleanPath(first));
    QTimer::singleShot(0, dialog, [dialog, second] {
        dialog->selectFile(second);
        QMetaObject::invokeMethod(dialog, "accept");
    });
    EXPECT_EQ(QDir::cleanPath(RunFileDialog(dialog)), QDir::cleanPath(second));
    delete dialog;
    EXPECT_EQ(QDir::cleanPath(FileDialogFolder()), QDir::cleanPath(second));
}

} // namespace
