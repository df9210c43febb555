#pragma once
// Room bookmarks in the server's private XML storage: a room is added to
// the stored list (or its entry replaced) by reading the list and writing
// it back whole. Servers of today refuse bookmarks kept as roster items.
#include <QString>

#include <functional>

class IZISession;
class TXMLTag;

inline const QString BookmarksNamespace = QStringLiteral("storage:bookmarks");

class TRoomBookmarks
{
public:
    explicit TRoomBookmarks(std::function<IZISession*()> session);
    ~TRoomBookmarks();
    TRoomBookmarks(const TRoomBookmarks&) = delete;
    TRoomBookmarks& operator=(const TRoomBookmarks&) = delete;

    // Reads the stored list, then stores it with the room's entry (name,
    // nick) in place of an older one of the same JID.
    void Add(const QString& roomJid, const QString& name, const QString& nick);
    // The list was written (true) or could not be read (false).
    std::function<void(bool stored)> OnDone;

    // The answer to the read; true consumes it.
    bool ReceiveList(TXMLTag& tag);

private:
    IZISession* Session() const { return m_session ? m_session() : nullptr; }

    std::function<IZISession*()> m_session;
    QString m_room;
    QString m_name;
    QString m_nick;
    int m_callbackId = -1;
    IZISession* m_callbackSession = nullptr;
};
