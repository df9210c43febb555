// The registration, search and browser windows and the query answers over a
// recording session: what they ask, which answers they take (the right id
// from the entity asked), what they show, and that nothing of theirs
// outlives them.
#include "services/browser.h"
#include "services/fieldeditors.h"
#include "services/icqimport.h"
#include "services/importlist.h"
#include "services/infoanswer.h"
#include "services/registersevice.h"
#include "services/search.h"
#include "services/vcardform.h"

#include "accountworld.h"
#include "conversations/messageframeread.h"
#include "conversations/rmsgutils.h"
#include "core/lastresponder.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"
#include "support/waituntil.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <functional>

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// The tests drive the real windows over Out, which records what is sent and takes made-up answers.
// A window's request lands in Out.Sent under a counted id such as j1. Dispatch hands an answer to
// the waiting request and tells whether it was taken, which needs both the id and the sender to
// match. The windows are made by the code under test, so most are found through Open or watched
// through a QPointer. Windows delete themselves later, not at once, so Settle has to run before a
// test counts windows or expects a pointer to be null.
class ServiceWindowsTest : public AccountDialogWorld
{
protected:
    // Gives the windows of class T that are on screen now. A hidden window, such as a registration
    // still waiting for its fields, is left out. The pointers are plain, so ask again after a step
    // that may have deleted a window.
    template <class T> static QList<T*> Open()
    {
        QList<T*> list;
        for (TXForm* f : TXForm::Forms()) {
            // The cast gives null for a form of another class, so w has to be tested before its
            // visibility is read.
            if (auto* w = qobject_cast<T*>(f); w && w->isVisible())
                list << w;
        }
        return list;
    }
    // An object given to deleteLater lives until its DeferredDelete event is delivered. No event
    // loop runs between the steps of a test, so the events are sent by hand here.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(ServiceWindowsTest, QueryAnswersOnlyFromTheEntityAsked)
{
    RequestInfo(TInfoKind::Version, QStringLiteral("juliet@example.org/balcony"), &Out);
    // One request and no more, so the j1 used below is its id.
    ASSERT_EQ(Out.Sent.size(), 1);
    EXPECT_EQ(Sent(0)->GetAttribute("to"), u"juliet@example.org/balcony");
    // The wait window stands for the open request: it is there until the right answer comes and
    // must be gone after it.
    EXPECT_EQ(Open<TWaitForm>().size(), 1);
    // The same id from somebody else is not the answer.
    EXPECT_FALSE(Out.Dispatch("<iq type='result' id='j1' from='mallory@example.org/x'>"
                              "<query xmlns='jabber:iq:version'><name>fake</name></query></iq>"));
    // The refused answer shows nothing and leaves the request open, since the genuine one below is
    // still taken under the same id.
    EXPECT_TRUE(Open<TAdvMsgForm>().isEmpty());
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='juliet@example.org/balcony'>"
                             "<query xmlns='jabber:iq:version'><name>&lt;b&gt;Client&lt;/b&gt;</name></query></iq>"));
    // The wait window counted below is gone only after pending deletions have been delivered.
    Settle();
    ASSERT_EQ(Open<TAdvMsgForm>().size(), 1);
    TAdvMsgForm* viewer = Open<TAdvMsgForm>().first();
    EXPECT_EQ(viewer->MsgReader->Message().From, u"juliet@example.org/balcony");
    // The parser turns &lt;b&gt; into <b>. Had the viewer read that as markup, the tags would be
    // missing from its text and this search would fail.
    EXPECT_TRUE(viewer->MsgReader->ViewerText().contains(QStringLiteral("name: <b>Client</b>")))
        << viewer->MsgReader->ViewerText();
    EXPECT_TRUE(Open<TWaitForm>().isEmpty());
    delete viewer;
}

