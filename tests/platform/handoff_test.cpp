// Hand-off channel: record format, decoding, the folder, and broadcasts to
// real listeners on Unix sockets in a temporary folder.
#include "platform/handoff.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gmock/gmock.h>
#include "support/waituntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using zirk::platform::BroadcastHandOff;
using zirk::platform::BroadcastHandOffText;
using zirk::platform::DecodeHandOffRecord;
using zirk::platform::EncodeHandOffRecord;
using zirk::platform::EnsureHandOffFolder;
using zirk::platform::HandOffDecoder;
using zirk::platform::HandOffFolder;
using zirk::platform::HandOffListener;
using zirk::platform::HandOffRecord;
using zirk::platform::HandOffRecords;
using testing::ElementsAre;
using testing::IsEmpty;

namespace {

// User and group id that the root-only tests switch to, so that one end belongs to someone else.
constexpr uid_t Nobody = 65534;


// Broadcasts from a worker thread while this thread's listeners run.
int BroadcastWhileListening(const QString& text, const QString& folder,
                            std::chrono::milliseconds timeout = 2s)
{
    // The sender waits for answers that the listeners give only while this thread's event loop
    // runs. Called directly here, it would block that loop and run into its time-out. The
    // references captured stay valid because get() below waits for the worker.
    auto result = std::async(std::launch::async, [&] { return BroadcastHandOffText(text, folder, timeout); });
    // wait_for(0s) only polls, so WaitUntil can process events between two looks.
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return result.wait_for(0s) == std::future_status::ready; }));
    return result.get();
}

// The structure is zeroed first, so the bytes after the path end the string. The path has to be
// shorter than sun_path.
sockaddr_un Address(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

// Gives a descriptor the caller has to close, or -1. Closing it leaves the socket file in place,
// which the tests use to imitate a client that died.
int RawListen(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connecting succeeds as soon as the connection is queued at the listener, before it is accepted.
// A test can therefore call this on the thread that also runs the listener.
int RawConnect(const QByteArray& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = Address(path);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Also true when the other end has closed, since poll reports that too; the recv that follows then
// returns 0. A time-out and an error both give false.
bool WaitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

// A stream may hand over a record in pieces, so this collects until the record is complete,
// waiting up to 5 seconds for each piece. The content is dropped; callers only need to know that a
// whole record came.
bool ReadRecord(int fd)
{
    unsigned char bytes[zirk::platform::HandOffRecordSize];
    size_t have = 0;
    while (have < sizeof bytes) {
        if (!WaitReadable(fd, 5000))
            return false;
        const ssize_t got = ::recv(fd, bytes + have, sizeof bytes - have, 0);
        if (got <= 0)
            return false;
        have += size_t(got);
    }
    return true;
}

// Folder is only a name at first: nothing creates it here, so a test can start with a missing, a
// prepared or a refused folder.
class HandOffFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FTemp.isValid());
        Folder = FTemp.path() + QStringLiteral("/zirk");
    }

    // Names inside Folder in file system encoding, as the socket calls take them.
    QByteArray Path(const char* name) const { return QFile::encodeName(Folder) + '/' + name; }

    QTemporaryDir FTemp;
    QString Folder;
};

// Collects what a listener reports. Attach stores the object's own address in the callbacks, so it
// has to stay in place while the listener can still deliver events.
struct Received {
    std::vector<HandOffRecord> Records;
    QStringList Texts;

    void Attach(HandOffListener& listener)
    {
        listener.OnRecord = [this](const HandOffRecord& r) { Records.push_back(r); };
        listener.OnText = [this](const QString& t) { Texts << t; };
    }
};

} // namespace

TEST(HandOffWire, RecordIsTwoLittleEndianWords)
{
    unsigned char bytes[zirk::platform::HandOffRecordSize];
    // The least significant byte goes first: 0x01020304 becomes 04 03 02 01, whatever the byte
    // order of the machine.
    EncodeHandOffRecord({0x01020304, 0xA0B0C0D0}, bytes);
    EXPECT_THAT(bytes, ElementsAre(0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0));
    EXPECT_EQ(DecodeHandOffRecord(bytes), (HandOffRecord{0x01020304, 0xA0B0C0D0}));
}

