// The text prompt: masking, the second entry for new passwords, Cancel,
// the growth of a long prompt and the splash hidden while it is open.
#include "gui/queryform.h"

#include "gui/guiworld.h"
#include "gui/modaldriver.h"
#include "gui/resmodule.h"
#include "gui/startupform.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QLabel>

using zirk::test::TAnswerMessageBox;
using zirk::test::TWhenShown;

namespace {

// Runs each prompt test in a started GuiWorld. The base set-up comes first, then Start().
class QueryTextTest : public GuiWorld
{
protected:
    void SetUp() override
    {
        GuiWorld::SetUp();
        Start();
    }
};

TEST_F(QueryTextTest, OkReturnsTheTextAndCancelLeavesTheValue)
{
    struct Case
    {
        const char* name;
        bool password;
        bool ok;
    } cases[] = {{"plain ok", false, true}, {"masked ok", true, true}, {"cancel", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString value = QStringLiteral("before");
        // The captured values start out as Normal and visible, so a masked prompt or a hidden
        // second entry is noticed only if the action really read it from the form.
        QLineEdit::EchoMode mode = QLineEdit::Normal;
        bool verifyShown = true;
        // The action runs inside QueryText's modal loop, and its button click is what lets the
        // call below return.
        TWhenShown<TQueryForm> watch([&](TQueryForm* f) {
            mode = f->Edit->echoMode();
            verifyShown = f->VerifyEdit->isVisible();
            EXPECT_EQ(f->Edit->text(), QStringLiteral("before")) << "the prompt starts from the value";
            f->Edit->setText(QStringLiteral("typed"));
            (c.ok ? f->OkBtn : f->CancelBtn)->Click();
        });
        const bool result = QueryText(QStringLiteral("Caption"), QStringLiteral("Prompt"), value, c.password, false);
        ASSERT_TRUE(watch.Seen());
        EXPECT_EQ(result, c.ok);
        // The edit holds "typed" in all three cases, so the cancelled one proves that the text is
        // copied back on Ok alone.
        EXPECT_EQ(value, c.ok ? QStringLiteral("typed") : QStringLiteral("before"));
        EXPECT_EQ(mode, c.password ? QLineEdit::Password : QLineEdit::Normal);
        EXPECT_FALSE(verifyShown) << "no second entry without verify";
    }
}

TEST_F(QueryTextTest, VerifyWithoutPasswordHasNoEffect)
{
    QString value;
    bool verifyShown = true;
    TWhenShown<TQueryForm> watch([&](TQueryForm* f) {
        verifyShown = f->VerifyEdit->isVisible() || f->VerifyLabel->isVisible();
        f->CancelBtn->Click();
    });
    // The fourth argument asks for masking and the fifth for the second entry; here just the fifth
    // is set.
    QueryText(QStringLiteral("C"), QStringLiteral("P"), value, false, true);
    ASSERT_TRUE(watch.Seen());
    EXPECT_FALSE(verifyShown);
}

// Ok is pressed twice in one open prompt: first with "one" and "two", which brings up a message
// box, then with "one" in both edits, which closes it.
TEST_F(QueryTextTest, DifferentEntriesKeepThePromptOpenEqualOnesClose)
{
    QString value;
    int mismatchBoxes = 0;
    bool stillOpenAfterMismatch = false;
    TWhenShown<TQueryForm> watch([&](TQueryForm* f) {
        EXPECT_TRUE(f->VerifyEdit->isVisible());
        EXPECT_EQ(f->VerifyEdit->echoMode(), QLineEdit::Password);
        f->Edit->setText(QStringLiteral("one"));
        f->VerifyEdit->setText(QStringLiteral("two"));
        {
            // Click() does not return while the message box is open, so its answer must be armed
            // beforehand. This second watch then works from the box's own loop, nested in the
            // prompt's action.
            TAnswerMessageBox box(QMessageBox::Ok);
            f->OkBtn->Click();
            mismatchBoxes += box.Seen() ? 1 : 0;
        }
        // The box is gone by now, so a visible form means that the mismatch did not end the
        // prompt.
        stillOpenAfterMismatch = f->isVisible();
        f->VerifyEdit->setText(QStringLiteral("one"));
        f->OkBtn->Click();
    });
    EXPECT_TRUE(QueryText(QStringLiteral("C"), QStringLiteral("P"), value, true, true));
    EXPECT_EQ(mismatchBoxes, 1);
    EXPECT_TRUE(stillOpenAfterMismatch);
    EXPECT_EQ(value, QStringLiteral("one"));
}

// The form is measured without being shown, so its layout must follow SetPrompt at once and not
// wait for a show event.
TEST_F(QueryTextTest, LongPromptPushesFieldsAndButtonsDown)
{
    TQueryForm form;
    const int editTop = form.Edit->y();
    const int okTop = form.OkBtn->y();
    const int height = form.height();
    // Every fifth letter becomes a space, giving 80 groups of four letters, still 400 characters
    // in all. The spaces give the label places to wrap; one unbroken word might not grow
    // downwards.
    form.SetPrompt(QString(400, u'w').replace(QStringLiteral("wwwww"), QStringLiteral("wwww ")));
    const int growth = form.Edit->y() - editTop;
    EXPECT_GT(growth, 0);
    // Buttons and form height must move by exactly the distance the edit moved, or the gaps
    // between them would change.
    EXPECT_EQ(form.OkBtn->y() - okTop, growth);
    EXPECT_EQ(form.height() - height, growth);
    EXPECT_LE(form.PromptLabel->geometry().bottom(), form.Edit->y()) << "prompt and edit do not overlap";
    EXPECT_LE(form.VerifyEdit->geometry().bottom(), form.OkBtn->y());
}

TEST_F(QueryTextTest, SplashIsHiddenWhileThePromptIsOpen)
{
    // The module is made before the splash and deleted through the global ResModule at the end of
    // the test.
    new TResModule(qApp);
    auto* splash = new TStartupForm();
    splash->show();
    bool hiddenMeanwhile = false;
    QString value;
    TWhenShown<TQueryForm> watch([&](TQueryForm* f) {
        // Read while the prompt is open; after QueryText has returned the splash is visible again
        // and the hiding could not be seen.
        hiddenMeanwhile = !splash->isVisible();
        f->CancelBtn->Click();
    });
    QueryText(QStringLiteral("C"), QStringLiteral("P"), value, true, false);
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_TRUE(splash->isVisible()) << "the splash comes back";
    delete ResModule;
}

}  // namespace
