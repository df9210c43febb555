#include "gui/filedialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFileDialog>

QFileDialog* NewFileDialog(QWidget* parent, const char* name)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QString::fromLatin1(name));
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
        for (QCompleter* completer : dialog->findChildren<QCompleter*>())
            ours = ours || completer->popup() == popup;
        if (!ours)
            break;
        popup->hide();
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
