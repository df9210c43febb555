/*
 * Checks that the system description names the running kernel, comes with code 255 and is the same
 * from both functions.
 */
#include "core/osversion.h"

#include <QSysInfo>

#include <gtest/gtest.h>

namespace {

TEST(OsVersionTest, DescribesTheKernelAndReportsNoWindowsCode)
{
    QString text;
    EXPECT_EQ(OsVersionText(text), 255);
    EXPECT_FALSE(text.isEmpty());
    EXPECT_TRUE(text.contains(QSysInfo::kernelVersion())) << text.toStdString();
    QString again;
    EXPECT_EQ(OsVersion(again), 255);
    EXPECT_EQ(again, text);
}

} // namespace
