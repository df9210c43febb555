#pragma once
// What a page of the service browser offers: the capability text of each
// row, the page's own flags, which tasks it shows, and the bookmark roster
// item.
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class TXMLTag;
class TZIObject;

// Category of a user entity (the browse element "user").
constexpr int UserCategory = 7;

// The category number in decimal, then "c" (holds rooms), "r" (register),
// "g" (gateway), "s" (search), "d" (data), in this order.
QString CapabilityText(const TZIObject& entity);
// The same from a kind, a category text and features.
QString CapabilityText(int kind, const QString& category, const QStringList& features);
bool HoldsRooms(const QStringList& features);

// The page shown, as the task pane sees it.
struct TBrowserPage
{
    QString Jid;
    QString Name;
    QString Node;
    int Category = -1;
    bool NodeMode = false;
    QStringList Features;
    bool CanConference = false;
    bool CanRegister = false;
    bool CanGateway = false;
    bool CanSearch = false;
    // Filled by the window.
    bool InRoster = false;
    bool OwnServer = false;
};

// The page of an entity that answered.
TBrowserPage PageOf(const TZIObject& entity);

// The task buttons in pane order.
enum TBrowserTask {
    TaskBrowse, TaskDiscovery, TaskDiscoInfo, TaskVersion, TaskVCard, TaskTime, TaskLastTime,
    TaskRegister, TaskSearch, TaskGateway, TaskGroupChat, TaskIqData, TaskStatistics, TaskMessage,
    TaskBookmark, TaskCount
};
std::array<bool, TaskCount> VisibleTasks(const TBrowserPage& page);

// A roster set putting jid into the bookmarks group (type left out when
// empty).
std::unique_ptr<TXMLTag> BookmarkRequest(const QString& jid, const QString& name, const QString& type);
