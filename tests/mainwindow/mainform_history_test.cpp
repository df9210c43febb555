// The main window's history writer and event sounds: day files of both
// directions that stay whole documents, damaged files, encrypted entries
// and entries that wait for the history key, and which sounds play.
#include "mainwindow/messageworld.h"
#include "mainwindow/riser.h"
#include "platform/storefile.h"
#include "support/smalldisk.h"
#include "support/warninglog.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPointer>

#include <cerrno>
#include <cstring>

namespace {

class HistoryWriterTest : public MessageWorld
{
protected:
    std::unique_ptr<TZIMessage> Chat(const QString& from, const QString& to, const QString& body)
    {
        auto m = TZIMessage::CreateWith(from, to, MessageChat, body, QString(), QString(), QString(), QString(),
                                        QString());
        return m;
    }
    // The account folder on a small disk of its own, one message from
    // Juliet stored; false (the test skips) where no disk can be made.
    bool OnSmallDisk(std::unique_ptr<zirk::test::TSmallDisk>& disk)
    {
        zirk::platform::ForgetStoreWriteFailures();
        disk = std::make_unique<zirk::test::TSmallDisk>(512, AccountFolder());
        if (!disk->Mounted())
            return false;
        EXPECT_TRUE(QDir().mkpath(AccountFolder() + QStringLiteral("/Unreaded")));
        SetPref("misc/messagesriser", QStringLiteral("0"));
        Receive(QStringLiteral("<message from='juliet@example.org/balcony' to='romeo@example.org/Test'>"
                               "<body>before</body></message>"));
        return true;
    }
    QStringList Bodies(const QString& jid)
    {
        QStringList out;
        for (const auto& e : DayEntries(jid))
            out << e->ChildText("body");
        return out;
    }
};

constexpr auto Juliet = "juliet@example.org/balcony";
constexpr auto JulietBare = "juliet@example.org";
constexpr auto Own = "romeo@example.org/Test";

TEST_F(HistoryWriterTest, FirstEntryMakesPrivateFolderAndWholeDocument)
{
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("hi <&>")), true);
    const QByteArray bytes = DayBytes(QString::fromLatin1(JulietBare));
    ASSERT_TRUE(bytes.startsWith(HistoryHeader)) << bytes.constData();
    EXPECT_TRUE(bytes.endsWith(HistoryTrailer));
    EXPECT_TRUE(ParseXmlString(bytes)) << "a complete document";
    EXPECT_EQ(Bodies(QString::fromLatin1(JulietBare)), QStringList{QStringLiteral("hi <&>")});
    EXPECT_EQ(QFileInfo(DayFile(QString::fromLatin1(JulietBare))).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(QFileInfo(HistoryDayFolder(Today)).permissions() & 0x0777,
              QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
}

TEST_F(HistoryWriterTest, BothDirectionsLandInTheContactsFileAndStayParsable)
{
    // Incoming under the sender, outgoing under the recipient, whatever the
    // resource; many appends keep one whole document.
    for (int i = 0; i < 150; ++i) {
        if (i % 2)
            Main->SaveToHistory(*Chat(QStringLiteral("Juliet@Example.org/r%1").arg(i), QString::fromLatin1(Own),
                                      QStringLiteral("in %1").arg(i)),
                                true);
        else
            Main->SaveToHistory(*Chat(QString::fromLatin1(Own), QStringLiteral("juliet@example.org/other"),
                                      QStringLiteral("out %1").arg(i)),
                                false);
    }
    const QStringList bodies = Bodies(QString::fromLatin1(JulietBare));
    ASSERT_EQ(bodies.size(), 150);
    EXPECT_EQ(bodies.first(), QStringLiteral("out 0"));
    EXPECT_EQ(bodies.at(1), QStringLiteral("in 1"));
    EXPECT_EQ(bodies.last(), QStringLiteral("in 149"));
    EXPECT_TRUE(ParseXmlString(DayBytes(QString::fromLatin1(JulietBare))));
    EXPECT_FALSE(QFileInfo::exists(DayFile(QString::fromLatin1(Own)))) << "nothing under the own JID";
}

TEST_F(HistoryWriterTest, OnlyNormalAndChatMessagesAreStored)
{
    struct Case
    {
        int type;
        bool stored;
    } cases[] = {{MessageNormal, true}, {MessageChat, true},      {MessageGroupchat, false},
                 {MessageError, false}, {MessageHeadline, false}, {MessageSysmsg, false}};
    int expected = 0;
    for (const Case& c : cases) {
        auto m = Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QString::number(c.type));
        m->MsgType = c.type;
        Main->SaveToHistory(*m, true);
        expected += c.stored;
        EXPECT_EQ(Bodies(QString::fromLatin1(JulietBare)).size(), expected) << "type " << c.type;
    }
}

