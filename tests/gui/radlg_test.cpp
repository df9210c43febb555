/*
 * Checks the progress dialog by running small jobs in it. A job is the OnShow callback: Execute
 * opens the modal window, calls the job and removes the window when the job returns or throws. The
 * window and its controls therefore exist only during the job, and what a test wants to know about
 * them is read there and compared afterwards. Cancelling sets a flag that the job has to poll, and
 * it sees a click only if it lets events be processed.
 */
#include "gui/radlg.h"

#include "core/language.h"

#include "gui/modaldriver.h"
#include "gui/te_controlsx.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include <stdexcept>

using namespace zirk::test;

namespace {

// Counts windows of the progress class that were shown.
class ShowCounter : public QObject
{
public:
    // A filter on the application object sees the events of every widget in this thread, so a
    // window is counted without a pointer to it.
    ShowCounter() { qApp->installEventFilter(this); }
    ~ShowCounter() override { qApp->removeEventFilter(this); }
    int Shown = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && qobject_cast<TRAProgressFormForm*>(o))
            ++Shown;
        // False passes the event on, so that counting does not keep the window from being shown.
        return false;
    }
};

// Lets the window process events, as jobs do between their steps.
void Pump()
{
    QCoreApplication::processEvents();
}

} // namespace

TEST(ProgressDialog, WithoutJobNothingIsShown)
{
    ShowCounter counter;
    TRAProgressForm progress;
    // Set beforehand to show that Execute clears the flag even when there is no job to run.
    progress.Cancelled = true;
    progress.Execute();
    EXPECT_EQ(counter.Shown, 0);
    EXPECT_EQ(progress.Form(), nullptr);
    EXPECT_FALSE(progress.Cancelled);
}

TEST(ProgressDialog, JobRunsInsideTheShownWindow)
{
    ShowCounter counter;
    TRAProgressForm progress;
    progress.SetCaption(QStringLiteral("Loading history"));
    progress.SetInfoLabel(QStringLiteral("set before"));
    bool senderIsWindow = false;
    bool visible = false, modal = false;
    QString labelAtStart, labelAfterSet, caption, button;
    QSize size;
    // Runs synchronously within Execute, so the locals captured by reference are filled by the
    // time the checks below are reached.
    progress.OnShow = [&](QObject* s) {
        senderIsWindow = s && s == progress.Form();
        visible = progress.Form()->isVisible();
        modal = progress.Form()->isModal();
        size = progress.Form()->size();
        caption = progress.Form()->Caption();
        button = progress.CancelButton()->Caption();
        labelAtStart = progress.InfoLabelControl()->text();
        progress.SetInfoLabel(QStringLiteral("step 1"));
        labelAfterSet = progress.InfoLabelControl()->text();
        progress.SetCaption(QStringLiteral("Searching"));
        // Joins the caption set before the run and the one set during it, so one comparison covers
        // both.
        caption += "|" + progress.Form()->Caption();
    };
    progress.Execute();
    EXPECT_EQ(counter.Shown, 1);
    EXPECT_TRUE(senderIsWindow);
    EXPECT_TRUE(visible);
    EXPECT_TRUE(modal);
    EXPECT_EQ(size, QSize(307, 98));
    EXPECT_EQ(caption, QStringLiteral("Loading history|Searching"));
    EXPECT_EQ(button, Msg("radlg_Cancel"));
    // The label is built empty: what was set before is not shown.
    EXPECT_EQ(labelAtStart, QString());
    EXPECT_EQ(labelAfterSet, QStringLiteral("step 1"));
    // The window is gone once the job has returned.
    EXPECT_EQ(progress.Form(), nullptr);
    EXPECT_EQ(progress.ProgressBar(), nullptr);
}

