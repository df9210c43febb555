#pragma once
// What the browser tests share with those that drop its rows elsewhere: a
// browser on the discovery items of example.org, its rows, and a drag
// started from a row of a list.
#include "core/modelsupport.h"
#include "gui/dragobjects.h"
#include "services/browser.h"

#include <QApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

// A browser showing the discovery items of example.org: a room service
// and a directory.
inline TBrowserForm* OpenDiscoPage(TFakeSession& out)
{
    TBrowserForm* browser = OpenBrowser(QStringLiteral("example.org"), &out);
    EXPECT_TRUE(out.Dispatch("<iq type='error' id='j1' from='example.org'><error code='501'/></iq>"));
    EXPECT_TRUE(out.Dispatch("<iq type='result' id='j2' from='example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#items'>"
                             "<item jid='conf.example.org' name='Rooms'/>"
                             "<item jid='dir.example.org' node='people' name='People'/></query></iq>"));
    EXPECT_TRUE(out.Dispatch("<iq type='result' id='j3' from='example.org'>"
                             "<query xmlns='http://jabber.org/protocol/disco#info'>"
                             "<identity category='server' type='im' name='Home'/></query></iq>"));
    EXPECT_FALSE(browser->Busy());
    return browser;
}

inline QTreeWidgetItem* BrowserRow(TBrowserForm* browser, const QString& jid)
{
    for (int i = 0; i < browser->ObjectsView->topLevelItemCount(); ++i) {
        if (browser->ObjectsView->topLevelItem(i)->text(0) == jid)
            return browser->ObjectsView->topLevelItem(i);
    }
    return nullptr;
}

// Presses on a row of a list and moves the mouse away, as a drag starts;
// the object the drag carried (null for none).
inline std::unique_ptr<QMimeData> DragListRow(QTreeWidget* list, QTreeWidgetItem* row)
{
    std::unique_ptr<QMimeData> carried;
    ObjectDragRunner = [&](QWidget* source, QMimeData* object, Qt::DropActions effects) {
        EXPECT_EQ(source, list);
        EXPECT_EQ(effects, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction);
        carried.reset(object);
        return Qt::CopyAction;
    };
    list->window()->show();
    const QPoint at = list->visualItemRect(row).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    const QPoint to = at + QPoint(QApplication::startDragDistance() + 5, 0);
    QMouseEvent move(QEvent::MouseMove, to, list->viewport()->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, to, list->viewport()->mapToGlobal(to), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
    ObjectDragRunner = nullptr;
    return carried;
}

// The id of the last stanza sent.
inline QString LastRequestId(const TFakeSession& out)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("id=\"(j\\d+)\"")).match(out.Last());
    return m.captured(1);
}
