/*
 * Checks a chat message from reading a stanza, through writing it in its sending or storage form,
 * to its numbered spool file, its copies and its queue. Most tests build a message, pass it
 * through ToXml or SaveToSpool, then parse the outcome and compare fields. The flag given to
 * CreateFromTag separates live stanzas from stored ones, and the flag given to ToXml separates
 * sending from storage. Tests share the process-wide options, the message counter and the writer
 * thread. Those that use the spool must make the unread folder before they save.
 */
#include "core/zimessage.h"

#include "core/jidfiles.h"
#include "core/storebatch.h"
#include "core/storewriter.h"
#include "modelsupport.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class MessageTest : public ::testing::Test
{
protected:
    // Gives null when the text does not parse. The tests use the result without a check, so the
    // stanzas passed in must be well formed. live is true for a stanza as received and false for
    // one read back from storage.
    std::unique_ptr<TZIMessage> Read(const char* stanza, bool live)
    {
        auto tag = Xml(stanza);
        return tag ? TZIMessage::CreateFromTag(*tag, live) : nullptr;
    }

    // Sets the four event preferences together, so that a test can start from all on or all off
    // and then change a single one.
    void SetEvents(bool on)
    {
        for (const char* path :
             {"events/offline", "events/delivered", "events/displayed", "events/composing"})
            ZIRKOptions->Preferences->WriteBool(path, on);
    }

    // The account's unread folder, made as the log-in makes it.
    QString MakeUnreadFolder()
    {
        ZIRKOptions->Options->WriteValue("user/name", SettingScrambleKey("user/name"),
                                         QStringLiteral("Me"));
        ZIRKOptions->Options->WriteValue("server/host", 0, QStringLiteral("Example.com"));
        const QString folder = UnreadSpoolFolder();
        QDir().mkpath(folder);
        return folder;
    }

    // gtest builds a new fixture for each test, so this scope covers exactly one test, and the
    // spool folder lies under its path.
    TSettingsScope settings;
};

// ---- Reading ----------------------------------------------------------

TEST_F(MessageTest, TypesByName)
{
    const struct
    {
        const char* type;
        int expected;
    } cases[] = {{nullptr, 0},     {"normal", 0},   {"chat", 1},    {"groupchat", 2},
                 {"error", 3},     {"headline", 4}, {"sysmsg", 5},  {"bogus", 0}};
    for (const auto& c : cases) {
        QByteArray xml = "<message to=\"a@h\"";
        // A null type leaves the attribute out altogether, which is a different input from
        // type="normal" although both read as 0.
        if (c.type)
            xml += QByteArray(" type=\"") + c.type + "\"";
        xml += "><body>x</body></message>";
        auto m = Read(xml.constData(), true);
        EXPECT_EQ(m->MsgType, c.expected) << xml.constData();
        // Type 0 is written without the attribute, so a missing, a "normal" and an unknown type
        // all look the same when sent.
        if (c.expected == 0) {
            EXPECT_FALSE(m->ToXml(true).contains(QStringLiteral("type=")));
        }
    }
}

