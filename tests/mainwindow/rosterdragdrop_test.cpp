// Drag and drop on the contact list: what may be dragged, what each drop
// does over groups and contacts, the plug-ins' drop handlers asked first,
// and a drop delivered as the tree receives it.
#include "core/modelsupport.h"
#include "core/xmltag.h"
#include "core/ziroster.h"
#include "core/zirs.h"
#include "gui/dragobjects.h"
#include "gui/guiutils.h"
#include "gui/te_tntcontrols.h"
#include "mainwindow/contactlist.h"
#include "mainwindow/contacttreeview.h"
#include "mainwindow/messageworld.h"
#include "mainwindow/rosterdragdrop.h"
#include "services/addcontact.h"

#include <QComboBox>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <memory>

namespace {

// A plug-in's drop handler: records its calls and takes what it is told.
class TDropRecorder final : public IZIRKDragDropPlugin
{
public:
    // Keeps only the address of the caller's list, so that list has to stay alive for as long as
    // the handler may be called. takes is the fixed answer both drop methods give after recording
    // the call.
    TDropRecorder(QString name, QStringList* calls, bool takes) : m_name(std::move(name)), m_calls(calls), m_takes(takes) {}
    std::int32_t QueryInterface(const ZGUID& iid, void** object) override
    {
        *object = iid == IZIRKDragDropPlugin::IID || iid == IZUnknown::IID ? this : nullptr;
        // A successful query hands the caller a reference of its own, to be given back with
        // Release; a refused one sets the pointer to null and leaves the count alone.
        if (*object)
            AddRef();
        return *object ? ZIRK_S_OK : ZIRK_E_NOINTERFACE;
    }
    std::int32_t AddRef() override { return ++m_refs; }
    std::int32_t Release() override
    {
        // The new count is kept in a local because m_refs is gone once the object has deleted
        // itself.
        const int left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    bool DropFiles(const ZWideString& jid, const ZWideString& files) override
    {
        m_calls->append(m_name + QStringLiteral(" files ") + FromWide(jid) + u' ' + FromWide(files));
        return m_takes;
    }
    bool DropText(const ZWideString& jid, const ZWideString& text) override
    {
        m_calls->append(m_name + QStringLiteral(" text ") + FromWide(jid) + u' ' + FromWide(text));
        return m_takes;
    }

private:
    QString m_name;
    QStringList* m_calls;
    bool m_takes;
    // Starts at zero: an object fresh from new carries no reference, and the first AddRef makes
    // its holder the owner. The Release that brings the count back to zero deletes it.
    int m_refs = 0;
};

// A main window with a small roster in which the outside effects of a drop end up in three lists:
// stanzas in Out.Sent, handler calls in Calls, and texts meant for the composer in Composed.
class RosterDragDropTest : public MessageWorld
{
protected:
    void SetUp() override
    {
        MessageWorld::SetUp();
        // With the timer stopped, none of its ticks can change the tree or send anything between a
        // test's steps.
        Main->Components().Timer->stop();
        Main->DragDrop().SessionOverride = &Out;
        // Has to come before the assignment below; afterwards the check would only see the test's
        // own recorder.
        EXPECT_TRUE(Main->DragDrop().OpenComposerWithText) << "the composer takes text no plug-in takes";
        Main->DragDrop().OpenComposerWithText = [this](const QString& jid, const QString& text) {
            Composed << jid + u' ' + text;
        };
        Main->Session->Server = QStringLiteral("example.org");
        // Two contacts share Verona, one is in Friends and benvolio has no group at all, so there
        // is a group to leave, one to enter and the default group.
        auto query = ParseXmlString("<query xmlns='jabber:iq:roster'>"
                                    "<item jid='juliet@example.org' name='Juliet' subscription='both'><group>Verona</group></item>"
                                    "<item jid='nurse@example.org' subscription='both'><group>Verona</group></item>"
                                    "<item jid='mercutio@example.org' subscription='both'><group>Friends</group></item>"
                                    "<item jid='benvolio@example.org' subscription='both'/>"
                                    "</query>");
        Main->Session->Roster->ParseQuery(*query);
        // Built by hand rather than parsed, so that its ItemType can be set; that and the JID are
        // filled in before the roster takes the item over.
        auto service = std::make_unique<TZIRosterItem>();
        service->Jid = QStringLiteral("icq.example.org");
        service->ItemType = QStringLiteral("icq");
        Main->Session->Roster->AddItem(std::move(service));
        // Only Juliet and the service get a presence, so the other contacts count as offline. Her
        // resource, balcony, comes back in the JIDs the handlers are given.
        SetPresence(QStringLiteral("juliet@example.org/balcony"));
        SetPresence(QStringLiteral("icq.example.org"));
        // The tree is built once roster and presences are in place, and pending changes are
        // flushed, so that the tests can look up nodes at once.
        Main->BuildRosterTree();
        Main->Contacts().FlushChanges();
        // A drag needs both values: signed in, and no connection attempt under way. The first test
        // turns each one round by itself.
        Main->Online = true;
        Main->Connection().Connecting = false;
    }

