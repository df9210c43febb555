// The contact list's keys, its line hints and the quick search they open,
// and the global hot keys that act on the status and on contacts, driven
// on a main window through the windows' named components.
#include "conversations/chatform.h"
#include "conversations/chatutils.h"
#include "core/avatarfixture.h"
#include "core/modelsupport.h"
#include "core/ziavatars.h"
#include "gui/hintwindow.h"
#include "gui/modaldriver.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contactmenus.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/messageworld.h"
#include "support/waituntil.h"
#include "services/quicksearch.h"

#include <QApplication>
#include <QCheckBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>

using zirk::test::TAnswerMessageBox;
using zirk::test::WaitUntil;

namespace {

// Each test runs against a shown main window whose four-contact roster is parsed from XML in
// SetUp, and whose outgoing traffic lands in the fake session Out. Events are sent straight to the
// tree or its viewport, so a key or hover has been handled by the time the helper returns. Results
// are then read back from the tree's current node, from the pop-up windows found by type or object
// name, and from the stanzas in Out. Pop-ups are real top-level windows, so TearDown removes
// leftovers before the base fixture ends.
class KeysTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        MessageWorld::SetUp();
        // With this timer stopped, none of its ticks can run while a test waits or handles events.
        Main->Components().Timer->stop();
        // The menus and the status code share one fake session, so removals and presences end up
        // in the same Out.Sent list, in the order they were sent.
        Main->Menus().SessionOverride = &Out;
        Main->Hooks().StatusSession = &Out;
        Main->Hooks().TrayAvailableOverride = [] { return true; };
        LoadLanguageText("[messages]\nguiutils_def=General\nmain_Offline=Offline\nmain_Online=Online\n"
                         "main_Are_you_sure_want_to_delete___s__from_your_roster_=Delete %s?\n");
        Main->Session->Server = QStringLiteral("example.org");
        // The entries are chosen for the tests: the nurse's name is lower case while her JID has a
        // capital N, and the last name holds escaped tags that parse to the literal text
        // <b>Evil</b>.
        auto query = ParseXmlString(
            "<query xmlns='jabber:iq:roster'>"
            "<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
            "<item jid='Nurse@example.org' name='nurse' subscription='both'><group>Verona</group></item>"
            "<item jid='mercutio@example.org' name='Mercutio' subscription='both'><group>Friends</group></item>"
            "<item jid='evil@example.org' name='&lt;b&gt;Evil&lt;/b&gt;' subscription='both'><group>Friends</group>"
            "</item></query>");
        ASSERT_TRUE(query);
        // The order matters: the tree is built from the parsed roster, and Focus and Hover need
        // the nodes that this build creates.
        Main->Session->Roster->ParseQuery(*query);
        Main->BuildRosterTree();
        Main->WMShowMainWindow();
    }
    void TearDown() override
    {
        // A search or hint window left open by one test would otherwise be found by FirstForm or
        // by Hover in the next.
        for (TXForm* form : TXForm::Forms())
            if (qobject_cast<TQuickSearchForm*>(form) || qobject_cast<THintForm*>(form))
                delete form;
        MessageWorld::TearDown();
    }

    TContactTreeView* Tree() const { return Main->Components().Roster; }
    // Delivers the key directly to the tree, whichever window has the keyboard focus. A key meant
    // as typing needs its text passed too, as the default is empty.
    void Key(int key, const QString& text = QString(), Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
        QCoreApplication::sendEvent(Tree(), &press);
    }
    // Makes the contact's node current; it does not move the keyboard focus. A failed ASSERT
    // leaves only this helper, so the calling test goes on with the old current node.
    void Focus(const QString& jid)
    {
        TRosterNode* node = Main->FindContactNode(jid);
        ASSERT_TRUE(node) << jid.toStdString();
        Tree()->setCurrentItem(node);
    }
    QString CurrentJid() const { return TContactList::NodeJid(Tree()->currentItem()); }
    static TQuickSearchForm* Search() { return TXForm::FirstForm<TQuickSearchForm>(); }
    // Looks a component up by both type and object name. A null window, an unknown name or a
    // different type all give null, so callers assert on the result before using it.
    template <class T> static T* Part(QWidget* window, const char* name)
    {
        return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
    }
    // Sets only the flags that say the window is signed in; no login takes place and nothing is
    // sent.
    void GoOnline()
    {
        Main->Online = true;
        Main->Connection().Connecting = false;
    }
    // Hovers over the contact's line; the hint window it shows, or null.
    THintForm* Hover(const QString& jid)
    {
        TRosterNode* node = Main->FindContactNode(jid);
        if (!node)
            return nullptr;
        // The node must be scrolled into view first, because the rectangle taken next is in
        // viewport coordinates and would lie outside the visible area otherwise.
        Tree()->scrollToItem(node);
        const QPoint at = Tree()->visualItemRect(node).center();
        QHelpEvent help(QEvent::ToolTip, at, Tree()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(Tree()->viewport(), &help);
        // Hidden hint windows are skipped, so a hint left over from an earlier hover is not taken
        // for a new one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"HintForm" && w->isVisible())
                return qobject_cast<THintForm*>(w);
        return nullptr;
    }
    // Returns the text as the reader sees it: tags that were interpreted are gone, tags shown
    // literally remain. A null hint gives an empty string.
    static QString HintText(THintForm* hint)
    {
        auto* label = Part<THintLabel>(hint, "HintLabel");
        return label ? label->Document()->toPlainText() : QString();
    }

    TFakeSession Out;
};