// A text is the start record {1, 0}, one {0, unit} for each UTF-16 unit and the end record {0, 0}.
// Since zero marks the end, a NUL inside the text is left out: "a", NUL, "b" is sent as "ab".
TEST(HandOffWire, RecordsOfAText)
{
    struct Case {
        QString Text;
        std::vector<HandOffRecord> Records;
    };
    const Case cases[] = {
        {QStringLiteral("ab"), {{1, 0}, {0, 'a'}, {0, 'b'}, {0, 0}}},
        {QString(), {{1, 0}, {0, 0}}},
        // outside the Basic Multilingual Plane: one record per surrogate
        {QString::fromUcs4(U"\U0001F600"), {{1, 0}, {0, 0xD83D}, {0, 0xDE00}, {0, 0}}},
        {QStringLiteral("\uFFFF"), {{1, 0}, {0, 0xFFFF}, {0, 0}}},
        // a NUL would read as the end
        {QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b"), {{1, 0}, {0, 'a'}, {0, 'b'}, {0, 0}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HandOffRecords(c.Text), c.Records) << c.Text.toStdString();
}

TEST(HandOffWire, DecoderFollowsTheRecordTable)
{
    struct Case {
        const char* Name;
        std::vector<HandOffRecord> Records;
        QStringList Texts;
    };
    // The first word selects the kind of record, and kinds other than 0 and 1 change nothing. Of
    // the second word only the lower half is a unit: 0x70041 gives 0x41, which is 'A', and 0x10000
    // gives 0 and so ends the text.
    const Case cases[] = {
        {"plain text", {{1, 0}, {0, 'h'}, {0, 'i'}, {0, 0}}, {QStringLiteral("hi")}},
        {"start discards a partial text", {{1, 0}, {0, 'x'}, {1, 7}, {0, 'y'}, {0, 0}}, {QStringLiteral("y")}},
        {"other wParam ignored", {{1, 0}, {2, 'q'}, {0, 'a'}, {0xFFFFFFFF, 0}, {0, 0}}, {QStringLiteral("a")}},
        {"only the low 16 bits count", {{1, 0}, {0, 0x70041}, {0, 0x10000}}, {QStringLiteral("A")}},
        {"two texts in a row", {{1, 0}, {0, 'a'}, {0, 0}, {1, 0}, {0, 'b'}, {0, 0}},
         {QStringLiteral("a"), QStringLiteral("b")}},
        {"surrogates joined", {{1, 0}, {0, 0xD83D}, {0, 0xDE00}, {0, 0}}, {QString::fromUcs4(U"\U0001F600")}},
        {"no end, no text", {{1, 0}, {0, 'a'}}, {}},
    };
    for (const Case& c : cases) {
        // A new decoder for each row, so the unfinished text of one row cannot leak into the next.
        HandOffDecoder decoder;
        QStringList texts;
        // Feed returns a text only for the record that ends it, so the other records add nothing
        // to the list.
        for (const HandOffRecord& r : c.Records)
            if (auto text = decoder.Feed(r))
                texts << *text;
        EXPECT_EQ(texts, c.Texts) << c.Name;
    }
}

TEST(HandOffWire, DecoderRefusesAnOverlongText)
{
    // Sends a complete text and returns what the end record gives. The start record at its head
    // clears whatever the decoder held before.
    const auto feedText = [](HandOffDecoder& decoder, qsizetype units) {
        std::optional<QString> text = decoder.Feed({1, 0});
        for (qsizetype i = 0; i < units; ++i)
            text = decoder.Feed({0, 'a'});
        return decoder.Feed({0, 0});
    };
    // One decoder goes through the longest allowed text, an overlong one and a short one, which
    // shows that an overflow does not spoil it for later texts.
    HandOffDecoder decoder;
    const std::optional<QString> longest = feedText(decoder, zirk::platform::HandOffMaxText);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->size(), zirk::platform::HandOffMaxText);

    decoder.Feed({1, 0});
    // Fills the text to exactly the maximum, which is still allowed; the next unit is the one that
    // tips it over.
    for (qsizetype i = 0; i < zirk::platform::HandOffMaxText; ++i)
        decoder.Feed({0, 'a'});
    EXPECT_FALSE(decoder.Overflowed());
    EXPECT_FALSE(decoder.Feed({0, 'a'}));
    EXPECT_TRUE(decoder.Overflowed());
    EXPECT_TRUE(decoder.Text().isEmpty()) << "what was collected is let go";
    EXPECT_FALSE(decoder.Feed({0, 'b'}));
    EXPECT_FALSE(decoder.Feed({0, 0})) << "the end of an overlong text gives nothing";
    EXPECT_EQ(feedText(decoder, 2), QStringLiteral("aa")) << "the next text is taken";
}

TEST(HandOffFolderName, FromTheEnvironment)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so this
    // flag is needed to restore the right one of the two.
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    const QString fallback = QStringLiteral("/tmp/zirk-%1").arg(::geteuid());
    struct Case {
        const char* Value; // nullptr: unset
        QString Folder;
    };
    // Only an absolute path is used. Unset, empty and relative values lead to the folder in /tmp,
    // whose name carries the user id to keep users apart.
    const Case cases[] = {
        {"/run/user/1000", QStringLiteral("/run/user/1000/zirk")},
        {nullptr, fallback},
        {"", fallback},
        {"relative/dir", fallback},
    };
    for (const Case& c : cases) {
        if (c.Value)
            qputenv("XDG_RUNTIME_DIR", c.Value);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(HandOffFolder(), c.Folder) << (c.Value ? c.Value : "(unset)");
    }
    if (had)
        qputenv("XDG_RUNTIME_DIR", saved);
    else
        qunsetenv("XDG_RUNTIME_DIR");
}

