// The data form results window: columns from the reported fields, rows
// from the items, later stanzas of the same request, sorting, and which
// rows can be added.
#include "services/dataresult.h"

#include "accountworld.h"
#include "gui/te_controlsx.h"
#include "services/addcontact.h"
#include "services/search.h"
#include "services/vcardform.h"

#include <QLabel>
#include <QTreeWidget>

// Readable failures.
[[maybe_unused]] static std::ostream& operator<<(std::ostream& os, const QString& s) { return os << s.toStdString(); }

namespace {

// Three items in an order the window must change: zed has a nick but no city, ann a city but no
// nick, and the last has only a JID. The value of "other" has no reported field, so it belongs to
// no column.
constexpr const char* Found =
    "<iq type='result' from='vjud.example.org' id='s1'><query xmlns='jabber:iq:search'>"
    "<x xmlns='jabber:x:data' type='result'><title>Found</title>"
    "<reported><field var='jid' label='JID'/><field var='nick' label='Nick'/><field var='city' label='City'/></reported>"
    "<item><field var='jid'><value>zed@example.org</value></field><field var='nick'><value>Z</value></field>"
    "<field var='other'><value>ignored</value></field></item>"
    "<item><field var='jid'><value>ann@example.org</value></field><field var='city'><value>Rome</value></field></item>"
    "<item><field var='jid'><value>Romeo@Example.org/x</value></field></item>"
    "</x></query></iq>";

// The tests feed a result stanza through ShowDataFormResult and then look the window up by the
// stanza's sender and id, the pair that decides whether a later stanza joins a window or opens a
// new one.
class DataResultTest : public AccountDialogWorld
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, as the openers below are set on its Account. The first test
        // expects the vCard and search buttons of a selected row to be enabled.
        AccountDialogWorld::SetUp();
        // The windows a row opens.
        Account.Openers().ShowVCard = [](const QString& jid) { ShowVCard(jid); };
        Account.Openers().StartSearch = [](const QString& jid, const QString& name) { StartSearch(jid, name); };
    }
    TDataResultForm* Show(const char* xml)
    {
        auto stanza = Xml(xml);
        // A refused stanza is recorded here but does not stop the helper. The lookup may then give
        // null, so the tests assert the returned form before using it.
        EXPECT_TRUE(ShowDataFormResult(*stanza));
        return TDataResultForm::Find(stanza->GetAttribute("from"), stanza->GetAttribute("id"));
    }
    static QStringList Column(TDataResultForm* form, int column)
    {
        // Texts are read in the order the rows stand in the list, so comparing the result also
        // checks the sorting. A row without a value gives an empty text and keeps its place.
        QStringList texts;
        for (int i = 0; i < form->ResultsList->topLevelItemCount(); ++i)
            texts << form->ResultsList->topLevelItem(i)->text(column);
        return texts;
    }
    void Select(TDataResultForm* form, const QString& jid)
    {
        // The match is on the exact text of the first column, letter case and resource included. A
        // JID that is not listed leaves the earlier selection as it was.
        for (int i = 0; i < form->ResultsList->topLevelItemCount(); ++i) {
            if (form->ResultsList->topLevelItem(i)->text(0) == jid)
                form->ResultsList->setCurrentItem(form->ResultsList->topLevelItem(i));
        }
    }
};

