// The HTML hints of contact-list nodes, built over the list's model: what
// each line says, and that peer text is escaped so it shows as it stands.
#include "mainwindow/contactworld.h"

#include "gui/hintwindow.h"
#include "mainwindow/contacthints.h"

#include <gtest/gtest.h>

namespace {

// Builds a small roster tree, feeds in presences and compares the HTML that RosterShowLineHint
// makes for a contact or a group. The roster and presences go in as XML, so an entity in them is
// decoded once by the parser, and the hint has to encode it again. Two tests go further and load
// HTML into the hint document, where a resolver callback is asked for pictures. BuildRosterTree
// must run before a node is looked up, since the hints are made from nodes.
class HintsTest : public ContactWorld
{
protected:
    void SetUp() override
    {
        ContactWorld::SetUp();
        // Loaded after the base class's set-up; these are the words the checks look for, so a
        // changed text here has to be changed there too.
        LoadLanguageText("[messages]\nguiutils_def=General\nmain_Online=Online\nmain_Away=Away\n"
                         "main_Offline=Offline\nmain_Status__=Status:\nmain_Subscription__=Subscription:\n"
                         "main_Ask__=Ask:\nmain_Error_code=Error code\n"
                         "guiutils_both=both\nguiutils_to=to\nguiutils_subscribe=subscribe\n");
    }

    QString Hint(const QString& jid)
    {
        QString html;
        TRosterNode* node = NodeOf(jid);
        EXPECT_TRUE(node) << jid.toStdString();
        // The test for node comes first, so an unknown JID fails the check and gives an empty
        // string instead of passing a null node on.
        EXPECT_TRUE(node && Hints.RosterShowLineHint(node, html)) << jid.toStdString();
        return html;
    }

    QMap<QString, QPixmap> Pictures;
    // Takes Pictures in its initialiser and so stands after it: members are constructed in the
    // order of their declaration.
    TContactHints Hints{List, Pictures};
};

TEST_F(HintsTest, ContactLinesSayWhoWhereAndHow)
{
    SetRoster("<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
              "<item jid='nurse@example.org' subscription='none' ask='subscribe'><group>Verona</group></item>");
    List.BuildRosterTree();
    Presence("<presence from='juliet@example.org/balcony'><show>away</show><status>at the\nwindow</status>"
             "</presence>");

    const QString juliet = Hint(QStringLiteral("juliet@example.org"));
    EXPECT_TRUE(juliet.startsWith(QStringLiteral("Juliet<br>juliet@example.org/balcony<br>")))
        << juliet.toStdString();
    // The line feed inside the status has become a <br>, so a status of two lines stays two lines
    // in HTML.
    EXPECT_TRUE(juliet.contains(QStringLiteral("<br>Status: at the<br>window"))) << juliet.toStdString();
    EXPECT_FALSE(juliet.contains(QStringLiteral("<img")));

    // Offline without a resource: the offline show; the pending ask.
    const QString nurse = Hint(QStringLiteral("nurse@example.org"));
    // The item has no name, so the first line falls back on the user part, nurse.
    EXPECT_TRUE(nurse.startsWith(QStringLiteral("nurse<br>nurse@example.org<br>Offline"))) << nurse.toStdString();
    // A subscription of none gets no line at all, rather than a line with an empty value.
    EXPECT_FALSE(nurse.contains(QStringLiteral("Subscription:")));
    EXPECT_TRUE(nurse.contains(QStringLiteral("<br>Ask: "))) << nurse.toStdString();
}

TEST_F(HintsTest, HostilePeerTextIsEscapedEverywhere)
{
    // After parsing, the name holds a real <b> and a real <img>; the same holds for the comments,
    // the resource and the status below.
    SetRoster("<item jid='evil@example.org' name='&lt;b&gt;Boss&lt;/b&gt; &lt;img src=&quot;/etc/x.png&quot;&gt;' "
              "subscription='both'><group>G</group>"
              "<x xmlns='zirk:x:adv'><comments>&lt;a href=&quot;x&quot;&gt;hi&lt;/a&gt;</comments></x>"
              "</item>");
    List.BuildRosterTree();
    Presence("<presence from='evil@example.org/&lt;i&gt;'><status>&lt;img src=&quot;http://x/&quot;&gt;&amp;"
             "</status></presence>");
    TRosterNode* node = NodeOf(QStringLiteral("evil@example.org"));
    ASSERT_TRUE(node);
    QString html;
    ASSERT_TRUE(Hints.RosterShowLineHint(node, html));
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;Boss&lt;/b&gt; &lt;img src=&quot;/etc/x.png&quot;&gt;")))
        << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("evil@example.org/&lt;i&gt;"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=&quot;http://x/&quot;&gt;&amp;"))) << html.toStdString();
    // The item's comments follow a dashed line and are escaped like the rest.
    EXPECT_TRUE(html.contains(QStringLiteral("------------<br>&lt;a href=&quot;x&quot;&gt;hi&lt;/a&gt;")))
        << html.toStdString();
    // The opposite check: a raw tag anywhere in the hint fails, even when an escaped copy of it is
    // there too.
    for (const char* raw : {"<b>Boss", "<img src=\"/etc", "<img src=\"http", "<i>", "<a href"})
        EXPECT_FALSE(html.contains(QLatin1String(raw))) << raw << " in " << html.toStdString();

    // Shown, the text reads literally and no picture is asked for.
    THintForm window;
    QStringList asked;
    // Records each picture the document asks for and supplies none, so the list stays empty if no
    // text was taken for an <img> tag.
    window.HintLabel->Document()->ImageNeeded = [&](const QString& src) {
        asked << src;
        return QPixmap();
    };
    window.ShowHint(html, QPoint(10, 10));
    const QString shown = window.HintLabel->Document()->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>Boss</b> <img src=\"/etc/x.png\">"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("<img src=\"http://x/\">&"))) << shown.toStdString();
    EXPECT_TRUE(asked.isEmpty()) << asked.join(u',').toStdString();
    window.hide();
}