TEST_F(HandOffFolderTest, FolderIsCreatedPrivateOrRefused)
{
    const QByteArray folder = QFile::encodeName(Folder);
    // Target of the symbolic link below. It has to be still empty at the end, which proves that
    // neither side followed the link.
    const QByteArray elsewhere = QFile::encodeName(FTemp.path() + "/elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.constData(), 0700), 0);

    // mkdir's mode is reduced by the umask, so chmod sets the exact one. The mode is captured by
    // value because the parameter is gone by the time the returned function runs.
    const auto ownFolder = [&](mode_t mode) {
        return [&folder, mode] {
            ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
            ASSERT_EQ(::chmod(folder.constData(), mode), 0);
        };
    };
    using State = zirk::platform::HandOffFolderState;
    struct Case {
        const char* Name;
        std::function<void()> Prepare;
        bool Usable;
        State Sender; // as a sender finds it before the listener starts
        bool NeedsRoot;
    };
    // Any permission for group or others makes the folder unusable, even a lone execute bit as in
    // 0701. Missing rights of the owner do not: 0500 is accepted and brought to 0700, which the
    // lstat check below confirms.
    const Case cases[] = {
        {"missing", [] {}, true, State::Missing, false},
        {"own, closed to others", ownFolder(0700), true, State::Usable, false},
        {"own, not writable by its owner", ownFolder(0500), true, State::Usable, false},
        {"open to others", ownFolder(0755), false, State::Unusable, false},
        {"open to the group", ownFolder(0710), false, State::Unusable, false},
        {"open to others for passing only", ownFolder(0701), false, State::Unusable, false},
        {"symbolic link", [&] { ASSERT_EQ(::symlink(elsewhere.constData(), folder.constData()), 0); }, false,
         State::Unusable, false},
        {"plain file", [&] { QFile f(Folder); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }, false,
         State::Unusable, false},
        {"someone else's", [&] {
             ::mkdir(folder.constData(), 0700);
             ASSERT_EQ(::chown(folder.constData(), Nobody, Nobody), 0);
         }, false, State::Unusable, true},
    };
    for (const Case& c : cases) {
        // Giving a folder to another user takes root, so this row is left out for everyone else.
        if (c.NeedsRoot && ::geteuid() != 0)
            continue;
        SCOPED_TRACE(c.Name);
        c.Prepare();
        // Has to come before EnsureHandOffFolder, which creates a missing folder; asked
        // afterwards, the first row would no longer be Missing.
        EXPECT_EQ(zirk::platform::SenderFolderState(Folder), c.Sender);
        EXPECT_EQ(EnsureHandOffFolder(Folder), c.Usable);
        HandOffListener listener;
        EXPECT_EQ(listener.Listen(Folder), c.Usable);
        struct stat info{};
        if (c.Usable) {
            // lstat does not follow a link, so this looks at the folder entry itself.
            ASSERT_EQ(::lstat(folder.constData(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
        // Closing removes the listener's socket, without which rmdir would find the folder not
        // empty. Of the two calls after it, unlink takes a link or a file and rmdir a directory;
        // the one that does not fit fails without effect.
        listener.Close();
        ::unlink(folder.constData());
        ::rmdir(folder.constData());
    }
    // nothing was made through the link
    EXPECT_THAT(QDir(QFile::decodeName(elsewhere)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                IsEmpty());
}

// A run-time folder too deep for a socket's address: the listener and the
// senders started with it meet in a short private folder of the user in
// /tmp instead, named after it (those of other run-time folders do not meet
// there); a folder that just fits is used as it is.
TEST_F(HandOffFolderTest, ADeepRunTimeFolderHandsOffThroughAShortOne)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool had = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    QStringList made;
    // Runs also when an ASSERT leaves the test early. The short folders lie in /tmp outside the
    // temporary directories, so nothing else would remove them.
    const auto restore = qScopeGuard([&] {
        if (had)
            qputenv("XDG_RUNTIME_DIR", saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
        for (const QString& folder : made) {
            const QByteArray path = QFile::encodeName(folder);
            // unlink comes first because it removes a link itself. Only a real folder, on which it
            // fails, is then deleted with its content.
            if (::unlink(path.constData()) != 0)
                QDir(folder).removeRecursively();
        }
    });
    // A run-time folder of the given length in bytes, made.
    QTemporaryDir base(QStringLiteral("/tmp/zh-XXXXXX"));
    ASSERT_TRUE(base.isValid());
    // Pads the path with 'd' to the wanted length and makes it the run-time folder. The base is 14
    // bytes and "/d" brings it to 16, so a length of 47 adds 31 letters.
    const auto runtime = [&base](int length) {
        QString path = base.path() + QStringLiteral("/d");
        path += QString(qMax(0, length - int(path.size())), u'd');
        EXPECT_TRUE(QDir().mkpath(path));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(path));
        return path;
    };
    const QString fallbackPrefix = QStringLiteral("/tmp/zirk-%1-").arg(::geteuid());
    // The socket of any process id fits below "<run-time folder>/zirk" up
    // to 52 bytes.
    struct Case {
        const char* Name;
        int Length; // of the run-time folder
        bool Fallback;
    };
    // "/zirk" adds 5 bytes: 47 gives exactly the 52 that fit, 48 gives 53 and moves to the short
    // folder.
    const Case cases[] = {
        {"just fits", 47, false},
        {"one byte too long", 48, true},
        {"far too long", 200, true},
    };
    // Gathers the folder of each row, to show below that different run-time folders do not share
    // one.
    QSet<QString> folders;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString run = runtime(c.Length);
        const QString folder = HandOffFolder();
        if (c.Fallback) {
            EXPECT_TRUE(folder.startsWith(fallbackPrefix)) << folder.toStdString();
            EXPECT_EQ(HandOffFolder(), folder) << "every program of the run-time folder finds the same";
            // Asking for the name must not create the folder; making it is left to the listener.
            ASSERT_FALSE(QFileInfo::exists(folder));
            made << folder;
        } else {
            EXPECT_EQ(folder, run + QStringLiteral("/zirk"));
        }
        folders << folder;

        HandOffListener listener;
        Received got;
        got.Attach(listener);
        // Without an argument the listener works out its folder from the environment, and the next
        // check compares it with the name the sender side gets.
        ASSERT_TRUE(listener.Listen()) << "the listener is on";
        EXPECT_EQ(QFileInfo(listener.SocketPath()).absolutePath(), folder);
        struct stat info{};
        ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        // Everyone may create entries in /tmp, so the mode alone would not show that the folder is
        // the user's own.
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(BroadcastWhileListening(QStringLiteral("u@h"), HandOffFolder()), 1);
        EXPECT_EQ(got.Texts, QStringList{QStringLiteral("u@h")});
    }
    EXPECT_EQ(folders.size(), 3);

    // The short folder is a link (someone else made it so): neither side
    // uses it, and nothing is made through the link.
    runtime(120);
    // The length of 120 differs from the rows above, so this is a short folder that has not been
    // made yet and the link can take its name.
    const QString linked = HandOffFolder();
    ASSERT_TRUE(linked.startsWith(fallbackPrefix));
    const QByteArray elsewhere = QFile::encodeName(FTemp.path() + QStringLiteral("/elsewhere"));
    ASSERT_EQ(::mkdir(elsewhere.constData(), 0700), 0);
    ASSERT_EQ(::symlink(elsewhere.constData(), QFile::encodeName(linked).constData()), 0);
    made << linked;
    HandOffListener listener;
    EXPECT_FALSE(listener.Listen());
    // Called directly on this thread: no listener is running, so there is no answer to wait for.
    EXPECT_EQ(BroadcastHandOffText(QStringLiteral("u@h"), HandOffFolder()), 0);
    EXPECT_THAT(QDir(QFile::decodeName(elsewhere)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden
                                                             | QDir::System),
                IsEmpty());
}

TEST_F(HandOffFolderTest, ListenerSocketLivesAsLongAsTheListener)
{
    // Held by pointer so that the test can destroy the listener and look at the folder afterwards.
    auto listener = std::make_unique<HandOffListener>();
    ASSERT_TRUE(listener->Listen(Folder));
    const QString path = listener->SocketPath();
    EXPECT_EQ(QFileInfo(path).absolutePath(), Folder);
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QLatin1String("ZIRK_interprocess_message-")));
    struct stat info{};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Only the user may read or write the socket, in addition to the closed folder around it.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    listener.reset();
    EXPECT_FALSE(QFileInfo::exists(path));
    // QDir::System is needed for sockets to be listed at all; without it a leftover one would go
    // unnoticed.
    EXPECT_THAT(QDir(Folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                IsEmpty());
}

TEST_F(HandOffFolderTest, OneListenerReceivesEveryRecordAndTheText)
{
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));

    // Contains a letter outside ASCII and a character that needs two UTF-16 units, so a loss in
    // either direction would show.
    const QString text = QString::fromUcs4(U"user@h\u00F6st/\U0001F600");
    EXPECT_EQ(BroadcastWhileListening(text, Folder), 1);
    // The listener passes on the start and end records too, so the whole sequence has to match.
    EXPECT_EQ(got.Records, HandOffRecords(text));
    EXPECT_EQ(got.Texts, QStringList{text});
}

TEST_F(HandOffFolderTest, TwoListenersBothReceive)
{
    // Both listeners live in one process and one folder, so the process id alone could not tell
    // their sockets apart.
    HandOffListener first, second;
    Received a, b;
    a.Attach(first);
    b.Attach(second);
    ASSERT_TRUE(first.Listen(Folder));
    ASSERT_TRUE(second.Listen(Folder));
    EXPECT_NE(first.SocketPath(), second.SocketPath());

    // The result counts the listeners that answered the whole text, not the sockets found.
    EXPECT_EQ(BroadcastWhileListening(QStringLiteral("room@conference.host"), Folder), 2);
    EXPECT_EQ(a.Texts, QStringList{QStringLiteral("room@conference.host")});
    EXPECT_EQ(b.Texts, QStringList{QStringLiteral("room@conference.host")});

    // and again: connections of the first broadcast are gone, nothing repeats
    EXPECT_EQ(BroadcastWhileListening(QStringLiteral("second"), Folder), 2);
    EXPECT_EQ(a.Texts, (QStringList{QStringLiteral("room@conference.host"), QStringLiteral("second")}));
}

TEST_F(HandOffFolderTest, NobodyListening)
{
    // no folder at all: nothing is made
    EXPECT_EQ(BroadcastHandOffText(QStringLiteral("x"), Folder), 0);
    // A sender only looks for listeners; it must not leave a folder behind when there are none.
    EXPECT_FALSE(QFileInfo::exists(Folder));
    // an empty folder
    ASSERT_TRUE(EnsureHandOffFolder(Folder));
    EXPECT_EQ(BroadcastHandOffText(QStringLiteral("x"), Folder), 0);
    // an empty text sends nothing
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));
    // Not even a start record goes out, as the empty list of records shows, and the listener is
    // not counted.
    EXPECT_EQ(BroadcastWhileListening(QString(), Folder), 0);
    EXPECT_THAT(got.Records, IsEmpty());
}