// An answer opens the one-message viewer on a message from the entity that
// answered: a result as a system message, its lines on the info page; an
// error as a message of type error, on the error page.
TEST_F(ServiceWindowsTest, QueryAnswersShowAsMessagesInTheViewer)
{
    // The added lines carry no section header, so they continue the section in which
    // DialogLanguageText ends. Short texts such as "Kind %s" make the expected strings below
    // exact.
    LoadLanguageText(QByteArray(DialogLanguageText)
                     + "main_Version_info_=Version:\nmain_Time_info_=Time:\n"
                       "main_Last_Activity__Idle_response_=Idle\nmain_Time___s=idle %s\nmain_PingTime___s=ping %s\n"
                       "messageframeread_info=Info\nmessageframeread_Msg__type___s=Kind %s\n"
                       "messageframeread_Error_code___s=Code %s\n");
    const QString juliet = QStringLiteral("juliet@example.org/balcony");
    struct Case
    {
        const char* name;
        TInfoKind kind;
        const char* answer; // type and children of the iq
        // False does not mean that nothing was shown: the error case gives false and still opens a
        // viewer. That is why shown is a field of its own.
        bool result;        // what the viewer routine gives
        const char* shown;  // "Kind ..." of the status bar; null: nothing shown
        QStringList lines;  // in the viewer, in this order
        const char* errorCode;
        const char* errorText;
    };
    // In the last activity case 61 seconds are one minute and one second, hence "idle 01 m 01 s",
    // and the ping is under a second because the answer follows the request at once. The last case
    // answers a version request with a time query, which fits the id and the sender but not the
    // kind asked.
    const Case cases[] = {
        {"version", TInfoKind::Version,
         "type='result'><query xmlns='jabber:iq:version'><name>Client</name><os>Linux</os>"
         "<version>2.0 (x)</version></query>",
         true, "Kind sysmsg", {"Version:", "name: Client", "os: Linux", "version: 2.0 (x)"}, nullptr, nullptr},
        {"time", TInfoKind::Time,
         "type='result'><query xmlns='jabber:iq:time'><utc>20260101T10:00:00</utc><tz>CET</tz>"
         "<display>1/1/26 11:00</display></query>",
         true, "Kind sysmsg", {"Time:", "utc: 20260101T10:00:00", "tz: CET", "display: 1/1/26 11:00"}, nullptr,
         nullptr},
        {"last activity", TInfoKind::Last, "type='result'><query xmlns='jabber:iq:last' seconds='61'/>", true,
         "Kind sysmsg", {"Idle", "idle 01 m 01 s", "ping less than a second"}, nullptr, nullptr},
        {"error", TInfoKind::Time, "type='error'><query xmlns='jabber:iq:time'/><error code='503'>Away</error>",
         false, "Kind error", {}, "Code 503", "Away"},
        {"another namespace", TInfoKind::Version, "type='result'><query xmlns='jabber:iq:time'><utc>1</utc></query>",
         false, nullptr, {}, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing makes Sent(0) the request of this round. The ids are not reset, so the id is
        // read from the request instead of being written into the table.
        Out.Sent.clear();
        RequestInfo(c.kind, juliet, &Out);
        ASSERT_EQ(Out.Sent.size(), 1);
        const QString id = Sent(0)->GetAttribute("id");
        // The template leaves the iq start tag open, and c.answer goes on from there with the
        // type, the closing bracket and the children. The template then adds the end tag.
        const QByteArray answer =
            QStringLiteral("<iq id='%1' from='%2' %3</iq>").arg(id, juliet, QString::fromUtf8(c.answer)).toUtf8();
        // True for the wrong namespace too: an answer is taken by its id and sender, and its
        // content decides afterwards whether there is something to show. The wait window goes in
        // either case.
        EXPECT_TRUE(Out.Dispatch(answer.constData()));
        Settle();
        EXPECT_TRUE(Open<TWaitForm>().isEmpty());
        if (!c.shown) {
            EXPECT_TRUE(Open<TAdvMsgForm>().isEmpty());
        } else {
            ASSERT_EQ(Open<TAdvMsgForm>().size(), 1);
            TAdvMsgForm* viewer = Open<TAdvMsgForm>().first();
            TReadMessageFrame* frame = viewer->MsgReader;
            EXPECT_EQ(frame->Message().From, juliet);
            // The title is the display name of the entity that answered, not its bare address as
            // sent.
            EXPECT_EQ(viewer->Caption(), Account.DisplayName(juliet, true));
            EXPECT_EQ(frame->StatusPanels[0]->text(), QString::fromUtf8(c.shown));
            // An error is told on its own page with code and text, so the message page is checked
            // only for results.
            if (c.errorCode) {
                EXPECT_EQ(frame->MsgType->currentWidget(), frame->ErrorTab);
                EXPECT_EQ(frame->ErrorCodeLabel->text(), QString::fromUtf8(c.errorCode));
                EXPECT_EQ(frame->ErrorLabel->text(), QString::fromUtf8(c.errorText));
            } else {
                EXPECT_EQ(frame->MsgType->currentWidget(), frame->MessageTab);
                EXPECT_EQ(frame->MsgType->tabText(frame->MsgType->indexOf(frame->MessageTab)), u"Info");
                EXPECT_FALSE(frame->PageVisible(frame->ErrorTab));
                const QString text = frame->ViewerText();
                // Each line is searched from the end of the one before, which checks the order as
                // well as the presence. "Version:" found at 0 moves at to 8, so "name: Client" has
                // to start at 8 or later. A line not found leaves at alone, so the lines after it
                // are still checked from a sound position.
                qsizetype at = 0;
                for (const QString& line : c.lines) {
                    const qsizetype found = text.indexOf(line, at);
                    EXPECT_GE(found, at) << line << " in " << text;
                    at = found < 0 ? at : found + line.size();
                }
            }
            // The viewer has to go before the second pass, which counts the viewers again and
            // expects its own alone.
            delete viewer;
        }
        // The same answer handed to the viewer routine itself.
        auto stanza = Xml(answer.constData());
        // This pass goes round the request and its wait window. The tick count stands in for the
        // moment of asking, from which the ping time is reckoned.
        EXPECT_EQ(ShowInfoAnswer(c.kind, *stanza, SystemTickCount()), c.result);
        EXPECT_EQ(Open<TAdvMsgForm>().size(), c.shown ? 1 : 0);
        // Leaves no viewer behind for the next case, whose counts start from none.
        qDeleteAll(Open<TAdvMsgForm>());
    }
}

TEST_F(ServiceWindowsTest, RegistrationFieldsSubmitAndRemovalAfterAsking)
{
    // The QPointer becomes null when the window is destroyed, which is how the end of the test
    // sees that finishing the wizard deletes it.
    QPointer<TRegisterServiceForm> form = StartRegistration(QStringLiteral("gw.example.org"), QString(), &Out);
    EXPECT_FALSE(form->isVisible()) << "shown with the fields";
    EXPECT_EQ(form->Page(), u"Step0");
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"gw.example.org\" id=\"j1\">"
                                         "<query xmlns=\"jabber:iq:register\"/></iq>"));
    EXPECT_FALSE(Out.Dispatch("<iq type='result' id='j1' from='evil.example.org'/>")) << "not the service asked";
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='gw.example.org'><query xmlns='jabber:iq:register'>"
                             "<instructions>Tell &lt;us&gt;</instructions><key>K</key><registered/>"
                             "<username>old</username><Password/><prompt/></query></iq>"));
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->Page(), u"Step1");
    EXPECT_EQ(form->PromptLabel->text(), u"Tell <us>");
    EXPECT_EQ(form->PromptLabel->textFormat(), Qt::PlainText);
    // Instructions, key and registered do not become rows: that leaves username, Password and
    // prompt, in the order they came. Back fetches the fields anew, so this reference is not used
    // after it.
    const auto& rows = form->Fields().Rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1].Edit->echoMode(), QLineEdit::Password) << "masked in any letter case";
    EXPECT_TRUE(rows[2].Label->text().isEmpty()) << "a prompt has no label";
    // The registered element in the answer is what brings this button out.
    EXPECT_TRUE(form->UnregisterButton->isVisibleTo(form));
    rows[1].Edit->setText(QStringLiteral("pw"));
    form->NextButtonClick();
    // The key goes back as it came and ahead of the fields. Field names keep their letter case,
    // the untouched username goes with its old value, and the empty prompt is sent as an empty
    // element.
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"set\" to=\"gw.example.org\" id=\"j2\"><query "
                                         "xmlns=\"jabber:iq:register\"><key>K</key><username>old</username>"
                                         "<Password>pw</Password><prompt/></query></iq>"));
    EXPECT_FALSE(Out.Dispatch("<iq type='result' id='j2' from='other.example.org'/>"));
    // A refusal leads to the error page and leaves the way back open, so the user can correct the
    // fields.
    EXPECT_TRUE(Out.Dispatch("<iq type='error' id='j2' from='gw.example.org'><error code='406'>No</error></iq>"));
    EXPECT_EQ(form->Page(), u"Err");
    EXPECT_TRUE(form->BackButton->isEnabled());

    // Back fetches the fields again; removal asks first.
    form->BackButtonClick();
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j3' from='gw.example.org'><query xmlns='jabber:iq:register'>"
                             "<registered/><username>old</username></query></iq>"));
    const int sent = int(Out.Sent.size());
    {
        // The helper is made before the click because the question is asked inside it, and the
        // answer has to be ready by then.
        zirk::test::TAnswerMessageBox no(QMessageBox::No);
        form->UnregisterButtonClick();
        EXPECT_TRUE(no.Seen());
    }
    EXPECT_EQ(Out.Sent.size(), sent) << "nothing without Yes";
    // The flag must stay off after No, or the next answer would be taken for that of a removal.
    EXPECT_FALSE(form->Unregistering);
    {
        zirk::test::TAnswerMessageBox yes(QMessageBox::Yes);
        form->UnregisterButtonClick();
        EXPECT_TRUE(yes.Seen());
    }
    // A removal carries remove alone: the username still standing in the fields is not sent.
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"set\" to=\"gw.example.org\" id=\"j4\"><query "
                                         "xmlns=\"jabber:iq:register\"><remove/></query></iq>"));
    EXPECT_TRUE(form->Unregistering);
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j4' from='gw.example.org'/>"));
    EXPECT_EQ(form->Page(), u"Ok");
    EXPECT_FALSE(form->Unregistering) << "reset with the answer";
    // On the last page Next ends the wizard, so the window is gone after Settle and no handler of
    // its remains in Out.
    form->NextButtonClick();
    Settle();
    EXPECT_FALSE(form);
    EXPECT_TRUE(Out.Entries.empty());
}

