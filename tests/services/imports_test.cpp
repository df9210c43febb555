// The contact-import windows over a recording session: the fixture files
// of both list formats give the same contacts, each added with a roster set
// of its own and a subscription request only; a damaged file is refused
// with its name; another roster is listed without what is already there,
// and server mappings move its contacts.
#include "services/accimport.h"
#include "services/clbimport.h"
#include "services/icqimport.h"
#include "services/importlist.h"

#include "accountworld.h"
#include "core/jidfiles.h"
#include "core/loginoptions.h"
#include "core/ziobject.h"
#include "gui/modaldriver.h"
#include "gui/radlg.h"
#include "gui/te_controlsx.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <thread>

using zirk::test::TAnswerMessageBox;

namespace {

// The path is joined at compile time from the source directory, so the fixtures are found whatever
// directory the tests run in. ZIRK_SOURCE_DIR has to be a string literal for that.
QString Fixture(const char* name)
{
    return QStringLiteral(ZIRK_SOURCE_DIR "/tests/core/fixtures/") + QLatin1String(name);
}

// Each test fills an import window, presses its buttons and reads back from Out what was sent.
// Split turns the recorded stanzas into two lists, one for the roster and one for presences, so
// that a test can compare whole imports at once.
class ImportsTest : public AccountDialogWorld
{
protected:
    void TearDown() override
    {
        // A test that stops at a failed ASSERT leaves its window behind. Such windows hold a
        // pointer to the session of the fixture, so they are deleted before the base class takes
        // its world down.
        for (TXForm* f : TXForm::Forms())
            delete f;
        AccountDialogWorld::TearDown();
    }
    // "jid|name|group" of every roster set sent, and the presence types.
    void Split(QStringList& sets, QStringList& presences) const
    {
        // A failed ASSERT in here ends this function and not the test that called it; the caller
        // then works with shorter lists, which is why some tests check the sizes before indexing.
        for (int i = 0; i < Out.Sent.size(); ++i) {
            auto tag = Sent(i);
            ASSERT_TRUE(tag);
            if (tag->Name() == "presence") {
                presences << tag->GetAttribute("type") + u' ' + tag->GetAttribute("to") + u' '
                                 + tag->ChildText("status");
                continue;
            }
            // In a roster set the query is the first child of the iq, and it must hold exactly one
            // item: contacts are sent one by one, so that the server can refuse one without the
            // others.
            const TXMLTag* query = tag->Child(0);
            ASSERT_TRUE(query);
            ASSERT_EQ(query->ChildCount(), 1) << "one item per roster set";
            const TXMLTag* item = query->Child(0);
            sets << item->GetAttribute("jid") + u'|' + item->GetAttribute("name") + u'|' + item->ChildText("group");
        }
    }
    void AddGateway(const QString& jid)
    {
        // The feature jabber:iq:gateway is what marks the service as a transport. Once it is in
        // Account.Services, which takes ownership, the tests find its JID in the transport box of
        // the windows they create afterwards.
        auto gateway = std::make_unique<TZIObject>(&Account.Link);
        gateway->Jid = jid;
        gateway->Features << QStringLiteral("jabber:iq:gateway");
        Account.Services.Add(std::move(gateway));
    }
};

// Both fixture files hold the same three contacts in different formats. Each is imported through
// its own window, and the roster sets of the two runs are compared.
TEST_F(ImportsTest, IcqAndClbFilesImportTheSameContacts)
{
    AddGateway(QStringLiteral("icq.example.org"));
    QStringList results[2];
    for (int kind = 0; kind < 2; ++kind) {
        // The recording is emptied for each format; otherwise the second run would also count the
        // stanzas of the first.
        Out.Sent.clear();
        if (kind == 0) {
            auto* form = new TIcqImportForm(&Out);
            ASSERT_TRUE(form->ScanDataFile(Fixture("contacts.dat")));
            ASSERT_EQ(form->ContactsList->topLevelItemCount(), 3);
            // The roster button needs two things, checked contacts and a chosen transport. The
            // steps below supply them one after the other and look at the button after each.
            EXPECT_FALSE(form->RosterButton->isEnabled());
            form->AllButton->Click();
            EXPECT_FALSE(form->RosterButton->isEnabled()) << "no transport chosen yet";
            // findText gives -1 for a name that is not in the box, which would choose nothing. The
            // assertion on the button then stops the test before the click.
            form->TransportBox->setCurrentIndex(form->TransportBox->findText(QStringLiteral("icq.example.org")));
            ASSERT_TRUE(form->RosterButton->isEnabled());
            form->RosterButton->Click();
            delete form;
        } else {
            auto* form = new TCLBImportForm(&Out);
            ASSERT_TRUE(form->ImportFile(Fixture("contacts.clb")));
            ASSERT_EQ(form->ContactsList->topLevelItemCount(), 3);
            form->AllButton->Click();
            form->TransportBox->setCurrentIndex(form->TransportBox->findText(QStringLiteral("icq.example.org")));
            ASSERT_TRUE(form->RosterButton->isEnabled());
            form->RosterButton->Click();
            delete form;
        }
        QStringList presences;
        Split(results[kind], presences);
        // The sizes are asserted, not just expected, because the loop below indexes both lists up
        // to 2.
        ASSERT_EQ(results[kind].size(), 3) << kind;
        ASSERT_EQ(presences.size(), 3) << kind;
        for (int i = 0; i < 3; ++i) {
            // The part before the first bar is the JID, so each contact must get its subscription
            // request right in the order of the roster sets, with the standard text from the
            // language file as status.
            const QString jid = results[kind][i].section(u'|', 0, 0);
            EXPECT_EQ(presences[i], QStringLiteral("subscribe ") + jid + QStringLiteral(" May I?")) << kind;
        }
    }
    EXPECT_EQ(results[0], results[1]);
    // An ICQ number becomes a JID with the number as user and the chosen transport as host.
    // Checking one contact in full guards against both formats being wrong in the same way.
    EXPECT_EQ(results[0].value(0), QStringLiteral("111111111@icq.example.org|Romeo|icq"));
}

// The transport box shows a gateway's whole name, chosen from the known
// gateways or put in by the registration wizard when none is known, also
// with a larger font.
TEST_F(ImportsTest, TheIcqTransportBoxShowsAGatewaysWholeName)
{
    // The question for a file name is replaced for this test so that no file dialog can open and
    // block it. The former function is kept in ask.
    const auto ask = std::exchange(ImportOpenFileName, [](const QString&, const QString&, const QString&) {
        return QString();
    });
    const QFont original = QApplication::font();
    // The replaced function and the font are global to the program. The guard puts both back on
    // every way out, including a failed ASSERT inside the loops.
    const auto restore = qScopeGuard([&] {
        ImportOpenFileName = ask;
        QApplication::setFont(original);
    });
    const QStringList gateways = {QStringLiteral("icq.localhost"), QStringLiteral("icq.jabber.example.org")};
    // The case without known gateways has to run first, since the gateways added for the second
    // case stay in the account until the test ends.
    for (const bool known : {false, true}) {
        if (known)
            for (const QString& gateway : gateways)
                AddGateway(gateway);
        for (const double scale : {1.0, 1.5}) {
            for (const QString& gateway : gateways) {
                SCOPED_TRACE(testing::Message() << (known ? "known" : "put in") << ", font x" << scale << ", "
                                                << gateway.toStdString());
                QFont font = original;
                // The size is computed from the original font each time, so 1.5 means one and a
                // half times the original and does not build up from round to round.
                font.setPointSizeF(original.pointSizeF() * scale);
                // The font is set before the window is created, so that the box is laid out with
                // it from the start.
                QApplication::setFont(font);
                auto* form = new TIcqImportForm(&Out);
                if (known) {
                    form->TransportBox->setCurrentIndex(form->TransportBox->findText(gateway));
                } else {
                    // With no known gateway the name is typed in and the box locked, the state in
                    // which the registration wizard leaves it.
                    form->TransportBox->setEditText(gateway);
                    form->TransportBox->setEnabled(false);
                }
                form->show();
                // The pending show and layout events are handled first; before that the field may
                // not have its final width.
                QApplication::processEvents();
                QLineEdit* edit = form->TransportBox->lineEdit();
                ASSERT_NE(edit, nullptr);
                ASSERT_EQ(edit->text(), gateway);
                // The cursor after its last letter, its first letter still
                // at the left edge: nothing scrolled away.
                edit->setCursorPosition(int(gateway.size()));
                edit->repaint();
                // Position 0 at the left edge means the text has not scrolled. A field narrower
                // than the name would scroll to keep the cursor at the end in view, and a later
                // letter would then stand at the edge.
                EXPECT_EQ(edit->cursorPositionAt(QPoint(0, edit->height() / 2)), 0);
                delete form;
            }
        }
    }
}

// The two rows cover both ways to a JID and both ways to a group. The first names its own JID and
// group; the second has just a number and no group, so it needs the gateway and the default group.
TEST_F(ImportsTest, ClbRowsTakeTheirOwnJidOrTheGatewayAndTheDefaultGroup)
{
    // The default group takes its name from the language file. "General" is set here so that the
    // test can tell it from a group read from the file.
    LoadLanguageText("[general]\ncodepage=-1\n[messages]\nguiutils_def=General\n"
                     "addcontact_Standard_subscription_request=May I?\n");
    AddGateway(QStringLiteral("gw.example.org"));
    const QString file = m_root + QStringLiteral("/list.clb");
    {
        // The inner block closes the file, and so writes it out, before the import opens it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Friends; mercutio@example.org ;Mercutio;\n;4711;Peter;\n");
    }
    auto* form = new TCLBImportForm(&Out);
    ASSERT_TRUE(form->ImportFile(file));
    // The same file is read twice on purpose: two rows each time make four, and repeated contacts
    // are neither merged nor replaced.
    ASSERT_TRUE(form->ImportFile(file));
    EXPECT_EQ(form->ContactsList->topLevelItemCount(), 4) << "a second import adds to the list";
    form->TransportBox->setCurrentIndex(0);
    // Rows 0 and 1 are checked and their copies in rows 2 and 3 are not, so exactly two roster
    // sets are expected.
    form->ContactsList->topLevelItem(0)->setCheckState(0, Qt::Checked);
    form->ContactsList->topLevelItem(1)->setCheckState(0, Qt::Checked);
    form->RosterButton->Click();
    QStringList sets, presences;
    Split(sets, presences);
    EXPECT_EQ(sets, (QStringList{QStringLiteral("mercutio@example.org|Mercutio|Friends"),
                                 QStringLiteral("4711@gw.example.org|Peter|General")}));
    delete form;
}

TEST_F(ImportsTest, DamagedOrMissingFilesAreRefusedWithTheirName)
{
    const QString damaged = m_root + QStringLiteral("/damaged.clb");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The length 10 is given because the data contains a zero byte: seven bytes for the text
        // line with its line feed, then three control bytes. Without it the array would end before
        // the zero.
        f.write(QByteArray("g;1;a;\n\0\x01\x02", 10));
    }
    // The messages get short texts of their own, so that the box shows which of the two reasons
    // was given.
    LoadLanguageText("[general]\ncodepage=-1\n[messages]\nclbimport_Damaged_file__=Damaged: \n"
                     "clbimport_Can_t_read_file__=Unreadable: \nicqimport_Failed_=ICQ failed\n");
    auto* clb = new TCLBImportForm(&Out);
    const struct
    {
        QString file;
        const char* message;
    } cases[] = {{damaged, "Damaged: "}, {m_root + QStringLiteral("/none.clb"), "Unreadable: "}};
    for (const auto& c : cases) {
        // Each case has its own answering object, made before the import because the message box
        // blocks ImportFile until it is answered.
        TAnswerMessageBox box(QMessageBox::Ok, 5000);
        EXPECT_FALSE(clb->ImportFile(c.file));
        EXPECT_TRUE(box.Seen());
        EXPECT_EQ(box.Text(), QLatin1String(c.message) + c.file);
    }
    // The damaged file begins with a well-formed line, yet no row may remain: a refused file adds
    // nothing, not even what came before the damage.
    EXPECT_EQ(clb->ContactsList->topLevelItemCount(), 0);
    auto* icq = new TIcqImportForm(&Out);
    TAnswerMessageBox box(QMessageBox::Ok, 5000);
    EXPECT_FALSE(icq->ScanDataFile(m_root + QStringLiteral("/none.dat")));
    // Here the message is expected without the path, unlike in the other import window.
    EXPECT_EQ(box.Text(), QStringLiteral("ICQ failed"));
    EXPECT_TRUE(Out.Sent.isEmpty());
    delete clb;
    delete icq;
}

