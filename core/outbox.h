#pragma once
// The road of a message the user sends: transcoded for its contact (or the
// contact's gateway) when both of its code pages are set, sent while
// online, otherwise appended to the account's offline queue file, which
// goes out at the next sign-in. The caller's message keeps what the user
// wrote.
#include <QString>

#include <functional>

class IZISession;
class TZIMessage;
class TZIRoster;

class TOutbox
{
public:
    // roster: the contacts whose code pages apply (null for none).
    // session: where messages go while online; null while offline.
    // accountFolder: where the offline queue is kept; empty for none.
    TOutbox(const TZIRoster* roster, IZISession* session, QString accountFolder)
        : m_roster(roster), m_session(session), m_folder(std::move(accountFolder))
    {
    }

    void SendMessage(TZIMessage& message);
    // Sends the stored queue through session, every complete message in
    // order; the file goes once everything was sent (stillConnected says so
    // afterwards). A file over the size bound is left alone.
    void SendOfflineQueue(const std::function<bool()>& stillConnected);

    // <account folder>/offline.msgs; empty without a folder.
    static QString OfflineQueueFile(const QString& accountFolder);

private:
    const TZIRoster* m_roster;
    IZISession* m_session;
    QString m_folder;
};