TEST_F(HandOffFolderTest, SocketsOfGoneClientsAreRemoved)
{
    ASSERT_TRUE(EnsureHandOffFolder(Folder));
    // Carries the name prefix of real sockets, so the sender takes it for a listener and tries it.
    const QByteArray stale = Path("ZIRK_interprocess_message-1-dead");
    const int fd = RawListen(stale);
    ASSERT_GE(fd, 0);
    ::close(fd); // the client died without cleaning up
    // Matches the prefix as well but is a plain file. The clean-up may remove dead sockets only,
    // so this one has to stay.
    const QByteArray notSocket = Path("ZIRK_interprocess_message-2-file");
    { QFile f(QFile::decodeName(notSocket)); ASSERT_TRUE(f.open(QIODevice::WriteOnly)); }

    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));

    // Only the live listener counts; the dead socket neither adds to the result nor stops the
    // broadcast.
    EXPECT_EQ(BroadcastWhileListening(QStringLiteral("u@h"), Folder), 1);
    EXPECT_EQ(got.Texts, QStringList{QStringLiteral("u@h")});
    EXPECT_FALSE(QFileInfo::exists(QFile::decodeName(stale)));
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(notSocket)));
}

TEST_F(HandOffFolderTest, SenderRefusesAFolderOpenToOthers)
{
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));
    // Opened up after Listen has succeeded, so the listener is still on and it is the sender's own
    // check that refuses.
    ASSERT_EQ(::chmod(QFile::encodeName(Folder).constData(), 0755), 0);
    EXPECT_EQ(BroadcastWhileListening(QStringLiteral("u@h"), Folder), 0);
    EXPECT_THAT(got.Records, IsEmpty());
}

