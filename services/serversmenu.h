#pragma once
// The public servers menu of the log-in form and the service browser.
#include <QString>

#include <functional>
#include <vector>

class QMenu;
struct TServerGroup;

// Refills menu: a submenu per last address label, named after its country
// (with the flag) where the countries list has one; picking a server hands
// its JID to pick.
void FillServersMenu(QMenu* menu, const std::vector<TServerGroup>& groups,
                     const std::function<void(const QString& jid)>& pick);