TEST_F(MessageTest, LiveStanzaFields)
{
    auto m = Read(R"(<message from="ann@h/r" to="me@h" type="chat" id="m1">
        <subject>Sub</subject><body>Hello &amp; bye</body><thread>t-1</thread>
        <html xmlns="http://jabber.org/protocol/xhtml-im"><body xmlns="http://www.w3.org/1999/xhtml"><p>Hi</p></body></html>
        <x xmlns="jabber:x:oob"><url>http://u</url><desc>D</desc></x>
        <x xmlns="jabber:x:roster"><item jid="bob@h" name="Bob"/><item jid="carl@h"/></x>
        <x xmlns="jabber:x:encrypted">ENC</x><x xmlns="jabber:x:signed">SIG</x>
        <x xmlns="jabber:x:conference" jid="room@c"/>
        <x xmlns="http://jabber.org/protocol/muc#user"><invite from="x@h"><password>pw</password></invite></x>
        <x xmlns="jabber:x:event"><displayed/><composing/></x>
        <index>7</index></message>)",
                  true);
    EXPECT_EQ(m->From, QStringLiteral("ann@h/r"));
    EXPECT_EQ(m->To, QStringLiteral("me@h"));
    EXPECT_EQ(m->Subject, QStringLiteral("Sub"));
    // The html part holds a body element as well. The plain one, a direct child of the message, is
    // the one that counts.
    EXPECT_EQ(m->Body, QStringLiteral("Hello & bye"));
    EXPECT_EQ(m->Thread, QStringLiteral("t-1"));
    // Html keeps the markup with its outer element, not just the text inside.
    EXPECT_TRUE(m->Html.startsWith(QStringLiteral("<html xmlns=\"http://jabber.org/protocol/xhtml-im\">")));
    EXPECT_TRUE(m->Html.contains(QStringLiteral("<p>Hi</p>")));
    EXPECT_EQ(m->Url, QStringLiteral("http://u"));
    EXPECT_EQ(m->UrlDesc, QStringLiteral("D"));
    // One line for each item: name, tab, jid, tab, group, then CR LF. carl@h comes without a name
    // and is given the part before the at sign. The group is set by the reader, since the stanza
    // names none.
    EXPECT_EQ(m->RosterItems, QStringLiteral("Bob\tbob@h\treceived\r\ncarl\tcarl@h\treceived\r\n"));
    EXPECT_EQ(m->Encrypted, QStringLiteral("ENC"));
    EXPECT_EQ(m->Signed, QStringLiteral("SIG"));
    EXPECT_EQ(m->ConferenceJid, QStringLiteral("room@c"));
    EXPECT_EQ(m->InvitePassword, QStringLiteral("pw"));
    EXPECT_TRUE(m->WantsDisplayed);
    EXPECT_TRUE(m->WantsComposing);
    // The stanza's id is kept with the event request. Read as a stored message, EventId stays
    // empty, as the next test shows.
    EXPECT_EQ(m->EventId, QStringLiteral("m1"));
    EXPECT_FALSE(m->DelayStamp.isValid());
    // A live stanza's index names no file.
    EXPECT_NE(m->Index, 7);
}

TEST_F(MessageTest, StoredMessagesReadTimeAndIndexButNoEventRequest)
{
    auto m = Read(R"(<message from="a@h" datetime="20040127T18:05:09" id="x">
        <x xmlns="jabber:x:event"><displayed/></x><body/><index>12345</index></message>)",
                  false);
    // The compact datetime has no zone and is read as local time.
    EXPECT_EQ(m->DateTime, QDateTime(QDate(2004, 1, 27), QTime(18, 5, 9)));
    // A stored message takes its number from the index element, so that it stays tied to its file.
    EXPECT_EQ(m->Index, 12345);
    EXPECT_FALSE(m->WantsDisplayed);
    EXPECT_TRUE(m->EventId.isEmpty());
    // The counter now runs above the stored index.
    EXPECT_GT(TZIMessage().Index, 12345);

    // An index that is not a number as a whole is ignored, not cut to its leading 12. The counter
    // already runs above 12345, so it could not hand out 12 by chance.
    auto bad = Read(R"(<message><index>12x</index></message>)", false);
    EXPECT_NE(bad->Index, 12);
}

TEST_F(MessageTest, ErrorAndLastDelayWin)
{
    auto m = Read(R"(<message from="a@h" type="error"><body>b</body>
        <error code="404">gone</error>
        <x xmlns="jabber:x:delay" stamp="20010101T00:00:00"/>
        <delay xmlns="urn:xmpp:delay" stamp="2002-02-02T02:02:02Z"/></message>)",
                  true);
    EXPECT_EQ(m->ErrorCode, QStringLiteral("404"));
    EXPECT_EQ(m->ErrorText, QStringLiteral("gone"));
    // The stamps are of the old and the new delay kind, 2001 and 2002, and the later one in the
    // stanza decides.
    EXPECT_EQ(m->DelayStamp.toUTC(), QDateTime(QDate(2002, 2, 2), QTime(2, 2, 2), Qt::UTC));

    auto two = Read(R"(<message><x xmlns="jabber:x:delay" stamp="20010101T00:00:00"/>
        <x xmlns="jabber:x:delay" stamp="20030303T03:03:03"/></message>)",
                    true);
    // A delay stamp without a zone is taken as UTC, unlike the datetime of a stored message, which
    // is local.
    EXPECT_EQ(two->DelayStamp.toUTC(), QDateTime(QDate(2003, 3, 3), QTime(3, 3, 3), Qt::UTC));

    // A condition without code or text: the code of the condition and the
    // text of that code.
    auto condition = Read(R"(<message from="a@h" type="error"><error type="cancel">
        <item-not-found xmlns="urn:ietf:params:xml:ns:xmpp-stanzas"/></error></message>)",
                          true);
    EXPECT_EQ(condition->ErrorCode, QStringLiteral("404"));
    EXPECT_EQ(condition->ErrorText, QStringLiteral("Not Found"));
}

