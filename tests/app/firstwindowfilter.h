#pragma once
// For the libraries the start-up tests preload into the program: runs a
// function once, when the program's first top-level window is exposed.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <functional>
#include <utility>

namespace zirk::test {

class TFirstWindowFilter final : public QObject
{
public:
    explicit TFirstWindowFilter(std::function<void()> then) : m_then(std::move(then)) {}

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && object->isWindowType() && m_then) {
            auto* window = static_cast<QWindow*>(object);
            if (window->isExposed() && window->isTopLevel())
                std::exchange(m_then, nullptr)();
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

// Watches the application object from now on; call once it exists.
inline void AtFirstWindow(std::function<void()> then)
{
    qApp->installEventFilter(new TFirstWindowFilter(std::move(then)));
}

}  // namespace zirk::test