// One contact record of an ICQ data file.
QByteArray IcqRecord(const char* nick, qint32 number)
{
    // The record is the mark RESU, the label NickName, four zero bytes, the nick with a closing
    // zero, the label UIN, two zero bytes and the number as four bytes in the byte order of this
    // machine.
    QByteArray record("RESU");
    record += QByteArray("NickName") + QByteArray(4, '\0') + nick + '\0' + "UIN" + QByteArray(2, '\0');
    record += QByteArray(reinterpret_cast<const char*>(&number), 4);
    return record;
}

// A record padded to one block of the reader (64 KiB).
QByteArray IcqBlock(const char* nick, qint32 number)
{
    QByteArray block = IcqRecord(nick, number);
    // The filler brings the block to exactly 65536 bytes. The record for "Ann" is 29 bytes long,
    // so 65507 follow. With one contact per block, a test knows which contact the reader has
    // reached.
    block += QByteArray(64 * 1024 - block.size(), 'x');
    return block;
}

// An ICQ data file that comes slowly (a pipe): the window thread stays
// live under the job window while another thread reads. Cancel, pressed
// while the reader waits for more, stops the reading before the file ends:
// what was read is listed, nothing is added to the roster, the job window
// is gone and the import window is whole.
TEST_F(ImportsTest, TheIcqFileIsReadBesideAJobWindowThatCancels)
{
    // The writer may write after the reader has stopped and gone.
    const auto oldPipe = ::signal(SIGPIPE, SIG_IGN);
    // The fixture is read in full before the loop, as the second case sends the same bytes through
    // the pipe instead of opening the file.
    QFile fixture(Fixture("contacts.dat"));
    ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
    const QByteArray whole = fixture.readAll();
    struct Case
    {
        const char* what;
        QByteArray first;  // written at once
        QByteArray then;   // written once the job window shows (after Cancel)
        QByteArray rest;   // written after that
        bool cancel;
        QStringList nicks;  // listed, by number
    };
    // In the first case Ann is read before Cancel. Bob's block completes the read that is already
    // waiting, so he is still listed, and Cyd comes after the reader has noticed the cancel. The
    // second case holds everything back until the job window shows; its nicks stay empty because
    // that branch checks just their number.
    const Case cases[] = {
        {"cancelled while waiting", IcqBlock("Ann", 123456), IcqBlock("Bob", 234567), IcqRecord("Cyd", 345678), true,
         {QStringLiteral("Ann"), QStringLiteral("Bob")}},
        {"whole file", {}, whole, {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Out.Sent.clear();
        const QString pipe = m_root + QStringLiteral("/slow.dat");
        // mkfifo fails when the name exists, so a pipe left from the round before has to go first.
        QFile::remove(pipe);
        ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // These flags are shared by two threads and are therefore atomic. The window thread sets
        // go and done; the writer sets closed.
        std::atomic<bool> go{false}, done{false}, closed{false};
        // Waits for the window's go (at most a minute, so that a window
        // thread stuck on the pipe gets its data too), and keeps the pipe
        // open after a cancel until the scan has returned.
        std::thread writer([&] {
            // Opening a pipe for writing waits until someone opens it for reading, so the writer
            // stands here until ScanDataFile has opened the file.
            QFile out(pipe);
            // Without a buffer each write reaches the pipe at once. Otherwise the first block
            // might sit in the writer while the reader waits for it.
            if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                return;
            out.write(c.first);
            // 600 pauses of 100 ms make the minute at most.
            for (int i = 0; i < 600 && !go; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            out.write(c.then);
            out.write(c.rest);
            // As long as the pipe is open the reader cannot meet the end of the file, so a scan
            // that returns now was stopped by Cancel and by nothing else.
            for (int i = 0; c.cancel && i < 600 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // The flag is set before the QFile leaves its scope and closes the pipe. A reader that
            // sees it still false therefore knows that the end of the file had not come.
            closed = true;
        });
        // The form is declared ahead of the callback, which captures it by reference and finds it
        // filled in by the time the job window shows.
        TIcqImportForm* form = nullptr;
        QString caption;
        QPointer<TRAProgressFormForm> jobWindow;
        QTimer wait;
        wait.setInterval(10);
        // ScanDataFile does not return before the reading is over, so the test can act on the job
        // window just from a callback that runs while the scan is still in progress.
        zirk::test::TWhenShown<TRAProgressFormForm> job([&](TRAProgressFormForm* w) {
            caption = w->windowTitle();
            jobWindow = w;
            // Nothing is to be cancelled here: the writer may send the whole file as soon as the
            // window is known to have shown.
            if (!c.cancel) {
                go = true;
                return;
            }
            // Cancel once the first block is read: the reader then waits
            // for the next one.
            QObject::connect(&wait, &QTimer::timeout, [&] {
                // The timer looks again every 10 ms until the progress shows that the first block
                // is in. Cancelling earlier could stop the scan before Ann was read.
                if (!jobWindow || !form || form->Progress->ProgressPosition() < 16)
                    return;
                // The timer stops before the click, as events handled during the click could
                // otherwise fire it again and press Cancel twice.
                wait.stop();
                auto* cancel = jobWindow->findChild<TTeSpeedButtonX*>(QStringLiteral("CancelBtn"));
                ASSERT_TRUE(cancel);
                cancel->Click();
                // The writer is released after the click, so Bob's block cannot arrive before the
                // cancel. In the other order the reader might go on to Cyd.
                go = true;
            });
            wait.start();
        });
        form = new TIcqImportForm(&Out);
        const QPointer<TIcqImportForm> alive(form);
        const bool ok = form->ScanDataFile(pipe);
        // This has to be read before done is set. Once done is true the writer may close the pipe,
        // and the flag would no longer tell whether the scan ended first.
        const bool beforeTheEnd = !closed;
        done = true;
        // go is set once more in case the job window never showed, so that the writer does not sit
        // out its minute and hold up join.
        go = true;
        // The thread must be joined before the first ASSERT below. A return with the thread still
        // joinable would destroy it and end the whole test program.
        writer.join();
        ASSERT_TRUE(alive);
        EXPECT_TRUE(ok);
        EXPECT_EQ(caption, QStringLiteral("Importing from ICQ....."));
        // The window is watched by a QPointer, so null proves that it was deleted and not merely
        // hidden.
        EXPECT_FALSE(jobWindow) << "the job window is gone";
        QStringList nicks;
        for (int i = 0; i < form->ContactsList->topLevelItemCount(); ++i)
            nicks << form->ContactsList->topLevelItem(i)->text(1);
        if (c.cancel) {
            EXPECT_TRUE(beforeTheEnd) << "Cancel stops the reading";
            // The list is "Ann,Bob". Cancel keeps what was read, which is also why ScanDataFile is
            // expected to return true in both cases.
            EXPECT_EQ(nicks.join(u',').toStdString(), c.nicks.join(u',').toStdString())
                << "what was read is listed, nothing after it";
            // Listed, not checked: nothing goes to the roster.
            EXPECT_FALSE(form->RosterButton->isEnabled());
        } else {
            EXPECT_EQ(nicks.size(), 3);
        }
        EXPECT_TRUE(Out.Sent.isEmpty()) << "reading the file adds no one";
        delete form;
        QFile::remove(pipe);
    }
    ::signal(SIGPIPE, oldPipe);
}

// A foreign roster is listed, its servers are mapped and the checked rows are added. The list is
// compared before and after the mapping, because a mapped JID can turn out to be a contact the
// account already has.
TEST_F(ImportsTest, AnotherRosterListsWhatIsNewAndMapsServers)
{
    Push(QStringLiteral("juliet@example.org"));
    auto roster = std::make_unique<TZIRoster>();
    auto query = ParseXmlString(
        "<query xmlns='jabber:iq:roster'>"
        "<item jid='juliet@old.example' name='Juliet'><group>Verona</group></item>"
        "<item jid='romeo@Old.Example' name='Romeo'><group>Montague</group>"
        "<x xmlns='zirk:x:adv'><comments>the son</comments></x></item>"
        "<item jid='nurse@other.example' name='Nurse'><group>Verona</group></item>"
        "<item jid='icq.old.example'/></query>");
    ASSERT_TRUE(query);
    roster->ParseQuery(*query);
    QPointer<TAccImportForm> form = new TAccImportForm(&Out);
    // The window takes ownership of the roster. The rows appear after FillContacts, so the two
    // calls belong together in this order.
    form->SetRoster(std::move(roster));
    form->FillContacts();
    auto rows = [&] {
        QStringList out;
        for (int i = 0; i < form->ContactsList->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* r = form->ContactsList->topLevelItem(i);
            // A disabled row is a contact already in the roster. The mark in the text lets one
            // comparison check order, JIDs and state together.
            out << r->text(0) + (r->isDisabled() ? QStringLiteral(" (in roster)") : QString());
        }
        return out;
    };
    // Sorted by group, then JID; the gateway is left out.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("romeo@Old.Example"), QStringLiteral("juliet@old.example"),
                                   QStringLiteral("nurse@other.example")}));
    // Nothing is checked and no mapping is entered yet, so neither button has anything to work on.
    EXPECT_FALSE(form->AddButton->isEnabled());
    EXPECT_FALSE(form->ApplyMapButton->isEnabled());

    // The first mapping of a host applies, whatever its case.
    form->AddMapping(QStringLiteral("OLD.example"), QStringLiteral("example.org"));
    // This second mapping names the same host in other letter case and must lose to the first, or
    // the contacts would move to elsewhere.example.
    form->AddMapping(QStringLiteral("old.example"), QStringLiteral("elsewhere.example"));
    ASSERT_TRUE(form->ApplyMapButton->isEnabled());
    form->ApplyMapButton->Click();
    // Old.Example and old.example both match OLD.example, so romeo and juliet move, while nurse on
    // other.example stays. The order by group is kept, and juliet is now disabled.
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("romeo@example.org"), QStringLiteral("juliet@example.org (in roster)"),
                                   QStringLiteral("nurse@other.example")}));
    form->AllButton->Click();
    // The All button passes over the disabled row, so juliet is not sent a second time.
    EXPECT_EQ(form->ContactsList->topLevelItem(1)->checkState(0), Qt::Unchecked);
    ASSERT_TRUE(form->AddButton->isEnabled());
    form->AddButton->Click();
    QStringList sets, presences;
    Split(sets, presences);
    EXPECT_EQ(sets, (QStringList{QStringLiteral("romeo@example.org|Romeo|Montague"),
                                 QStringLiteral("nurse@other.example|Nurse|Verona")}));
    // The comment of romeo's item is no standard roster field, yet it has to survive the import
    // together with name and group.
    EXPECT_TRUE(Out.Sent.value(0).contains(QStringLiteral("<comments>the son</comments>")));
    EXPECT_EQ(presences, (QStringList{QStringLiteral("subscribe romeo@example.org May I?"),
                                      QStringLiteral("subscribe nurse@other.example May I?")}));
    // The window deletes itself later, through the event queue, so the deferred deletes are run
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "the window closes after adding";
}

// A well-formed roster query without items is treated as a failure: the user gets a message and
// the caller gets null instead of an empty roster to show.
TEST_F(ImportsTest, ARosterFileWithoutItemsIsRefused)
{
    const QString file = m_root + QStringLiteral("/roster.xml");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<iq type='set'><query xmlns='jabber:iq:roster'/></iq>");
    }
    LoadLanguageText("[general]\ncodepage=-1\n[messages]\nmain_Invalid_account_or_no_roster_items=No items\n");
    // The answering object is made before the call, as ImportRosterFile shows its message before
    // it returns.
    TAnswerMessageBox box(QMessageBox::Ok, 5000);
    EXPECT_EQ(ImportRosterFile(file), nullptr);
    EXPECT_EQ(box.Text(), QStringLiteral("No items"));
}

}  // namespace
