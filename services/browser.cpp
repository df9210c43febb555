#include "services/browser.h"

QStringList* BrowseHistory = nullptr;

void CreateBrowseList()
{
    if (!BrowseHistory)
        BrowseHistory = new QStringList();
}

void FreeBrowseList()
{
    delete BrowseHistory;
    BrowseHistory = nullptr;
}
