// The start-up floors: the least a Qt Widgets program does to show a window.
// It shows one and ends once the window is on screen (see firstwindow.h);
// startup_bench times zirk's start to its first window against it.
//
//   startup_floor          an empty QMainWindow (the floor)
//   startup_floor label    a QLabel with text: the floor plus the set-up of
//                          fonts that drawing text needs
#include "bench/firstwindow.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    const bool label = argc > 1 && std::strcmp(argv[1], "label") == 0;
    QApplication app(argc, argv);
    zirk::bench::QuitWhenFirstWindowShown(nullptr);
    std::unique_ptr<QWidget> window;
    if (label)
        window = std::make_unique<QLabel>(QStringLiteral("floor"));
    else
        window = std::make_unique<QMainWindow>();
    window->resize(320, 200);
    window->show();
    return QApplication::exec();
}
