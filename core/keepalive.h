#pragma once
// The keep-alive of a signed-in connection. Once a cycle it sends a space
// and a ping to the server; any answer to the ping (a result or an error:
// a server without ping support still answers) shows that the link
// carries. A ping left unanswered for AnswerTicks ticks of the main timer
// means the link is dead; the caller then ends the connection. Only an
// answer from the server counts for the ping; but while stanzas are still
// read or handled the answer may only wait behind them, so the count
// starts again at every tick that saw such activity.

#include <QString>

class IZISession;

// What the connections read and handle, counted as it happens (any
// thread): the keep-alive's sign that a link carries or is still busy.
void NoteLinkActivity();
quint64 LinkActivity();
// Stanzas read and handed over to be handled (delta: more or fewer), and
// whether any still wait.
void NoteLinkBacklog(qsizetype delta);
bool LinkBacklog();

inline const QString PingNamespace = QStringLiteral("urn:xmpp:ping");

class TKeepAlive
{
public:
    // Ticks (500 ms each) a ping may wait for its answer: within one
    // keep-alive cycle of 100 ticks.
    static constexpr int AnswerTicks = 60;

    // Sends the space and a ping to server. While an earlier ping still
    // waits, only the space goes: that ping is the one waited for.
    void Send(IZISession& session, const QString& server);
    // One tick of the main timer; true once, when the ping waited its
    // AnswerTicks ticks without an answer. activity: a count of what the
    // connection read and handled so far; a change since the last tick
    // restarts the wait, and so does a tick while stanzas read still wait
    // to be handled (backlog).
    bool Tick(quint64 activity = 0, bool backlog = false);
    // Forgets a waiting ping (the connection ended or a new one began).
    void Reset();

    bool Waiting() const { return !m_waitingId.isEmpty(); }

private:
    QString m_waitingId;
    QString m_server;
    int m_ticks = 0;
    quint64 m_activity = 0;
};
