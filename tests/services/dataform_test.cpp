// The data form window: a control per field, the required-field check,
// and what Submit and Cancel send.
#include "services/dataform.h"

#include "accountworld.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/waitform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// Controls are numbered by a field's place in this stanza, counted from 0 with the hidden field
// included: 1 is the name, 4 the single choice, 7 the fixed note. A field put in between shifts
// the numbers used in the test.
constexpr const char* RoomConfig =
    "<iq from='conference.example.org' type='result' id='peer1'>"
    "<query xmlns='http://jabber.org/protocol/muc#owner'><x xmlns='jabber:x:data' type='form'>"
    "<title>Room</title><instructions>Set it up</instructions>"
    "<field type='hidden' var='FORM_TYPE'><value>muc</value></field>"
    "<field type='text-single' var='name' label='Name'><required/><value>Hall</value></field>"
    "<field type='text-private' var='secret' label='Password'/>"
    "<field type='text-multi' var='desc' label='About'><value>one</value><value>two</value></field>"
    "<field type='list-single' var='who' label='Who'><required/><value>none-such</value>"
    "<option label='All'><value>all</value></option><option label='Members'><value>members</value></option></field>"
    "<field type='list-multi' var='see' label='See'><value>b</value>"
    "<option label='A'><value>a</value></option><option label='B'><value>b</value></option></field>"
    "<field type='boolean' var='open' label='Open'><value>True</value></field>"
    "<field type='fixed'><value>Note &lt;b&gt;</value></field>"
    "</x></query></iq>";

class DataFormTest : public AccountDialogWorld
{
protected:
    // The nested flag is true for RoomConfig, whose x element sits inside a query, and false where
    // the x element is directly in the stanza or the query itself holds the fields.
    TDataForm* Open(const char* xml, bool nested)
    {
        auto stanza = Xml(xml);
        return OpenDataForm(*stanza, nested, &Out);
    }
    // Finds a control by its object name, so field 4 is "Field4". The result is null if the number
    // has no control or the control is of another class.
    template <class T> static T* Control(TDataForm* form, int field)
    {
        return form->findChild<T*>(QStringLiteral("Field%1").arg(field));
    }
    // Counts visible wait windows only; one that is hidden but not yet deleted does not add to the
    // number.
    static int WaitForms()
    {
        int n = 0;
        for (TXForm* f : TXForm::Forms())
            n += qobject_cast<TWaitForm*>(f) && f->isVisible() ? 1 : 0;
        return n;
    }
};