TEST(ProgressDialog, CancelOnlySetsTheFlagUntilTheJobReturns)
{
    TRAProgressForm progress;
    int steps = 0;
    bool visibleAfterCancel = false;
    progress.OnShow = [&](QObject*) {
        // The click is only scheduled here and comes once the job processes events. The button as
        // context object drops the call if the button is destroyed first.
        QTimer::singleShot(20, progress.CancelButton(), [&] {
            QTest::mouseClick(progress.CancelButton(), Qt::LeftButton);
        });
        // Ends the loop after ten seconds if the click has no effect, so the test fails instead of
        // hanging.
        const QDeadlineTimer deadline(10000);
        while (!progress.Cancelled && !deadline.hasExpired()) {
            ++steps;
            // The remainder keeps the position between 0 and 99 however many steps are run.
            progress.SetProgressPosition(steps % 100);
            // Processes events while waiting; without it neither the timer nor the click would be
            // handled and Cancelled would stay false.
            QTest::qWait(2);
        }
        // Still open after the click: only the job ends it.
        for (int i = 0; i < 5; ++i)
            Pump();
        visibleAfterCancel = progress.Form() && progress.Form()->isVisible();
    };
    progress.Execute();
    EXPECT_TRUE(progress.Cancelled);
    EXPECT_TRUE(visibleAfterCancel);
    EXPECT_GT(steps, 0);
    EXPECT_EQ(progress.Form(), nullptr);

    // A new run starts uncancelled.
    bool cancelledAtStart = true;
    // The same object is used again with Cancelled still true from the first run, so a false here
    // means that Execute reset it before calling the job.
    progress.OnShow = [&](QObject*) { cancelledAtStart = progress.Cancelled; };
    progress.Execute();
    EXPECT_FALSE(cancelledAtStart);
}

TEST(ProgressDialog, ClosingTheWindowWhileTheJobRunsAsksItToStop)
{
    TRAProgressForm progress;
    bool stillVisible = false;
    progress.OnShow = [&](QObject*) {
        // Closing is treated like Cancel: the flag is set, but the window stays, since the job may
        // still be using its controls.
        progress.Form()->close();
        Pump();
        stillVisible = progress.Form()->isVisible();
    };
    progress.Execute();
    EXPECT_TRUE(progress.Cancelled);
    EXPECT_TRUE(stillVisible);
}

TEST(ProgressDialog, RangeAndPositionReachTheOpenBar)
{
    struct Step { int index; int value; int min, max, pos; };
    // Each step applies to the bar as it stands after the previous ones.
    const Step steps[] = {
        {TRAProgressForm::ProgressMaxIndex, 50, 0, 50, 4},
        {TRAProgressForm::ProgressPositionIndex, 20, 0, 50, 20},
        {TRAProgressForm::ProgressPositionIndex, 80, 0, 50, 20},  // outside: unchanged
        {TRAProgressForm::ProgressPositionIndex, -3, 0, 50, 20},  // outside: unchanged
        {TRAProgressForm::ProgressMinIndex, 10, 10, 50, 20},
        {TRAProgressForm::ProgressMinIndex, 90, 10, 50, 20},      // reversed range: unchanged
        {TRAProgressForm::ProgressMinIndex, 5, 5, 50, 20},
        {TRAProgressForm::ProgressMaxIndex, 200, 5, 200, 20},
        {TRAProgressForm::ProgressPositionIndex, 150, 5, 200, 150},
        {2, 7, 5, 200, 150},                                      // unused index
    };
    TRAProgressForm progress;
    // Unlike the info label, range and position set before the run are carried over to the new
    // bar.
    progress.SetProgressMin(0);
    progress.SetProgressMax(10);
    progress.SetProgressPosition(4);
    // Counted outside the job, so the check after Execute notices if the steps did not all run.
    int i = 0;
    bool initialOk = false;
    progress.OnShow = [&](QObject*) {
        QProgressBar* bar = progress.ProgressBar();
        initialOk = bar->minimum() == 0 && bar->maximum() == 10 && bar->value() == 4;
        for (const Step& s : steps) {
            progress.SetProgressValue(s.index, s.value);
            EXPECT_EQ(bar->minimum(), s.min) << "step " << i;
            EXPECT_EQ(bar->maximum(), s.max) << "step " << i;
            EXPECT_EQ(bar->value(), s.pos) << "step " << i;
            ++i;
        }
    };
    progress.Execute();
    EXPECT_TRUE(initialOk);
    EXPECT_EQ(i, int(std::size(steps)));
    // The bar no longer exists here; the object itself keeps the last accepted values.
    EXPECT_EQ(progress.ProgressMin(), 5);
    EXPECT_EQ(progress.ProgressMax(), 200);
    EXPECT_EQ(progress.ProgressPosition(), 150);
}

TEST(ProgressDialog, AnErrorOfTheJobIsShownAndTheWindowCloses)
{
    TRAProgressForm progress;
    progress.OnShow = [](QObject*) { throw std::runtime_error("history file is damaged"); };
    // Must be armed before Execute, which shows the error in a modal box and waits for the answer.
    // The exception itself does not leave Execute, or the test would end there.
    TAnswerMessageBox answer(QMessageBox::Ok);
    progress.Execute();
    EXPECT_TRUE(answer.Seen());
    EXPECT_TRUE(answer.Text().contains(QStringLiteral("history file is damaged")));
    EXPECT_EQ(progress.Form(), nullptr);
}
