// The spam filter's plug-in object and quarantine window over a bare session
// on Prosody, whose quarantine module serves the test mails: the window
// lists them, previews one with its attachments, saves them all into a
// folder (names like "../x" stay inside), releases one and black-lists a
// sender; a forged answer from a second account changes nothing.
#include "core/xmltag.h"
#include "core/zirs.h"
#include "integration/peers.h"
#include "plugins/antispam/antispamform.h"
#include "plugins/antispam/antispamplugin.h"
#include "plugins/antispam/mailform.h"
#include "plugins/antispam/mimeutil.h"
#include "plugins/antispam/uricheditwithlinks.h"
#include "platform/registry.h"
#include "plugins/antispam/window/quarantinehost.h"
#include "support/waituntil.h"

#include <QApplication>
#include <QBuffer>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <utility>

using namespace antispam;
using zirk::test::Text;
using zirk::test::WaitUntil;
using zirk::test::Wide;

namespace {

// Shared by the waits and by the sessions' connect timeout, in milliseconds.
constexpr int kWaitMs = 30000;

// Each test gets a freshly registered account and a new plug-in object on a host over that
// account's session. Tests drive the form directly, and answer its questions through the Ask
// callbacks instead of dialogs.
class QuarantineWindow : public ::testing::Test
{
protected:
    // A failed ASSERT here ends SetUp early and gtest skips the test body, but TearDown still
    // runs, so everything it touches must cope with a half-done set-up.
    void SetUp() override
    {
        peer = zirk::test::ReadPeer(QStringLiteral("prosody_antispam"));
        ASSERT_TRUE(peer.Available()) << peer.Error.toStdString();
        // A unique name with registration keeps one test's releases and black-list entries out of
        // the next one's account.
        ASSERT_TRUE(Connect(session, zirk::test::UniqueName("user"), "pw-1", true));
        ASSERT_TRUE(settings.isValid());
        // Must come before the plug-in is created, so that its settings go to the temporary folder
        // and not to those of the person running the tests.
        zirk::platform::SetRegistryFolder(settings.path());
        host = std::make_unique<TSessionHost>(session);
        plugin = new TAntiSpamPlugin();
        // The fixture's own reference, given back in TearDown. The plug-in gets a bare pointer to
        // the host, which the fixture keeps alive until after that release.
        plugin->AddRef();
        plugin->Init(host.get());
        form = plugin->Form();
        ASSERT_TRUE(form);
        // Answers no to each overwrite question and notes the path, so a test can check both that
        // it was asked and that the old file survived.
        form->AskOverwrite = [this](const QString& path) {
            Overwrites << path;
            return false;
        };
    }
    void TearDown() override
    {
        // Null when SetUp stopped before creating the plug-in. It is released while the host and
        // the session are still there for it to use.
        if (plugin)
            plugin->Release();
        // The second session is connected by the forgery test only; elsewhere it has no thread to
        // stop.
        for (TZIRS* s : {&session, &second}) {
            if (s->HasThread())
                s->Disconnect(true);
        }
        // The temporary folder is deleted together with the fixture, so its path must not stay set
        // beyond this point.
        zirk::platform::SetRegistryFolder(QString());
    }
    // Logs in and returns true only if OnLogin fired within the wait. With registerFirst the
    // account is created on the way.
    bool Connect(TZIRS& s, const QByteArray& user, const QByteArray& password, bool registerFirst)
    {
        s.Server = QString::fromUtf8(peer.Domain());
        s.Host = QString::fromUtf8(peer.Host());
        // The server takes plain passwords only, so over TLS.
        s.Port = QString::number(peer.TlsPort());
        s.UseSSL = true;
        s.ExtraCaFile = peer.CaFile();
        s.Plaintext = true;
        s.Username = QString::fromUtf8(user);
        s.Password = QString::fromUtf8(password);
        s.Resource = QStringLiteral("desk");
        s.PoliteDisconnectDelayMs = 0;
        s.ConnectTimeoutMs = kWaitMs;
        bool online = false;
        s.OnLogin = [&](TZIRS*) { online = true; };
        s.Connect(registerFirst);
        const bool ok = WaitUntil([&] { return online; }, kWaitMs);
        // The handler refers to the local flag, so it has to go before this method returns; a
        // later login would otherwise write to a variable that no longer exists.
        s.OnLogin = nullptr;
        return ok;
    }
    // Waits until no request is unanswered and no download runs; call it after an action and
    // before checking what the server made of it. It does not look at Saving, so the steps that
    // save attachments wait on a longer condition of their own.
    bool Settled()
    {
        return WaitUntil([&] { return form->Quarantine.PendingCount() == 0 && !form->Downloading(); }, kWaitMs);
    }
    QTreeWidgetItem* Node(int role) { return form->FindNode(role); }
    QStringList Column(QTreeWidget* list, int column)
    {
        QStringList out;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            out << list->topLevelItem(i)->text(column);
        return out;
    }
    void SelectRow(const QString& from)
    {
        MessageListSelect(form->MessageList, from);
    }
    static void MessageListSelect(QTreeWidget* list, const QString& caption)
    {
        // The old selection goes first, so a caption that is not found leaves nothing selected
        // rather than the previous row. The loop does not stop at a match: with equal captions the
        // last one becomes current.
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(0) == caption) {
                list->setCurrentItem(list->topLevelItem(i));
                list->topLevelItem(i)->setSelected(true);
            }
        }
    }
    // The mail in the sink whose header (decoded) has the value; waits for it.
    static QByteArray Arrived(const zirk::test::Peer& sink, const QByteArray& header, const QByteArray& value)
    {
        const QDir mails(QString::fromLocal8Bit(sink.Value("MAIL_DIR")));
        QByteArray found;
        // The mails are written by another process, so the folder is listed and read afresh on
        // each poll.
        WaitUntil([&] {
            for (const QString& name : mails.entryList({QStringLiteral("*.eml")}, QDir::Files)) {
                const QByteArray text = Read(mails.filePath(name));
                QBuffer buffer;
                buffer.setData(text);
                buffer.open(QIODevice::ReadOnly);
                bool has = false;
                QByteArray got;
                ScanHeaderField(buffer, header, has, got, 0);
                // Compared after decoding, because a subject with umlauts can stand in the mail as
                // encoded words.
                if (DecodeHeaderWords(got, false) == value) {
                    found = text;
                    return true;
                }
            }
            return false;
        }, kWaitMs);
        // The whole raw mail, or empty when the time ran out, in which case the callers' checks
        // for body text fail.
        return found;
    }
    static QByteArray Read(const QString& path)
    {
        QFile f(path);
        // The marker tells a file that cannot be opened from one that is empty, and shows up
        // readably in a failed comparison.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir settings;
    zirk::test::Peer peer;
    TZIRS session;
    TZIRS second;
    // Declared after the session it sends through, so it is destroyed before it.
    std::unique_ptr<TSessionHost> host;
    // Held by reference count, not by delete: AddRef in SetUp, Release in TearDown.
    TAntiSpamPlugin* plugin = nullptr;
    TAntiSpamForm* form = nullptr;
    QStringList Overwrites;
};

} // namespace

