#pragma once
// A message box with a short text is as narrow as that text, and a window
// manager then cuts its title. FitBoxToTitle gives the box room for the
// whole title bar: the title in a bold face, the icon and three buttons.
//
// Header only, on Qt Widgets: the plug-ins and the program include it.
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>

namespace zirki {

// The width a title bar needs for the window's title: title bars write in
// a bold face, and the bar holds the icon and up to three buttons, each a
// square as high as the bar, with some margin. The program sets no
// application name that the toolkit would write after the title.
inline int TitleBarWidth(const QWidget* window)
{
    QFont font = window->font();
    font.setBold(true);
    const QFontMetrics metrics(font);
    const int bar = metrics.height() + 8;
    return metrics.horizontalAdvance(window->windowTitle()) + 4 * bar + 2 * 8;
}

// Call once the box has its title and buttons.
inline void FitBoxToTitle(QMessageBox* box)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(TitleBarWidth(box) - margins.left() - margins.right(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace zirki
