#pragma once
// Ends a Qt program once its first top-level window is on screen: exposed by
// the window system and painted. The first Expose event of the window is
// handed to the window here, which paints it and hands the drawing to the
// window system; one round trip to the display then makes sure the display
// has it, and the program ends at once: nothing else the program has queued
// (work it keeps for after its first window) runs before the time is
// taken. Shared by the start-up floor program and the preload library that
// does the same to zirk, so both sides stop at the same point by the same
// code.
//
//   FIRST_WINDOW_NAME=ZIRKMainForm     wait for the window whose widget has
//                                      that object or class name instead of
//                                      the first one (optional)
//   FIRST_WINDOW_REPORT=/path/file     append one line: the number of shared
//                                      objects loaded at that moment (the
//                                      program and the preload library not
//                                      counted, the dynamic loader counted),
//                                      the monotonic clock then in
//                                      nanoseconds, and the window's class
//
// The process leaves with _exit(0): no clean-up is timed on either side.
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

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
                // Painted now, as the window would paint it on this event.
                static_cast<QObject*>(window)->event(event);
                Finish(window);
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

    // The class of the widget the window belongs to.
    QByteArray ClassOf(const QWindow* window) const
    {
        for (const QWidget* widget : QApplication::topLevelWidgets())
            if (widget->windowHandle() == window)
                return widget->metaObject()->className();
        return window->metaObject()->className();
    }

    // A round trip to the X display, when there is one: what was sent before
    // has been taken by then.
    static void RoundTrip()
    {
        // The library is there whenever the display is X; it is looked up,
        // not linked, so that neither side loads it for this.
        using TAsk = xcb_get_input_focus_cookie_t (*)(xcb_connection_t*);
        using TReply = xcb_get_input_focus_reply_t* (*)(xcb_connection_t*, xcb_get_input_focus_cookie_t,
                                                        xcb_generic_error_t**);
        const auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
        const auto ask = reinterpret_cast<TAsk>(dlsym(RTLD_DEFAULT, "xcb_get_input_focus"));
        const auto reply = reinterpret_cast<TReply>(dlsym(RTLD_DEFAULT, "xcb_get_input_focus_reply"));
        if (connection && ask && reply)
            std::free(reply(connection, ask(connection), nullptr));
    }

    void Finish(const QWindow* window) const
    {
        RoundTrip();
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const QByteArray report = qgetenv("FIRST_WINDOW_REPORT");
        if (!report.isEmpty()) {
            if (FILE* f = std::fopen(report.constData(), "a")) {
                std::fprintf(f, "%d %lld %s\n", LoadedObjectCount(m_self),
                             static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                             ClassOf(window).constData());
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
