#pragma once

#include <QMetaObject>
#include <QObject>

#include <functional>

// Runs its work once at the end of the event loop's turn, however often it
// is asked for during that turn: rows that arrive in a burst join their list
// together. Kept as a member of its owner; nothing runs once the owner goes.
class TEndOfTurn
{
public:
    TEndOfTurn(QObject* owner, std::function<void()> work) : m_owner(owner), m_work(std::move(work)) {}
    TEndOfTurn(const TEndOfTurn&) = delete;
    TEndOfTurn& operator=(const TEndOfTurn&) = delete;

    void Ask()
    {
        if (m_asked)
            return;
        m_asked = true;
        // Posted events run in order: this one after the rest of the turn.
        QMetaObject::invokeMethod(
            m_owner,
            [this] {
                m_asked = false;
                m_work();
            },
            Qt::QueuedConnection);
    }

private:
    QObject* m_owner;
    std::function<void()> m_work;
    bool m_asked = false;
};
