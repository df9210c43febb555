// Data forms: what is read from a form, and the reply a filled-in form
// sends back, as whole stanzas.
#include "core/xdata.h"

#include "core/modelsupport.h"

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// The tests address these ten fields by position: 0 FORM_TYPE, 1 name, 2 password, 3 about, 4
// friends, 5 colour, 6 days, 7 public, 8 the fixed text, 9 buddy. A field added in the middle
// shifts the indexes below and the list of answers in the submit test.
constexpr const char* EveryField =
    "<iq from='svc.example.com' to='me@example.com/home' type='result' id='peer7'>"
    "<x xmlns='jabber:x:data' type='form'><title>One</title><title>Two</title><instructions>Fill</instructions>"
    "<field type='hidden' var='FORM_TYPE'><value>urn:test</value></field>"
    "<field type='text-single' var='name' label='Name'><required/><value>Ann</value></field>"
    "<field type='text-private' var='password' label='Secret'/>"
    "<field type='text-multi' var='about'><value>a</value><value>b</value></field>"
    "<field type='jid-multi' var='friends'/>"
    "<field type='list-single' var='colour'><value>g</value>"
    "<option label='Red'><value>r</value></option><option label='Green'><value>g</value></option></field>"
    "<field type='list-multi' var='days'><value>mo</value>"
    "<option label='Mon'><value>mo</value></option><option label='Tue'><value>tu</value></option></field>"
    "<field type='boolean' var='public'><value>true</value></field>"
    "<field type='fixed'><value>Just text</value></field>"
    "<field type='jid-single' var='buddy'/>"
    "</x></iq>";

TEST(XDataTest, ReadsEveryFieldOfAForm)
{
    auto stanza = Xml(EveryField);
    TDataFormReply reply;
    ASSERT_TRUE(reply.LoadForm(*stanza));
    ASSERT_EQ(reply.Forms.size(), 1u);
    const TJDForm& form = reply.Forms[0];
    EXPECT_EQ(form.Title, QStringLiteral("Two")) << "the last title counts";
    EXPECT_EQ(form.Instructions, QStringLiteral("Fill"));
    // The fixed text has no var but still takes a place in the list, so positions match the order
    // in the stanza.
    ASSERT_EQ(form.Fields.size(), 10u);
    EXPECT_TRUE(form.Fields[1].Required);
    EXPECT_EQ(form.Fields[1].Label, QStringLiteral("Name"));
    EXPECT_EQ(form.Fields[3].Values, QStringList({"a", "b"}));
    EXPECT_EQ(form.Fields[5].Options.size(), 2);
    // Options are looked up by value, not by label: "g" is the value of the second option,
    // labelled Green, hence index 1.
    EXPECT_EQ(form.Fields[5].OptionIndex(QStringLiteral("g")), 1);
    EXPECT_TRUE(form.Fields[7].DefaultChecked());
    // False for a jabber:x:data form, true for the older jabber:iq:data query. The flag goes with
    // a different shape of reply, as the OldDataQueryAndCancel test shows.
    EXPECT_FALSE(reply.DataQuery);
    EXPECT_EQ(reply.Sender(), QStringLiteral("svc.example.com"));
}

// A later option with a known value replaces the earlier one, and an empty label takes the value
// out. Traced: 1 is One, 2 is Two, 1 becomes Uno, 2 goes, and 3 has no label and is not kept. That
// leaves the single pair 1 and Uno.
TEST(XDataTest, OptionsAreKeyedByValue)
{
    auto stanza = Xml("<message from='a@b'><x xmlns='jabber:x:data'><field type='list-single' var='l'>"
                      "<option label='One'><value>1</value></option><option label='Two'><value>2</value></option>"
                      "<option label='Uno'><value>1</value></option><option label=''><value>2</value></option>"
                      "<option><value>3</value></option></field></x></message>");
    TDataFormReply reply;
    ASSERT_TRUE(reply.LoadForm(*stanza));
    const auto& options = reply.Forms[0].Fields[0].Options;
    ASSERT_EQ(options.size(), 1);
    EXPECT_EQ(options[0], qMakePair(QStringLiteral("1"), QStringLiteral("Uno")));
}

// The comparison is case-sensitive: "true" checks the box, "True" does not. Unknown and empty
// values count as unchecked.
TEST(XDataTest, BooleanDefaultsAreReadExactly)
{
    const struct
    {
        const char* value;
        bool checked;
    } cases[] = {{"1", true}, {"yes", true}, {"true", true}, {"True", false}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        TFormControl field;
        field.Values = QStringList{QString::fromLatin1(c.value)};
        EXPECT_EQ(field.DefaultChecked(), c.checked) << c.value;
    }
}

