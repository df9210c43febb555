#pragma once
// The service browser's shared state.
#include <QStringList>

// The remembered addresses of the service browser, newest first, shared by
// every browser window; made at program start, freed at its end. The main
// window fills it at every log-in from the account option "browselist".
extern QStringList* BrowseHistory;

void CreateBrowseList();
void FreeBrowseList();