// A receiver that misbehaves costs at most its time-out and does not keep the
// text from the others.
enum class Misbehaviour { NeverAnswers, WrongAnswer, ClosesAfterFirstRecord, ClosesAtOnce };

// The names are looked up by the enumerator's value, so they have to stay in the order of
// Misbehaviour. googletest puts them into the test names.
std::string MisbehaviourName(const testing::TestParamInfo<Misbehaviour>& info)
{
    static const char* const names[] = {"NeverAnswers", "WrongAnswer", "ClosesAfterFirstRecord", "ClosesAtOnce"};
    return names[int(info.param)];
}

// Adds the parameter to the folder fixture, so the test runs once for each kind of misbehaviour
// with a new folder.
class StuckReceiverTest : public HandOffFolderTest, public testing::WithParamInterface<Misbehaviour> {};

TEST_P(StuckReceiverTest, OthersStillGetTheText)
{
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));

    // Uses the prefix the sender looks for, so that the broadcast includes this receiver.
    const QByteArray path = Path("ZIRK_interprocess_message-0-bad");
    const int server = RawListen(path);
    ASSERT_GE(server, 0);
    // Shared with the thread below, therefore atomic: finished tells it to let go of the
    // connection, recordsSeen brings back how far the sender got.
    std::atomic<bool> finished{false};
    std::atomic<int> recordsSeen{0};
    const Misbehaviour how = GetParam();
    // Plays the bad receiver: it accepts one connection, reads at most one record, reacts as the
    // parameter says and closes.
    std::thread bad([&] {
        if (!WaitReadable(server, 5000))
            return;
        const int c = ::accept(server, nullptr, nullptr);
        // ClosesAtOnce is tested first, so in that case nothing is read and recordsSeen stays 0.
        if (how != Misbehaviour::ClosesAtOnce && ReadRecord(c)) {
            ++recordsSeen;
            // Gives the correct answer and then drops the connection, so the sender fails at a
            // later record, not at the first.
            if (how == Misbehaviour::ClosesAfterFirstRecord) {
                ::send(c, &zirk::platform::HandOffAck, 1, MSG_NOSIGNAL);
            } else if (how == Misbehaviour::WrongAnswer) {
                const unsigned char nak = 0x15;
                ::send(c, &nak, 1, MSG_NOSIGNAL);
            }
            // The other two kinds keep the connection open until the broadcast is over. The sender
            // thus has to give up by its own decision and cannot rely on a hang-up.
            if (how != Misbehaviour::ClosesAfterFirstRecord) {
                // Ends the thread even if finished is not set in time.
                QDeadlineTimer limit(10s);
                while (!finished && !limit.hasExpired())
                    std::this_thread::sleep_for(5ms);
            }
        }
        ::close(c);
    });

    // The short time-out bounds the cost of the receiver that does not answer.
    const int reached = BroadcastWhileListening(QStringLiteral("u@h"), Folder, 200ms);
    // Must be set before join, or the thread would sit out its limit. The listening socket is
    // closed only after join, because the thread accepts on it.
    finished = true;
    bad.join();
    ::close(server);

    EXPECT_EQ(reached, 1);
    EXPECT_EQ(got.Texts, QStringList{QStringLiteral("u@h")});
    EXPECT_EQ(got.Records, HandOffRecords(QStringLiteral("u@h")));
    // it got the first record only: it was left out after that
    EXPECT_EQ(recordsSeen, how == Misbehaviour::ClosesAtOnce ? 0 : 1);
    // it was alive, so its socket stays
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(path)));
}

