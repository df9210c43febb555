// Exit ends the program's event loop whatever windows are open, among them
// windows that only hide when asked to close.
#include "conversations/singlemessage.h"
#include "conversations/spool.h"
#include "mainwindow/messageworld.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

namespace {

class ExitTest : public MessageWorld
{
protected:
    // Runs the application's event loop until something ends it, at most
    // for limitMs; the loop's result, or -1 when only the limit ended it.
    static int RunEventLoop(int limitMs)
    {
        bool limited = false;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, [&] {
            limited = true;
            QCoreApplication::exit(99);
        });
        limit.start(limitMs);
        const int rc = QApplication::exec();
        return limited ? -1 : rc;
    }
};

TEST_F(ExitTest, ExitWithTheHistoryViewerAndItsMessageViewerOpenEndsTheLoop)
{
    const QString juliet = QStringLiteral("juliet@example.org");
    Receive(QStringLiteral("<message from='juliet@example.org/balcony' to='romeo@example.org/Test'>"
                           "<body>good night</body></message>"));
    TSpoolForm* history = OpenHistoryWindow(juliet);
    ASSERT_TRUE(history);
    ASSERT_TRUE(history->isVisible());
    QTreeWidgetItem* row = nullptr;
    for (QTreeWidgetItemIterator it(history->MessagesList); *it && !row; ++it) {
        if ((*it)->parent())
            row = *it;
    }
    ASSERT_TRUE(row);
    history->MessagesList->setCurrentItem(row);
    emit history->MessageMenu->aboutToShow();
    history->findChild<QAction*>(QStringLiteral("OpenMessageItem"))->trigger();
    ASSERT_TRUE(history->MessageViewer && history->MessageViewer->isVisible());

    Main->show();
    QTimer::singleShot(0, Main, [this] { Main->Components().MainExitItem->trigger(); });
    EXPECT_EQ(RunEventLoop(20000), 0) << "the loop stayed after Exit";
    EXPECT_TRUE(Main->Connection().Exiting);
    EXPECT_FALSE(Main->isVisible());
}

}  // namespace
