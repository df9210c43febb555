// The options dialog and the about box.
#include "plugins/antispam/aboutform.h"
#include "plugins/antispam/advancededit.h"
#include "plugins/antispam/optionsform.h"

#include "gui/modaldriver.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace antispam;
using namespace zirk::test;

namespace {

// Looks the widget up by object name and by type, and a subclass also matches, so "RefreshEdit" is
// found both as a QLineEdit and as a TAdvancedEdit. A missing widget is reported with its name but
// does not end the test, so a caller that dereferences the result at once relies on the widget
// being there.
template <class T> T* Child(QWidget* w, const char* name)
{
    T* c = w->findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Each call builds the same record anew, so a test can edit one copy and compare it with a second
// call to prove that nothing changed.
TAntiSpamSettings Filled()
{
    TAntiSpamSettings s;
    s.ReplyTo = "me@example.test";
    s.SignatureFile = "/home/me/sig.txt";
    s.RefreshInterval = 15;
    s.MaxDownloadSize = 2048;
    s.ClockSync = true;
    s.DaytimeServer = "time.example.test";
    s.MailClient = "mailer --new";
    return s;
}

} // namespace

TEST(OptionsForm, ShowsTheRecordAndOkWritesItBack)
{
    TAntiSpamSettings s = Filled();
    int saves = 0;
    // The form works on this very record, which is why OK can change `s`; the record is declared
    // first so that it outlives the form. The callback counts saves.
    TOptionsForm form(s, [&saves] { ++saves; });
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Options"));
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    auto* pages = Child<QTabWidget>(&form, "PageControl");
    // ASSERT rather than EXPECT, because the next lines dereference the pointer.
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->currentIndex(), 0);
    EXPECT_EQ(pages->tabText(0), QStringLiteral("Mail"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("Other"));
    auto* replyTo = Child<QLineEdit>(&form, "ReplyToEdit");
    EXPECT_EQ(replyTo->text(), QStringLiteral("me@example.test"));
    // The whole address is selected on opening, so the first key typed replaces it.
    EXPECT_EQ(replyTo->selectedText(), replyTo->text());
    EXPECT_EQ(Child<QLineEdit>(&form, "SignatureEdit")->text(), QStringLiteral("/home/me/sig.txt"));
    EXPECT_EQ(Child<QLineEdit>(&form, "RefreshEdit")->text(), QStringLiteral("15"));
    EXPECT_EQ(Child<QLineEdit>(&form, "PeekSize")->text(), QStringLiteral("2048"));
    EXPECT_TRUE(Child<QCheckBox>(&form, "ClockSync")->isChecked());
    EXPECT_EQ(Child<QCheckBox>(&form, "ClockSync")->text(), QStringLiteral("Atomic Clock Sync, Daytime Server:"));
    EXPECT_EQ(Child<QLineEdit>(&form, "Daytimeserver")->text(), QStringLiteral("time.example.test"));
    EXPECT_EQ(Child<QLineEdit>(&form, "MailClientEdit")->text(), QStringLiteral("mailer --new"));

    // Long texts are cut to their fields.
    replyTo->setText(QString(200, u'r'));
    Child<QLineEdit>(&form, "Daytimeserver")->setText(QString(130, u'd'));
    Child<QLineEdit>(&form, "SignatureEdit")->setText(QString(300, u's'));
    // Six characters but seven bytes in UTF-8; the record must hold those same bytes, so the text
    // is not stored as Latin-1.
    Child<QLineEdit>(&form, "MailClientEdit")->setText(QString::fromUtf8("m\xC3\xBCller"));
    Child<QLineEdit>(&form, "RefreshEdit")->setText(QStringLiteral("30"));
    // Zero must come back as zero and not be taken for an empty field.
    Child<QLineEdit>(&form, "PeekSize")->setText(QStringLiteral("0"));
    Child<QCheckBox>(&form, "ClockSync")->setChecked(false);
    Child<QPushButton>(&form, "OKButton")->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(saves, 1);
    // The 200 and 130 characters entered come back as 127 each, and the 300 of the signature path
    // as 255.
    EXPECT_EQ(s.ReplyTo, QByteArray(127, 'r'));
    EXPECT_EQ(s.DaytimeServer, QByteArray(127, 'd'));
    EXPECT_EQ(s.SignatureFile, QByteArray(255, 's'));
    EXPECT_EQ(s.MailClient, QByteArray("m\xC3\xBCller"));
    EXPECT_EQ(s.RefreshInterval, 30);
    EXPECT_EQ(s.MaxDownloadSize, 0);
    EXPECT_FALSE(s.ClockSync);
}

TEST(OptionsForm, CancelAndEscapeLeaveTheRecord)
{
    TAntiSpamSettings s = Filled();
    int saves = 0;
    TOptionsForm form(s, [&saves] { ++saves; });
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    Child<QLineEdit>(&form, "ReplyToEdit")->setText(QStringLiteral("other@example.test"));
    Child<QPushButton>(&form, "CancelButton")->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    EXPECT_EQ(s, Filled());

    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // Shown again, the fields come from the record.
    EXPECT_EQ(Child<QLineEdit>(&form, "ReplyToEdit")->text(), QStringLiteral("me@example.test"));
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.isVisible());
    // Checked once at the end, so it covers both ways of closing, the button and Escape.
    EXPECT_EQ(saves, 0);
}

