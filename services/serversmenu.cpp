/*
 * Rebuilds a two-level menu of servers by group and reports the JID of the one picked.
 */
#include "services/serversmenu.h"

#include "core/serverslist.h"
#include "gui/guiutils.h"
#include "gui/resmodule.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

void FillServersMenu(QMenu* menu, const std::vector<TServerGroup>& groups,
                     const std::function<void(const QString& jid)>& pick)
{
    menu->clear();
    for (const TServerGroup& group : groups) {
        QMenu* sub = menu->addMenu(group.CountryName.isEmpty() ? group.Label : group.CountryName);
        if (!group.CountryName.isEmpty()) {
            // Flags are looked up by the lower-case label, "DE" as "de"; without one the general
            // icon is used.
            const QPixmap flag = LoadFlagBitmap(group.Label.toLower());
            if (!flag.isNull())
                sub->setIcon(QIcon(flag));
            else if (ResModule && ResModule->Images)
                sub->setIcon(ResModule->Images->Icon(134));
        }
        for (const TServerEntry& server : group.Servers) {
            QAction* item = sub->addAction(server.Caption());
            if (ResModule && ResModule->Images)
                item->setIcon(ResModule->Images->Icon(Pic::ServerOnline));
            // The JID and pick are captured by value, so groups may be gone by the time of the
            // click.
            QObject::connect(item, &QAction::triggered, menu, [pick, jid = server.Jid] { pick(jid); });
        }
    }
}