TEST_F(HistoryWriterTest, DamagedDayFilesAreMendedWithoutLosingEntries)
{
    const QString jid = QString::fromLatin1(JulietBare);
    const QString file = DayFile(jid);
    QDir().mkpath(QFileInfo(file).absolutePath());
    auto write = [&](const QByteArray& data) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(data);
    };
    // Shorter than an empty day file: started afresh.
    write("<?xml garbage");
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("fresh")), true);
    EXPECT_EQ(Bodies(jid), QStringList{QStringLiteral("fresh")});
    // Cut short by a crash in the middle of an entry: the whole entries stay.
    const QByteArray whole = DayBytes(jid);
    write(whole.left(whole.size() - int(sizeof("</messages>"))) + "<message from='x'><bo");
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("after")), true);
    EXPECT_EQ(Bodies(jid), (QStringList{QStringLiteral("fresh"), QStringLiteral("after")}));
    EXPECT_TRUE(ParseXmlString(DayBytes(jid)));
}

TEST_F(HistoryWriterTest, EncryptedEntriesWhenTheOptionIsOnAndAKeyIsLoaded)
{
    SetOption("security/msgenc", QStringLiteral("1"));
    SetHistoryKey(NewHistoryKey());
    InitHistoryCipher();
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("secret words")),
                        true);
    const QByteArray bytes = DayBytes(QString::fromLatin1(JulietBare));
    EXPECT_TRUE(bytes.contains("<encrypted hash=")) << bytes.constData();
    EXPECT_FALSE(bytes.contains("secret words"));
    EXPECT_EQ(Bodies(QString::fromLatin1(JulietBare)), QStringList{QStringLiteral("secret words")});
}

TEST_F(HistoryWriterTest, WithoutKeyEntriesWaitAndAreNeverWrittenInClear)
{
    SetOption("security/msgenc", QStringLiteral("1"));
    ClearHistoryKey();
    const QString jid = QString::fromLatin1(JulietBare);
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("one")), true);
    Main->SaveToHistory(*Chat(QString::fromLatin1(Own), QString::fromLatin1(Juliet), QStringLiteral("two")), false);
    EXPECT_FALSE(QFileInfo::exists(DayFile(jid))) << DayBytes(jid).constData();
    EXPECT_EQ(Main->Messages().History.Pending().size(), 2u);

    // The key arrives: the waiting entries go first, in order, encrypted.
    SetHistoryKey(NewHistoryKey());
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("three")), true);
    EXPECT_TRUE(Main->Messages().History.Pending().empty());
    const QByteArray bytes = DayBytes(jid);
    EXPECT_FALSE(bytes.contains("<body>")) << bytes.constData();
    EXPECT_EQ(Bodies(jid), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

TEST_F(HistoryWriterTest, WaitingEntriesFollowTheOptionWhenItIsTurnedOff)
{
    SetOption("security/msgenc", QStringLiteral("1"));
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("kept")), true);
    SetOption("security/msgenc", QStringLiteral("0"));
    Main->FlushPendingHistory();
    EXPECT_EQ(Bodies(QString::fromLatin1(JulietBare)), QStringList{QStringLiteral("kept")});
    EXPECT_TRUE(Main->Messages().History.Pending().empty());
}