TEST_F(DataFormTest, EveryFieldGetsItsControlAndSubmitWaitsForTheService)
{
    // A QPointer turns null when the window is deleted, which the check near the end relies on.
    QPointer<TDataForm> form = Open(RoomConfig, true);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Caption(), QStringLiteral("Data Gathering - Room"));
    EXPECT_FALSE(form->RxGIFAnimator1->pixmap().isNull()) << "the picture at the left is not an empty panel";
    EXPECT_FALSE(form->findChild<QWidget*>(QStringLiteral("Field0"))) << "hidden fields have no control";
    EXPECT_EQ(Control<QLineEdit>(form, 1)->text(), QStringLiteral("Hall"));
    EXPECT_EQ(Control<QLineEdit>(form, 2)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Control<QPlainTextEdit>(form, 3)->toPlainText(), QStringLiteral("one\ntwo"));
    EXPECT_EQ(Control<QComboBox>(form, 4)->currentIndex(), -1) << "a default matching no option selects none";
    EXPECT_EQ(Control<QListWidget>(form, 5)->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(Control<QListWidget>(form, 5)->item(0)->checkState(), Qt::Unchecked);
    EXPECT_FALSE(Control<QCheckBox>(form, 6)->isChecked()) << "booleans compare exactly";
    EXPECT_EQ(Control<QCheckBox>(form, 6)->text(), QStringLiteral("Open"));
    // The stanza carries escaped brackets, which the parser turns into a real "<b>". The label has
    // to show it as typed, hence the plain text format: as rich text it would be taken for a tag.
    EXPECT_EQ(Control<QLabel>(form, 7)->text(), QStringLiteral("Note <b>"));
    EXPECT_EQ(Control<QLabel>(form, 7)->textFormat(), Qt::PlainText);

    // Required: the name and a choice of the list.
    EXPECT_FALSE(form->SubmitButton->isEnabled());
    // Index 1 is "Members", whose value "members" is what gets sent, not its label.
    Control<QComboBox>(form, 4)->setCurrentIndex(1);
    EXPECT_TRUE(form->SubmitButton->isEnabled());
    Control<QLineEdit>(form, 1)->clear();
    EXPECT_FALSE(form->SubmitButton->isEnabled());
    Control<QLineEdit>(form, 1)->setText(QStringLiteral(" "));
    EXPECT_TRUE(form->SubmitButton->isEnabled()) << "a blank counts as filled";

    Control<QLineEdit>(form, 2)->setText(QStringLiteral("pw"));
    Control<QPlainTextEdit>(form, 3)->setPlainText(QStringLiteral("x\ny"));
    // "b" was checked by the form's default, so now both options are on and both values are sent
    // in the order of the options.
    Control<QListWidget>(form, 5)->item(0)->setCheckState(Qt::Checked);
    Control<QCheckBox>(form, 6)->setChecked(true);
    form->SubmitButton->Click();
    // The reply goes to the form's sender under a new id, "j1", and not the "peer1" of the form.
    // The hidden field returns unchanged, each line of the long text becomes a value of its own,
    // the checked box is sent as "1", and the fixed note is left out.
    EXPECT_EQ(Out.Last(),
              QStringLiteral("<iq type=\"set\" to=\"conference.example.org\" id=\"j1\">"
                             "<query xmlns=\"http://jabber.org/protocol/muc#owner\">"
                             "<x xmlns=\"jabber:x:data\" type=\"submit\">"
                             "<field var=\"FORM_TYPE\"><value>muc</value></field>"
                             "<field var=\"name\"><value> </value></field>"
                             "<field var=\"secret\"><value>pw</value></field>"
                             "<field var=\"desc\"><value>x</value><value>y</value></field>"
                             "<field var=\"who\"><value>members</value></field>"
                             "<field var=\"see\"><value>a</value><value>b</value></field>"
                             "<field var=\"open\"><value>1</value></field></x></query></iq>"));
    // Deferred deletions wait for an event loop, which a test body does not return to, so they are
    // carried out here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(form) << "the window went";
    EXPECT_EQ(WaitForms(), 1);
    ASSERT_TRUE(FindPendingForm(QStringLiteral("j1"))) << "the wait window is bound to the reply's id";
}

TEST_F(DataFormTest, CancelRefusesWithoutWaiting)
{
    // The x element has no type attribute, and the form must open all the same.
    QPointer<TDataForm> form = Open("<message from='bot@example.org/r' type='normal'>"
                                    "<x xmlns='jabber:x:data'><field type='text-single' var='q'/></x></message>",
                                    false);
    ASSERT_TRUE(form);
    // Without a title the caption keeps its separator and ends in a blank.
    EXPECT_EQ(form->Caption(), QStringLiteral("Data Gathering - "));
    form->CancelButton->Click();
    // The refusal has the kind of the stanza that brought the form: a message of type "normal" is
    // answered by another one.
    EXPECT_EQ(Out.Last(), QStringLiteral("<message type=\"normal\" to=\"bot@example.org/r\">"
                                         "<x type=\"cancel\" xmlns=\"jabber:x:data\"/></message>"));
    EXPECT_EQ(WaitForms(), 0);
}

TEST_F(DataFormTest, StanzasWithoutAFormOpenNothing)
{
    // The first stanza has data of type "result", which is not a form to fill in; the second is a
    // plain register query without a data form. Both are tried with either value of the nested
    // flag.
    for (const char* xml : {"<iq from='a'><x xmlns='jabber:x:data' type='result'><field var='a'/></x></iq>",
                            "<iq from='a'><query xmlns='jabber:iq:register'><username/></query></iq>"}) {
        EXPECT_FALSE(Open(xml, false)) << xml;
        EXPECT_FALSE(Open(xml, true)) << xml;
    }
    // Hidden windows count here as well, so a form built and then given up would be noticed.
    int windows = 0;
    for (TXForm* f : TXForm::Forms())
        windows += qobject_cast<TDataForm*>(f) ? 1 : 0;
    EXPECT_EQ(windows, 0);
}