// ---- Writing ----------------------------------------------------------

TEST_F(MessageTest, SendingAndStorageForms)
{
    // The arguments start with from, to, type, body, subject and url. The subject is empty here,
    // so no subject element is written.
    auto m = TZIMessage::CreateWith(QStringLiteral("me@h"), QStringLiteral("ann@h"), MessageChat,
                                    QStringLiteral("b"), QString(), QStringLiteral("http://u"),
                                    QString(), QString(), QString());
    // A fixed time makes the storage form predictable to the last character.
    m->DateTime = QDateTime(QDate(2004, 1, 27), QTime(18, 5, 9));
    const QString sending = m->ToXml(true);
    // With no description given, the url stands in for it in desc. The sending form carries no
    // datetime.
    EXPECT_EQ(sending, QStringLiteral("<message to=\"ann@h\" type=\"chat\" from=\"me@h\">"
                                      "<x xmlns=\"jabber:x:oob\"><url>http://u</url><desc>http://u</desc></x>"
                                      "<body>b</body></message>"));
    const QString storage = m->ToXml(false);
    EXPECT_TRUE(storage.startsWith(QStringLiteral(
        "<message to=\"ann@h\" type=\"chat\" from=\"me@h\" datetime=\"20040127T18:05:09\">")));
    EXPECT_FALSE(storage.contains(QStringLiteral(" id=")));

    TZIMessage empty;
    // Even an empty message gets a body element, while empty addresses and type 0 leave no
    // attribute.
    EXPECT_EQ(empty.ToXml(true), QStringLiteral("<message><body></body></message>"));
}

TEST_F(MessageTest, EventRequestOnlyToUsers)
{
    SetEvents(true);
    // The request needs both a type of normal or chat and a jid with a user part: "service.h"
    // fails on the jid, and "ann@h" as groupchat fails on the type.
    const struct
    {
        const char* to;
        int type;
        bool request;
    } cases[] = {{"ann@h", MessageNormal, true},  {"ann@h/r", MessageChat, true},
                 {"service.h", MessageChat, false}, {"ann@h", MessageGroupchat, false},
                 {"ann@h", MessageHeadline, false}};
    for (const auto& c : cases) {
        TZIMessage m;
        m.To = QString::fromUtf8(c.to);
        m.MsgType = c.type;
        EXPECT_EQ(m.ToXml(true).contains(QStringLiteral(
                      "<x xmlns=\"jabber:x:event\"><offline/><delivered/><displayed/><composing/></x>")),
                  c.request)
            << c.to << " " << c.type;
        // Checked with all preferences on: the storage form leaves the request out even for a
        // message that would be sent with it.
        EXPECT_FALSE(m.ToXml(false).contains(QStringLiteral("jabber:x:event")));
    }
    // With one preference on, the request lists that event alone.
    SetEvents(false);
    ZIRKOptions->Preferences->WriteBool("events/composing", true);
    TZIMessage m;
    m.To = QStringLiteral("ann@h");
    EXPECT_TRUE(m.ToXml(true).contains(QStringLiteral("<x xmlns=\"jabber:x:event\"><composing/></x>")));
}