// One long walk whose steps build on each other: the release leaves one spam mail, and that one is
// then black-listed. Moving or dropping a step changes the counts expected further down.
TEST_F(QuarantineWindow, ListsPreviewsSavesReleasesAndBlackLists)
{
    // The tool button and its picture, and the answers the plug-in asks for.
    EXPECT_EQ(host->ButtonCaption, QStringLiteral("Pellmont Instant Anti Spam"));
    EXPECT_EQ(host->ButtonFlags, 5);
    // 170 is what the host's AddImage returned, so the plug-in must add its picture first and pass
    // that number on with the button.
    EXPECT_EQ(host->ButtonImage, 170);
    // A Windows bitmap file begins with these two letters.
    EXPECT_TRUE(host->ImageBytes.startsWith("BM"));
    // The order counts too: the host numbers paths as they come, so the result path has id 1 and
    // the error path id 2.
    EXPECT_EQ(host->Paths, (QStringList{QString::fromLatin1(ResultPath), QString::fromLatin1(ErrorPath)}));

    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(form->isVisible());
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(Node(NodeInbox));
    EXPECT_EQ(Node(NodeInbox)->text(0), QStringLiteral("Inbox (2)"));
    EXPECT_EQ(Node(NodeSpam)->text(0), QStringLiteral("Spam (2)"));
    EXPECT_EQ(Node(NodeBlackList)->text(0), QStringLiteral("Black List (4)"));
    EXPECT_EQ(Node(NodeWhiteList)->text(0), QStringLiteral("White List (1)"));
    ASSERT_TRUE(form->FindNode(NodeUserFolder, "Work"));
    EXPECT_FALSE(Node(NodeMailboxes)) << "not an administrator";
    // Newest first; the sender's display name, or the bare address.
    EXPECT_EQ(Column(form->MessageList, 0), (QStringList{"Carl", "Ann Example"}));
    EXPECT_EQ(Column(form->MessageList, 1), (QStringList{QString::fromUtf8("Grüße"), "Hello there"}));
    EXPECT_EQ(Column(form->MessageList, 2), (QStringList{"user@localhost", "user@localhost"}));

    // Spam: preview of the offer with its four attachments.
    form->TreeView->setCurrentItem(Node(NodeSpam));
    // Read without a wait: the spam rows have to come from the answer already received, not from a
    // new request.
    EXPECT_EQ(Column(form->MessageList, 0), (QStringList{"winner@lottery.example", "Spam King"}));
    SelectRow(QStringLiteral("Spam King"));
    form->MessageListDblClick();
    ASSERT_TRUE(Settled());
    // These are the names as the mail gives them, path parts included. They are cleaned only on
    // the way to disk, as the saved files below show.
    EXPECT_EQ(form->AttachmentNames(), (QList<QByteArray>{"report.txt", "../x", "../../evil.sh", "photo.bin"}));
    EXPECT_FALSE(form->AttachmentButton->isHidden());
    EXPECT_EQ(form->RichEdit->toPlainText(), QStringLiteral("Buy now at http://spam.example/buy"));
    // The preview shows the full sender, where the list shows just the display name.
    EXPECT_EQ(form->FromValue->text(), QStringLiteral("\"Spam King\" <king@spam.example>"));

    // Save All into a folder: every name lands inside it; an existing file
    // is kept when the user says no.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two levels deep on purpose. From inner/saved, "../x" would land in inner/x and
    // "../../evil.sh" in the top of the temporary folder, both places that can be checked
    // afterwards.
    const QString folder = dir.filePath(QStringLiteral("inner/saved"));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // Cleaned, "../../evil.sh" becomes evil.sh and so meets this file, which brings up the
        // overwrite question. The block closes the file, so its content is written out before the
        // save starts.
        QFile mine(folder + QStringLiteral("/evil.sh"));
        ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
        mine.write("mine");
    }
    form->AskFolder = [&] { return folder; };
    form->SaveAllAttachmentsClick();
    ASSERT_TRUE(WaitUntil([&] { return !form->Quarantine.Saving() && !form->Downloading()
                                       && form->Quarantine.PendingCount() == 0; }, kWaitMs));
    EXPECT_EQ(Read(folder + QStringLiteral("/report.txt")), "quarterly report\n");
    EXPECT_EQ(Read(folder + QStringLiteral("/x")), "escape attempt\n");
    EXPECT_EQ(Read(folder + QStringLiteral("/evil.sh")), "mine");
    QByteArray photo;
    // Eight rounds of all 256 byte values, 2048 bytes in all, so a text conversion or a stop at a
    // zero byte would show.
    for (int i = 0; i < 8; ++i)
        for (int b = 0; b < 256; ++b)
            photo += char(b);
    EXPECT_EQ(Read(folder + QStringLiteral("/photo.bin")), photo);
    // Asked exactly once, as the other three names are new in the folder.
    EXPECT_EQ(Overwrites, QStringList{folder + QStringLiteral("/evil.sh")});
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("inner/x"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("evil.sh"))));
    // The three files written and the one kept; nothing else may be left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 4);
    EXPECT_TRUE(form->LastError.isEmpty()) << form->LastError.toStdString();

    // Release the offer: it goes to the Inbox, on the server too.
    SelectRow(QStringLiteral("Spam King"));
    form->DeleteButtonClick(true);
    // Checked before any wait, so the window has to move the row by itself: Spam goes from 2 to 1
    // and Inbox from 2 to 3. The reload that follows shows that the server holds the same.
    EXPECT_EQ(Column(form->MessageList, 0), QStringList{"winner@lottery.example"});
    EXPECT_EQ(Node(NodeInbox)->text(0), QStringLiteral("Inbox (3)"));
    ASSERT_TRUE(Settled());
    form->ReloadButtonClick();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Node(NodeSpam)->text(0), QStringLiteral("Spam (1)"));
    EXPECT_EQ(Node(NodeInbox)->text(0), QStringLiteral("Inbox (3)"));
    ASSERT_EQ(form->Quarantine.Inbox.size(), 3);

    // Black-list the lottery's sender; shown once the window is opened anew.
    SelectRow(QStringLiteral("winner@lottery.example"));
    QByteArray asked;
    // Header and value arrive filled in from the selected mail. Returning true accepts them
    // unchanged, and asked keeps them for the check.
    form->AskFilter = [&](bool white, QByteArray& header, QByteArray& value) {
        EXPECT_FALSE(white);
        asked = header + "|" + value;
        return true;
    };
    form->BlackActionExecute(false);
    EXPECT_EQ(asked, "From:|winner@lottery.example");
    // The count goes from 4 to 5 before the server has answered; closing and opening the window
    // then reads it from the server.
    EXPECT_EQ(Node(NodeBlackList)->text(0), QStringLiteral("Black List (5)"));
    ASSERT_TRUE(Settled());
    form->close();
    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Settled());
    EXPECT_EQ(Node(NodeBlackList)->text(0), QStringLiteral("Black List (5)"));
    form->TreeView->setCurrentItem(Node(NodeBlackList));
    EXPECT_EQ(Column(form->FilterList, 0), (QStringList{"From", "From"}));
    // The new sender is listed ahead of the entry that was there before.
    EXPECT_EQ(Column(form->FilterList, 1), (QStringList{"winner@lottery.example", "x"}));
    EXPECT_TRUE(form->LastError.isEmpty()) << form->LastError.toStdString();
}

