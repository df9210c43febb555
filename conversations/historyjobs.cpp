/*
 * Runs the load, search and delete walks over a contact's history inside a progress dialog. Each
 * Execute hangs its walk on the dialog's OnShow and then enters Progress.Execute, so the walk runs
 * from within the dialog. TProgressDialogReport carries range and position to the dialog and the
 * cancel flag back to the walk.
 */
#include "conversations/historyjobs.h"

#include "account/account.h"
#include "gui/guiutils.h"

#include <QCoreApplication>

#include <cstdlib>

void TProgressDialogReport::SetRange(int minimum, int maximum)
{
    FDialog.SetProgressMin(minimum);
    FDialog.SetProgressMax(maximum);
    // A range of 0 to 365 gives a step of 37; the added 1 keeps the step at 1 or more for ranges
    // shorter than ten.
    FStep = (maximum - minimum) / 10 + 1;
    FLastPumped = minimum;
    FPumped = true;
    QCoreApplication::processEvents();
}

void TProgressDialogReport::SetPosition(int position)
{
    FDialog.SetProgressPosition(position);
    // Without a prior SetRange the first position pumps regardless of distance; abs lets positions
    // run downwards too.
    if (!FPumped || std::abs(position - FLastPumped) >= FStep) {
        FLastPumped = position;
        FPumped = true;
        QCoreApplication::processEvents();
    }
}

QString HistoryJobCaption(const QString& jid)
{
    return Account().DisplayName(jid, false);
}

TFakeLoadObject::TFakeLoadObject(const QString& jid, const QDate& firstDay, const QDate& lastDay)
    : Jid(jid), FirstDay(firstDay), LastDay(lastDay)
{
}

THistoryDays TFakeLoadObject::Execute()
{
    THistoryDays result;
    Progress.SetCaption(HistoryJobCaption(Jid));
    // The handler writes into the local result by reference, so it has to run before this method
    // returns.
    Progress.OnShow = [this, &result](QObject*) {
        TProgressDialogReport report(Progress);
        result = LoadHistoryDays(Jid, FirstDay, LastDay, &report);
    };
    Progress.Execute();
    return result;
}

TFakeSearchObject::TFakeSearchObject(const QString& jid, const QString& pattern, const QDate& firstDay,
                                     const QDate& lastDay)
    : Jid(jid), Pattern(pattern), FirstDay(firstDay), LastDay(lastDay)
{
}

THistoryEntries TFakeSearchObject::Execute()
{
    THistoryEntries result;
    // Compiled before the dialog opens, so a bad pattern shows only the error box.
    if (!RegExpr.Compile(Pattern)) {
        ThemedMessageBox(TZIRegExpr::ErrorMsg(RegExpr.ErrorCode()), TMsgDlgType::mtError, mbOK);
        return result;
    }
    Progress.SetCaption(HistoryJobCaption(Jid));
    Progress.OnShow = [this, &result](QObject*) {
        TProgressDialogReport report(Progress);
        result = SearchHistory(Jid, RegExpr, FirstDay, LastDay, &report);
    };
    Progress.Execute();
    return result;
}

TFakeDeleteObject::TFakeDeleteObject(const QString& jid, const QDate& firstDay, const QDate& lastDay)
    : Jid(jid), FirstDay(firstDay), LastDay(lastDay)
{
}

void TFakeDeleteObject::Execute()
{
    Progress.SetCaption(HistoryJobCaption(Jid));
    Progress.OnShow = [this](QObject*) {
        TProgressDialogReport report(Progress);
        DeleteHistory(Jid, FirstDay, LastDay, &report);
    };
    Progress.Execute();
}
