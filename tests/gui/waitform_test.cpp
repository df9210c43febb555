// The wait-for-answer routine: the answer reaches the handler and the window
// goes, Cancel drops the late answer once, the close box does nothing while
// waiting, and handlers of a caller that is gone are not called.
#include "gui/waitform.h"

#include "core/xmlstream.h"
#include "core/xmltag.h"
#include "core/zirs.h"
#include "gui/guiworld.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "services/dataform.h"

using zirk::test::WaitUntil;

namespace {

std::unique_ptr<TXMLTag> Stanza(const char* xml) { return ParseXmlString(QByteArray(xml)); }

// Gives each test its own session. Tests open a wait window on it, then feed stanzas to its
// callbacks through Deliver as if they had arrived from the server.
class WaitFormTest : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        Start();
    }
    void TearDown() override
    {
        // The windows go first, while the session they were opened on still exists; only then is
        // the session destroyed.
        FreeWaitForms();
        Session.reset();
        GuiWorld::TearDown();
    }

    // Dispatches a stanza and returns whether it was consumed.
    bool Deliver(const char* xml)
    {
        auto tag = Stanza(xml);
        return Session->Callbacks.Dispatch(*tag);
    }

    // Counts by type in the list of all forms, so other windows that happen to be open do not
    // matter.
    int OpenWaitForms() const
    {
        int n = 0;
        for (TXForm* f : TXForm::Forms())
            n += qobject_cast<TWaitForm*>(f) ? 1 : 0;
        return n;
    }

    std::unique_ptr<TZIRS> Session = std::make_unique<TZIRS>();
};

TEST_F(WaitFormTest, AnswerGoesToTheHandlerAndTheWindowGoes)
{
    QString seenId;
    int seenValue = 0;
    TWaitForm* form = WaitForAnswer(*Session, QStringLiteral("/iq[@id=\"j7\"]"), false, QStringLiteral("j7"),
                                    [&](TXMLTag& tag, int value) {
                                        seenId = tag.GetAttribute("id");
                                        seenValue = value;
                                        // The handler returns false on purpose: the stanza must
                                        // count as consumed all the same, because it was the
                                        // awaited answer.
                                        return false;
                                    },
                                    nullptr, 42);
    // The window is deleted some time after the answer, so the raw pointer goes stale. The
    // QPointer turns null then, which is what WaitUntil watches for.
    QPointer<TWaitForm> guard(form);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->Caption(), QStringLiteral("Wait for..."));
    EXPECT_FALSE(Deliver("<iq id='j8' type='result'/>")) << "another id is not its answer";
    EXPECT_TRUE(Deliver("<iq id='j7' type='error'><error code='404'/></iq>"))
        << "consumed whatever the handler said, an error answer too";
    EXPECT_EQ(seenId, QStringLiteral("j7"));
    EXPECT_EQ(seenValue, 42);
    EXPECT_TRUE(WaitUntil([&] { return guard.isNull(); }));
    EXPECT_EQ(Session->Callbacks.Count(), 0) << "the one-shot entry is gone";
}

TEST_F(WaitFormTest, CloseBoxDoesNothingWhileWaiting)
{
    TWaitForm* form = WaitForAnswer(*Session, QStringLiteral("/iq[@id=\"j1\"]"), false, QStringLiteral("j1"),
                                    nullptr, nullptr, -1);
    form->close();
    QApplication::processEvents();
    EXPECT_TRUE(form->isVisible());
    // The entry must survive as well as the window; otherwise the user would wait for an answer
    // that can no longer arrive.
    EXPECT_EQ(Session->Callbacks.Count(), 1);
}