TEST_F(QuarantineWindow, AForgedAnswerFromASecondAccountIsIgnored)
{
    ASSERT_TRUE(Connect(second, zirk::test::UniqueName("mallory"), "pw-2", true));
    // Set before the window opens, so the real request stays here. Otherwise the server could
    // answer first and the id would no longer be pending when the forgery comes in.
    host->Hold = true;
    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_EQ(host->Held.size(), 1);
    const QList<QByteArray> ids = form->Quarantine.PendingIds();
    ASSERT_EQ(ids.size(), 1);

    // The forger knows the id; its answer reaches the session but not the window.
    bool arrived = false;
    // Proves that the forged stanza really came in. Without it the checks below would also pass
    // when nothing had arrived yet.
    session.Callbacks.Add(QStringLiteral("/iq"), false, [&](TXMLTag& tag, int) {
        arrived = arrived || tag.GetAttribute("id") == QString::fromUtf8(ids[0]);
        return false;
    });
    // Carries the right id, type and namespace, so only the sender is wrong: the server stamps the
    // second account's address on what that account sends. The mail and the folder in it have
    // names that can be looked for later.
    second.SendText(QStringLiteral("<iq type='result' id='%1' to='%2'><query xmlns='talom:iq:antispam'>"
                                   "<inbox><messageitem><id>forged</id><from>bank@example.org</from></messageitem>"
                                   "</inbox><spam/><folders>Phish</folders><filtersenabled/></query></iq>")
                        .arg(QString::fromUtf8(ids[0]), session.GetMyJid()));
    ASSERT_TRUE(WaitUntil([&] { return arrived; }, kWaitMs));
    // The id must still be waiting, or the true answer would find no request to belong to.
    EXPECT_TRUE(form->Quarantine.IsPending(ids[0]));
    EXPECT_TRUE(form->Quarantine.Inbox.isEmpty());
    // Nothing has been read so far, so the tree has no nodes at all, not even the Inbox.
    EXPECT_EQ(form->TreeView->topLevelItemCount(), 0);

    // The server's own answer is read.
    host->SendHeld();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(form->Quarantine.Inbox.size(), 2);
    for (const TMessagePtr& m : form->Quarantine.Inbox)
        EXPECT_NE(m->Id, "forged");
    EXPECT_FALSE(form->FindNode(NodeUserFolder, "Phish"));
}

