#include "gui/menutidy.h"

#include <QAction>
#include <QMenu>

void HideStraySeparators(QMenu* menu)
{
    if (!menu)
        return;
    const QList<QAction*> items = menu->actions();
    const qsizetype n = items.size();
    // 1. Leading separators go; start at the first visible item.
    qsizetype start = 0;
    for (; start < n; ++start) {
        QAction* a = items[start];
        if (!a->isVisible())
            continue;
        if (!a->isSeparator())
            break;
        a->setVisible(false);
    }
    if (start >= n)
        start = 0;
    // 2. One separator between runs of visible items.
    QAction* kept = nullptr;
    qsizetype lastItem = start;
    for (qsizetype i = start; i < n; ++i) {
        QAction* a = items[i];
        if (a->isSeparator()) {
            if (kept && kept->isVisible())
                kept->setVisible(false);
            kept = a;
        } else if (a->isVisible()) {
            if (kept && !kept->isVisible())
                kept->setVisible(true);
            kept = nullptr;
            lastItem = i;
        }
    }
    // 3. Trailing separators go.
    for (qsizetype i = n - 1; i > lastItem; --i) {
        if (items[i]->isSeparator())
            items[i]->setVisible(false);
    }
    // A menu without any visible item keeps no separator.
    bool any = false;
    for (QAction* a : items)
        any = any || (a->isVisible() && !a->isSeparator());
    if (!any) {
        for (QAction* a : items) {
            if (a->isSeparator())
                a->setVisible(false);
        }
    }
}