TEST_F(DataFormTest, AServicesOwnFormOnRequestOpensOnlyFromThatService)
{
    // Out is passed as the session, so the request and its pending entry can be read from the
    // fake.
    RequestDataForm(QStringLiteral("gw.example.org"), QStringLiteral("config"), &Out);
    EXPECT_EQ(Out.Last(), QStringLiteral("<iq to=\"gw.example.org\" type=\"get\" id=\"j1\">"
                                         "<query xmlns=\"jabber:iq:data\" node=\"config\"/></iq>"));
    const char* form = "<iq type='result' id='j1' from='%1'><query xmlns='jabber:iq:data'>"
                       "<field type='text-single' var='a'/></query></iq>";
    // The id alone does not match an answer to its request. A stanza with the right id from
    // another address is not taken, and the entry stays for the real service, whose answer
    // follows.
    EXPECT_FALSE(Out.Dispatch(QString::fromLatin1(form).arg(QStringLiteral("evil.org")).toUtf8().constData()));
    EXPECT_TRUE(Out.Dispatch(QString::fromLatin1(form).arg(QStringLiteral("gw.example.org")).toUtf8().constData()));
    auto* window = zirk::test::VisibleWindow<TDataForm>();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->Sender(), QStringLiteral("gw.example.org"));
    // The answer used up the entry, so a second one with the same id would find nothing waiting.
    EXPECT_TRUE(Out.Entries.empty());
}

TEST_F(DataFormTest, TheMainSessionsRequestWaitsBehindAWaitWindow)
{
    Account.Protocol = &Account.Link;
    // No session is given this time, so the request goes through the account's own protocol
    // object, set just above.
    RequestDataForm(QStringLiteral("gw.example.org"), QString());
    ASSERT_EQ(WaitForms(), 1);
    TWaitForm* wait = zirk::test::VisibleWindow<TWaitForm>();
    // The id is made by the session, so it is read from the wait window while that still exists.
    const QString id = wait->RequestId;
    const QString form = QStringLiteral("<iq type='result' id='%1' from='%2'><query xmlns='jabber:iq:data'>"
                                        "<field type='text-single' var='a'/></query></iq>");
    auto stranger = Xml(form.arg(id, QStringLiteral("evil.org")).toUtf8().constData());
    EXPECT_FALSE(Account.Link.Callbacks.Dispatch(*stranger));
    // The stranger's answer must neither close the wait window nor open a form.
    EXPECT_EQ(WaitForms(), 1);
    EXPECT_FALSE(zirk::test::VisibleWindow<TDataForm>());
    auto answer = Xml(form.arg(id, QStringLiteral("gw.example.org")).toUtf8().constData());
    EXPECT_TRUE(Account.Link.Callbacks.Dispatch(*answer));
    // The wait window goes by deferred deletion, which has to be carried out before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(WaitForms(), 0);
    EXPECT_TRUE(zirk::test::VisibleWindow<TDataForm>());
}

