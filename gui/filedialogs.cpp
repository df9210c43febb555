/*
 * Lets file dialogs open in the folder used last and closes the pop-ups they leave behind. An
 * accepted dialog stores the folder of its first selected file in one static string, which the
 * next dialog reads when it is set up. The string lasts only as long as the process.
 */
#include "gui/filedialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QString& LastFolder()
{
    static QString folder;
    return folder;
}

}  // namespace

QString FileDialogFolder()
{
    const QString& last = LastFolder();
    // The folder may have been removed since it was stored, so it is checked at each use.
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return last;
    return QDir::homePath();
}

void RememberFileDialogFolder(const QString& chosenFile)
{
    if (chosenFile.isEmpty())
        return;
    const QFileInfo chosen(chosenFile);
    // An existing folder is kept itself; anything else counts as a file, so /a/b.txt gives /a even
    // before that file is saved.
    LastFolder() = chosen.isDir() ? chosen.absoluteFilePath() : chosen.absolutePath();
}

void StartInFileDialogFolder(QFileDialog* dialog)
{
    dialog->setDirectory(FileDialogFolder());
    QObject::connect(dialog, &QDialog::accepted, dialog, [dialog] {
        if (!dialog->selectedFiles().isEmpty())
            RememberFileDialogFolder(dialog->selectedFiles().constFirst());
    });
}

QFileDialog* NewFileDialog(QWidget* parent, const char* name)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
    StartInFileDialogFolder(dialog);
    // A typed path's completion list goes with the dialog, whichever way
    // it closes.
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog] { CloseDialogPopups(dialog); });
    return dialog;
}

void CloseDialogPopups(QFileDialog* dialog)
{
    if (!dialog)
        return;
    for (QCompleter* completer : dialog->findChildren<QCompleter*>()) {
        if (QAbstractItemView* list = completer->popup(); list && list->isVisible())
            list->hide();
    }
    // A pop-up of the dialog that Qt still holds as the active one.
    while (QWidget* popup = QApplication::activePopupWidget()) {
        QWidget* owner = popup->parentWidget();
        while (owner && owner != dialog)
            owner = owner->parentWidget();
        bool ours = owner == dialog;
        // A completer's list need not have the dialog among its parents, so it is also matched
        // through the completers.
        for (QCompleter* completer : dialog->findChildren<QCompleter*>())
            ours = ours || completer->popup() == popup;
        if (!ours)
            break;
        popup->hide();
        // If hiding did not change the active pop-up, the loop would never end without this.
        if (QApplication::activePopupWidget() == popup)
            break;
    }
}

QString RunFileDialog(QFileDialog* dialog)
{
    dialog->selectFile(QString());
    const int result = dialog->exec();
    CloseDialogPopups(dialog);
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return {};
    return dialog->selectedFiles().constFirst();
}