// The success of a registration is told in the language of the window.
TEST_F(ServiceWindowsTest, RegistrationSuccessKeepsTheTranslatedText)
{
    // The text for a removal is given too, so a mix-up would show: "Abgemeldet." in the label
    // would mean that a registration was told as a removal.
    LoadLanguageText("[messages]\nregistersevice_Unregistration_successful_=Abgemeldet.\n"
                     "[TRegisterServiceForm]\nSuccessLabel.Caption=Angemeldet.\n");
    QPointer<TRegisterServiceForm> form = StartRegistration(QStringLiteral("gw.example.org"), QString(), &Out);
    ASSERT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='gw.example.org'><query xmlns='jabber:iq:register'>"
                             "<username/></query></iq>"));
    ASSERT_EQ(form->Page(), u"Step1");
    form->NextButtonClick();
    ASSERT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='gw.example.org'/>"));
    EXPECT_EQ(form->Page(), u"Ok");
    EXPECT_EQ(form->SuccessLabel->text(), u"Angemeldet.");
    form->close();
    Settle();
}

TEST_F(ServiceWindowsTest, RegisteringWithAnIcqGatewayOffersTheImportOfThatNumber)
{
    QStringList proposed;
    // Replaces the file dialog with a function that notes the proposed path and returns a null
    // string, as if no file had been chosen. It refers to the local list proposed, so it has to be
    // taken out again before the test ends.
    ImportOpenFileName = [&](const QString&, const QString& folder, const QString&) {
        proposed << folder;
        return QString();
    };
    // No comes first on purpose: the import window opened after Yes stays for the checks below and
    // would spoil the count of a No round that followed it.
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        QPointer<TRegisterServiceForm> form = StartRegistration(QStringLiteral("ICQ.example.org"), QString(), &Out);
        // The ids run on over both rounds, so the current one is read from the window.
        const QString id = form->RequestId;
        ASSERT_TRUE(Out.Dispatch(QStringLiteral("<iq type='result' id='%1' from='ICQ.example.org'><query "
                                                "xmlns='jabber:iq:register'><nick/><code/><username/><extra/>"
                                                "</query></iq>")
                                     .arg(id)
                                     .toUtf8()));
        const auto& rows = form->Fields().Rows();
        ASSERT_EQ(rows.size(), 4u);
        // 1024 is not above the limit, 12x45 is not a number, 12345 is the first that fits, and
        // 999999 fits but comes later. A choice by the last or the greatest number would show up
        // here.
        for (auto [row, text] : {std::pair{0, "1024"}, {1, "12x45"}, {2, "12345"}, {3, "999999"}})
            rows[size_t(row)].Edit->setText(QLatin1String(text));
        form->NextButtonClick();
        // The number is picked when the fields are sent, before the service has answered, and kept
        // for the question on the last page.
        EXPECT_EQ(form->IcqNumber, u"12345") << "the first number above 1024";
        ASSERT_TRUE(Out.Dispatch(
            QStringLiteral("<iq type='result' id='%1' from='ICQ.example.org'/>").arg(form->RequestId).toUtf8()));
        ASSERT_EQ(form->Page(), u"Ok");
        {
            // The import is offered when the user leaves the success page. Either answer closes
            // the wizard, and only Yes opens the import window.
            zirk::test::TAnswerMessageBox answer(yes ? QMessageBox::Yes : QMessageBox::No);
            form->NextButtonClick();
            EXPECT_TRUE(answer.Seen());
        }
        Settle();
        EXPECT_FALSE(form);
        ASSERT_EQ(Open<TIcqImportForm>().size(), yes ? 1 : 0);
    }
    TIcqImportForm* import = Open<TIcqImportForm>().first();
    EXPECT_EQ(import->IcqNumber, u"12345");
    EXPECT_EQ(import->TransportBox->currentText(), u"ICQ.example.org");
    // The gateway is preset to the one just registered with and cannot be changed here.
    EXPECT_FALSE(import->TransportBox->isEnabled());
    // The file is not asked for within the click that opened the window but some time later, so
    // the test waits for it, at most five seconds.
    zirk::test::WaitUntil([&] { return !proposed.isEmpty(); }, 5000);
    ASSERT_EQ(proposed.size(), 1);
    EXPECT_TRUE(proposed[0].endsWith(QStringLiteral("12345.dat"))) << proposed[0];

    // A contact listed: its card is asked through the gateway.
    auto* row = new QTreeWidgetItem(import->ContactsList, {QStringLiteral("777777"), QStringLiteral("Nick")});
    import->ContactsList->setCurrentItem(row);
    emit import->ContactsList->itemDoubleClicked(row, 0);
    EXPECT_TRUE(FindVCardForm(QStringLiteral("777777@ICQ.example.org"), false));
    delete FindVCardForm(QStringLiteral("777777@ICQ.example.org"), false);
    delete import;
    ImportOpenFileName = nullptr;

    // A removal offers nothing.
    QPointer<TRegisterServiceForm> form = StartRegistration(QStringLiteral("icq.example.org"), QString(), &Out);
    // The username is again 12345, so it is not for want of a number that nothing is offered after
    // the removal.
    ASSERT_TRUE(Out.Dispatch(QStringLiteral("<iq type='result' id='%1' from='icq.example.org'><query "
                                            "xmlns='jabber:iq:register'><registered/><username>12345</username>"
                                            "</query></iq>")
                                 .arg(form->RequestId)
                                 .toUtf8()));
    {
        zirk::test::TAnswerMessageBox yes(QMessageBox::Yes);
        form->UnregisterButtonClick();
    }
    ASSERT_TRUE(Out.Dispatch(
        QStringLiteral("<iq type='result' id='%1' from='icq.example.org'/>").arg(form->RequestId).toUtf8()));
    // No answer helper is set up for this click, since no question may come here.
    form->NextButtonClick();
    Settle();
    EXPECT_FALSE(form);
    EXPECT_TRUE(Open<TIcqImportForm>().isEmpty());
}

