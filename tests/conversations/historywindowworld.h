#pragma once
// The history window over a filled store, plain and encrypted (the test's
// parameter), on the world of the test: the test account's or the main
// window's. Days 0 (today), 1, 2 and 5 back of Juliet, day 1 of the nurse.
#include "conversations/spool.h"
#include "conversations/singlemessage.h"
#include "core/history.h"
#include "core/historykey.h"
#include "core/zimessage.h"
#include "gui/modaldriver.h"
#include "gui/queryform.h"
#include "gui/radlg.h"
#include "gui/te_controlsx.h"
#include "gui/te_tntcontrols.h"

#include <QApplication>
#include <QFileInfo>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>

namespace historywindow {

inline const QString Juliet = QStringLiteral("juliet@example.org");
inline const QString Nurse = QStringLiteral("nurse@example.org");
inline const QString Own = QStringLiteral("romeo@example.org/Test");

// Watches the progress dialogs of the jobs: their captions and the state
// of the store when each was shown; CancelNext presses Cancel as soon as
// the next one is on screen.
class ProgressWatch : public QObject
{
public:
    explicit ProgressWatch(std::function<bool()> probe = {}) : FProbe(std::move(probe))
    {
        qApp->installEventFilter(this);
    }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    QStringList Captions;
    QList<bool> ProbeAtShow;
    bool CancelNext = false;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* form = qobject_cast<TRAProgressFormForm*>(o);
        if (e->type() != QEvent::Show || !form)
            return false;
        Captions << form->Caption();
        if (FProbe)
            ProbeAtShow << FProbe();
        if (CancelNext) {
            CancelNext = false;
            auto* cancel = form->findChild<TTeSpeedButtonX*>(QStringLiteral("CancelBtn"));
            EXPECT_TRUE(cancel);
            QMetaObject::invokeMethod(cancel, [cancel] { cancel->Click(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<bool()> FProbe;
};

template <class World>
class THistoryWindowFixture : public World, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        World::SetUp();
        this->AddContact(Juliet, QStringLiteral("Juliet"));
        if (Encrypted()) {
            SetHistoryKey(NewHistoryKey());
            InitHistoryCipher();
            this->SetOption("security/msgenc", QStringLiteral("1"));
        }
        // Days 0 (today), 1, 2 and 5 back; the nurse shares day 1.
        FillDay(Juliet, 5, {{Juliet, "the oldest word"}});
        FillDay(Juliet, 2, {{Juliet, "a rose by any other name"}, {Own, "would smell as sweet"}});
        FillDay(Juliet, 1, {{Own, "what light"}, {Juliet, "wherefore art thou"}, {Juliet, "a rose again"}});
        FillDay(Juliet, 0, {{Juliet, "good night"}, {Own, "parting is such sweet sorrow"}});
        FillDay(Nurse, 1, {{Nurse, "the nurse's day"}});
    }

    void TearDown() override
    {
        DeleteHistoryWindows();
        World::TearDown();
    }

    static bool Encrypted() { return ::testing::WithParamInterface<bool>::GetParam(); }

    // Deletes the history windows and their viewers from one snapshot of
    // the open windows, as the main window frees its windows.
    static void DeleteHistoryWindows()
    {
        for (TXForm* f : TXForm::Forms()) {
            if (qobject_cast<TSpoolForm*>(f) || qobject_cast<TSingleMessageForm*>(f))
                delete f;
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The contact's day file of daysBack, as the writer stores messages.
    void FillDay(const QString& contact, int daysBack, const std::vector<std::pair<QString, const char*>>& messages)
    {
        const QDate day = this->Today.addDays(-daysBack);
        QStringList entries;
        int minute = 0;
        for (const auto& [from, body] : messages) {
            const QString to = from == Own ? contact : Own;
            auto m = TZIMessage::CreateWith(from, to, MessageChat, QString::fromUtf8(body), QString(), QString(),
                                            QString(), QString(), QString());
            m->DateTime = QDateTime(day, QTime(10, minute++));
            const QString xml = m->ToXml(false);
            entries << (Encrypted() ? EncryptHistoryEntry(xml) : xml);
        }
        ASSERT_TRUE(RewriteHistoryDay(contact, day, entries));
    }

    static QList<QDate> DayRows(TSpoolForm* w)
    {
        QList<QDate> days;
        for (int i = 0; i < w->MessagesList->topLevelItemCount(); ++i)
            days << static_cast<TSpoolItem*>(w->MessagesList->topLevelItem(i))->Day;
        return days;
    }
    static QStringList RowTexts(TSpoolForm* w)
    {
        QStringList texts;
        for (QTreeWidgetItemIterator it(w->MessagesList); *it; ++it) {
            if ((*it)->parent())
                texts << (*it)->text(0);
        }
        return texts;
    }
    static TSpoolItem* DayRow(TSpoolForm* w, const QDate& day)
    {
        for (int i = 0; i < w->MessagesList->topLevelItemCount(); ++i) {
            auto* row = static_cast<TSpoolItem*>(w->MessagesList->topLevelItem(i));
            if (row->Day == day)
                return row;
        }
        return nullptr;
    }
    static TSpoolItem* MessageRow(TSpoolForm* w, const QString& text)
    {
        for (QTreeWidgetItemIterator it(w->MessagesList); *it; ++it) {
            if ((*it)->parent() && (*it)->text(0) == text)
                return static_cast<TSpoolItem*>(*it);
        }
        return nullptr;
    }
    // The message menu as the user opens it on a row.
    static void Select(TSpoolForm* w, QTreeWidgetItem* row)
    {
        w->MessagesList->setCurrentItem(row);
        emit w->MessageMenu->aboutToShow();
    }
    static QAction* Item(QWidget* w, const char* name)
    {
        auto* a = w->findChild<QAction*>(QString::fromLatin1(name));
        EXPECT_TRUE(a) << name;
        return a;
    }
    QStringList StoredBodies(const QString& contact, int daysBack)
    {
        QStringList bodies;
        for (const auto& e : ReadHistoryDay(HistoryDayFile(contact, this->Today.addDays(-daysBack))))
            bodies << e->ChildText("body");
        return bodies;
    }
    bool DayStored(const QString& contact, int daysBack)
    {
        return QFileInfo::exists(HistoryDayFile(contact, this->Today.addDays(-daysBack)));
    }
    // Runs a search through the menu, answering the pattern prompt.
    void SearchFor(TSpoolForm* w, const QString& pattern)
    {
        zirk::test::TWhenShown<TQueryForm> prompt([&](TQueryForm* f) {
            f->Edit->setText(pattern);
            f->OkBtn->Click();
        });
        Item(w, "SearchMessagesItem")->trigger();
        ASSERT_TRUE(prompt.Seen());
    }
};

}  // namespace historywindow
