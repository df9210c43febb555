#pragma once
// The windows one window opens for a contact or a service, and the menus it
// shows: set by the program at start (the main window fills its own part);
// an empty slot opens nothing.
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class QMenu;
class TXMLTag;
class TZIMessages;

struct TWindowOpeners
{
    // Message composer to one JID; to several (caption, recipients).
    std::function<void(const QString& jid)> OpenComposer;
    std::function<void(const QString& caption, const QStringList& jids)> OpenComposerTo;
    // Reader of an unread queue ("Read Message(s)", the double click).
    std::function<void(TZIMessages* queue)> OpenMessageQueue;
    // Subscription-request window of a waiting JID.
    std::function<void(const QString& jid)> OpenSubscriptionDialog;
    std::function<void(const QString& jid)> ShowVCard;
    std::function<void(const QString& jid)> OpenBrowser;
    std::function<void(const QString& jid)> ShowDiscoInfo;
    // Version, time and last-activity queries: their answers are shown in
    // the one-message viewer.
    std::function<void(const QString& jid)> RequestVersion;
    std::function<void(const QString& jid)> RequestTime;
    std::function<void(const QString& jid)> RequestLastActivity;
    // History viewer and history search.
    std::function<void(const QString& jid)> ShowHistory;
    std::function<void(const QString& jid)> SearchHistory;
    std::function<void(const QString& jid, const QString& comments)> ShowComments;
    std::function<void(const QString& jid, const QString& caption)> ShowTranscoding;
    std::function<void(const QString& jid)> EditHotkey;
    std::function<void(const QString& jid)> SendSms;
    std::function<void(const QString& jid)> VerifySign;
    // Add-contact wizard: (bare JID, group); at the gateway step (JID, name).
    std::function<void(const QString& jid, const QString& group)> StartAddContact;
    std::function<void(const QString& jid, const QString& name)> StartAddThroughGateway;
    // Registration and search windows of a service (JID, name).
    std::function<void(const QString& jid, const QString& name)> StartRegistration;
    std::function<void(const QString& jid, const QString& name)> StartSearch;
    // Data form of a service ("jabber:iq:data").
    std::function<void(const QString& jid)> ConfigureService;
    // A room's configuration form (the form, the room's JID, the request id).
    std::function<void(const TXMLTag& form, const QString& from, const QString& id)> OpenRoomConfiguration;
    // Join-room dialog (server, room).
    std::function<void(const QString& server, const QString& room)> ShowJoinDialog;

    // The contact menu (or the service menu) of a JID at a point on the screen.
    std::function<void(const QString& jid, const QPoint& globalPos)> ShowContactMenu;
    // An invitation of jid into a room.
    std::function<void(const QString& roomJid, const QString& jid)> InviteToRoom;
    // The preferences window, modal; groupchat opens the rooms' page.
    std::function<void(bool groupchat)> ShowPreferences;
    // The plug-ins' items of a room's occupant menu.
    std::function<void(QMenu* menu, const std::function<QString()>& occupantJid)> AddPluginOccupantItems;

    // ---- conversation windows
    // Files dropped onto a contact's editor ("|"-separated) go to the
    // plug-ins that take them; true when one did.
    std::function<bool(const QString& jid, const QString& files)> DropFilesOnContact;
};
