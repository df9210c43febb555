#pragma once
// The buttons of a dialog's button row: raised buttons (as MakeButton) of
// one size per dialog.
#include <QSize>
#include <QString>

class QWidget;
class TTeSpeedButtonX;

// How a dialog sizes the buttons of its row: Size held fixed, or as the
// least size; with FitCaption the width grows to the caption's.
struct TRowButtonSize
{
    QSize Size;
    bool Fixed = true;
    bool FitCaption = false;
};

// A raised button named name on parent with a picture of the shared list
// (-1 none), sized so.
TTeSpeedButtonX* MakeRowButton(QWidget* parent, const char* name, const QString& caption, const TRowButtonSize& size,
                               int image = -1);
