// The offline queue at the next sign-in: every message goes out in order,
// and the file goes only when the connection still stands afterwards.
#include "core/outbox.h"
#include "core/zirkoptions.h"
#include "modelsupport.h"

#include <QFileInfo>
#include <QTemporaryDir>

namespace {

TEST(Outbox, TheQueueFileGoesOnlyWhenTheConnectionOutlivedTheSending)
{
    // Two stanzas back to back without a common root, so the queue is not one XML document and has
    // to be taken apart message by message.
    const QByteArray queued = "<message to=\"juliet@example.org\" type=\"chat\"><body>one</body></message>"
                              "<message to=\"juliet@example.org\"><body>two</body></message>";
    const struct
    {
        const char* what;
        bool stillConnected;
        bool fileKept;
    } cases[] = {
        {"still connected after sending", true, false},
        {"dropped while sending: kept for the next log-in", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString file = TOutbox::OfflineQueueFile(folder.path());
        ASSERT_TRUE(WriteStringToFile(queued, file));
        TFakeSession session;
        // The callback's answer is the only thing that differs between the cases. Both messages
        // are sent even when it says false, so it decides the fate of the file and not whether
        // sending goes on.
        TOutbox(nullptr, &session, folder.path()).SendOfflineQueue([&] { return c.stillConnected; });
        ASSERT_EQ(session.Sent.size(), 2);
        EXPECT_TRUE(session.Sent[0].contains(QStringLiteral("one")));
        EXPECT_TRUE(session.Sent[1].contains(QStringLiteral("two")));
        EXPECT_EQ(QFileInfo::exists(file), c.fileKept);
        if (c.fileKept) {
            // The kept file must match byte for byte, so that a later sending finds both messages
            // again.
            EXPECT_EQ(ReadFileToString(file), queued) << "as it was";
        }
    }
}

}  // namespace
