#pragma once
// A fixture for tests of the history store: the store's root is a fresh
// temporary folder, with no key and no session password; both go again
// when the test ends. Plus whole-file reading and writing for tests that
// look at or damage the stored files.

#include "core/historykey.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

class HistoryRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        SetHistoryRoot(FRoot.path());
        SetHistorySessionPassword({});
        ClearHistoryKey();
    }

    void TearDown() override
    {
        ClearHistoryKey();
        SetHistorySessionPassword({});
        SetHistoryRoot(QString());
    }

    QTemporaryDir FRoot;
};

// The whole file, or nothing when it cannot be read.
inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the file, making missing folders on the way.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}
