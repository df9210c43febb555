/*
 * Takes a raised button from MakeButton and gives it the row's size, fixed or least; FitCaption
 * only ever widens it, so a hint narrower than Size changes nothing.
 */
#include "gui/rowbutton.h"

#include "gui/guiutils.h"
#include "gui/te_controlsx.h"

TTeSpeedButtonX* MakeRowButton(QWidget* parent, const char* name, const QString& caption, const TRowButtonSize& size,
                               int image)
{
    TTeSpeedButtonX* b = MakeButton(parent, name, caption, image);
    const int width = size.FitCaption ? qMax(size.Size.width(), b->sizeHint().width()) : size.Size.width();
    if (size.Fixed)
        b->setFixedSize(width, size.Size.height());
    else
        b->setMinimumSize(width, size.Size.height());
    return b;
}
