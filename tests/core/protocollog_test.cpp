// The protocol log: entry format, masking of secrets, the switch, the file's
// mode and whole entries when two threads write at once.
#include "core/protocollog.h"
#include "core/xpcallbacks.h"
#include "core/zirkoptions.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <thread>

namespace {

TEST(ProtocolLogFormat, LinesAndBreaks)
{
    const struct
    {
        const char* text;
        bool sent;
        const char* entry;
    } cases[] = {
        {"<iq/>", true, "SEND: <iq/>\r\n"},
        {"", false, "RECV: \r\n"},
        {"a\nb", false, "RECV: a\r\n      b\r\n"},
        {"a\r\nb", false, "RECV: a\r\n      b\r\n"},
        {"a\n\rb", false, "RECV: a\r\n      b\r\n"},
        {"a\rb\nc", true, "SEND: a\r\n      b\r\n      c\r\n"},
        {"a\n", true, "SEND: a\r\n"},
        {"a\n\nb", true, "SEND: a\r\n      \r\n      b\r\n"},
        {"ab\nc", true, "SEND: ab\r\n      c\r\n"}, // a one-character last line stays
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogEntry(QByteArrayView(c.text), c.sent), QByteArray(c.entry)) << c.text;
        EXPECT_EQ(FormatLogEntry(QString::fromUtf8(c.text), c.sent), QString::fromUtf8(c.entry)) << c.text;
    }
}

TEST(ProtocolLogFormat, NextLogLineMovesPastOneBreak)
{
    const QString text = QStringLiteral("one\r\ntwo\n\rthree\rfour");
    qsizetype pos = 0;
    QStringList lines;
    while (pos < text.size())
        lines << NextLogLine(text, pos);
    EXPECT_EQ(lines, QStringList({"one", "two", "three", "four"}));
}

TEST(ProtocolLogMask, SecretsAreReplaced)
{
    const struct
    {
        const char* text;
        const char* masked;
    } cases[] = {
        {"<query><username>a</username><password>s3cr&amp;t</password></query>",
         "<query><username>a</username><password>x*x*x*x*x</password></query>"},
        {"<digest>0123abcd</digest>", "<digest>x*x*x*x*x</digest>"},
        {"<password xml:lang='en'>pw</password>", "<password xml:lang='en'>x*x*x*x*x</password>"},
        {"<password/><x>keep</x>", "<password/><x>keep</x>"},
        {"<field var='pass' type='text-private'><value>pw</value></field>"
         "<field var='name' type='text-single'><value>me</value></field>",
         "<field var='pass' type='text-private'><value>x*x*x*x*x</value></field>"
         "<field var='name' type='text-single'><value>me</value></field>"},
        {"<field type=\"text-private\" var=\"p\"/><field var='n'><value>me</value></field>",
         "<field type=\"text-private\" var=\"p\"/><field var='n'><value>me</value></field>"},
        {"<body>my password is none of your business</body>",
         "<body>my password is none of your business</body>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MaskSecrets(QByteArray(c.text)), QByteArray(c.masked)) << c.text;
    }
}

class ProtocolLogOnDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        savedHome = HomeDir;
        HomeDir = home.path();
        StartProtocolLog();
    }
    void TearDown() override
    {
        ProtocolLogOn = false;
        HomeDir = savedHome;
    }
    QByteArray Log() const
    {
        QFile file(ProtocolLogFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QString savedHome;
};

TEST_F(ProtocolLogOnDisk, StartMakesFolderAndResetsCounters)
{
    QFile::remove(home.path() + "/Logs");
    QDir(home.path()).rmdir("Logs");
    QFile blocker(home.path() + "/Logs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    NewRequestId();
    StartProtocolLog();
    EXPECT_TRUE(QFileInfo(home.path() + "/Logs").isDir());
    EXPECT_EQ(NewRequestId(), QStringLiteral("j1"));
    EXPECT_TRUE(LogStartTime().contains(QRegularExpression("^\\d{4}_\\d\\d_\\d\\d_\\d\\d_\\d\\d_\\d\\d$")));
}

TEST_F(ProtocolLogOnDisk, WrittenOnlyWhenOnWithOwnerOnlyMode)
{
    LogProtocolText("<presence/>", true);
    EXPECT_FALSE(QFile::exists(ProtocolLogFile()));

    ProtocolLogOn = true;
    LogProtocolText("<iq><password>pw</password></iq>", true);
    LogProtocolText("<a/>\n<b/>", false);
    EXPECT_EQ(Log(), QByteArray("SEND: <iq><password>x*x*x*x*x</password></iq>\r\n"
                                "RECV: <a/>\r\n      <b/>\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(ProtocolLogFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ProtocolLogOnDisk, EntriesFromTwoThreadsStayWhole)
{
    ProtocolLogOn = true;
    const QByteArray a = QByteArray(3000, 'a');
    const QByteArray b = QByteArray(3000, 'b');
    auto writer = [](const QByteArray& text) {
        for (int i = 0; i < 200; ++i)
            LogProtocolText(text, true);
    };
    std::thread t1(writer, a);
    std::thread t2(writer, b);
    t1.join();
    t2.join();
    const QList<QByteArray> lines = Log().split('\n');
    int count = 0;
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        ++count;
        EXPECT_TRUE(line == "SEND: " + a + '\r' || line == "SEND: " + b + '\r');
    }
    EXPECT_EQ(count, 400);
}

} // namespace
