// The main window's history writer and event sounds: day files of both
// directions that stay whole documents, damaged files, encrypted entries
// and entries that wait for the history key, and which sounds play.
#include "mainwindow/messageworld.h"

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
    EXPECT_EQ(Main->Messages().PendingHistory.size(), 2u);

    // The key arrives: the waiting entries go first, in order, encrypted.
    SetHistoryKey(NewHistoryKey());
    Main->SaveToHistory(*Chat(QString::fromLatin1(Juliet), QString::fromLatin1(Own), QStringLiteral("three")), true);
    EXPECT_TRUE(Main->Messages().PendingHistory.empty());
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
    EXPECT_TRUE(Main->Messages().PendingHistory.empty());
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