// Each row becomes a test of its own, named by MisbehaviourName.
INSTANTIATE_TEST_SUITE_P(Receivers, StuckReceiverTest,
                         testing::Values(Misbehaviour::NeverAnswers, Misbehaviour::WrongAnswer,
                                         Misbehaviour::ClosesAfterFirstRecord, Misbehaviour::ClosesAtOnce),
                         MisbehaviourName);

// Raw senders against one listener: per-sender texts, records split across
// reads, a text cut off by its sender.
TEST_F(HandOffFolderTest, ListenerKeepsSendersApart)
{
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));
    const QByteArray path = QFile::encodeName(listener.SocketPath());

    // One action of one sender. The flags default to false, so a plain row sends its record whole.
    struct Step {
        int Sender;
        HandOffRecord Record;
        bool Split = false; // sent in two pieces
        bool Close = false; // the sender goes away instead
    };
    // Four senders take turns. 0 and 1 overlap, 2 leaves after 'q' without an end, and 3 begins
    // without a start. Texts are reported in the order of their end records: "xz", "y", "ok", and
    // nothing from 2.
    const std::vector<Step> script = {
        {0, {1, 0}}, {0, {0, 'x'}},
        {1, {1, 0}}, {1, {0, 'y'}, true},
        {0, {0, 'z'}, true}, {0, {0, 0}},
        {2, {1, 0}}, {2, {0, 'q'}}, {2, {}, false, true},
        {1, {0, 0}},
        {3, {0, 'o'}}, {3, {0, 'k'}}, {3, {0, 0}},
    };
    std::atomic<int> acked{0};
    std::atomic<bool> failed{false};
    auto worker = std::async(std::launch::async, [&] {
        int fds[4];
        for (int& fd : fds)
            fd = RawConnect(path);
        for (const Step& s : script) {
            const int fd = fds[s.Sender];
            if (s.Close) {
                ::close(fd);
                // Marks the connection as gone, so the loop at the end does not close the number a
                // second time.
                fds[s.Sender] = -1;
                continue;
            }
            unsigned char bytes[zirk::platform::HandOffRecordSize];
            EncodeHandOffRecord(s.Record, bytes);
            // 3 + 5 bytes make one record of 8; the listener has to keep the first piece until the
            // rest comes.
            if (s.Split) {
                ::send(fd, bytes, 3, MSG_NOSIGNAL);
                ::send(fd, bytes + 3, 5, MSG_NOSIGNAL);
            } else {
                ::send(fd, bytes, sizeof bytes, MSG_NOSIGNAL);
            }
            unsigned char answer = 0;
            // Waiting for the answer before the next step fixes the order across the connections;
            // otherwise the listener could read them in another order than the script's.
            if (!WaitReadable(fd, 5000) || ::recv(fd, &answer, 1, 0) != 1 || answer != zirk::platform::HandOffAck) {
                failed = true;
                break;
            }
            ++acked;
        }
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    });
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return worker.wait_for(0s) == std::future_status::ready; }));
    EXPECT_FALSE(failed);
    // The script has 13 steps, of which one closes a connection and gets no answer, which leaves
    // 12.
    EXPECT_EQ(acked, int(script.size()) - 1);
    // sender 3 never sent a start: its text begins empty all the same
    EXPECT_EQ(got.Texts, (QStringList{QStringLiteral("xz"), QStringLiteral("y"), QStringLiteral("ok")}));
}

TEST_F(HandOffFolderTest, ListenerMayCloseFromItsOwnEvent)
{
    HandOffListener listener;
    QStringList texts;
    // Closes the listener while it is still in the middle of handling a record, so the code that
    // raised the event must cope with the connection being gone on return.
    listener.OnText = [&](const QString& text) {
        texts << text;
        listener.Close();
    };
    ASSERT_TRUE(listener.Listen(Folder));
    const QString path = listener.SocketPath();
    // the end record is never answered: the sender does not count it
    EXPECT_EQ(BroadcastWhileListening(QStringLiteral("u@h"), Folder), 0);
    EXPECT_EQ(texts, QStringList{QStringLiteral("u@h")});
    EXPECT_FALSE(listener.IsListening());
    EXPECT_FALSE(QFileInfo::exists(path));
    zirk::test::PumpEvents(20); // pending deletions run
}

// Reads what arrives without blocking; true once the listener has closed.
bool DrainUntilClosed(int fd, int& acks)
{
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got > 0) {
            // Adds to the caller's count, so one variable can collect over several calls and
            // connections.
            acks += int(std::count(buffer, buffer + got, zirk::platform::HandOffAck));
            continue;
        }
        // Zero is an orderly close. EAGAIN and EWOULDBLOCK only mean that nothing is there at the
        // moment, so the connection is still open; other errors, such as a reset, count as closed.
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

