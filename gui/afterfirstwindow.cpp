#include "gui/afterfirstwindow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <deque>
#include <utility>

namespace {

struct TPiece
{
    QPointer<QObject> Context;
    std::function<void()> Work;
};

class TStartWork final : public QObject
{
public:
    explicit TStartWork(QObject* parent) : QObject(parent)
    {
        m_fallback.setSingleShot(true);
        connect(&m_fallback, &QTimer::timeout, this, [this] { Release(); });
    }

    void Hold()
    {
        if (m_held)
            return;
        m_held = true;
        qApp->installEventFilter(this);
        m_fallback.start(StartWorkFallbackMs);
    }

    void Release()
    {
        if (!m_held)
            return;
        m_held = false;
        m_released = true;
        qApp->removeEventFilter(this);
        m_fallback.stop();
        // One turn later: what the expose itself posted (updates, flushes)
        // goes first.
        QueueTurn(true);
    }

    void Add(QObject* context, std::function<void()> work)
    {
        m_pieces.push_back({context, std::move(work)});
        if (m_released)
            QueueTurn(false);
    }

    void RunAll()
    {
        if (m_held)
            qApp->removeEventFilter(this);
        m_held = false;
        m_fallback.stop();
        while (!m_pieces.empty()) {
            TPiece piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            if (piece.Context)
                piece.Work();
        }
    }

    bool Held() const { return m_held; }
    bool Pending() const { return m_held || !m_pieces.empty(); }

    void Reset()
    {
        if (m_held)
            qApp->removeEventFilter(this);
        m_held = false;
        m_released = false;
        m_fallback.stop();
        m_pieces.clear();
    }

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && object->isWindowType()) {
            const auto* window = static_cast<const QWindow*>(object);
            if (window->isTopLevel() && window->isExposed())
                Release();
        }
        return false;
    }

private:
    void QueueTurn(bool skipOne)
    {
        if (m_turnQueued)
            return;
        m_turnQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this, skipOne] {
                m_turnQueued = false;
                if (skipOne)
                    QueueTurn(false);
                else
                    RunOne();
            },
            Qt::QueuedConnection);
    }

    // The next piece whose context is still there; the one after it gets
    // the next turn.
    void RunOne()
    {
        while (!m_pieces.empty()) {
            TPiece piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            if (!piece.Context)
                continue;
            if (!m_pieces.empty())
                QueueTurn(false);
            piece.Work();
            return;
        }
    }

    bool m_held = false;
    bool m_released = false;
    bool m_turnQueued = false;
    QTimer m_fallback;
    std::deque<TPiece> m_pieces;
};

TStartWork& StartWork()
{
    static QPointer<TStartWork> work;
    if (!work)
        work = new TStartWork(QCoreApplication::instance());
    return *work;
}

bool AnyWindowVisible()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (const QWindow* window : windows) {
        if (window->isVisible())
            return true;
    }
    return false;
}

}  // namespace

void HoldStartWork()
{
    StartWork().Hold();
}

void ReleaseStartWorkWithoutWindow()
{
    TStartWork* work = &StartWork();
    QMetaObject::invokeMethod(
        work,
        [work] {
            if (work->Held() && !AnyWindowVisible())
                work->Release();
        },
        Qt::QueuedConnection);
}

void AfterFirstWindow(QObject* context, std::function<void()> work)
{
    TStartWork& start = StartWork();
    if (!start.Pending()) {
        work();
        return;
    }
    start.Add(context, std::move(work));
}

void RunStartWorkNow()
{
    StartWork().RunAll();
}

bool StartWorkPending()
{
    return StartWork().Pending();
}

void ResetStartWork()
{
    StartWork().Reset();
}