TEST_F(MessageTest, EveryValueIsEscaped)
{
    // Each value holds characters that would end its attribute or element early. Thread even tries
    // to bring in a second body.
    TZIMessage m;
    m.To = QStringLiteral("a\"b@h");
    m.Thread = QStringLiteral("</thread><body>injected</body><thread>");
    m.ErrorCode = QStringLiteral("1\"/><x");
    m.ErrorText = QStringLiteral("<t>");
    m.Encrypted = QStringLiteral("</x><evil/>");
    m.Signed = QStringLiteral("a&b");
    m.ConferenceJid = QStringLiteral("r@c\"");
    m.InvitePassword = QStringLiteral("p<w");
    m.RosterItems = QStringLiteral("N<\tj\"@h\tG&\r\n");
    m.Body = QStringLiteral("x");
    const QString xml = m.ToXml(true);
    auto parsed = ParseXmlString(xml.toUtf8());
    // A value left unescaped would either break the parse here or show up as a changed field
    // below.
    ASSERT_TRUE(parsed) << xml.toStdString();
    auto back = TZIMessage::CreateFromTag(*parsed, true);
    EXPECT_EQ(back->To, m.To);
    EXPECT_EQ(back->Thread, m.Thread);
    // Would differ if the body hidden in Thread had become a real element.
    EXPECT_EQ(back->Body, QStringLiteral("x"));
    EXPECT_EQ(back->ErrorCode, m.ErrorCode);
    EXPECT_EQ(back->ErrorText, m.ErrorText);
    EXPECT_EQ(back->Encrypted, m.Encrypted);
    EXPECT_EQ(back->Signed, m.Signed);
    EXPECT_EQ(back->ConferenceJid, m.ConferenceJid);
    EXPECT_EQ(back->InvitePassword, m.InvitePassword);
    // The password stands directly under x, as rooms of today read it.
    EXPECT_TRUE(xml.contains(u"\"/><password>p&lt;w</password></x>")) << xml.toStdString();
    // The group does not survive the trip: "G&" is written, but the reader puts "received" in its
    // place. Name and jid come back unchanged.
    EXPECT_EQ(back->RosterItems, QStringLiteral("N<\tj\"@h\treceived\r\n"));
}

TEST_F(MessageTest, HtmlNbspIsSentAsSpace)
{
    TZIMessage m;
    // nbsp is not among the entities XML predefines, so a stanza sent with it would not be well
    // formed.
    m.Html = QStringLiteral("<html><body><p>a&nbsp;b</p></body></html>");
    EXPECT_TRUE(m.ToXml(true).contains(QStringLiteral("<p>a b</p>")));
}

TEST_F(MessageTest, RosterExchangeKeepsReceivedAsGroup)
{
    // Reading puts "received" into the group column of RosterItems, and writing turns that column
    // into a group element, so the word goes out with the contact.
    auto m = Read(R"(<message><x xmlns="jabber:x:roster"><item jid="bob@h" name="Bob"/></x></message>)",
                  true);
    EXPECT_TRUE(m->ToXml(true).contains(
        QStringLiteral("<item name=\"Bob\" jid=\"bob@h\"><group>received</group></item>")));
}

TEST_F(MessageTest, StorageFormRoundTrip)
{
    // The body has a line break, escaped markup and letters outside ASCII, so both the escaper and
    // the UTF-8 conversion are put to the test.
    auto m = Read(R"(<message from="ann@h/r" to="me@h" type="chat">
        <subject>S</subject><body>line1
line2 &lt;&amp;&gt; ünï</body><thread>th</thread>
        <html xmlns="http://jabber.org/protocol/xhtml-im"><body xmlns="http://www.w3.org/1999/xhtml"><p>x</p></body></html>
        <x xmlns="jabber:x:oob"><url>u</url><desc>d</desc></x>
        <x xmlns="jabber:x:conference" jid="room@c"/>
        <x xmlns="jabber:x:delay" stamp="20040127T12:00:00"/></message>)",
                  true);
    // Whole seconds matter: the storage form has no milliseconds, so the current time might not
    // compare equal after the trip.
    m->DateTime = QDateTime(QDate(2005, 6, 7), QTime(8, 9, 10));
    auto tag = ParseXmlString(m->ToXml(false).toUtf8());
    ASSERT_TRUE(tag);
    auto back = TZIMessage::CreateFromTag(*tag, false);
    EXPECT_EQ(back->From, m->From);
    EXPECT_EQ(back->To, m->To);
    EXPECT_EQ(back->MsgType, m->MsgType);
    EXPECT_EQ(back->Subject, m->Subject);
    EXPECT_EQ(back->Body, m->Body);
    EXPECT_EQ(back->Thread, m->Thread);
    EXPECT_EQ(back->Html, m->Html);
    EXPECT_EQ(back->Url, m->Url);
    EXPECT_EQ(back->UrlDesc, m->UrlDesc);
    EXPECT_EQ(back->ConferenceJid, m->ConferenceJid);
    EXPECT_EQ(back->DateTime, m->DateTime);
}