// Waiting entries go as soon as a key is loaded, with no further message;
// at the end of the program what still has no key is written in clear.
TEST_F(HistoryWriterTest, WaitingEntriesAreWrittenWhenTheKeyArrivesAndAtExit)
{
    SetOption("security/msgenc", QStringLiteral("1"));
    const QString jid = QString::fromLatin1(JulietBare);
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("one")), true);
    Main->SaveToHistory(*Chat(QString::fromLatin1(Own), QString::fromLatin1(Juliet), QStringLiteral("two")), false);
    ASSERT_EQ(Main->Messages().History.Pending().size(), 2u);
    ASSERT_FALSE(QFileInfo::exists(DayFile(jid)));

    // The key is loaded (as at log-in or in the preferences).
    Main->Session->Password = QStringLiteral("pw");
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyNotFound);
    SetHistoryKey(NewHistoryKey());
    ASSERT_EQ(SaveHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    ClearHistoryKey();
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    InitHistoryCipher();
    EXPECT_TRUE(Main->Messages().History.Pending().empty());
    EXPECT_FALSE(DayBytes(jid).contains("<body>"));
    EXPECT_EQ(Bodies(jid), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));

    // Without a key at the end, the waiting entries go in clear.
    ClearHistoryKey();
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("three")), true);
    ASSERT_EQ(Main->Messages().History.Pending().size(), 1u);
    delete Main;
    Main = nullptr;
    EXPECT_TRUE(DayBytes(jid).contains("<body>three</body>")) << DayBytes(jid).constData();
    ASSERT_EQ(LoadHistoryKey(QStringLiteral("pw")), HistoryKeyOk);
    InitHistoryCipher();
    EXPECT_EQ(Bodies(jid), (QStringList{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")}));
}

// A key file that cannot be read, history encryption on: the log-in tells
// the user once, and what arrives waits on disk for the key, at the end too.
TEST_F(HistoryWriterTest, AnUnreadableKeyFileIsToldOnceAndNothingGoesInClear)
{
    QFile language(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
    ASSERT_TRUE(language.open(QIODevice::ReadOnly));
    LoadLanguageText(language.readAll());
    SetOption("security/msgenc", QStringLiteral("1"));
    const QString folder = AccountFolder();
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/keyring")));
    Main->Session->Password = QStringLiteral("pw");
    for (int login = 1; login <= 2; ++login) {
        SCOPED_TRACE(login);
        Main->ApplyConnectionSettings();
        QCoreApplication::processEvents();
        QMessageBox* notice = Main->findChild<QMessageBox*>(QStringLiteral("KeyringNotice"));
        if (login == 1) {
            ASSERT_TRUE(notice && notice->isVisible());
            EXPECT_FALSE(notice->isModal());
            EXPECT_EQ(notice->text(), Msg("main_Keyring_unreadable"));
            delete notice;
        } else {
            EXPECT_FALSE(notice) << "told once";
        }
    }
    const QString jid = QString::fromLatin1(JulietBare);
    Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test'><body>held</body></message>")
                .arg(QString::fromLatin1(Juliet)));
    ASSERT_EQ(Main->Messages().History.Pending().size(), 1u);
    delete Main;
    Main = nullptr;
    EXPECT_FALSE(QFileInfo::exists(DayFile(jid))) << DayBytes(jid).constData();
    const QString waiting = THistoryWriter::WaitingFile(folder);
    ASSERT_TRUE(QFileInfo::exists(waiting));
    QFile file(waiting);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("held"));
    EXPECT_EQ(QFileInfo(waiting).permissions() & 0x0777, QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// Messages that arrive while the account's disk is full stay in memory and
// in the unread queue, the user is told once, and history and spool copies
// are written by the timer once there is room again.
TEST_F(HistoryWriterTest, MessagesOnAFullDiskAreWrittenWhenThereIsRoom)
{
    std::unique_ptr<zirk::test::TSmallDisk> disk;
    if (!OnSmallDisk(disk))
        GTEST_SKIP() << disk->Why().toStdString();
    const QString jid = QString::fromLatin1(JulietBare);
    ASSERT_EQ(Bodies(jid), QStringList{QStringLiteral("before")});
    ASSERT_TRUE(disk->Fill());
    const QString big = QString(8000, u'b');
    for (const QString& body : {big, QStringLiteral("small")})
        Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test'><body>%2</body></message>")
                    .arg(QString::fromLatin1(Juliet), body));
    EXPECT_EQ(QueueCount(jid), 3);
    EXPECT_EQ(Bodies(jid), QStringList{QStringLiteral("before")});
    EXPECT_EQ(Main->Messages().History.Pending().size(), 2u);
    EXPECT_EQ(SpoolFiles().size(), 1);

    // Told once, in words, after the handling, in a notice that keeps its
    // whole text until the user closes it.
    QCoreApplication::processEvents();
    QPointer<QMessageBox> notice = Main->findChild<QMessageBox*>(QStringLiteral("StoreFailureNotice"));
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_FALSE(notice->isModal());
    EXPECT_TRUE(notice->text().contains(QString::fromLocal8Bit(std::strerror(ENOSPC)))) << notice->text().toStdString();
    EXPECT_TRUE(notice->text().contains(QStringLiteral("juliet@example.org"))) << notice->text().toStdString();
    notice->button(QMessageBox::Ok)->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(notice);
    Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test'><body>third</body></message>")
                .arg(QString::fromLatin1(Juliet)));
    QCoreApplication::processEvents();
    EXPECT_FALSE(Main->findChild<QMessageBox*>(QStringLiteral("StoreFailureNotice")));

    // Room again: the main timer writes them, in order.
    disk->Free();
    for (int tick = 0; tick < 40 && !Main->Messages().History.Pending().empty(); ++tick)
        Main->TimerTimer();
    EXPECT_TRUE(Main->Messages().History.Pending().empty());
    EXPECT_EQ(Bodies(jid), (QStringList{QStringLiteral("before"), big, QStringLiteral("small"), QStringLiteral("third")}));
    EXPECT_EQ(SpoolFiles().size(), 4);
    zirk::platform::ForgetStoreWriteFailures();
}

// What the full disk still refuses when the program ends is kept in the
// settings folder; the end asks nothing and waits for nobody: it says on
// standard error how many and where to make room, and the next start
// stores them, in order.
TEST_F(HistoryWriterTest, MessagesUnstoredAtTheEndAreKeptForTheNextStart)
{
    QFile language(QStringLiteral(ZIRK_SOURCE_DIR "/data/english.lng"));
    ASSERT_TRUE(language.open(QIODevice::ReadOnly));
    LoadLanguageText(language.readAll());
    std::unique_ptr<zirk::test::TSmallDisk> disk;
    if (!OnSmallDisk(disk))
        GTEST_SKIP() << disk->Why().toStdString();
    const QString jid = QString::fromLatin1(JulietBare);
    ASSERT_TRUE(disk->Fill());
    // The first is larger than what is left of the day file's last page.
    const QString big = QString(8000, u'k');
    for (const QString& body : {big, QStringLiteral("kept two")})
        Receive(QStringLiteral("<message from='%1' to='romeo@example.org/Test'><body>%2</body></message>")
                    .arg(QString::fromLatin1(Juliet), body));
    ASSERT_EQ(Main->Messages().History.Pending().size(), 2u);
    const QString folder = AccountFolder();

    // The notice of the failure, read and closed.
    QCoreApplication::processEvents();
    delete Main->findChild<QMessageBox*>(QStringLiteral("StoreFailureNotice"));

    zirk::test::WarningLog log;
    delete Main;
    Main = nullptr;
    const QStringList said = log.Warnings.filter(QStringLiteral("could not be stored"));
    ASSERT_EQ(said.size(), 1) << "the end says what was not stored";
    const QString told = said.value(0);
    const QStringList kept = THistoryWriter::KeptFiles(folder);
    EXPECT_TRUE(told.startsWith(QStringLiteral("zirk: 2 message(s) could not be stored"))) << told.toStdString();
    EXPECT_TRUE(told.contains(folder)) << told.toStdString();
    EXPECT_TRUE(told.contains(kept.value(1))) << told.toStdString();
    EXPECT_FALSE(QFileInfo::exists(kept.value(0)));
    ASSERT_TRUE(QFileInfo::exists(kept.value(1)));
    EXPECT_EQ(QFileInfo(kept.value(1)).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);

    // Room again: the next start stores them and forgets the file.
    disk->Free();
    MakeMain();
    EXPECT_EQ(Bodies(jid), (QStringList{QStringLiteral("before"), big, QStringLiteral("kept two")}));
    EXPECT_FALSE(QFileInfo::exists(kept.value(1)));
    zirk::platform::ForgetStoreWriteFailures();
}

TEST_F(HistoryWriterTest, EventSoundsFollowTheOptions)
{
    struct Case
    {
        const char* what;
        const char* enabled;
        bool clearFile;
        int status;
        const char* disableInDnd;
        bool played;
    } cases[] = {
        {"enabled", "1", false, StatusOnline, "0", true},
        {"disabled", "0", false, StatusOnline, "0", false},
        {"no file", "1", true, StatusOnline, "0", false},
        {"dnd, sounds allowed", "1", false, StatusDnd, "0", true},
        {"dnd, sounds off in dnd", "1", false, StatusDnd, "1", false},
        {"away, sounds off in dnd", "1", false, StatusAway, "1", true},
    };
    const QString file = ZIRKOptions->Options->ReadValue("sounds/typing", 0, QString());
    for (const Case& c : cases) {
        Sounds.clear();
        SetOption("sounds/typing/enabled", QString::fromLatin1(c.enabled));
        SetOption("sounds/typing", c.clearFile ? QString() : file);
        SetOption("sounds/disableindnd", QString::fromLatin1(c.disableInDnd));
        Main->Status().OwnStatus = c.status;
        Main->PlayEventSound(QStringLiteral("typing"));
        EXPECT_EQ(Sounds.size(), c.played ? 1 : 0) << c.what;
    }
}

}  // namespace