TEST_F(QuarantineWindow, RefusedRequestsReachTheUserAndEndTheWait)
{
    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Settled());
    // A folder the server does not have.
    form->Quarantine.CurrentFolder = "Nowhere";
    form->ReloadButtonClick();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(form->LastError.contains(QStringLiteral("No such folder"))) << form->LastError.toStdString();
    EXPECT_FALSE(form->ErrorLabel->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "no hourglass left";

    // The next request that succeeds takes the line away.
    form->Quarantine.CurrentFolder.clear();
    form->ReloadButtonClick();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(form->ErrorLabel->isHidden());
    EXPECT_TRUE(form->LastError.isEmpty()) << form->LastError.toStdString();

    // A folder made again while it is shown: the refusal stays once the
    // window has settled, and the folder is listed once.
    form->TreeView->setCurrentItem(form->FindNode(NodeUserFolder, "Work"));
    ASSERT_TRUE(Settled());
    form->AskText = [](const QString&, const QString&, const QString&) { return QStringLiteral("Work"); };
    form->CreateFolderClick();
    ASSERT_TRUE(Settled());
    // The whole text is compared: the window's own lead-in, then the server's words.
    EXPECT_EQ(form->LastError, QStringLiteral("The server refused the request: Folder action refused"));
    EXPECT_FALSE(form->ErrorLabel->isHidden());
    int works = 0;
    QTreeWidgetItem* messages = form->FindNode(NodeMessages);
    // Compared through NodeName because a caption can carry a count, as in "Inbox (2)".
    for (int i = 0; i < messages->childCount(); ++i)
        works += NodeName(messages->child(i)->text(0)) == "Work" ? 1 : 0;
    EXPECT_EQ(works, 1);
}

