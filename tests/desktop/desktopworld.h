#pragma once
// A signed-out main window for romeo@example.org on a real X display; the
// test is skipped where no display can be had.
#include "desktop/xdisplay.h"
#include "mainwindow/mainworld.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <functional>

class DesktopWorld : public MainWorld
{
protected:
    void SetUp() override
    {
        if (!zirk::test::XDisplayRunning())
            GTEST_SKIP() << "no X server: " << zirk::test::XDisplayError().toStdString();
        m_made = true;
        MainWorld::SetUp();
        StartAccount();
        SetAccountOf(QStringLiteral("romeo"), QStringLiteral("example.org"), QStringLiteral("secret"));
        MakeMain();
    }

    // A test skipped for want of a display made nothing to take down.
    void TearDown() override
    {
        if (m_made)
            MainWorld::TearDown();
    }

private:
    bool m_made = false;
};

// Handles the events the X server sends until done() holds or ms have passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}