TEST_F(DataResultTest, ColumnsRowsAndLaterStanzasOfTheSameRequest)
{
    Account.Link.Username = QStringLiteral("romeo");
    Account.Link.Server = QStringLiteral("example.org");
    TDataResultForm* form = Show(Found);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->Caption(), QStringLiteral("Found"));
    EXPECT_EQ(form->JidColumn, 0);
    EXPECT_EQ(form->NickColumn, 1);
    EXPECT_EQ(form->ResultsList->headerItem()->text(2), QStringLiteral("City"));
    // By code unit 'R' (0x52) comes before 'a' (0x61) and 'z' (0x7A), so Romeo leads although zed
    // came first in the stanza.
    EXPECT_EQ(Column(form, 0), QStringList({"Romeo@Example.org/x", "ann@example.org", "zed@example.org"}))
        << "sorted by code units, upper case first";
    EXPECT_EQ(Column(form, 2), QStringList({"", "Rome", ""}));

    // Same sender and same id s1, so the row goes into the window already open. The reported field
    // "more" adds no column: the count stays at three while the rows grow from three to four.
    Show("<iq type='result' from='vjud.example.org' id='s1'><query><x xmlns='jabber:x:data' type='result'>"
         "<reported><field var='more'/></reported>"
         "<item><field var='jid'><value>bob@example.org</value></field></item></x></query></iq>");
    EXPECT_EQ(Column(form, 0).size(), 4) << "the same window, its own columns";
    EXPECT_EQ(form->ResultsList->columnCount(), 3);
    // A new id means a new window, even from the same service. Its item has a JID, but without
    // reported fields there is no JID column, hence -1 and one row with an empty text.
    Show("<iq type='result' from='vjud.example.org' id='s2'><query><x xmlns='jabber:x:data' type='result'>"
         "<item><field var='jid'><value>x@y</value></field></item></x></query></iq>");
    TDataResultForm* other = TDataResultForm::Find(QStringLiteral("vjud.example.org"), QStringLiteral("s2"));
    ASSERT_TRUE(other);
    EXPECT_NE(other, form);
    EXPECT_EQ(other->JidColumn, -1);
    EXPECT_EQ(Column(other, 0), QStringList{""}) << "no reported fields: empty rows";

    // Sorting: another column ascending, the first column then descending.
    form->ResultsListHeaderColumnClick(2);
    // Just one of the four rows has a city. Ascending order puts the three empty texts first and
    // Rome last; the second click on the same column turns that round.
    EXPECT_EQ(Column(form, 2).last(), QStringLiteral("Rome"));
    form->ResultsListHeaderColumnClick(2);
    EXPECT_EQ(Column(form, 2).first(), QStringLiteral("Rome"));
    // The window opened sorted by this column in ascending order, so the click reverses it
    // although column 2 was sorted in between.
    form->ResultsListHeaderColumnClick(0);
    EXPECT_EQ(Column(form, 0).first(), QStringLiteral("zed@example.org"));

    // Add: not for roster contacts, not for the own account.
    Push(QStringLiteral("ann@example.org"), QStringLiteral("both"));
    EXPECT_FALSE(form->AddButton->isEnabled()) << "nothing selected";
    Select(form, QStringLiteral("ann@example.org"));
    EXPECT_FALSE(form->AddButton->isEnabled());
    Select(form, QStringLiteral("Romeo@Example.org/x"));
    EXPECT_FALSE(form->AddButton->isEnabled());
    Select(form, QStringLiteral("zed@example.org"));
    EXPECT_TRUE(form->AddButton->isEnabled());
    EXPECT_EQ(form->RowNick(), QStringLiteral("Z"));
    EXPECT_TRUE(form->VCardButton->isEnabled()) << "the vCard window opens for the row";
    EXPECT_TRUE(form->AgainButton->isEnabled()) << "and the search window";
    // bob came with the second stanza and has just a JID, so the nick must be empty and not the Z
    // of the row selected before.
    Select(form, QStringLiteral("bob@example.org"));
    EXPECT_EQ(form->RowNick(), QString()) << "the nick column is empty for this row";
}

TEST_F(DataResultTest, APictureStripStandsLeftOfTheResults)
{
    TDataResultForm* form = Show(Found);
    ASSERT_TRUE(form);
    ASSERT_TRUE(form->isVisible());
    // The strip is looked up by its object name, so renaming the widget breaks this test even when
    // the picture still shows.
    const QLabel* strip = form->findChild<QLabel*>(QStringLiteral("RxGIFAnimator1"));
    ASSERT_TRUE(strip) << "the picture strip of the service windows";
    EXPECT_TRUE(strip->isVisible());
    ASSERT_FALSE(strip->pixmap().isNull());
    EXPECT_EQ(strip->width(), 150);
    // The height is taken in device independent units, the units of the widget's own height. Raw
    // pixels would be twice as many at a scale of 2 and the check would fail for a picture that
    // fits.
    EXPECT_LE(strip->pixmap().deviceIndependentSize().height(), strip->height()) << "the picture shows whole";
    // geometry() is relative to the parent widget, so the two edges can be compared as long as the
    // strip and the list share a parent.
    EXPECT_LE(strip->geometry().right(), form->ResultsList->geometry().left()) << "left of the list";
}

// Both stanzas must be refused twice over: the function returns false, so that others may still
// take the stanza, and no window is registered under its sender and id.
TEST_F(DataResultTest, StrangersOpenNoWindow)
{
    // With the account on example.org the first sender, spam.org, is foreign. The second stanza
    // comes from the account's own server, so there the refusal has to come from the kind of query
    // and not from the sender.
    Account.Link.Username = QStringLiteral("romeo");
    Account.Link.Server = QStringLiteral("example.org");
    auto stanza = Xml("<iq type='result' from='spam.org' id='s1'><query><x xmlns='jabber:x:data' type='result'>"
                      "<item/></x></query></iq>");
    EXPECT_FALSE(ShowDataFormResult(*stanza));
    EXPECT_FALSE(TDataResultForm::Find(QStringLiteral("spam.org"), QStringLiteral("s1")));

    // A server's extended discovery information is left to its requester.
    auto info = Xml("<iq type='result' from='example.org' id='j9'><query xmlns='http://jabber.org/protocol/disco#info'>"
                    "<x xmlns='jabber:x:data' type='result'><field var='FORM_TYPE'><value>x</value></field></x>"
                    "</query></iq>");
    EXPECT_FALSE(ShowDataFormResult(*info));
    EXPECT_FALSE(TDataResultForm::Find(QStringLiteral("example.org"), QStringLiteral("j9")));
}

}  // namespace