TEST_F(HandOffFolderTest, ListenerClosesOnAnOverlongText)
{
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));
    const int fd = RawConnect(QFile::encodeName(listener.SocketPath()));
    ASSERT_GE(fd, 0);
    // A start and one unit more than a text may hold, never an end; sent in
    // batches, each answered before the next, as a sender waits for answers.
    const qsizetype records = 1 + zirk::platform::HandOffMaxText + 1;
    // Answers are collected batch by batch, which keeps the number of unanswered records small
    // while sparing a round trip for each one.
    constexpr qsizetype Batch = 128;
    std::atomic<qsizetype> acks{0};
    std::atomic<bool> closed{false};
    auto sender = std::async(std::launch::async, [&] {
        // Each round sends up to Batch records; std::min shortens the last one to what is left.
        for (qsizetype first = 0; first < records && !closed; first += Batch) {
            const qsizetype count = std::min(Batch, records - first);
            QByteArray bytes(count * zirk::platform::HandOffRecordSize, Qt::Uninitialized);
            // first + i is the position in the whole sequence, so only the very first record is a
            // start and the rest are units.
            for (qsizetype i = 0; i < count; ++i)
                EncodeHandOffRecord(first + i == 0 ? HandOffRecord{1, 0} : HandOffRecord{0, 'a'},
                                    reinterpret_cast<unsigned char*>(bytes.data()) + i * zirk::platform::HandOffRecordSize);
            // MSG_NOSIGNAL turns writing to a closed connection into an error return; without it
            // SIGPIPE would end the test program.
            if (::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
                closed = true;
                break;
            }
            for (qsizetype answered = 0; answered < count;) {
                // Leaves with closed still false when neither an answer nor a hang-up comes, so
                // the check after the loop reports it.
                if (!WaitReadable(fd, 5000)) {
                    return;
                }
                unsigned char answer[Batch];
                const ssize_t got = ::recv(fd, answer, size_t(count - answered), 0);
                if (got <= 0) {
                    closed = true;
                    break;
                }
                answered += got;
                acks += got;
            }
        }
    });
    // This thread runs the listener in the meantime. The limit is long because the text goes to
    // the full maximum.
    ASSERT_TRUE(zirk::test::WaitUntil([&] { return sender.wait_for(0s) == std::future_status::ready; }, 60000));
    ::close(fd);
    EXPECT_TRUE(closed) << "the listener closes the connection";
    EXPECT_EQ(acks, records - 1) << "every record but the one that overflows is answered";
    EXPECT_TRUE(got.Texts.isEmpty());
    // Only the offending connection was closed: the listener itself still accepts and takes the
    // next text.
    EXPECT_EQ(BroadcastWhileListening(QStringLiteral("u@h"), Folder), 1);
    EXPECT_EQ(got.Texts, QStringList{QStringLiteral("u@h")});
}

TEST_F(HandOffFolderTest, IdleConnectionsAreClosed)
{
    HandOffListener listener;
    // Set before Listen and kept short, so the test does not wait for the normal time-out.
    listener.IdleTimeout = 50ms;
    ASSERT_TRUE(listener.Listen(Folder));
    const QByteArray path = QFile::encodeName(listener.SocketPath());
    const int silent = RawConnect(path);
    const int halfRecord = RawConnect(path);
    ASSERT_GE(silent, 0);
    ASSERT_GE(halfRecord, 0);
    unsigned char bytes[zirk::platform::HandOffRecordSize];
    EncodeHandOffRecord({1, 0}, bytes);
    // Half of an 8-byte record. Having sent something must not keep the connection open for good.
    ASSERT_EQ(::send(halfRecord, bytes, 4, MSG_NOSIGNAL), 4);
    int acks = 0;
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return DrainUntilClosed(silent, acks); }));
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return DrainUntilClosed(halfRecord, acks); }));
    // No complete record arrived on either connection, so nothing may have been answered.
    EXPECT_EQ(acks, 0);
    ::close(silent);
    ::close(halfRecord);
}

// Out of file descriptors, accepting fails while the connection stays
// queued; the listener pauses instead of trying again at once, and takes
// the connection once descriptors are free.
TEST_F(HandOffFolderTest, ListenerPausesWhenAcceptingFails)
{
    HandOffListener listener;
    listener.AcceptRetryDelay = 100ms;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));
    // Connected before the limit is lowered, since this call needs a descriptor too. The event
    // loop has not run yet, so the connection still waits to be accepted.
    const int fd = RawConnect(QFile::encodeName(listener.SocketPath()));
    ASSERT_GE(fd, 0);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so this finds it and gives it back at once.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If 9 is the lowest free one, a limit of 9
    // permits only 0 to 8, which are all taken, so accept fails while open descriptors go on
    // working.
    tight.rlim_cur = rlim_t(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The failing accept leaves the connection queued: the listener must
    // stop listening for it instead of being woken again at once.
    const bool paused = zirk::test::WaitUntil([&] { return listener.AcceptPaused(); });
    // Lifted before the result is checked, because the retry and the rest of the program need
    // descriptors again. The hard limit was left alone, so raising the soft one is permitted.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(paused) << "the event loop spins on the failing accept";

    QByteArray bytes;
    // The records go out in one piece without waiting for answers; the listener has to split them
    // itself.
    for (const HandOffRecord& record : HandOffRecords(QStringLiteral("u@h"))) {
        unsigned char one[zirk::platform::HandOffRecordSize];
        EncodeHandOffRecord(record, one);
        bytes.append(reinterpret_cast<const char*>(one), sizeof one);
    }
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    // Succeeds only if the listener resumes accepting by itself after the pause.
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return !got.Texts.isEmpty(); }));
    EXPECT_EQ(got.Texts, QStringList{QStringLiteral("u@h")});
    ::close(fd);
}