TEST_F(DataFormTest, UnaskedFormsOpenOnlyFromKnownSendersAndAFewAtATime)
{
    // The account's own server, example.org, is what the bare domains in the cases are measured
    // against.
    Account.Link.Username = QStringLiteral("romeo");
    Account.Link.Server = QStringLiteral("example.org");
    Account.Link.Resource = QStringLiteral("home");
    // With this push the nurse is a known contact on a foreign server, which is the only reason
    // her address is allowed.
    Push(QStringLiteral("nurse@verona.it"), QStringLiteral("both"));
    // An empty sender stands for the own server. Its subdomains pass in any case of letters, with
    // or without a user part, while "badexample.org" fails because it merely ends in the same
    // letters. A user of the own server such as julia is refused unless she is in the roster.
    const struct
    {
        const char* from;
        bool allowed;
    } cases[] = {{"", true},
                 {"example.org", true},
                 {"conference.EXAMPLE.org", true},
                 {"room@conference.example.org/nick", true},
                 {"julia@example.org", false},
                 {"nurse@verona.it/r", true},
                 {"evil.org", false},
                 {"badexample.org", false},
                 {"tybalt@evil.org", false}};
    for (const auto& c : cases)
        EXPECT_EQ(MayOpenFormFrom(QLatin1String(c.from)), c.allowed) << c.from;
    // Fills the nurse's share exactly; each of these windows has to open for the refusals below to
    // mean anything.
    for (int i = 0; i < MaxOpenFormsPerSender; ++i)
        ASSERT_TRUE(Open("<iq from='nurse@verona.it/r' type='result'><query xmlns='jabber:iq:data'>"
                         "<field type='text-single' var='a'/></query></iq>",
                         false));
    EXPECT_FALSE(MayOpenFormFrom(QStringLiteral("nurse@verona.it/r")));
    EXPECT_FALSE(MayOpenFormFrom(QStringLiteral("nurse@verona.it/another"))) << "a new resource gets no more";
    // One sender's full share does not shut out the others.
    EXPECT_TRUE(MayOpenFormFrom(QStringLiteral("example.org")));
}

// Unasked forms from many known senders: a few windows per sender's bare
// JID, more per domain, and a bound in all.
TEST_F(DataFormTest, UnaskedFormWindowsAreCappedPerSenderPerDomainAndInAll)
{
    // A row gives the senders to try and the number of windows that should be open once all have
    // been tried.
    struct Case
    {
        const char* what;
        QStringList senders;  // one form each, in order
        int windows;
    };
    const auto from = [](const char* bare, int n) {
        QStringList list;
        for (int i = 0; i < n; ++i)
            list << QStringLiteral("%1/r%2").arg(QLatin1String(bare)).arg(i);
        return list;
    };
    // Each row offers 5, 9 and 15 forms in turn, which must be at least the limit it tests. The
    // second spreads them over three contacts of one domain, the third over five domains, so that
    // the narrower limits do not stop the count first. Raising a limit may call for more senders
    // here.
    const Case cases[] = {
        {"resources of one sender count as one", from("nurse@verona.it", 5), MaxOpenFormsPerSender},
        {"one domain",
         from("nurse@verona.it", 3) + from("tybalt@verona.it", 3) + from("paris@verona.it", 3),
         MaxOpenFormsPerDomain},
        {"in all",
         from("friar@mantua.it", 3) + from("balthasar@padua.it", 3) + from("benvolio@rome.it", 3)
             + from("nurse@verona.it", 3) + from("prince@milan.it", 3),
         MaxOpenForms},
    };
    // All senders are put in the roster, so that a refusal can come only from the limits and not
    // from an unknown address.
    for (const char* jid : {"nurse@verona.it", "tybalt@verona.it", "paris@verona.it", "friar@mantua.it",
                            "balthasar@padua.it", "benvolio@rome.it", "prince@milan.it"})
        Push(QLatin1String(jid), QStringLiteral("both"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& sender : c.senders) {
            // The answer depends on the windows open at that moment, so it is asked anew before
            // each form and not once for the whole list.
            if (!MayOpenFormFrom(sender))
                continue;
            const QByteArray xml = "<iq from='" + sender.toUtf8()
                                   + "' type='result'><query xmlns='jabber:iq:data'>"
                                     "<field type='text-single' var='a'/></query></iq>";
            ASSERT_TRUE(Open(xml.constData(), false));
        }
        // The windows are gathered first and deleted after the loop, so that the list of forms is
        // not walked while its members go.
        QList<TXForm*> open;
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TDataForm*>(f) && f->isVisible())
                open << f;
        }
        EXPECT_EQ(open.size(), c.windows);
        // Deletes at once and not deferred, since the next row has to start with no form open;
        // windows left over would use up its limits.
        qDeleteAll(open);
    }
}

}  // namespace