TEST(OptionsForm, RefreshIntervalOutOfRangeIsRefused)
{
    TAntiSpamSettings s = Filled();
    int saves = 0;
    TOptionsForm form(s, [&saves] { ++saves; });
    form.show();
    // The range check hangs on the focus leaving the field, and focus events need an active
    // window, so being exposed is not enough here.
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* refresh = Child<TAdvancedEdit>(&form, "RefreshEdit");
    refresh->setFocus();
    // The typed digits must replace the 15 already in the field, not join it.
    refresh->selectAll();
    QTest::keyClicks(refresh, QStringLiteral("300000"));

    // Leaving the field names the range.
    TAnswerMessageBox leave(QMessageBox::Ok);
    // The box answerer exists before the focus moves, so it is ready whenever the message appears.
    // 300000 lies above the upper limit of 262144.
    Child<QLineEdit>(&form, "PeekSize")->setFocus();
    ASSERT_TRUE(WaitUntil([&] { return leave.Seen(); }));
    EXPECT_EQ(leave.Text(), QStringLiteral("'300000' is not in the valid integer range of (0..262144)."));
    // The focus has to come back to the refused field, possibly only after the box has closed,
    // hence the wait.
    ASSERT_TRUE(WaitUntil([&] { return form.focusWidget() == refresh; }));

    // OK does not take it either.
    TAnswerMessageBox ok(QMessageBox::Ok);
    // The refused text is still in the field, so OK raises a second box, which needs an answerer
    // of its own. The form stays open and the record keeps 15.
    Child<QPushButton>(&form, "OKButton")->click();
    ASSERT_TRUE(WaitUntil([&] { return ok.Seen(); }));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(s.RefreshInterval, 15);
    EXPECT_TRUE(form.isVisible());
}

TEST(AboutForm, TextsAndSystemDescription)
{
    // The release is trimmed before it is put in, and an empty system name gives an empty text
    // whatever the release is.
    const struct
    {
        const char* Name;
        const char* Release;
        const char* Expected;
    } cases[] = {
        {"Linux", "6.1.0-18-amd64", "Linux (Build 6.1.0-18-amd64)"},
        {"Linux", " 5.10.0 ", "Linux (Build 5.10.0)"},
        {"", "6.1", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemDescription(QLatin1String(c.Name), QLatin1String(c.Release)), QLatin1String(c.Expected));
    // Bytes are divided by 1024 and rounded down, so 2047 gives 1. The second value does not fit
    // in 32 bits and must appear without digit grouping.
    EXPECT_EQ(MemoryText(2047), QStringLiteral("1 KB"));
    EXPECT_EQ(MemoryText(8LL * 1024 * 1024 * 1024), QStringLiteral("8388608 KB"));

    TAboutForm about(QStringLiteral("Pellmont Instant Anti Spam"));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About"));
    EXPECT_EQ(Child<QLabel>(&about, "TitleLabel")->text(), QStringLiteral("Pellmont Instant Anti Spam"));
    EXPECT_EQ(Child<QLabel>(&about, "VersionLabel")->text(), QStringLiteral("Version: 7.2.3"));
    EXPECT_EQ(Child<QLabel>(&about, "BuildLabel")->text(), SystemDescription(SystemName(), SystemRelease()));
    // The comparison above would also hold if both sides were empty; this one fails in that case.
    EXPECT_TRUE(Child<QLabel>(&about, "BuildLabel")->text().startsWith(SystemName() + QStringLiteral(" (Build ")));
    EXPECT_EQ(Child<QLabel>(&about, "MemLabel")->text(), QStringLiteral("Memory Available to %1:").arg(SystemName()));

    // The memory is the one /proc/meminfo gives.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    ASSERT_TRUE(meminfo.open(QIODevice::ReadOnly));
    // The line pads its number with a run of spaces; simplified() reduces them to one, so the
    // number is item 1 after the split.
    const QList<QByteArray> first = meminfo.readLine().simplified().split(' ');
    ASSERT_EQ(first.value(0), QByteArray("MemTotal:"));
    EXPECT_EQ(Child<QLabel>(&about, "MemTotal")->text(), QString::fromLatin1(first.value(1) + " KB"));
    // A bit test, since the alignment may carry a vertical flag as well.
    EXPECT_TRUE(Child<QLabel>(&about, "MemTotal")->alignment() & Qt::AlignRight);

    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    Child<QPushButton>(&about, "OKButton")->click();
    EXPECT_FALSE(about.isVisible());
}
