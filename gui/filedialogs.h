#pragma once
// File dialogs of the windows: the desktop's own dialog where the desktop
// offers one, and nothing of a dialog (its completion list) left on the
// screen once it has closed.
#include <QString>

class QFileDialog;
class QWidget;

// A dialog named name that is the desktop's own where there is one.
QFileDialog* NewFileDialog(QWidget* parent, const char* name);
// Runs dialog modally from a user's click (never while a stanza is
// handled); the chosen file, or empty when the user cancelled.
QString RunFileDialog(QFileDialog* dialog);
// Hides what the dialog opened above other windows (the completion list of
// a typed path).
void CloseDialogPopups(QFileDialog* dialog);