TEST(XDataTest, WhichStanzasCarryAForm)
{
    // "direct" means the form sits right under the stanza, "nested" that it sits inside another
    // query. A direct form needs at least one field, a nested one is accepted without. A missing
    // type passes as a form, while result and submit are turned down.
    const struct
    {
        const char* xml;
        bool direct;
        bool nested;
    } cases[] = {
        {"<iq><x xmlns='jabber:x:data' type='result'><field var='a'/></x></iq>", false, false},
        {"<iq><x xmlns='jabber:x:data' type='form'/></iq>", false, false},
        {"<iq><x xmlns='jabber:x:data'><field var='a'/></x></iq>", true, false},
        {"<iq><query xmlns='jabber:iq:data'><field var='a'/></query></iq>", true, false},
        {"<iq><query xmlns='jabber:iq:register'><x xmlns='jabber:x:data'/></query></iq>", false, true},
        {"<iq><query xmlns='jabber:iq:register'><x xmlns='jabber:x:data' type='submit'/></query></iq>", false, false},
        {"<iq><x xmlns='jabber:x:other'><field var='a'/></x></iq>", false, false},
    };
    for (const auto& c : cases) {
        auto stanza = Xml(c.xml);
        // Each loader gets a reply object of its own, so the outcome of one cannot colour the
        // other.
        TDataFormReply direct, nested;
        EXPECT_EQ(direct.LoadForm(*stanza), c.direct) << c.xml;
        EXPECT_EQ(nested.LoadNestedForm(*stanza), c.nested) << c.xml;
    }
}

TEST(XDataTest, SubmitSendsANewIqWithOneValuePerLineAndBooleansAsDigits)
{
    auto stanza = Xml(EveryField);
    TDataFormReply reply;
    ASSERT_TRUE(reply.LoadForm(*stanza));
    TFakeSession session;
    // Answers run parallel to the form's fields by index, so the hidden and the fixed field need
    // an empty entry to keep the later ones in place. Fields of several lines take one string,
    // which is split at line ends, both \r\n and \n; list-multi takes one entry for each choice.
    std::vector<QStringList> answers = {
        {},                          // hidden: its value
        {"Bob"},                     // text-single
        {"s3<cr&t"},                 // text-private, escaped
        {"line 1\r\nline 2\nline 3"}, // text-multi
        {"a@b\nc@d"},                // jid-multi
        {""},                        // list-single, nothing chosen
        {"mo", "tu"},                // list-multi
        {"0"},                       // boolean
        {},                          // fixed
        {"x@y"},                     // jid-single
    };
    auto sent = reply.Submit(answers, session);
    ASSERT_TRUE(sent);
    // An empty entry and an empty string differ. FORM_TYPE has no answer and goes back with the
    // form's own urn:test, while colour was answered with "" and sends an empty value instead of
    // its default g.
    EXPECT_EQ(sent->ToXml(),
              QStringLiteral(
                  "<iq to=\"svc.example.com\" type=\"set\" id=\"j1\"><x xmlns=\"jabber:x:data\" type=\"submit\">"
                  "<field var=\"FORM_TYPE\"><value>urn:test</value></field>"
                  "<field var=\"name\"><value>Bob</value></field>"
                  "<field var=\"password\"><value>s3&lt;cr&amp;t</value></field>"
                  "<field var=\"about\"><value>line 1</value><value>line 2</value><value>line 3</value></field>"
                  "<field var=\"friends\"><value>a@b</value><value>c@d</value></field>"
                  "<field var=\"colour\"><value/></field>"
                  "<field var=\"days\"><value>mo</value><value>tu</value></field>"
                  "<field var=\"public\"><value>0</value></field>"
                  "<field var=\"buddy\"><value>x@y</value></field>"
                  "</x></iq>"))
        << "no peer id, no from, a fresh id; the fixed field sends nothing";
    // The first Submit uses the reply up, so a second call returns null even with the same
    // answers.
    EXPECT_FALSE(reply.Submit(answers, session)) << "a reply goes once";
}