// ---- keys of the tree --------------------------------------------------------------

TEST_F(KeysTest, TypingOpensTheQuickSearchButPlusAndMinusFoldGroups)
{
    TRosterNode* verona = Main->Contacts().GroupNode(QStringLiteral("Verona"));
    ASSERT_TRUE(verona);
    Tree()->setCurrentItem(verona);
    // Folded first, so that the check after the plus key can only pass if the key opened the
    // group.
    verona->setExpanded(false);
    Key(Qt::Key_Plus, QStringLiteral("+"));
    EXPECT_TRUE(verona->isExpanded());
    Key(Qt::Key_Minus, QStringLiteral("-"));
    EXPECT_FALSE(verona->isExpanded());
    EXPECT_EQ(Search(), nullptr);
    // Shortcuts are not typing.
    Key(Qt::Key_M, QStringLiteral("m"), Qt::ControlModifier);
    EXPECT_EQ(Search(), nullptr);

    Key(Qt::Key_M, QStringLiteral("m"));
    TQuickSearchForm* search = Search();
    ASSERT_TRUE(search);
    auto* edit = Part<QLineEdit>(search, "QuickSearchEdit");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), u"m");
    // The cursor stands behind the letter and nothing is selected, so the next letter typed is
    // added instead of replacing the first.
    EXPECT_EQ(edit->cursorPosition(), 1);
    EXPECT_FALSE(edit->hasSelectedText());
    // The pop-up opens at the window's left edge, half the frame height down: a window at 100, 50
    // with a frame 600 high puts it at 100, 350.
    EXPECT_EQ(search->pos(), QPoint(Main->pos().x(), Main->pos().y() + Main->frameGeometry().height() / 2));
    // It searched at once.
    EXPECT_EQ(CurrentJid(), u"mercutio@example.org");
}

// Keys that reach the tree before the pop-up has the focus go on its text.
TEST_F(KeysTest, KeysTypedBeforeTheQuickSearchHasTheFocusAreKept)
{
    // Both keys go to the tree, although the first has already opened the pop-up; the second must
    // be handed on to that pop-up's text.
    Key(Qt::Key_N, QStringLiteral("n"));
    Key(Qt::Key_U, QStringLiteral("u"));
    TQuickSearchForm* search = Search();
    ASSERT_TRUE(search);
    // Each visible search form adds 1. Search returns just the first form, so it could not show
    // that a second one had opened.
    int open = 0;
    for (TXForm* form : TXForm::Forms())
        open += qobject_cast<TQuickSearchForm*>(form) && form->isVisible();
    EXPECT_EQ(open, 1) << "one pop-up, not a second started over";
    auto* edit = Part<QLineEdit>(search, "QuickSearchEdit");
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->text(), u"nu");
    EXPECT_EQ(edit->cursorPosition(), 2);
    EXPECT_EQ(CurrentJid(), u"Nurse@example.org");
}