TEST_F(ServiceWindowsTest, ClosingAWindowLetsItsWaitGo)
{
    // The window is closed while j1 is still open, before the fields have come.
    QPointer<TSearchForm> form = StartSearch(QStringLiteral("dir.example.org"), QStringLiteral("Dir"), &Out);
    ASSERT_EQ(Open<TWaitForm>().size(), 1);
    // Watched through a QPointer because the wait window is deleted after the search window, not
    // by the test.
    QPointer<TWaitForm> wait = Open<TWaitForm>().first();
    form->close();
    Settle();
    // The wait window goes once the window that owned it has gone.
    Settle();
    EXPECT_FALSE(form);
    EXPECT_FALSE(wait);
    EXPECT_TRUE(Out.Entries.empty()) << "no handler left behind";
    EXPECT_EQ(Out.Ignored, QStringList{"j1"}) << "the late answer is dropped";
}

TEST_F(ServiceWindowsTest, SearchFieldsResultsAndTheirActions)
{
    // Puts this contact into the roster before the search, for the check that a known result
    // cannot be added again.
    Push(QStringLiteral("known@example.org"));
    QPointer<TSearchForm> form = StartSearch(QStringLiteral("dir.example.org"), QString(), &Out);
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j1' from='dir.example.org'><query xmlns='jabber:iq:search'>"
                             "<instructions>Find</instructions><first/><nick/></query></iq>"));
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(form->Page(), u"Step2");
    EXPECT_FALSE(form->BackButton->isEnabled()) << "not started from the list";
    // An empty search is not allowed: Next stays off until a field has text. One field is enough,
    // as only the second is filled below.
    EXPECT_FALSE(form->NextButton->isEnabled());
    form->Fields().Rows()[1].Edit->setText(QStringLiteral("qu"));
    ASSERT_TRUE(form->NextButton->isEnabled());
    form->NextButtonClick();
    // The field left empty is sent all the same, as an empty element in its place.
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"set\" to=\"dir.example.org\" id=\"j2\"><query "
                                         "xmlns=\"jabber:iq:search\"><first/><nick>qu</nick></query></iq>"));
    EXPECT_FALSE(Out.Dispatch("<iq type='result' id='j2' from='fake.example.org'/>"));
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='dir.example.org'><query xmlns='jabber:iq:search'>"
                             "<item jid='zed@example.org'><nick>Zed</nick></item>"
                             "<item jid='known@example.org'><nick>K</nick></item>"
                             "<item jid='romeo@example.org'><email>r@x</email></item></query></iq>"));
    ASSERT_EQ(form->Page(), u"Res");
    // The items came as zed, known, romeo. Sorted by JID they are known, romeo, zed, so index 2 is
    // the stranger, 0 the contact and 1 the own account.
    QTreeWidget* list = form->ResultsList;
    ASSERT_EQ(list->topLevelItemCount(), 3);
    // No translation is loaded for this heading, so its key is shown.
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("search_Nickname"));
    EXPECT_EQ(list->topLevelItem(0)->text(0), u"known@example.org") << "by JID, ascending";
    list->setCurrentItem(list->topLevelItem(2));
    EXPECT_EQ(form->RowNick(), u"Zed");
    EXPECT_TRUE(form->AddButton->isEnabled());
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_FALSE(form->AddButton->isEnabled()) << "already in the roster";
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_FALSE(form->AddButton->isEnabled()) << "the own account";
    // The nicknames are Zed, K and none for romeo, so a first click on that column puts Zed at the
    // top, the reverse of the order by JID.
    form->ResultsListHeaderColumnClick(1);
    EXPECT_EQ(list->topLevelItem(0)->text(1), u"Zed") << "greatest first";
    form->close();
}