    TRosterNode* Contact(const char* jid) { return Main->FindContactNode(QLatin1String(jid)); }
    TRosterNode* Group(const QString& key) { return Main->Contacts().GroupNode(key); }
    // The key of the contacts without a group.
    static QString DefaultGroup() { return TZIRosterItem().GetGroup(); }
    static QString Services() { return SpecialGroupName(SpecialGroupAgents, false); }

    // Registers through the host interface, as a plug-in would. In the flags used here, 1 asks for
    // files, 2 for text, and 4 narrows the handler to contacts that are online.
    void AddHandler(const char* name, int flags, bool takes)
    {
        auto extras = ZQuery<IZIRKHostExtras>(Main->HostInterface());
        extras->RegisterDropHandler(new TDropRecorder(QLatin1String(name), &Calls, takes), flags);
    }
    static std::unique_ptr<QMimeData> TextData(const QString& text)
    {
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        return data;
    }
    // Sets URLs only and no text of its own, which makes it the files-alone case.
    static std::unique_ptr<QMimeData> FileData(const QStringList& files)
    {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        data->setUrls(urls);
        return data;
    }

    TFakeSession Out;
    QStringList Calls;
    QStringList Composed;
};

TEST_F(RosterDragDropTest, OnlyContactsOutsideSpecialGroupsAreDraggedWhileSignedIn)
{
    // A null node also yields no drag object, as the last row shows, so a missing service node
    // would let its row pass for the wrong reason.
    ASSERT_TRUE(Contact("juliet@example.org"));
    ASSERT_TRUE(Contact("icq.example.org"));
    ASSERT_TRUE(Group(Services()));
    struct Case
    {
        const char* name;
        TRosterNode* node;
        const char* jid;  // null: nothing is dragged
        const char* group;
    };
    // Benvolio's roster item names no group, yet his drag object reports Unfiled, the default
    // group's key.
    const Case cases[] = {
        {"contact", Contact("juliet@example.org"), "juliet@example.org", "Verona"},
        {"contact of the default group", Contact("benvolio@example.org"), "benvolio@example.org", "Unfiled"},
        {"service", Contact("icq.example.org"), nullptr, nullptr},
        {"group", Group(QStringLiteral("Verona")), nullptr, nullptr},
        {"no node", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // The caller owns the returned object; the unique_ptr frees it in every row, including
        // those that leave the loop early.
        std::unique_ptr<TRosterDragObject> object(Main->RosterOleDragStart(c.node));
        if (!c.jid) {
            EXPECT_FALSE(object) << c.name;
            continue;
        }
        ASSERT_TRUE(object) << c.name;
        EXPECT_EQ(object->GetJid(), QLatin1String(c.jid)) << c.name;
        EXPECT_EQ(object->GetGroup(), QLatin1String(c.group)) << c.name;
    }
    // Each condition is tried alone: first offline with no attempt running, then online with one
    // running. Juliet could be dragged in the table above, so only the state can be the cause.
    Main->Online = false;
    EXPECT_FALSE(std::unique_ptr<TRosterDragObject>(Main->RosterOleDragStart(Contact("juliet@example.org"))));
    Main->Online = true;
    Main->Connection().Connecting = true;
    EXPECT_FALSE(std::unique_ptr<TRosterDragObject>(Main->RosterOleDragStart(Contact("juliet@example.org"))));
}

TEST_F(RosterDragDropTest, AContactDroppedOnAnotherGroupMovesThereOnTheServer)
{
    TRosterDragObject juliet(QStringLiteral("juliet@example.org"), QStringLiteral("Verona"));
    struct Case
    {
        const char* name;
        TRosterNode* node;
        Qt::DropAction effect;
    };
    const Case refused[] = {
        {"its own group", Group(QStringLiteral("Verona")), Qt::IgnoreAction},
        {"a special group", Group(Services()), Qt::IgnoreAction},
        {"a contact", Contact("mercutio@example.org"), Qt::IgnoreAction},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(Main->RosterOleTargetDrag(&juliet, c.node), c.effect) << c.name;
        // The drop is tried even though the drag was refused: it has to refuse by itself and not
        // rely on an earlier drag call.
        EXPECT_EQ(Main->RosterOleTargetDrop(&juliet, c.node), c.effect) << c.name;
    }
    EXPECT_TRUE(Out.Sent.isEmpty());

    // The dragged contact moves, whatever node has the focus.
    Main->Components().Roster->setCurrentItem(Contact("mercutio@example.org"));
    // The same drag object serves both rounds, so the source group is Verona each time and the
    // second target does not depend on the first move.
    for (const QString& target : {QStringLiteral("Friends"), DefaultGroup()}) {
        Out.Sent.clear();
        ASSERT_TRUE(Group(target)) << target.toStdString();
        EXPECT_EQ(Main->RosterOleTargetDrag(&juliet, Group(target)), Qt::MoveAction) << target.toStdString();
        EXPECT_EQ(Main->RosterOleTargetDrop(&juliet, Group(target)), Qt::MoveAction) << target.toStdString();
        // One stanza for a drag and a drop together: hovering over a group must not send anything.
        ASSERT_EQ(Out.Sent.size(), 1) << target.toStdString();
        const QString& sent = Out.Sent[0];
        EXPECT_TRUE(sent.contains(QStringLiteral("jid=\"juliet@example.org\""))) << sent.toStdString();
        EXPECT_TRUE(sent.contains(QStringLiteral("<group>") + target + QStringLiteral("</group>"))) << sent.toStdString();
        EXPECT_FALSE(sent.contains(QStringLiteral("mercutio"))) << sent.toStdString();
    }
}

TEST_F(RosterDragDropTest, AJidDroppedOnAGroupOpensTheAddContactWizard)
{
    TJidDragObject found(QStringLiteral("rosaline@example.net/home"), QStringLiteral("Rosaline"));
    EXPECT_EQ(Main->RosterOleTargetDrag(&found, Group(Services())), Qt::IgnoreAction);
    EXPECT_EQ(Main->RosterOleTargetDrag(&found, Group(QStringLiteral("Friends"))), Qt::CopyAction);
    EXPECT_EQ(Main->RosterOleTargetDrop(&found, Group(QStringLiteral("Friends"))), Qt::CopyAction);
    TAddContactForm* form = nullptr;
    // The drop returns only an action, so the wizard is looked for among the open forms.
    for (TXForm* f : TXForm::Forms()) {
        if (auto* w = qobject_cast<TAddContactForm*>(f))
            form = w;
    }
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->JidEdit->text(), "rosaline@example.net");
    EXPECT_EQ(form->NickEdit->text(), "Rosaline");
    EXPECT_EQ(form->GroupBox->currentText(), "Friends");
    form->close();
    // Opening the wizard, filling it in and closing it sends nothing; the drop alone does not add
    // the contact.
    EXPECT_TRUE(Out.Sent.isEmpty());
}

TEST_F(RosterDragDropTest, DropsOnAContactGoToThePluginsFirst)
{
    // In registration order: files only to online contacts; text declined; text taken.
    AddHandler("files-online", 1 | 4, true);
    // The declining handler is registered ahead of the taking one, so the recorded order shows
    // that a refusal passes the text on to the next handler.
    AddHandler("text-declines", 2, false);
    AddHandler("text-takes", 2, true);

    struct Case
    {
        const char* name;
        const char* contact;
        std::unique_ptr<QMimeData> data;
        QStringList calls;
        QStringList composed;
    };
    // In the files row the quote is dropped from a"b.txt, and x|y is left out whole because the
    // bar separates the names; /tmp/ab.txt and /tmp/c d remain. The offline row expects no call,
    // since the only files handler wants online contacts.
    Case cases[] = {
        {"text to an online contact", "juliet@example.org", TextData(QStringLiteral("Grüße")),
         {"text-declines text juliet@example.org/balcony Grüße", "text-takes text juliet@example.org/balcony Grüße"},
         {}},
        {"files to an online contact", "juliet@example.org",
         FileData({QStringLiteral("/tmp/a\"b.txt"), QStringLiteral("/tmp/x|y"), QStringLiteral("/tmp/c d")}),
         {"files-online files juliet@example.org/balcony /tmp/ab.txt|/tmp/c d"}, {}},
        {"files to an offline contact", "mercutio@example.org", FileData({QStringLiteral("/tmp/a")}), {}, {}},
    };
    for (Case& c : cases) {
        Calls.clear();
        TRosterNode* node = Contact(c.contact);
        // The drag answers with a copy even where no handler will be called, as in the offline
        // row. It asks no handler itself: Calls holds just the entries of the drop.
        EXPECT_EQ(Main->RosterOleTargetDrag(c.data.get(), node), Qt::CopyAction) << c.name;
        EXPECT_EQ(Main->RosterOleTargetDrop(c.data.get(), node), Qt::CopyAction) << c.name;
        EXPECT_EQ(Calls, c.calls) << c.name;
        // Composed is not cleared between rows because it has to stay empty throughout: a handler
        // takes the text, and files do not go to the composer.
        EXPECT_EQ(Composed, c.composed) << c.name;
    }
    // Nothing over a group or a service; a found JID dropped on a contact is
    // its text.
    EXPECT_EQ(Main->RosterOleTargetDrag(TextData(QStringLiteral("x")).get(), Group(QStringLiteral("Verona"))),
              Qt::IgnoreAction);
    // The temporary data lives until the end of the whole expression, so the raw pointer is valid
    // during the call.
    EXPECT_EQ(Main->RosterOleTargetDrag(TextData(QStringLiteral("x")).get(), Contact("icq.example.org")),
              Qt::IgnoreAction);
    Calls.clear();
    TJidDragObject found(QStringLiteral("rosaline@example.net"), QString());
    EXPECT_EQ(Main->RosterOleTargetDrop(&found, Contact("mercutio@example.org")), Qt::CopyAction);
    // Mercutio is offline, so the handlers get his bare JID, where Juliet's came with her
    // resource.
    EXPECT_EQ(Calls, (QStringList{"text-declines text mercutio@example.org rosaline@example.net",
                                  "text-takes text mercutio@example.org rosaline@example.net"}));
}

TEST_F(RosterDragDropTest, TextNoPluginTakesOpensTheComposerAndFilesAloneNever)
{
    // Without the online flag this handler is also asked for Mercutio, who is offline. It takes no
    // text, so the first drop finds no handler and goes to the composer.
    AddHandler("files-declines", 1, false);
    Main->RosterOleTargetDrop(TextData(QStringLiteral("hello there")).get(), Contact("mercutio@example.org"));
    EXPECT_EQ(Composed, QStringList{"mercutio@example.org hello there"});
    Composed.clear();
    // Qt's hasText is also true for data that holds only URLs, so a check of that alone would send
    // the file's address to the composer.
    Main->RosterOleTargetDrop(FileData({QStringLiteral("/tmp/a")}).get(), Contact("mercutio@example.org"));
    // A single entry: the earlier text drop did not reach the files handler.
    EXPECT_EQ(Calls, QStringList{"files-declines files mercutio@example.org /tmp/a"});
    EXPECT_TRUE(Composed.isEmpty());
    // Without a composer the text stays unused.
    Main->DragDrop().OpenComposerWithText = nullptr;
    // Calling an empty function object would throw, so this drop also shows that the hook is
    // tested before it is used.
    Main->RosterOleTargetDrop(TextData(QStringLiteral("hello")).get(), Contact("mercutio@example.org"));
    EXPECT_TRUE(Composed.isEmpty());
}

TEST_F(RosterDragDropTest, TheTreeTakesADropOnTheContactUnderIt)
{
    AddHandler("text-takes", 2, true);
    TContactTreeView* tree = Main->Components().Roster;
    tree->resize(300, 600);
    // An item inside a collapsed group has no rectangle, so the groups are opened before Juliet's
    // position is taken.
    tree->expandAll();
    TRosterNode* node = Contact("juliet@example.org");
    // The rectangle is in viewport coordinates, which is why the events below go to the viewport
    // and not to the tree.
    const QPoint at = tree->visualItemRect(node).center();
    ASSERT_EQ(tree->itemAt(at), node);
    // The events only borrow this data, so it has to outlive all three of them.
    auto data = TextData(QStringLiteral("dropped"));
    QDragEnterEvent enter(at, Qt::CopyAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // The source offers a move as well, but over a contact the tree has to settle on a copy.
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &move);
    EXPECT_TRUE(move.isAccepted());
    EXPECT_EQ(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    // One entry for three events: entering and moving leave the handler alone, and only the drop
    // calls it.
    EXPECT_EQ(Calls, QStringList{"text-takes text juliet@example.org/balcony dropped"});
}

}  // namespace
