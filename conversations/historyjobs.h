#pragma once
// The history jobs: loading, searching and deleting a contact's stored
// messages, each run inside the modal progress dialog. The dialog's caption
// is the contact's display name; the work starts once the dialog is shown,
// and Cancel stops it after the current day (a cancelled load or search
// keeps what it found so far).
#include "core/historydays.h"
#include "core/historysearch.h"
#include "core/xmltag.h"
#include "gui/radlg.h"

#include <QDate>
#include <QString>

// The dialog as the store's walks report to it: the bar follows the days,
// and the window processes its events about ten times per job.
class TProgressDialogReport : public THistoryProgress
{
public:
    explicit TProgressDialogReport(TRAProgressForm& dialog) : FDialog(dialog) {}
    void SetRange(int minimum, int maximum) override;
    void SetPosition(int position) override;
    bool Cancelled() const override { return FDialog.Cancelled; }

private:
    TRAProgressForm& FDialog;
    int FStep = 1;
    int FLastPumped = 0;
    bool FPumped = false;
};

// The caption of a job's dialog: the display name of the contact as the
// main window shows it (the JID without a main window).
QString HistoryJobCaption(const QString& jid);

class TFakeLoadObject
{
public:
    TFakeLoadObject(const QString& jid, const QDate& firstDay, const QDate& lastDay);
    // Runs the load; the messages by day file, oldest first.
    THistoryDays Execute();

    TRAProgressForm Progress;
    QString Jid;
    QDate FirstDay;
    QDate LastDay;
};

class TFakeSearchObject
{
public:
    TFakeSearchObject(const QString& jid, const QString& pattern, const QDate& firstDay, const QDate& lastDay);
    // Runs the search: per day the first message whose body matches. A
    // pattern that does not compile shows the expression's error text in an
    // error box and gives nothing.
    THistoryEntries Execute();

    TRAProgressForm Progress;
    QString Jid;
    QString Pattern;
    TZIRegExpr RegExpr;
    QDate FirstDay;
    QDate LastDay;
};

class TFakeDeleteObject
{
public:
    TFakeDeleteObject(const QString& jid, const QDate& firstDay, const QDate& lastDay);
    // Deletes the contact's day files of the range, day by day.
    void Execute();

    TRAProgressForm Progress;
    QString Jid;
    QDate FirstDay;
    QDate LastDay;
};