// Escape in the wizards is their Cancel button: it closes the window from
// any page where Cancel may be pressed, and does nothing where it may not.
TEST_F(ServiceWindowsTest, EscapeInTheWizardsIsTheirCancelButton)
{
    struct Case
    {
        const char* what;
        // Returns the common base so that both wizards fit into one table. Each toPage casts back
        // to the class which its own open has made.
        std::function<QWidget*()> open;
        // Answers the fields request and makes the page under test.
        std::function<void(QWidget*)> toPage;
        bool closes;
    };
    // Makes a step that answers the fields request in the given namespace. An ASSERT inside it
    // leaves just that step and not the test, so the loop checks the window once more before
    // pressing the key.
    const auto fields = [this](const char* xmlns) {
        return [this, xmlns](QWidget*) {
            ASSERT_TRUE(Out.Dispatch(QStringLiteral("<iq type='result' id='j1' from='gw.example.org'><query "
                                                    "xmlns='%1'><username/></query></iq>")
                                         .arg(QLatin1String(xmlns))
                                         .toUtf8()
                                         .constData()));
        };
    };
    const Case cases[] = {
        {"registration, fields", [this] { return StartRegistration(QStringLiteral("gw.example.org"), QString(), &Out); },
         fields("jabber:iq:register"), true},
        {"registration, done (Cancel off)",
         [this] { return StartRegistration(QStringLiteral("gw.example.org"), QString(), &Out); },
         [this, fields](QWidget* w) {
             fields("jabber:iq:register")(w);
             auto* form = static_cast<TRegisterServiceForm*>(w);
             form->NextButtonClick();
             ASSERT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='gw.example.org'/>"));
             ASSERT_EQ(form->Page(), u"Ok");
             // Makes sure the page is one where Cancel is off, as otherwise the case would prove
             // nothing about Escape.
             ASSERT_FALSE(form->CancelButton->isEnabled());
         },
         false},
        {"search, fields", [this] { return StartSearch(QStringLiteral("gw.example.org"), QString(), &Out); },
         fields("jabber:iq:search"), true},
        {"search, refused (Cancel off)", [this] { return StartSearch(QStringLiteral("gw.example.org"), QString(), &Out); },
         [this, fields](QWidget* w) {
             fields("jabber:iq:search")(w);
             auto* form = static_cast<TSearchForm*>(w);
             // Search needs text in a field before it can go on, which the registration above does
             // not.
             form->Fields().Rows()[0].Edit->setText(QStringLiteral("qu"));
             form->NextButtonClick();
             ASSERT_TRUE(Out.Dispatch("<iq type='error' id='j2' from='gw.example.org'><error code='406'/></iq>"));
             ASSERT_EQ(form->Page(), u"Err");
             ASSERT_FALSE(form->CancelButton->isEnabled());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Out.Sent.clear();
        Out.Ignored.clear();
        // The answers in the table name j1 and j2, so the count has to start afresh for every
        // case.
        Out.Counter = 0;
        QPointer<QWidget> form = c.open();
        ASSERT_TRUE(form);
        c.toPage(form);
        ASSERT_TRUE(form && form->isVisible());
        form->activateWindow();
        // With no focused child the key goes to the window itself. The target belongs to the form,
        // so it may be used again below only if the form has survived.
        QWidget* target = form->focusWidget() ? form->focusWidget() : form.data();
        QTest::keyClick(target, Qt::Key_Escape);
        Settle();
        // The pointer is null once the window has closed and been deleted, so !form is true
        // exactly when Escape worked as Cancel.
        EXPECT_EQ(!form, c.closes);
        if (form) {
            // Another key does nothing either way.
            QTest::keyClick(target, Qt::Key_Escape, Qt::ShiftModifier);
            Settle();
            EXPECT_TRUE(form);
            delete form.data();
        }
        Settle();
    }
}

TEST_F(ServiceWindowsTest, BrowserFallsBackToDiscoveryAndShowsTheNameAsItCame)
{
    // The browse list is set up before the browser opens and freed at the end, after the window
    // has been closed and deleted.
    CreateBrowseList();
    QPointer<TBrowserForm> browser = OpenBrowser(QStringLiteral("example.org"), &Out);
    EXPECT_TRUE(browser->Busy());
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq type=\"get\" to=\"example.org\" id=\"j1\">"
                                         "<query xmlns=\"jabber:iq:browse\"/></iq>"));
    // The error to the browse request is the start of the other way: j2 asks for the items, and j3
    // for the info on the same address.
    EXPECT_TRUE(Out.Dispatch("<iq type='error' id='j1' from='example.org'><error code='501'/></iq>"));
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("disco#items"))) << "no error box: discovery instead";
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j2' from='example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#items'>"
                             "<item jid='conf.example.org' name='Rooms'/><item jid='dir.example.org'/></query></iq>"));
    EXPECT_TRUE(Out.Dispatch("<iq type='result' id='j3' from='example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#info'>"
                             "<identity category='server' type='im' name='&lt;b&gt;Home&lt;/b&gt;'/>"
                             "<feature var='http://jabber.org/protocol/stats'/></query></iq>"));
    // The page counts as loaded with the info answer, although the requests about its two rows
    // have not been answered.
    ASSERT_FALSE(browser->Busy());
    EXPECT_TRUE(browser->NodeMode);
    EXPECT_EQ(browser->ObjectsView->topLevelItemCount(), 2);
    // The label holds rich text, so it is rendered and read back as plain text. The tags come
    // through only if the name was escaped; put in raw, they would vanish and leave "Home".
    QTextDocument details;
    details.setHtml(browser->DetailsLabel->text());
    EXPECT_TRUE(details.toPlainText().contains(QStringLiteral("<b>Home</b>"))) << "the name as it came, not markup";
    // The stats feature in the info answer brings this button out.
    EXPECT_TRUE(browser->TaskButtons[TaskStatistics]->isVisibleTo(browser));
    EXPECT_FALSE(browser->TaskButtons[TaskVersion]->isVisibleTo(browser)) << "not listed on a discovery page";
    EXPECT_TRUE(BrowseHistory->contains(QStringLiteral("example.org")));

    // Going to another JID, then stopping: the late answer reaches nobody.
    browser->JidBox->setEditText(QStringLiteral("conf.example.org"));
    browser->GoButtonClick();
    // (j4 and j5 asked the two rows what they offer)
    EXPECT_TRUE(Out.Last().contains(QStringLiteral("id=\"j6\"")));
    // The page being left is put on the back list by Go itself, before the new page has answered.
    EXPECT_EQ(browser->BackList, QStringList{"example.org"});
    // Stop gives up j6 and puts the address of the page still shown back into the box, so box and
    // page agree again.
    browser->StopButtonClick();
    EXPECT_FALSE(browser->Busy());
    EXPECT_EQ(browser->JidBox->currentText(), u"example.org");
    EXPECT_TRUE(Out.Ignored.contains(QStringLiteral("j6")));
    browser->close();
    Settle();
    FreeBrowseList();
}

}  // namespace