// ---- Spool files ------------------------------------------------------

TEST_F(MessageTest, SpoolFileHoldsTheStorageFormWithItsIndex)
{
    const QString folder = MakeUnreadFolder();
    // User name and host are in lower case in the folder name, although they were set as "Me" and
    // "Example.com".
    EXPECT_EQ(folder, settings.Path() + QStringLiteral("/Spool/me@example.com/Unreaded"));
    auto m = Read(R"(<message from="ann@h" type="chat"><body>hi</body></message>)", true);
    m->SaveToSpool();
    const QString file = m->SpoolFileName();
    EXPECT_EQ(file, folder + u'/' + QString::number(m->Index) + QStringLiteral(".msg"));
    const QByteArray text = ReadAll(file);
    // The index is the last element of the file. ToXml leaves it out, and it is added when the
    // spool copy is made.
    EXPECT_TRUE(text.endsWith("<body>hi</body><index>" + QByteArray::number(m->Index)
                              + "</index></message>"))
        << text.constData();

    auto tag = ParseXmlString(text);
    ASSERT_TRUE(tag);
    auto back = TZIMessage::CreateFromTag(*tag, false);
    EXPECT_EQ(back->Index, m->Index);
    EXPECT_EQ(back->Body, QStringLiteral("hi"));
    // Spooled is the mark that lets the destructor remove the file. Reading a message back must
    // not set it, or an unread message would vanish when the object is freed.
    EXPECT_FALSE(back->Spooled);

    // Shown and freed: the file goes.
    back->Spooled = true;
    back.reset();
    EXPECT_FALSE(QFile::exists(file));
}

// Messages with every part the storage form writes, and bodies with what
// the escaper changes.
std::vector<std::unique_ptr<TZIMessage>> StorageCases()
{
    std::vector<std::unique_ptr<TZIMessage>> all;
    // The repeated line has 31 characters, so 3000 of them make 93000, more than one stretch of
    // 65536. In the last body 65535 letters come first, so the two halves of the emoji fall at
    // positions 65535 and 65536, on either side of the border. The second body has a lone
    // surrogate, half a pair without its partner.
    const QString bodies[] = {QString(), u"hi"_qs, u"<b>'it's' & \"q\"</b>\t\r\n\u00e9"_qs + QChar(0xD800) + u"\U0001F600"_qs,
                              u"a long letter, line after line\n"_qs.repeated(3000),
                              // A pair across the stretches the copy is made in.
                              QString(64 * 1024 - 1, u'a') + u"\U0001F600<"_qs + QString(64 * 1024, u'b')};
    for (const QString& body : bodies) {
        auto m = TZIMessage::CreateWith(u"ann@h/r"_qs, u"me@h"_qs, MessageChat, body, u"s<"_qs, u"http://u?a&b"_qs,
                                        QString(), QString(), u"Ann\tann@h\tFriends\r\n"_qs);
        m->DateTime = QDateTime(QDate(2004, 1, 27), QTime(18, 5, 9));
        all.push_back(std::move(m));
    }
    // A message with both ciphertext and clear text, and with html that holds an entity the writer
    // has to replace.
    auto own = TZIMessage::CreateWith(u"me@h"_qs, u"ann@h"_qs, MessageNormal, u"b"_qs, QString(), QString(), QString(),
                                      u"ARMOUR"_qs, QString());
    own->ClearText = u"secret"_qs;
    own->Html = u"<html xmlns='http://jabber.org/protocol/xhtml-im'><body>x&nbsp;y</body></html>"_qs;
    own->Thread = u"t1"_qs;
    all.push_back(std::move(own));
    return all;
}

// The storage form in its parts is the storage form.
TEST_F(MessageTest, StorageFormInPartsIsTheStorageForm)
{
    for (const auto& m : StorageCases()) {
        SCOPED_TRACE(m->Body.left(40).toStdString());
        const TMessageXml parts = m->StorageXml();
        // The head stops right where the body begins, so the body can be kept apart, unescaped,
        // until the text is put together.
        EXPECT_TRUE(parts.Head.endsWith(u"<body>"_qs));
        EXPECT_EQ(parts.Text(), m->ToXml(false));
        // An ending passed in takes the place of the usual one, which is how the index gets in
        // before the closing tag. Both ways of building the copy must agree on it.
        EXPECT_EQ(parts.Utf8(u"</body><index>7</index></message>"),
                  parts.Text(u"</body><index>7</index></message>").toUtf8());
        // Equal pointers show that QString's implicit sharing is at work. constData is needed
        // here, since data on a non-const string would detach it and change the address.
        EXPECT_EQ(parts.Body.constData(), m->Body.constData()) << "the body is shared, not copied";
    }
}