// Both ends talk only to the same user. Needs root to act as another user.
TEST_F(HandOffFolderTest, ListenerRefusesAnotherUser)
{
    // Only root can switch the child below to another user id.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    HandOffListener listener;
    Received got;
    got.Attach(listener);
    ASSERT_TRUE(listener.Listen(Folder));

    // A way in for the other user: a link to the socket in an open folder.
    ASSERT_EQ(::chmod(QFile::encodeName(FTemp.path()).constData(), 0755), 0);
    const QByteArray open = QFile::encodeName(FTemp.path() + "/open");
    ASSERT_EQ(::mkdir(open.constData(), 0777), 0);
    ASSERT_EQ(::chmod(open.constData(), 0777), 0);
    const QByteArray link = open + "/s";
    // Connecting needs write permission on the socket file. With that granted, the listener's own
    // check of the user is what remains to refuse the child.
    ASSERT_EQ(::chmod(QFile::encodeName(listener.SocketPath()).constData(), 0666), 0);
    // A hard link is a second name for the same socket, so the child reaches it without passing
    // through the closed folder.
    ASSERT_EQ(::link(QFile::encodeName(listener.SocketPath()).constData(), link.constData()), 0);
    const sockaddr_un address = Address(link);
    // Start, 'x' and end: a complete text of three 8-byte records at offsets 0, 8 and 16, which
    // would be reported if it were accepted.
    unsigned char records[3 * zirk::platform::HandOffRecordSize];
    EncodeHandOffRecord({1, 0}, records);
    EncodeHandOffRecord({0, 'x'}, records + 8);
    EncodeHandOffRecord({0, 0}, records + 16);

    // The child uses system calls only and leaves through _exit, so it does not run the exit
    // handlers of the test program it was copied from.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to go first: after setuid the process no longer has the right to change
        // it. Exit codes are 3 for this step, 2 for a failed connect, 1 for an answer and 0 for
        // none.
        if (::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(2);
        ::send(fd, records, sizeof records, MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        unsigned char answer = 0;
        // poll also returns when the listener hangs up, but recv then gives no byte, so that case
        // rightly ends as not answered.
        if (::poll(&p, 1, 3000) == 1 && ::recv(fd, &answer, 1, 0) == 1)
            ::_exit(1); // answered
        ::_exit(0);
    }
    int status = 0;
    // WNOHANG keeps this thread from blocking, since the listener needs the event loop while the
    // child waits for its answer.
    EXPECT_TRUE(zirk::test::WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_THAT(got.Records, IsEmpty());
}

TEST_F(HandOffFolderTest, SenderSkipsAnotherUsersSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    ASSERT_TRUE(EnsureHandOffFolder(Folder));
    const QByteArray path = Path("ZIRK_interprocess_message-9-foreign");
    const sockaddr_un address = Address(path);
    // The child reports through this pipe: one byte once it listens, another for whether data
    // reached it.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The order matters. bind needs root's access to the closed folder, and Linux reports to a
        // connecting sender the credentials the process had when it called listen. Listening after
        // the switch therefore makes the socket the other user's, although its file was created by
        // root.
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
            || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0 || ::listen(fd, 4) != 0)
            ::_exit(3);
        if (::write(report[1], "L", 1) != 1)
            ::_exit(4);
        // Stays 'N' when no connection comes or when one closes without data; a single byte
        // received turns it into 'D'.
        char result = 'N';
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) == 1) {
            const int c = ::accept(fd, nullptr, nullptr);
            pollfd q{c, POLLIN, 0};
            char byte;
            if (::poll(&q, 1, 3000) == 1 && ::recv(c, &byte, 1, 0) == 1)
                result = 'D';
        }
        ::_exit(::write(report[1], &result, 1) == 1 ? 0 : 4);
    }
    ::close(report[1]);
    char byte = 0;
    // Waits for the child's first byte, so the broadcast cannot run before the socket listens and
    // pass for the wrong reason.
    ASSERT_TRUE(WaitReadable(report[0], 5000));
    ASSERT_EQ(::read(report[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'L');

    // The receiver is another process, so no event loop has to run here and the sender can be
    // called directly.
    EXPECT_EQ(BroadcastHandOffText(QStringLiteral("secret"), Folder, 500ms), 0);
    // Longer than the child's own waits of 5 and 3 seconds together, so its verdict arrives in
    // time in either case.
    ASSERT_TRUE(WaitReadable(report[0], 10000));
    ASSERT_EQ(::read(report[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'N') << "the other user's socket received data";
    // The socket is alive, only not ours, so it must not be cleaned away like a dead one.
    EXPECT_TRUE(QFileInfo::exists(QFile::decodeName(path)));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
}