TEST_F(HintsTest, HintDocumentNeverLoadsPicturesOfItsOwn)
{
    // Even markup that reached the label unescaped loads nothing but what
    // the resolver gives.
    THintDocument document;
    QStringList asked;
    document.ImageNeeded = [&](const QString& src) {
        asked << src;
        // The one name answered with a picture is i5; a path or file URL gets a null pixmap.
        return src == u"i5" ? QPixmap(4, 4) : QPixmap();
    };
    document.setHtml(QStringLiteral("<img src=\"/etc/passwd\"><img src=\"file:///etc/hosts\"><img src=\"i5\">"));
    document.size();  // lays out, loading the pictures
    // Null although the path may well exist on the machine, so the document did not fall back on
    // reading the file.
    EXPECT_TRUE(document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("/etc/passwd"))).isNull());
    EXPECT_FALSE(document.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("i5"))).isNull());
    EXPECT_TRUE(asked.contains(QStringLiteral("i5")));
}

TEST_F(HintsTest, PresenceErrorInRedAndBold)
{
    SetRoster("<item jid='gone@example.org' subscription='to'><group>G</group></item>");
    List.BuildRosterTree();
    // With type error the code goes into the red line; the <found> in its text is there as one
    // more piece of markup from a peer.
    Presence("<presence from='gone@example.org' type='error'><error code='404'>Not &lt;found&gt;</error></presence>");
    const QString html = Hint(QStringLiteral("gone@example.org"));
    EXPECT_TRUE(html.contains(QStringLiteral("<br>Subscription: "))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<font color=\"red\"><b>Error code 404</b></font>")))
        << html.toStdString();
}

TEST_F(HintsTest, OfflineAvatarGreyAndGroupsListOnlyPresentChildren)
{
    SetRoster("<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
              "<item jid='nurse@example.org' name='Nurse' subscription='both'><group>Verona</group></item>");
    // An entry is the bare JID, an equals sign and the 40-digit hash of the last picture.
    Model.OfflineAvatars() << QStringLiteral("nurse@example.org=0123456789abcdef0123456789abcdef01234567");
    List.BuildRosterTree();
    Presence("<presence from='juliet@example.org/balcony'/>");

    // The picture's name is that hash with a g in front, and it comes before the name line.
    EXPECT_TRUE(Hint(QStringLiteral("nurse@example.org"))
                    .startsWith(QStringLiteral("<img src=\"g0123456789abcdef0123456789abcdef01234567\"><br>Nurse")));

    TRosterNode* group = List.GroupNode(QStringLiteral("Verona"));
    ASSERT_TRUE(group);
    QString html;
    ASSERT_TRUE(Hints.RosterShowLineHint(group, html));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<b>Verona"))) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("\"> Juliet"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("Nurse"))) << html.toStdString();
    // One child is present, so one status picture is listed; Nurse, who is offline, adds neither a
    // name nor a picture.
    EXPECT_EQ(html.count(QStringLiteral("<img src=\"i")), 1);
}

}  // namespace