// Cancelling with a request id makes the session swallow one stanza with that id. Without an id
// nothing can be recognised, so the late answer goes to the other callbacks. The counter on /iq
// therefore reads 0 and then 1 with the id, but 1 and then 2 without.
TEST_F(WaitFormTest, CancelDropsTheLateAnswerOnce)
{
    struct Case
    {
        const char* name;
        const char* requestId;
        bool lateAnswerDropped;
    } cases[] = {{"with id", "j3", true}, {"without id", "", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool cancelled = false;
        bool answered = false;
        TWaitForm* form = WaitForAnswer(*Session, QStringLiteral("/iq[@id=\"j3\"]"), false,
                                        QString::fromLatin1(c.requestId),
                                        [&](TXMLTag&, int) { return answered = true; },
                                        [&](TWaitForm* sender) { cancelled = sender != nullptr; }, -1);
        QPointer<TWaitForm> guard(form);
        int laterCalls = 0;
        // Matches any iq, so it counts whatever is neither taken by the wait nor dropped.
        Session->Callbacks.Add(QStringLiteral("/iq"), false, [&](TXMLTag&, int) {
            ++laterCalls;
            return true;
        });
        form->CancelButton->Click();
        EXPECT_TRUE(cancelled);
        EXPECT_TRUE(WaitUntil([&] { return guard.isNull(); }));
        Deliver("<iq id='j3' type='result'/>");
        EXPECT_FALSE(answered);
        EXPECT_EQ(laterCalls, c.lateAnswerDropped ? 0 : 1);
        Deliver("<iq id='j3' type='result'/>");
        EXPECT_EQ(laterCalls, c.lateAnswerDropped ? 1 : 2) << "a second stanza with the id is dispatched";
        // The counting callback refers to a local variable of this round, so it is removed before
        // that variable goes out of scope.
        Session->Callbacks.Clear();
    }
}

// Callbacks run in list order until one returns true. At the front, the wait takes the stanza
// before the others see it: waiting 1, standing 0. At the end, the first callback lets it pass and
// the second takes it: standing 2, waiting 0.
TEST_F(WaitFormTest, AtFrontGoesBeforeStandingCallbacks)
{
    for (const bool atFront : {true, false}) {
        SCOPED_TRACE(atFront ? "at front" : "at the end");
        int standing = 0;
        int waiting = 0;
        Session->Callbacks.Add(QStringLiteral("/iq"), false, [&](TXMLTag&, int) {
            ++standing;
            return false;  // never consumes, like the catch-all
        });
        Session->Callbacks.Add(QStringLiteral("/iq/query[@xmlns=\"jabber:iq:data\"]"), false, [&](TXMLTag&, int) {
            ++standing;
            return true;  // a data-form opener takes it
        });
        WaitForAnswer(*Session, QStringLiteral("/iq[@id=\"j5\"]"), atFront, QStringLiteral("j5"),
                      [&](TXMLTag&, int) { return ++waiting > 0; }, nullptr, -1);
        Deliver("<iq id='j5' type='result'><query xmlns='jabber:iq:data'/></iq>");
        EXPECT_EQ(waiting, atFront ? 1 : 0);
        EXPECT_EQ(standing, atFront ? 0 : 2);
        // In the second round the wait is never answered, so its window is still open and has to
        // be removed before the next step clears the callbacks.
        FreeWaitForms();
        Session->Callbacks.Clear();
    }
}

TEST_F(WaitFormTest, HandlersOfACallerThatIsGoneAreNotCalled)
{
    auto* caller = new QObject();
    bool answered = false;
    TWaitForm* form = WaitForAnswer(*Session, QStringLiteral("/iq[@id=\"j9\"]"), false, QStringLiteral("j9"),
                                    [&](TXMLTag&, int) { return answered = true; }, nullptr, -1, caller);
    QPointer<TWaitForm> guard(form);
    // The caller was passed as the last argument and dies while the answer is outstanding. The
    // handler may refer to it, so it must not run, yet the answer is still consumed and the window
    // still closes.
    delete caller;
    EXPECT_TRUE(Deliver("<iq id='j9' type='result'/>"));
    EXPECT_FALSE(answered);
    EXPECT_TRUE(WaitUntil([&] { return guard.isNull(); }));
}

TEST_F(WaitFormTest, FreeWaitFormsDropsWindowsWithoutHandlersOrDropList)
{
    // The list has to exist before the window can be entered in it; the test frees it again at the
    // end.
    CreatePendingFormList();
    bool called = false;
    TWaitForm* form = WaitForAnswer(*Session, QStringLiteral("/iq[@id=\"j4\"]"), false, QStringLiteral("j4"),
                                    [&](TXMLTag&, int) { return called = true; },
                                    [&](TWaitForm*) { called = true; }, -1);
    PendingForms->append({QStringLiteral("j4"), form, QString()});
    FreeWaitForms();
    // No events run in between, so the windows must be gone when FreeWaitForms returns, not at
    // some later point.
    EXPECT_EQ(OpenWaitForms(), 0);
    EXPECT_FALSE(called);
    // Unlike Cancel, this puts no id on the drop list, so a later stanza with the id j4 would be
    // dispatched as usual.
    EXPECT_EQ(Session->Callbacks.IgnoredCount(), 0);
    EXPECT_EQ(FindPendingForm(QStringLiteral("j4")), nullptr) << "the window left the pending-form list";
    FreePendingFormList();
}

}  // namespace