// Opens the window and sends a mail the quarantine cannot pass on.
#define SEND_UNPASSABLE_MAIL()                                            \
    do {                                                                  \
        host->Button->ToolButtonClick(nullptr, 1);                        \
        ASSERT_TRUE(Settled());                                           \
        form->NewMailButtonClick();                                       \
        ASSERT_TRUE(form->LastComposer);                                  \
        TMailForm* composer = form->LastComposer;                         \
        composer->ToEdit->setEditText(QStringLiteral(";"));               \
        composer->SubjectEdit->setText(QStringLiteral("to nobody"));      \
        composer->MessageEdit->setPlainText(QStringLiteral("lost"));      \
        ASSERT_TRUE(composer->SendMailButtonClick());                     \
    } while (false)

// A request the working quarantine refuses as unavailable (a mail it
// cannot pass on) is told as refused, in the server's words, not as a
// server without a quarantine.
TEST_F(QuarantineWindow, AnUnavailableAnswerOfAWorkingQuarantineIsARefusal)
{
    // The recipient ";" holds no address. Sending still returns true, as the refusal comes later
    // as an answer. The steps are a macro because an ASSERT inside a helper function would leave
    // only that helper, not the test.
    SEND_UNPASSABLE_MAIL();
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(form->LastError.startsWith(QStringLiteral("The server refused the request: ")))
        << form->LastError.toStdString();
    EXPECT_TRUE(form->LastError.contains(QStringLiteral("Mail not sent"))) << form->LastError.toStdString();
    // The label and LastError must agree, so the user reads the same words the test does.
    EXPECT_EQ(form->ErrorLabel->text(), form->LastError);
}

// The same when the window is closed and opened again before the refusal
// arrives: the server has answered before, so the refusal is its own.
TEST_F(QuarantineWindow, ARefusalArrivingAfterTheWindowOpenedAgainIsARefusal)
{
    SEND_UNPASSABLE_MAIL();
    // No wait after sending, so the window is closed and opened again while the refusal may still
    // be on its way.
    form->close();
    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(form->LastError.startsWith(QStringLiteral("The server refused the request: ")))
        << form->LastError.toStdString();
    EXPECT_TRUE(form->LastError.contains(QStringLiteral("Mail not sent"))) << form->LastError.toStdString();
}

