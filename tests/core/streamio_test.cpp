/*
 * Writes bytes to a temporary file and reads stretches of them back, checking both the data and
 * the success flag, then does the same on buffers that refuse.
 */
#include "core/streamio.h"

#include <QBuffer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace {

TEST(StreamTest, WritesAndReadsInBlocks)
{
    QByteArray data;
    for (int i = 0; i < 200000; ++i)
        data.append(char(i * 7 + i / 256));
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    ASSERT_TRUE(WriteAnsiToStream(file, data, data.size() - 10));
    EXPECT_EQ(file.size(), data.size() - 10);
    ASSERT_TRUE(file.seek(5));
    bool ok = false;
    // Bytes 5 to 70004 come back, so the next read starts at 70005 and finds the 129985 bytes left
    // before 199990.
    EXPECT_EQ(ReadAnsiFromStream(file, 70000, &ok), data.mid(5, 70000));
    EXPECT_TRUE(ok);
    // Past the end: what there is, and a failure.
    EXPECT_EQ(ReadAnsiFromStream(file, 1000000, &ok), data.mid(70005, data.size() - 70015));
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadAnsiFromStream(file, 0, &ok), QByteArray());
    EXPECT_TRUE(ok);
}

TEST(StreamTest, ReportsDeviceErrors)
{
    QBuffer readOnly;
    readOnly.setData("abc");
    ASSERT_TRUE(readOnly.open(QIODevice::ReadOnly));
    EXPECT_FALSE(WriteAnsiToStream(readOnly, "xyz"));
    QBuffer closed;
    // Starts out true, so the failed read has to clear it.
    bool ok = true;
    EXPECT_EQ(ReadAnsiFromStream(closed, 3, &ok), QByteArray());
    EXPECT_FALSE(ok);
}

} // namespace
