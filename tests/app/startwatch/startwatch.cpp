// Preloaded into the program by the start-up order test (LD_PRELOAD): writes
// to $START_WATCH_REPORT, one line each, in the order they happen:
//   thread <file>   a thread is started; <file> is the object that holds the
//                   code it runs (the C++ library's for a std::thread)
//   window          the first top-level window is on screen
//   open <path>     a file under $START_WATCH_FOLDER is opened
//   unwatched <f>   calls of the function f do not reach the watch
// The program runs on; the test ends it.
#include "tests/app/firstwindowfilter.h"

#include <QCoreApplication>

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

template <typename T>
T Next(const char* name)
{
    return reinterpret_cast<T>(dlsym(RTLD_NEXT, name));
}

void Note(const char* what, const char* detail)
{
    static std::mutex lock;
    const std::lock_guard guard(lock);
    const char* report = getenv("START_WATCH_REPORT");
    if (!report || !*report)
        return;
    // Past the watch's own fopen(), so that writing the report notes nothing.
    static const auto openReport = Next<FILE* (*)(const char*, const char*)>("fopen");
    if (FILE* out = openReport(report, "a")) {
        std::fprintf(out, detail ? "%s %s\n" : "%s\n", what, detail);
        std::fclose(out);
    }
}

void NoteOpen(const char* path)
{
    const char* folder = getenv("START_WATCH_FOLDER");
    if (path && folder && *folder && std::strncmp(path, folder, std::strlen(folder)) == 0)
        Note("open", path);
}

// The flags with which open() takes a third argument.
bool NeedsMode(int flags)
{
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
}

void Watch()
{
    // A program that defines these itself (a sanitizer's interceptors) is
    // not seen through them: the report says so.
    Dl_info self{};
    dladdr(reinterpret_cast<void*>(&Note), &self);
    for (const char* name : {"pthread_create", "open", "open64", "__open_2", "__open64_2", "fopen", "fopen64"}) {
        Dl_info found{};
        void* function = dlsym(RTLD_DEFAULT, name);
        if (!function || !dladdr(function, &found) || found.dli_fbase != self.dli_fbase)
            Note("unwatched", name);
    }
    zirk::test::AtFirstWindow([] { Note("window", nullptr); });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(Watch)

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg)
{
    Dl_info info{};
    Note("thread", dladdr(reinterpret_cast<void*>(start), &info) && info.dli_fname ? info.dli_fname : "?");
    static const auto next = Next<int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*)>(
        "pthread_create");
    return next(thread, attr, start, arg);
}

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = NeedsMode(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    NoteOpen(path);
    static const auto next = Next<int (*)(const char*, int, ...)>("open");
    return next(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = NeedsMode(flags) ? va_arg(args, mode_t) : 0;
    va_end(args);
    NoteOpen(path);
    static const auto next = Next<int (*)(const char*, int, ...)>("open64");
    return next(path, flags, mode);
}

// What open() becomes in a library built to check its calls.
int __open_2(const char* path, int flags)
{
    NoteOpen(path);
    static const auto next = Next<int (*)(const char*, int)>("__open_2");
    return next(path, flags);
}

int __open64_2(const char* path, int flags)
{
    NoteOpen(path);
    static const auto next = Next<int (*)(const char*, int)>("__open64_2");
    return next(path, flags);
}

FILE* fopen(const char* path, const char* mode)
{
    NoteOpen(path);
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen");
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode)
{
    NoteOpen(path);
    static const auto next = Next<FILE* (*)(const char*, const char*)>("fopen64");
    return next(path, mode);
}

}  // extern "C"