// Attachments whose names are too long for the file system or turn the
// text around are listed and saved under the cleaned name, a long one cut
// to the limit with its extension kept.
TEST_F(QuarantineWindow, AttachmentsWithLongOrTurnedNamesAreSaved)
{
    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Settled());
    form->TreeView->setCurrentItem(form->FindNode(NodeUserFolder, "Private"));
    // Unlike Spam above, the mails of a user folder are waited for after it is chosen.
    ASSERT_TRUE(Settled());
    ASSERT_EQ(Column(form->MessageList, 0), QStringList{"Long Names"});
    SelectRow(QStringLiteral("Long Names"));
    form->MessageListDblClick();
    ASSERT_TRUE(Settled());
    // 296 letters and the four of ".txt" make 300 bytes, more than the 255 that common file
    // systems allow for a name.
    const QByteArray longName = QByteArray(296, 'n') + ".txt";
    // The three bytes are U+202E, which turns the text after it to run from right to left: the
    // name would be displayed as "reportexe.txt" though it ends in .exe.
    ASSERT_EQ(form->AttachmentNames(), (QList<QByteArray>{longName, "report\xE2\x80\xAEtxt.exe"}));
    QStringList items;
    for (QAction* a : form->AttachmentMenu->actions())
        if (a->data().toInt() != 0)
            items << a->text();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(items[0].endsWith(QStringLiteral(".txt")));
    // The menu shortens further than the disk name, which may reach 255, but keeps the extension
    // as well.
    EXPECT_LT(items[0].size(), 100);
    // The turning character is gone, so the true extension is seen.
    EXPECT_EQ(items[1], QStringLiteral("reporttxt.exe"));

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    form->AskFolder = [&] { return dir.path(); };
    form->SaveAllAttachmentsClick();
    ASSERT_TRUE(WaitUntil([&] { return !form->Quarantine.Saving() && !form->Downloading()
                                       && form->Quarantine.PendingCount() == 0; }, kWaitMs));
    EXPECT_TRUE(form->LastError.isEmpty()) << form->LastError.toStdString();
    // 251 letters and ".txt" come to exactly 255: the cut is taken from the stem, not from the
    // end.
    const QString cut = QString(251, u'n') + QStringLiteral(".txt");
    EXPECT_EQ(Read(dir.filePath(cut)), "long name\n");
    EXPECT_EQ(Read(dir.filePath(QStringLiteral("reporttxt.exe"))), "turned around\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
}

TEST_F(QuarantineWindow, TheComposerSendsThroughTheQuarantineService)
{
    // The sink is a peer of its own that stores the mails it receives as files under MAIL_DIR,
    // where Arrived looks for them.
    const zirk::test::Peer sink = zirk::test::ReadExtraPeer(QStringLiteral("smtpsink"), "MAIL_DIR");
    ASSERT_TRUE(sink.Available()) << sink.Error.toStdString();
    host->Button->ToolButtonClick(nullptr, 1);
    ASSERT_TRUE(Settled());

    // Part of the subject, so that Arrived cannot mistake a mail of an earlier run for this one.
    const QByteArray tag = zirk::test::UniqueName("q");
    // The literal is split after \x9F because the next letter, e, is a hex digit and would be read
    // as part of the escape.
    const QByteArray subject = "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln " + tag;
    form->NewMailButtonClick();
    ASSERT_TRUE(form->LastComposer);
    TMailForm* composer = form->LastComposer;
    composer->ToEdit->setEditText(QStringLiteral("\"J\u00f6rg\" <joerg@example.test>"));
    composer->SubjectEdit->setText(QString::fromUtf8(subject));
    composer->MessageEdit->setPlainText(QStringLiteral("Hallo\nWelt"));
    ASSERT_TRUE(composer->SendMailButtonClick());
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(form->LastError.isEmpty()) << form->LastError.toStdString();

    // The sink got it, with the subject as it was written.
    const QByteArray found = Arrived(sink, "Subject:", subject);
    // The composer's plain line feed has become the CR LF that mail uses between lines.
    EXPECT_TRUE(found.contains("Hallo\r\nWelt"));

    // A redirect: the server sends the stored message on to the new address.
    form->TreeView->setCurrentItem(Node(NodeInbox));
    SelectRow(QStringLiteral("Ann Example"));
    form->ForwardMailAction->trigger();
    ASSERT_TRUE(Settled());
    ASSERT_TRUE(form->LastComposer);
    // Read anew, since the earlier pointer belongs to the composer of the first mail.
    TMailForm* redirect = form->LastComposer;
    EXPECT_TRUE(redirect->Redirect);
    EXPECT_EQ(redirect->BaseCaption(), QStringLiteral("Redirect the whole message"));
    const QByteArray to = tag + "@example.test";
    redirect->ToEdit->setEditText(QString::fromUtf8(to));
    ASSERT_TRUE(redirect->SendMailButtonClick());
    ASSERT_TRUE(Settled());
    EXPECT_TRUE(form->LastError.isEmpty()) << form->LastError.toStdString();
    const QByteArray passed = Arrived(sink, "Subject:", "Hello there");
    // No body was typed into the redirect's composer, so this text can only come from the stored
    // message.
    EXPECT_TRUE(passed.contains("see https://example.org/page"));
}
