// Preloaded into the program by the start-up library test (LD_PRELOAD):
// once the first top-level window is on screen it writes the file names of
// the shared objects loaded by then, one a line, to $LOADED_OBJECTS_REPORT
// and ends the program.
#include <QCoreApplication>
#include <QEvent>
#include <QWindow>

#include <link.h>
#include <unistd.h>

#include <cstdio>

namespace {

class TFirstWindow final : public QObject
{
public:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && object->isWindowType() && !m_done) {
            auto* window = static_cast<QWindow*>(object);
            if (window->isExposed() && window->isTopLevel()) {
                m_done = true;
                QMetaObject::invokeMethod(this, [] { Report(); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    static void Report()
    {
        if (FILE* out = std::fopen(qgetenv("LOADED_OBJECTS_REPORT").constData(), "w")) {
            dl_iterate_phdr(
                [](dl_phdr_info* object, size_t, void* data) {
                    if (object->dlpi_name && *object->dlpi_name)
                        std::fprintf(static_cast<FILE*>(data), "%s\n", object->dlpi_name);
                    return 0;
                },
                out);
            std::fclose(out);
        }
        _exit(0);
    }

    bool m_done = false;
};

void Watch()
{
    qApp->installEventFilter(new TFirstWindow);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Watch)
