#pragma once
// An X server of the test program's own (Xvfb, 1280x900 unless
// ZIRK_TEST_SCREEN says otherwise) with a window
// manager (openbox), started before the application and stopped after it.
// Without them Running() is false and Error() says why.
#include <QByteArray>
#include <QString>

namespace zirk::test {

bool StartXDisplay();
void StopXDisplay();
bool XDisplayRunning();
// Why there is no X server ("" when there is one).
QString XDisplayError();

}  // namespace zirk::test