// Within a store batch the writer thread makes the spool copy from the
// parts: the same bytes as a copy made at once.
TEST_F(MessageTest, SpoolCopyOfABatchIsTheCopyMadeAtOnce)
{
    MakeUnreadFolder();
    for (const auto& m : StorageCases()) {
        SCOPED_TRACE(m->Body.left(40).toStdString());
        {
            // The inner block ends the batch before the file is read below.
            const TStoreBatchScope batch;
            m->SaveToSpool();
        }
        QString expected = m->ToXml(false);
        // sizeof counts the closing zero too, so 11 - 1 = 10 characters are cut off.
        expected.chop(int(sizeof("</message>") - 1));
        // arg works on the ending alone, so a percent sign in the message text could not be taken
        // for a placeholder.
        expected += QStringLiteral("<index>%1</index></message>").arg(m->Index);
        EXPECT_EQ(ReadAll(m->SpoolCopy()), expected.toUtf8());
    }
}

// A message read (copied to the reader, then freed) while the writer thread
// has not yet made its spool copy: neither step waits for the writer, and
// the copy is gone once the writer is through.
TEST_F(MessageTest, ReadBeforeItsCopyIsWrittenWaitsForNothing)
{
    const QString folder = MakeUnreadFolder();
    // Both flags are used from more than one thread, hence atomic. release lets the writer go on,
    // and byWatchdog records who set it.
    std::atomic<bool> release{false};
    std::atomic<bool> byWatchdog{false};
    // Waits at most 500 times 10 ms, about five seconds, then frees the writer itself. A main
    // thread that wrongly waits for the writer thus makes the test fail instead of hang.
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !release; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // exchange returns the old value: false means that the main thread had not come through in
        // time.
        byWatchdog = !release.exchange(true);
    });
    // Declared outside the batch so that the copy outlives it. Its Spooled flag comes from m while
    // that is still false, so freeing the copy removes no file.
    TZIMessage shown;
    {
        const TStoreBatchScope batch;
        // The writer is busy until the window went on.
        TStoreWriter::Post(
            [&release] {
                while (!release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return 0;
            },
            {});
        auto m = Read(R"(<message from="ann@h" type="chat"><body>read at once</body></message>)", true);
        m->SaveToSpool();
        shown.Assign(*m);
        // Marks the message as shown, so that freeing it drops the spool copy, even one that is
        // not written yet.
        m->Spooled = true;
        m.reset();
        // Comes after the copy and the freeing on purpose: if either had waited for the writer,
        // only the watchdog could have ended the wait.
        release = true;
        // An ASSERT would return from the test here and destroy a thread that is not joined, which
        // ends the program.
        EXPECT_FALSE(byWatchdog) << "waited for the writer";
    }
    watchdog.join();
    // The folder says nothing until the writer is through. The posted job also refers to release,
    // a local variable, and must be done before the test returns.
    TStoreWriter::Wait();
    EXPECT_EQ(shown.Body, u"read at once"_qs);
    EXPECT_TRUE(QDir(folder).entryList({QStringLiteral("*.msg")}, QDir::Files).isEmpty());
}

TEST_F(MessageTest, OnlyNormalAndChatMessagesAreSpooled)
{
    const QString folder = MakeUnreadFolder();
    // These four types are shown but not kept as unread, so saving them leaves no file.
    for (int type : {MessageGroupchat, MessageError, MessageHeadline, MessageSysmsg}) {
        TZIMessage m;
        m.MsgType = type;
        m.SaveToSpool();
    }
    TZIMessage shown;
    // A message already marked as shown is not written either, although its type would allow it.
    shown.Spooled = true;
    shown.SaveToSpool();
    // Cleared before the object is freed, so that its destructor has no file to remove.
    shown.Spooled = false;
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
}