// F5 measures the tree: fifty rebuilds, then a box with the time taken in
// days.
TEST_F(KeysTest, F5RebuildsFiftyTimesAndShowsTheTime)
{
    // One rebuild may reset the model more than once, so a single build is counted first. With 2
    // resets per build, F5 would have to give 100.
    int resets = 0;
    const QMetaObject::Connection counting =
        QObject::connect(Tree()->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    Main->BuildRosterTree();
    const int perBuild = resets;
    // Without at least one reset per build, the comparison below would be 0 with 0 and pass
    // without any rebuild.
    ASSERT_GT(perBuild, 0);
    resets = 0;
    // The answerer has to exist before the key is sent, since a modal box holds up the key's
    // handling until somebody answers it.
    TAnswerMessageBox ok(QMessageBox::Ok);
    Focus(QStringLiteral("juliet@example.org"));
    Key(Qt::Key_F5);
    // The counter is a local captured by reference, and the tree outlives this function; a later
    // reset would write to a variable that is gone.
    QObject::disconnect(counting);
    ASSERT_TRUE(ok.Seen());
    EXPECT_EQ(resets, 50 * perBuild);
    bool number = false;
    const double days = ok.Text().toDouble(&number);
    EXPECT_TRUE(number) << ok.Text().toStdString();
    EXPECT_GE(days, 0.0);
    // As a fraction of a day the number is tiny: 0.864 seconds is 0.00001. A value of 1 or more
    // would mean another unit or a wrong start time.
    EXPECT_LT(days, 1.0);
    EXPECT_TRUE(Main->FindContactNode(QStringLiteral("juliet@example.org"))) << "the tree stands";
}

TEST_F(KeysTest, EscapeHidesAndDeleteRemovesWhenSignedIn)
{
    ASSERT_TRUE(Main->isVisible());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(Main->isVisible());

    // Offline the key does nothing.
    Focus(QStringLiteral("juliet@example.org"));
    Key(Qt::Key_Delete);
    EXPECT_TRUE(Out.Sent.isEmpty());
    GoOnline();
    {
        // The inner scope ends this answerer before the last Delete below, which is expected to
        // raise no question.
        TAnswerMessageBox yes(QMessageBox::Yes);
        Key(Qt::Key_Delete);
        ASSERT_TRUE(yes.Seen());
        EXPECT_EQ(yes.Text(), QStringLiteral("Delete juliet@example.org?"));
    }
    ASSERT_EQ(Out.Sent.size(), 1);
    // In the roster protocol a contact is deleted by sending its item with the subscription set to
    // remove.
    EXPECT_TRUE(Out.Sent.at(0).contains(QStringLiteral("subscription=\"remove\""))) << Out.Sent.at(0).toStdString();
    // A group node names no contact.
    Tree()->setCurrentItem(Main->Contacts().GroupNode(QStringLiteral("Friends")));
    // The count stays at 1, which is the earlier removal, so the group node has added nothing.
    Key(Qt::Key_Delete);
    EXPECT_EQ(Out.Sent.size(), 1);
}

// ---- the quick search ----------------------------------------------------------------

TEST_F(KeysTest, QuickSearchFindsByNameOrJidAndOpensCollapsedGroups)
{
    // The nurse's group starts folded, so the expanded check below proves that the search opened
    // it.
    Main->Contacts().GroupNode(QStringLiteral("Verona"))->setExpanded(false);
    Key(Qt::Key_N, QStringLiteral("N"));
    TQuickSearchForm* search = Search();
    ASSERT_TRUE(search);
    auto* edit = Part<QLineEdit>(search, "QuickSearchEdit");
    auto* byJid = Part<QCheckBox>(search, "ByJidBox");
    ASSERT_TRUE(edit && byJid);
    // By name, any case: the node is selected and its group opened.
    EXPECT_EQ(CurrentJid(), u"Nurse@example.org");
    EXPECT_TRUE(Main->Contacts().GroupNode(QStringLiteral("Verona"))->isExpanded());

    // By JID the stored JID keeps its capital: never found.
    Focus(QStringLiteral("juliet@example.org"));
    byJid->setChecked(true);
    // Juliet was made current beforehand because the name search had left the nurse selected, and
    // a miss would then look just like a hit.
    edit->setText(QStringLiteral("nurse"));
    EXPECT_EQ(CurrentJid(), u"juliet@example.org");
    edit->setText(QStringLiteral("merc"));
    EXPECT_EQ(CurrentJid(), u"mercutio@example.org");
    // No match changes nothing.
    edit->setText(QStringLiteral("zzz"));
    EXPECT_EQ(CurrentJid(), u"mercutio@example.org");
}

// Here the option is off, so neither the letter that opens the pop-up nor a change of its text
// moves the current node; that waits for Enter.
TEST_F(KeysTest, WithoutIncrementalSearchOnlyEnterSearchesAndCloses)
{
    SetOption("roster/incsearch", QStringLiteral("false"));
    Focus(QStringLiteral("mercutio@example.org"));
    Key(Qt::Key_J, QStringLiteral("j"));
    // The guarded pointer turns null when the form is destroyed, which lets the test check for
    // deletion without touching a dead object.
    QPointer<TQuickSearchForm> search = Search();
    ASSERT_TRUE(search);
    auto* edit = Part<QLineEdit>(search, "QuickSearchEdit");
    EXPECT_EQ(CurrentJid(), u"mercutio@example.org");
    edit->setText(QStringLiteral("jul"));
    EXPECT_EQ(CurrentJid(), u"mercutio@example.org");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(edit, &enter);
    EXPECT_EQ(CurrentJid(), u"juliet@example.org");
    // A deferred delete waits for an event loop, which the test body does not run, so it is
    // carried out by hand here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(search.isNull());

    // Esc closes without searching.
    Key(Qt::Key_M, QStringLiteral("m"));
    search = Search();
    ASSERT_TRUE(search);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(Part<QLineEdit>(search, "QuickSearchEdit"), &escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(search.isNull());
    // The typed m would have matched Mercutio; Juliet still being current shows that no search ran
    // on closing.
    EXPECT_EQ(CurrentJid(), u"juliet@example.org");
}

TEST_F(KeysTest, LosingTheFocusClosesTheQuickSearch)
{
    // The main window's own bring-to-front has run before the user types.
    ASSERT_TRUE(WaitUntil([&] { return Main->isActiveWindow(); }));
    Key(Qt::Key_J, QStringLiteral("j"));
    QPointer<TQuickSearchForm> search = Search();
    ASSERT_TRUE(search);
    // Activation is up to the window system and arrives later, so it is waited for. The pointer is
    // tested first because the pop-up may already be gone.
    ASSERT_TRUE(WaitUntil([&] { return search && search->isActiveWindow(); }));
    Main->activateWindow();
    EXPECT_TRUE(WaitUntil([&] {
        // Run on every poll, so that the delete is carried out whenever the loss of focus finally
        // requests it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return search.isNull();
    }));
}

TEST_F(KeysTest, ByJidBoxIsKeptBetweenRuns)
{
    Key(Qt::Key_X, QStringLiteral("x"));
    ASSERT_TRUE(Search());
    Part<QCheckBox>(Search(), "ByJidBox")->setChecked(true);
    Search()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The first form must really be gone, or the next lookup could return it with its box still
    // ticked and prove nothing about the stored setting.
    ASSERT_EQ(Search(), nullptr);
    Key(Qt::Key_X, QStringLiteral("x"));
    ASSERT_TRUE(Search());
    EXPECT_TRUE(Part<QCheckBox>(Search(), "ByJidBox")->isChecked());
    // It still opens where the main window puts it.
    EXPECT_EQ(Search()->pos(), QPoint(Main->pos().x(), Main->pos().y() + Main->frameGeometry().height() / 2));
}

// ---- the line hint ------------------------------------------------------------------

TEST_F(KeysTest, HoverShowsTheHintWindowWithPeerTextLiteral)
{
    THintForm* hint = Hover(QStringLiteral("evil@example.org"));
    ASSERT_TRUE(hint);
    const QString shown = HintText(hint);
    // Had the name been treated as markup, the plain text would begin with Evil alone; the visible
    // tags show that it was escaped.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("<b>Evil</b>\nevil@example.org"))) << shown.toStdString();
    // The hint must neither take the keyboard from the tree nor catch the mouse over the lines it
    // covers.
    EXPECT_FALSE(hint->isActiveWindow());
    EXPECT_TRUE(hint->testAttribute(Qt::WA_TransparentForMouseEvents));

    // A key hides it.
    Key(Qt::Key_Shift);
    EXPECT_FALSE(hint->isVisible());
}

// With the program's own language file the hint names the subscription
// and the pending ask in words.
TEST_F(KeysTest, HintNamesSubscriptionAndAskInWords)
{
    // Replaces the few strings loaded in SetUp, which have no words for the subscription lines.
    LoadLanguageFrom(QStringLiteral(ZIRK_SOURCE_DIR "/data"), QStringLiteral("english"));
    auto query = ParseXmlString("<query xmlns='jabber:iq:roster'>"
                                "<item jid='tybalt@example.org' name='Tybalt' subscription='to' ask='subscribe'>"
                                "<group>Friends</group></item></query>");
    ASSERT_TRUE(query);
    // This query holds only Tybalt, and Juliet is still expected afterwards: parsing adds to the
    // roster and does not start it afresh.
    Main->Session->Roster->ParseQuery(*query);
    Main->BuildRosterTree();
    const struct
    {
        const char* jid;
        const char* lines;
    } cases[] = {{"juliet@example.org", "Subscription: both"},
                 {"tybalt@example.org", "Subscription: to\nAsk: subscribe"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.jid);
        THintForm* hint = Hover(QLatin1String(c.jid));
        ASSERT_TRUE(hint);
        const QString shown = HintText(hint);
        EXPECT_TRUE(shown.contains(QLatin1String(c.lines))) << shown.toStdString();
        // A string with no translation would show up as its key, and the keys begin with this
        // prefix.
        EXPECT_FALSE(shown.contains(QStringLiteral("main_"))) << shown.toStdString();
        // Hides the hint so that the next pass cannot pick up the previous contact's window.
        Key(Qt::Key_Shift);
    }
}

TEST_F(KeysTest, HintPicturesByNumberAreCached)
{
    // Emptied so that the keys compared at the end come from this test's requests alone.
    Main->ContactView().HintPictures.clear();
    EXPECT_FALSE(Main->RosterHTMLImageNeeded(QStringLiteral("i5")).isNull());
    const QPixmap fitted = Main->RosterHTMLImageNeeded(QStringLiteral("x5"));
    EXPECT_EQ(fitted.size(), QSize(24, 24));
    // These cover a missing number, one that is not a number, a negative one, one far too large,
    // an empty name and names that lead to no picture. Each must give a null pixmap, not a
    // failure.
    for (const char* none : {"i", "ix", "i-1", "i99999", "q5", "", "a", "gnothere"})
        EXPECT_TRUE(Main->RosterHTMLImageNeeded(QLatin1String(none)).isNull()) << none;
    // Found pictures are kept; missing ones are not.
    EXPECT_EQ(Main->ContactView().HintPictures.keys(), (QList<QString>{QStringLiteral("i5"), QStringLiteral("x5")}));
}

TEST_F(KeysTest, HintShowsTheContactsAvatarFittedAndFollowsItsHash)
{
    // Two pictures in the avatar store; Juliet announces the first.
    ASSERT_TRUE(Main->Avatars);
    // The two pictures differ in shape as well as colour, and both are larger than the hint's
    // square, so each has to be scaled down.
    const QByteArray first = PngBytes(96, 64, qRgb(200, 20, 20));
    const QByteArray second = PngBytes(40, 40, qRgb(20, 20, 200));
    for (const QByteArray& bytes : {first, second}) {
        // The file is named after the hash of its own bytes, the same hash the presence announces.
        // It is closed at the end of each pass, so its data is written before the folder is
        // scanned.
        QFile file(Main->Avatars->Folder + AvatarFileHash(bytes) + QStringLiteral(".png"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    Main->Avatars->ScanFolder();
    // Feeds a presence carrying the avatar hash through the session's handler, then flushes the
    // pending contact changes so that the next hover sees them.
    const auto announce = [&](const QByteArray& bytes) {
        const std::unique_ptr<TXMLTag> tag = ParseXmlString(
            QStringLiteral("<presence from='juliet@example.org/balcony'><x xmlns='jabber:x:avatar'><hash>%1</hash>"
                           "</x></presence>")
                .arg(AvatarFileHash(bytes))
                .toUtf8());
        Main->Session->OnPresence(Main->Session, *tag);
        Main->Contacts().FlushChanges();
    };
    announce(first);
    // Mercutio comes online without announcing a hash, as the counterpart that must have no
    // picture.
    SetPresence(QStringLiteral("mercutio@example.org/tavern"));
    Main->Contacts().FlushChanges();

    // The picture the hint window shows over a node: its first picture.
    const auto hover = [&](const QString& jid) -> QImage {
        TRosterNode* node = Main->FindContactNode(jid);
        // EXPECT is used with an explicit return because a fatal ASSERT cannot leave a function
        // that returns a value.
        EXPECT_TRUE(node) << jid.toStdString();
        if (!node)
            return {};
        Tree()->scrollToItem(node);
        const QPoint at = Tree()->visualItemRect(node).center();
        QHelpEvent help(QEvent::ToolTip, at, Tree()->viewport()->mapToGlobal(at));
        QCoreApplication::sendEvent(Tree()->viewport(), &help);
        THintForm* hint = TXForm::FirstForm<THintForm>();
        EXPECT_TRUE(hint && hint->isVisible());
        if (!hint)
            return {};
        THintDocument* doc = hint->HintLabel->Document();
        // In a Qt text document an image is a fragment with an image format, so the search goes
        // through each block's fragments and stops at the first one.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (f.isImageFormat()) {
                    const QVariant v = doc->resource(QTextDocument::ImageResource, QUrl(f.toImageFormat().name()));
                    return v.value<QPixmap>().toImage();
                }
            }
        // A null image means the hint has no picture, which the test for Mercutio relies on.
        return {};
    };
    // Scaled, a plain colour stays within a few steps of itself.
    const auto near = [](const QColor& a, const QColor& b) {
        // Each channel may differ by up to 4: 197, 22, 20 still counts as 200, 20, 20, while the
        // blue picture is 180 off in red.
        return qAbs(a.red() - b.red()) <= 4 && qAbs(a.green() - b.green()) <= 4 && qAbs(a.blue() - b.blue()) <= 4;
    };
    const QColor red(200, 20, 20), blue(20, 20, 200);
    QImage shown = hover(QStringLiteral("juliet@example.org"));
    ASSERT_FALSE(shown.isNull()) << "the contact's avatar is in the hint";
    EXPECT_EQ(shown.size(), QSize(24, 24)) << "fitted into a 24 by 24 square";
    // The middle is sampled to stay clear of the edges: in proportion, 96 by 64 shrinks to 24 by
    // 16, which does not cover the whole square.
    EXPECT_TRUE(near(shown.pixelColor(12, 12), red)) << shown.pixelColor(12, 12).name().toStdString();
    EXPECT_TRUE(hover(QStringLiteral("mercutio@example.org")).isNull()) << "no avatar, no picture";

    // A new hash: the next hint shows the new picture.
    announce(second);
    shown = hover(QStringLiteral("juliet@example.org"));
    ASSERT_FALSE(shown.isNull());
    EXPECT_TRUE(near(shown.pixelColor(12, 12), blue)) << shown.pixelColor(12, 12).name().toStdString();
    EXPECT_EQ(shown.size(), QSize(24, 24));

    // Gone offline: the last picture, greyed.
    const std::unique_ptr<TXMLTag> gone =
        ParseXmlString("<presence from='juliet@example.org/balcony' type='unavailable'/>");
    Main->Session->OnPresence(Main->Session, *gone);
    Main->Contacts().FlushChanges();
    shown = hover(QStringLiteral("juliet@example.org"));
    ASSERT_FALSE(shown.isNull()) << "the offline contact keeps a grey picture";
    const QColor grey = shown.pixelColor(12, 12);
    // Equal channels mean grey whatever the shade. The blue picture in colour would fail, as 20 is
    // not equal to 200.
    EXPECT_TRUE(grey.red() == grey.green() && grey.green() == grey.blue()) << grey.name().toStdString();
}

// ---- hot keys --------------------------------------------------------------------------

TEST_F(KeysTest, HotKeysChooseInvisibleCustomPresencesAndContacts)
{
    GoOnline();
    Main->WMHotKey(4);
    EXPECT_EQ(Main->Status().OwnStatus, StatusInvisible);
    ASSERT_FALSE(Out.Sent.isEmpty());
    EXPECT_TRUE(Out.Sent.last().contains(QStringLiteral("type=\"invisible\""))) << Out.Sent.last().toStdString();

    Main->Lists().CustomPresences = {QStringLiteral("1:2:lunch:Ctrl+Alt+L"), QStringLiteral("2:4:busy:Ctrl+Alt+B")};
    // The offset is a zero-based position in the list, so 1 picks the second entry, the one with
    // the text busy.
    Main->WMHotKey(TZIRKMainForm::CustomPresenceHotKeyBase + 1);
    EXPECT_EQ(Main->Status().OwnStatus, StatusDnd);
    EXPECT_EQ(Main->Status().OwnStatusMessage, u"busy");
    // Beyond the list: nothing.
    Main->WMHotKey(TZIRKMainForm::CustomPresenceHotKeyBase + 2);
    // Offset 2 is one past the two entries; the message from the previous key must still stand.
    EXPECT_EQ(Main->Status().OwnStatusMessage, u"busy");

    // A contact's key runs the double-click action on its node.
    SetPref("roster/dblclick", QStringLiteral("1"));
    // Each entry pairs a JID with its shortcut, and the hot key number selects the entry by
    // position: base plus 1 is Juliet, base plus 5 lies past the end.
    Main->Tray().ContactHotKeys = {QStringLiteral("mercutio@example.org=Ctrl+Alt+M"),
                                   QStringLiteral("juliet@example.org=Ctrl+Alt+J")};
    Main->WMHotKey(TZIRKMainForm::ContactHotKeyBase + 5);
    EXPECT_FALSE(ChatWindowOf(QStringLiteral("juliet@example.org")));
    Main->WMHotKey(TZIRKMainForm::ContactHotKeyBase + 1);
    TChatForm* chat = ChatWindowOf(QStringLiteral("juliet@example.org"));
    EXPECT_TRUE(chat);
    EXPECT_FALSE(ChatWindowOf(QStringLiteral("mercutio@example.org")));
    // The fixture's own clean-up loop covers only search and hint windows, so the chat is removed
    // here. Deleting null does nothing, so a failed check above does no harm.
    delete chat;
}

}  // namespace
