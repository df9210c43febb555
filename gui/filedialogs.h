#pragma once
// File dialogs of the windows: the desktop's own dialog where the desktop
// offers one, and nothing of a dialog (its completion list) left on the
// screen once it has closed.
#include <QString>

class QFileDialog;
class QWidget;

// The folder a file dialog opens in: the folder of the file the user chose
// last in this run, else the home folder (never the folder the program was
// started from).
QString FileDialogFolder();
// Notes the folder of a file the user chose.
void RememberFileDialogFolder(const QString& chosenFile);
// Opens dialog in FileDialogFolder() and notes the folder of what the user
// chooses in it.
void StartInFileDialogFolder(QFileDialog* dialog);

// A dialog named name that is the desktop's own where there is one; it
// opens in FileDialogFolder().
QFileDialog* NewFileDialog(QWidget* parent, const char* name);
// Runs dialog modally from a user's click (never while a stanza is
// handled); the chosen file, or empty when the user cancelled.
QString RunFileDialog(QFileDialog* dialog);
// Hides what the dialog opened above other windows (the completion list of
// a typed path).
void CloseDialogPopups(QFileDialog* dialog);