TEST_F(MessageTest, NewMessagesNeverReplaceUnreadFiles)
{
    const QString folder = MakeUnreadFolder();
    // Files of an earlier run, with the numbers the counter now gives again.
    ResetMessageCounter();
    for (int i = 0; i < 3; ++i)
        WriteStringToFile("<message><body>old " + QByteArray::number(i) + "</body><index>"
                              + QByteArray::number(i) + "</index></message>",
                          folder + u'/' + QString::number(i) + QStringLiteral(".msg"));
    ResetMessageCounter();
    // The index in a live stanza is ignored: taking it over would aim the message at the old file
    // 1.
    auto fresh = Read(R"(<message from="a@h"><body>new</body><index>1</index></message>)", true);
    fresh->SaveToSpool();
    // Files 0, 1 and 2 exist, so the first free number is 3 or more. SaveToSpool settles this, so
    // Index is to be read after it.
    EXPECT_GE(fresh->Index, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReadAll(folder + u'/' + QString::number(i) + QStringLiteral(".msg"))
                        .contains("old " + QByteArray::number(i)));
    EXPECT_TRUE(ReadAll(fresh->SpoolFileName()).contains("<body>new</body>"));

    // A message shown at once, never written to the spool, leaves the file
    // that has its number alone when it is freed.
    ResetMessageCounter();
    auto shown = Read(R"(<message from="a@h" type="chat"><body>seen</body></message>)", true);
    // A new message takes the counter's number without a look at the folder. The test needs that
    // clash: with a number above 2 there would be no file to lose.
    ASSERT_LT(shown->Index, 3);
    // Normally this mark makes the destructor remove the file. Here the file belongs to another
    // message, as this one was neither saved nor read from it.
    shown->Spooled = true;
    // The path has to be built while the message still exists.
    const QString same = folder + u'/' + QString::number(shown->Index) + QStringLiteral(".msg");
    shown.reset();
    EXPECT_TRUE(QFile::exists(same));

    // A message read back from its file writes that file again.
    auto tag = ParseXmlString(ReadAll(folder + QStringLiteral("/1.msg")));
    // Read as stored, the message owns number 1, so saving it replaces its own file instead of
    // looking for a free number.
    auto stored = TZIMessage::CreateFromTag(*tag, false);
    stored->Body = QStringLiteral("rewritten");
    stored->SaveToSpool();
    EXPECT_EQ(stored->SpoolFileName(), folder + QStringLiteral("/1.msg"));
    EXPECT_TRUE(ReadAll(folder + QStringLiteral("/1.msg")).contains("rewritten"));
}

TEST_F(MessageTest, CopiesAndQueues)
{
    auto m = TZIMessage::CreateWith(QStringLiteral("a@h"), QStringLiteral("b@h"), MessageChat,
                                    QStringLiteral("body"), QStringLiteral("s"), QString(),
                                    QString(), QStringLiteral("E"), QString());
    m->Spooled = true;
    auto copy = TZIMessage::CreateCopy(*m);
    // The copy shares the number and the mark, and so refers to the same spool file as the
    // original.
    EXPECT_EQ(copy->Index, m->Index);
    EXPECT_TRUE(copy->Spooled);
    EXPECT_EQ(copy->Encrypted, QStringLiteral("E"));
    EXPECT_EQ(copy->ToXml(false), m->ToXml(false));
    // Both marks are cleared before the queue takes over, so that deleting the entries does not
    // reach for spool files.
    m->Spooled = false;
    copy->Spooled = false;

    TZIMessages queue;
    QStringList seen;
    queue.OnChange = [&](TZIMessages* q) { seen.append(QStringLiteral("change %1").arg(q->Count())); };
    queue.OnEmpty = [&](TZIMessages*) { seen.append(QStringLiteral("empty")); };
    queue.Add(std::move(m));
    queue.Add(std::move(copy));
    // Leaves one message, reported as "change 1".
    queue.Delete(0);
    // Past the end: nothing is deleted and no callback runs.
    queue.Delete(5);
    // Removing the last message calls OnEmpty in place of OnChange, so there is no "change 0" in
    // the list.
    queue.Delete(0);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("change 1"), QStringLiteral("change 2"),
                                 QStringLiteral("change 1"), QStringLiteral("empty")}));
}

