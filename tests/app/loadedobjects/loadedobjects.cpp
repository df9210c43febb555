// Preloaded into the program by the start-up library test (LD_PRELOAD):
// once the first top-level window is on screen it writes the file names of
// the shared objects loaded by then, one a line, to $LOADED_OBJECTS_REPORT
// and ends the program.
#include "tests/app/firstwindowfilter.h"

#include <QCoreApplication>

#include <link.h>
#include <unistd.h>

#include <cstdio>

namespace {

void Report()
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

void Watch()
{
    zirk::test::AtFirstWindow([] { QMetaObject::invokeMethod(qApp, [] { Report(); }, Qt::QueuedConnection); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Watch)
