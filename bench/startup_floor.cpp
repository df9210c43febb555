// The start-up floor: the least a Qt Widgets program does to show a window.
// It shows one and ends once the window is on screen (see firstwindow.h);
// startup_bench times zirk's start to its first window against it.
#include "bench/firstwindow.h"

#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    zirk::bench::QuitWhenFirstWindowShown(nullptr);
    QLabel window(QStringLiteral("floor"));
    window.resize(320, 200);
    window.show();
    return QApplication::exec();
}