// Every field of a message, each shown as text.
QStringList Fields(const TZIMessage& m)
{
    const auto flag = [](bool on) { return on ? QStringLiteral("yes") : QStringLiteral("no"); };
    return {m.From, m.To, QString::number(m.MsgType), m.Body, m.Subject, m.Url, m.UrlDesc,
            m.DateTime.toString(Qt::ISODateWithMs), m.DelayStamp.toString(Qt::ISODateWithMs), m.RosterItems,
            m.Encrypted, m.ClearText, m.Signed, m.ConferenceJid, m.InvitePassword, flag(m.Invited),
            flag(m.RoomConfigChanged), m.Html, m.ErrorText, m.ErrorCode, m.Thread, QString::number(m.NotifierId),
            flag(m.WantsDisplayed), flag(m.WantsComposing), m.EventId, QString::number(m.Index), flag(m.Spooled)};
}

// A copy (a reader's, the history's without the room password) is the
// message: a room's invitation stays one, and so on for every field.
TEST_F(MessageTest, ACopyHasEveryField)
{
    // Each field needs a value that a new message does not have. A new field left at its default
    // would stop the test at the check against fresh.
    TZIMessage m;
    m.From = u"room@conference.example.org/nick"_qs;
    m.To = u"me@example.org/r"_qs;
    m.MsgType = MessageChat;
    m.Body = u"body"_qs;
    m.Subject = u"subject"_qs;
    m.Url = u"http://example.org/"_qs;
    m.UrlDesc = u"a page"_qs;
    m.DateTime = QDateTime(QDate(2026, 5, 4), QTime(10, 1, 2));
    m.DelayStamp = QDateTime(QDate(2026, 5, 3), QTime(9, 0));
    m.RosterItems = u"Juliet\tjuliet@example.org\tFriends"_qs;
    m.Encrypted = u"ARMOUR"_qs;
    m.ClearText = u"clear"_qs;
    m.Signed = u"SIGNATURE"_qs;
    m.ConferenceJid = u"room@conference.example.org"_qs;
    m.InvitePassword = u"secret"_qs;
    m.Invited = true;
    m.RoomConfigChanged = true;
    m.Html = u"<html/>"_qs;
    m.ErrorText = u"gone"_qs;
    m.ErrorCode = u"404"_qs;
    m.Thread = u"thread"_qs;
    m.NotifierId = 7;
    m.WantsDisplayed = true;
    m.WantsComposing = true;
    m.EventId = u"ev"_qs;
    m.Index = 4242;
    m.Spooled = true;
    const QStringList fields = Fields(m);
    // Each differs from a new message's, so a field left out shows.
    const QStringList fresh = Fields(TZIMessage());
    ASSERT_EQ(fresh.size(), fields.size());
    // A value equal to the default would look the same whether it was copied or forgotten, so such
    // a value ends the test here.
    for (qsizetype i = 0; i < fields.size(); ++i)
        ASSERT_NE(fields[i], fresh[i]) << "field " << i;

    // Both ways of copying are held to the same list, so neither can fall behind the other.
    auto copy = TZIMessage::CreateCopy(m);
    EXPECT_EQ(Fields(*copy), fields);
    TZIMessage assigned;
    assigned.Assign(m);
    EXPECT_EQ(Fields(assigned), fields);
}

TEST(JidFileNameTest, Forms)
{
    // The resource is cut off, letters become lower case, and leading dots, backslashes and tabs
    // become underscores. "..\\..@h" gives two underscores for the dots and one for the backslash,
    // while the later dots stay. The result is never empty, and ".." cannot name the parent
    // folder.
    const struct
    {
        const char* jid;
        const char* name;
    } cases[] = {
        {"User@Example.COM/Res", "user@example.com"},
        {"..\\..@h", "___..@h"},
        {"..", "__"},
        {".hidden@h", "_hidden@h"},
        {"a\tb@h", "a_b@h"},
        {"", "_"},
        {"/res", "_"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JidFileName(QString::fromUtf8(c.jid)), QString::fromUtf8(c.name)) << c.jid;

    TSettingsScope settings;
    // The jid is cut at its first slash, so "/../res" never reaches the path, and the two leading
    // dots turn into "__".
    EXPECT_EQ(AccountFolder(QStringLiteral("..Me@Host/../res")),
              settings.Path() + QStringLiteral("/Spool/__me@host"));
}

} // namespace