TEST(XDataTest, NestedFormKeepsTheWrappingQuery)
{
    auto stanza = Xml("<iq type='result' from='gw.example.com' id='r1'><query xmlns='jabber:iq:register'>"
                      "<instructions>old</instructions><x xmlns='jabber:x:data' type='form'>"
                      "<field type='text-single' var='user'/><field type='boolean' var='b'/></x></query></iq>");
    TDataFormReply reply;
    ASSERT_TRUE(reply.LoadNestedForm(*stanza));
    TFakeSession session;
    // One answer for two fields: a list shorter than the form is allowed, and the boolean left
    // over falls back to 0.
    auto sent = reply.Submit({{"ann"}}, session);
    ASSERT_TRUE(sent);
    // Only the query and the form inside it survive. The old instructions are dropped, the form's
    // type turns from form to submit, and the id is a new one from the session, not the peer's r1.
    EXPECT_EQ(sent->ToXml(), QStringLiteral("<iq type=\"set\" to=\"gw.example.com\" id=\"j1\">"
                                            "<query xmlns=\"jabber:iq:register\"><x xmlns=\"jabber:x:data\" "
                                            "type=\"submit\"><field var=\"user\"><value>ann</value></field>"
                                            "<field var=\"b\"><value>0</value></field></x></query></iq>"))
        << "a boolean without a default still goes as a digit";
}

TEST(XDataTest, OldDataQueryAndCancel)
{
    auto stanza = Xml("<iq type='result' from='svc' id='r1'><query xmlns='jabber:iq:data'>"
                      "<field type='text-single' var='a'/></query></iq>");
    TDataFormReply reply;
    ASSERT_TRUE(reply.LoadForm(*stanza));
    EXPECT_TRUE(reply.DataQuery);
    TFakeSession session;
    auto submit = reply.Submit({{"v"}}, session);
    // In the old format the query itself carries type submit and holds the fields directly, with
    // no x element between.
    EXPECT_EQ(submit->ToXml(), QStringLiteral("<iq type=\"set\" to=\"svc\" id=\"j1\"><query xmlns=\"jabber:iq:data\" "
                                              "type=\"submit\"><field var=\"a\"><value>v</value></field></query></iq>"));

    TDataFormReply message;
    auto form = Xml("<message from='bot@b/r' id='m1' type='normal'><x xmlns='jabber:x:data'><field var='a'/></x>"
                    "<body>fill</body></message>");
    ASSERT_TRUE(message.LoadForm(*form));
    EXPECT_FALSE(message.IsIq());
    // Cancelling answers in kind: a message is answered by a message of the same type, sent back
    // to the full sender address. The body and the fields are left out, and the x element says
    // only cancel.
    EXPECT_EQ(message.Cancel(session)->ToXml(),
              QStringLiteral("<message type=\"normal\" to=\"bot@b/r\"><x type=\"cancel\" xmlns=\"jabber:x:data\"/></message>"));
}

TEST(XDataTest, HostileFormsAreBounded)
{
    QByteArray xml = "<iq from='evil'><x xmlns='jabber:x:data'>";
    for (int i = 0; i < MaxFormFields + 50; ++i)
        xml += "<field type='list-multi' var='f" + QByteArray::number(i) + "'/>";
    // The form is already full when this field arrives, so its option must not end up anywhere and
    // loading must still succeed.
    xml += "<field><option label='x'><value>1</value></option></field>";
    xml += "</x></iq>";
    TDataFormReply reply;
    ASSERT_TRUE(reply.LoadForm(*Xml(xml.constData())));
    // Fields beyond the limit are dropped; the form as a whole is not refused.
    EXPECT_EQ(int(reply.Forms[0].Fields.size()), MaxFormFields);

    QByteArray options = "<iq><x xmlns='jabber:x:data'><field type='list-single' var='l'>";
    // The values all differ, so it is the limit that shortens the list and not the merging of
    // options with equal values.
    for (int i = 0; i < MaxFieldOptions + 10; ++i)
        options += "<option label='o'><value>" + QByteArray::number(i) + "</value></option>";
    options += "</field><field/></x></iq>";
    TDataFormReply many;
    ASSERT_TRUE(many.LoadForm(*Xml(options.constData())));
    EXPECT_EQ(many.Forms[0].Fields[0].Options.size(), MaxFieldOptions);
    TFakeSession session;
    // With no answers at all the reply still goes out. The named list is sent, the bare field at
    // the end is skipped, hence one child.
    auto sent = many.Submit({}, session);
    EXPECT_EQ(sent->GetAttribute("to"), QString()) << "no sender: no address";
    EXPECT_EQ(sent->Child(0)->ChildCount(), 1) << "a field without var or type sends nothing";
}

}  // namespace
