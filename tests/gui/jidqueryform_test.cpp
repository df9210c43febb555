/*
 * Drives the JID prompt in two ways: through QueryJid, which blocks until the form closes, and on
 * a form built directly and never shown. For the blocking call a watch is armed first; its action
 * runs while the form is open, types into it, records what it sees and clicks a button, which lets
 * QueryJid return. The tests pin down which typed texts enable the buttons, which part of a text
 * counts as the JID, and that a refused or cancelled prompt leaves the caller's value alone.
 */
#include "gui/jidqueryform.h"

#include "account/account.h"
#include "gui/guiutils.h"
#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QTest>

using namespace zirk::test;

namespace {

void ClickButton(TTeSpeedButtonX* button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
}

struct PromptResult
{
    bool Ok = false;
    QString Jid;
    bool Seen = false;
    QString Caption, Prompt, EditAtStart;
    bool OkEnabled = false, VCardEnabled = false;
};

// Runs QueryJid, typing text into the shown prompt and pressing Ok (or
// Cancel).
PromptResult RunPrompt(const QString& initial, const QString& typed, bool ok)
{
    PromptResult r;
    // Jid goes in as the start text and comes out as the answer, so after a cancel it must still
    // hold the initial value.
    r.Jid = initial;
    // The watch has to exist before QueryJid is called, since that call does not return until this
    // action has clicked a button.
    TWhenShown<TJidQueryForm> watch([&](TJidQueryForm* form) {
        r.Caption = form->Caption();
        r.Prompt = form->PromptLabel->text();
        r.EditAtStart = form->JidEdit->text();
        form->JidEdit->setText(typed);
        r.OkEnabled = form->OkBtn->isEnabled();
        r.VCardEnabled = form->vCardButton->isEnabled();
        // With Ok disabled the click goes to Cancel even when ok is true; otherwise nothing would
        // close the form and QueryJid would not return. The empty-text case takes this way.
        if (ok && form->OkBtn->isEnabled())
            ClickButton(form->OkBtn);
        else
            ClickButton(form->CancelBtn);
    });
    r.Ok = QueryJid(QStringLiteral("Send message"), QStringLiteral("Enter the JID:"), r.Jid);
    r.Seen = watch.Seen();
    return r;
}

} // namespace

TEST(JidPrompt, AcceptCancelAndTheAngleBracketRule)
{
    struct Case { const char* typed; bool pressOk; bool okEnabled; bool result; const char* jid; };
    const Case cases[] = {
        {"alice@example.org", true, true, true, "alice@example.org"},
        {"  bob@example.org  ", true, true, true, "bob@example.org"},
        {"Carol Smith <carol@example.org>", true, true, true, "carol@example.org"},
        {"a <b> c <dave@example.org>", true, true, true, "dave@example.org"},
        {"Nobody <>", true, true, true, ""},
        {"<eve@example.org", true, true, true, "<eve@example.org"},
        {"frank@example.org>", true, true, true, "frank@example.org>"},
        {"   ", true, true, false, "start@example.org"}, // blanks enable Ok, Ok gives false
        {"", true, false, false, "start@example.org"},
        {"grace@example.org", false, true, false, "start@example.org"},
    };
    for (const Case& c : cases) {
        const PromptResult r = RunPrompt(QStringLiteral("start@example.org"), QString::fromUtf8(c.typed), c.pressOk);
        // If the form never appeared, the remaining fields hold just their defaults, so comparing
        // them would say nothing.
        ASSERT_TRUE(r.Seen) << c.typed;
        EXPECT_EQ(r.Caption, QStringLiteral("Send message"));
        EXPECT_EQ(r.Prompt, QStringLiteral("Enter the JID:"));
        EXPECT_EQ(r.EditAtStart, QStringLiteral("start@example.org"));
        EXPECT_EQ(r.OkEnabled, c.okEnabled) << c.typed;
        EXPECT_EQ(r.VCardEnabled, c.okEnabled) << c.typed;
        EXPECT_EQ(r.Ok, c.result) << c.typed;
        EXPECT_EQ(r.Jid, QString::fromUtf8(c.jid)) << c.typed;
    }
}

TEST(JidPrompt, ButtonsFollowTheEdit)
{
    TJidQueryForm form;
    // The edit's text has not changed yet, so the handler is called by hand to set the buttons for
    // an empty edit.
    form.JidEditChange();
    EXPECT_FALSE(form.OkBtn->isEnabled());
    EXPECT_FALSE(form.vCardButton->isEnabled());
    form.JidEdit->setText(QStringLiteral("x"));
    EXPECT_TRUE(form.OkBtn->isEnabled());
    EXPECT_TRUE(form.vCardButton->isEnabled());
    form.JidEdit->clear();
    EXPECT_FALSE(form.OkBtn->isEnabled());
}

TEST(JidPrompt, VCardButtonOpensTheTypedJid)
{
    QStringList opened;
    JidQueryShowVCard = [&](const QString& jid) { opened << jid; };
    TJidQueryForm form;
    // The first two texts reach the hook, trimmed and without the name. Blanks and an empty
    // bracket pair yield no JID, so nothing is opened for them.
    const char* texts[] = {" Ann <ann@example.org> ", "bob@example.org", "   ", "Empty <>"};
    for (const char* t : texts) {
        form.JidEdit->setText(QString::fromUtf8(t));
        form.vCardButtonClick();
    }
    // The hook is global and refers to the local list, so it must be cleared before the test
    // returns.
    JidQueryShowVCard = nullptr;
    EXPECT_EQ(opened, (QStringList{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org")}));
}
