// Entry point of the window tests under a real X server: Xvfb with openbox,
// started here; without them the application runs offscreen and the tests
// skip.
#include "desktop/xdisplay.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests needs no display.
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || QByteArray(argv[i]).startsWith("--gtest_list_tests");
    if (!listing && zirk::test::StartXDisplay())
        qputenv("QT_QPA_PLATFORM", "xcb");
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    int rc = 0;
    {
        QApplication app(argc, argv);
        rc = RUN_ALL_TESTS();
    }
    // Connections to the display that live until the statics go would
    // find the server gone and end the program with an error: the run
    // ends here.
    std::fflush(stdout);
    std::fflush(stderr);
    zirk::test::StopXDisplay();
    std::_Exit(rc);
}
