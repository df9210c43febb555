#pragma once
// Ends a Qt program once its first top-level window is on screen: exposed by
// the window system and painted (the end comes when control is back in an
// event loop after the expose, whose handling paints the window). Shared by the start-up floor program and
// the preload library that does the same to zirk, so both sides stop at the
// same point by the same code.
//
//   FIRST_WINDOW_NAME=ZIRKMainForm     wait for the window whose widget has
//                                      that object or class name instead of
//                                      the first one (optional)
//   FIRST_WINDOW_REPORT=/path/file     append one line: the number of shared
//                                      objects loaded at that moment (the
//                                      program and the preload library not
//                                      counted, the dynamic loader counted)
//
// The process leaves with _exit(0): no clean-up is timed on either side.
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace zirk::bench {

// Shared objects loaded now, the main program, the virtual one of the
// kernel and the object holding `self` not counted.
inline int LoadedObjectCount(const void* self)
{
    struct TCount
    {
        const char* Skip;
        int N;
    } count{nullptr, 0};
    Dl_info info{};
    if (self && dladdr(self, &info))
        count.Skip = info.dli_fname;
    dl_iterate_phdr(
        [](dl_phdr_info* object, size_t, void* data) {
            auto* c = static_cast<TCount*>(data);
            const char* name = object->dlpi_name;
            if (name && *name && std::strncmp(name, "linux-vdso", 10) != 0
                && !(c->Skip && std::strcmp(name, c->Skip) == 0))
                ++c->N;
            return 0;
        },
        &count);
    return count.N;
}

class TFirstWindowWatch final : public QObject
{
public:
    explicit TFirstWindowWatch(const void* self) : m_self(self), m_class(qgetenv("FIRST_WINDOW_NAME")) {}

    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && object->isWindowType()) {
            auto* window = static_cast<QWindow*>(object);
            if (!m_done && window->isExposed() && window->isTopLevel() && Wanted(window)) {
                m_done = true;
                QMetaObject::invokeMethod(this, [this] { Finish(); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    bool Wanted(const QWindow* window) const
    {
        if (m_class.isEmpty())
            return true;
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (widget->windowHandle() == window
                && (m_class == widget->metaObject()->className() || m_class == widget->objectName().toUtf8()))
                return true;
        return false;
    }

    void Finish() const
    {
        const QByteArray report = qgetenv("FIRST_WINDOW_REPORT");
        if (!report.isEmpty()) {
            if (FILE* f = std::fopen(report.constData(), "a")) {
                std::fprintf(f, "%d\n", LoadedObjectCount(m_self));
                std::fclose(f);
            }
        }
        _exit(0);
    }

    const void* m_self;
    QByteArray m_class;
    bool m_done = false;
};

// Watches the application object from now on; call once it exists.
inline void QuitWhenFirstWindowShown(const void* self)
{
    qApp->installEventFilter(new TFirstWindowWatch(self));
}

}  // namespace zirk::bench
