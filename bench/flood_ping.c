/* How soon a program's window thread answers, seen from outside: sends the
 * window manager's ping (_NET_WM_PING) to the program's top-level window
 * every INTERVAL ms and notes when the answer comes back (the toolkit
 * answers it on the thread that runs its windows). Needs no window manager:
 * the answer goes to the root window, where this listens.
 *
 *   flood_ping PID INTERVAL_MS
 *
 * Runs while the process PID lives (or until SIGTERM) and prints one line
 * per ping: "ping SENT WAIT" (seconds, SENT on the monotonic clock, WAIT
 * -1 for a ping never answered), after "stopped T" (when it stopped
 * listening) and "window found" or "nowindow". */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define MAX_PINGS 100000

static volatile sig_atomic_t stop;
static double sent[MAX_PINGS];
static double answered[MAX_PINGS];

static void on_term(int sig)
{
    (void)sig;
    stop = 1;
}

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int alive(pid_t pid)
{
    return kill(pid, 0) == 0;
}

/* A property of 32-bit items; the caller frees it. */
static unsigned long* cardinals(Display* d, Window w, Atom prop, Atom type, unsigned long* count)
{
    Atom actual;
    int format;
    unsigned long after;
    unsigned char* data = NULL;
    *count = 0;
    if (XGetWindowProperty(d, w, prop, 0, 64, False, type, &actual, &format, count, &after, &data) != Success
        || format != 32 || !data) {
        if (data)
            XFree(data);
        *count = 0;
        return NULL;
    }
    return (unsigned long*)data;
}

static int ignore_errors(Display* d, XErrorEvent* e)
{
    (void)d;
    (void)e;
    return 0;
}

/* Whether w is a shown window of the process that takes pings; its area
 * then. */
static long ping_area(Display* d, Window w, pid_t pid, Atom pidAtom, Atom protocols, Atom ping)
{
    unsigned long count;
    unsigned long* owner = cardinals(d, w, pidAtom, XA_CARDINAL, &count);
    const int ours = owner && count == 1 && (pid_t)owner[0] == pid;
    if (owner)
        XFree(owner);
    if (!ours)
        return -1;
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable)
        return -1;
    unsigned long* list = cardinals(d, w, protocols, XA_ATOM, &count);
    int pings = 0;
    for (unsigned long k = 0; list && k < count; ++k)
        pings |= list[k] == ping;
    if (list)
        XFree(list);
    return pings ? (long)a.width * a.height : -1;
}

/* The process's largest shown top-level window that takes pings: a child of
 * the root, or, under a window manager that puts each in a frame of its
 * own, a child of such a frame. */
static Window find_window(Display* d, Window root, pid_t pid, Atom pidAtom, Atom protocols, Atom ping)
{
    Window r, parent, *children = NULL, best = 0;
    unsigned int n = 0;
    long bestArea = -1;
    if (!XQueryTree(d, root, &r, &parent, &children, &n))
        return 0;
    for (unsigned int i = 0; i < n; ++i) {
        long area = ping_area(d, children[i], pid, pidAtom, protocols, ping);
        if (area > bestArea) {
            bestArea = area;
            best = children[i];
        }
        Window *inner = NULL;
        unsigned int m = 0;
        if (!XQueryTree(d, children[i], &r, &parent, &inner, &m))
            continue;
        for (unsigned int k = 0; k < m; ++k) {
            area = ping_area(d, inner[k], pid, pidAtom, protocols, ping);
            if (area > bestArea) {
                bestArea = area;
                best = inner[k];
            }
        }
        if (inner)
            XFree(inner);
    }
    if (children)
        XFree(children);
    return best;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s PID INTERVAL_MS\n", argv[0]);
        return 2;
    }
    const pid_t pid = (pid_t)atol(argv[1]);
    const double interval = atof(argv[2]) / 1000.0;
    signal(SIGTERM, on_term);
    signal(SIGINT, on_term);
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "flood_ping: no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    const Window root = DefaultRootWindow(d);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
    /* The answers are sent to the root window for its window manager (to
     * those who watch its structure or redirect its children). */
    XSelectInput(d, root, StructureNotifyMask | SubstructureNotifyMask);
    XFlush(d);

    Window target = 0;
    long count = 0;
    double next = now();
    while (!stop && alive(pid) && count < MAX_PINGS) {
        const double t = now();
        if (t >= next) {
            if (!target) {
                target = find_window(d, root, pid, pidAtom, protocols, ping);
                /* Inside a frame its end is not one of the root's. */
                if (target)
                    XSelectInput(d, target, StructureNotifyMask);
            }
            if (target) {
                XEvent e;
                memset(&e, 0, sizeof e);
                e.xclient.type = ClientMessage;
                e.xclient.window = target;
                e.xclient.message_type = protocols;
                e.xclient.format = 32;
                e.xclient.data.l[0] = (long)ping;
                e.xclient.data.l[1] = count; /* echoed back: the ping's number */
                e.xclient.data.l[2] = (long)target;
                sent[count] = t;
                answered[count] = -1;
                ++count;
                XSendEvent(d, target, False, NoEventMask, &e);
                XFlush(d);
            }
            next = t + interval;
        }
        struct pollfd p = {ConnectionNumber(d), POLLIN, 0};
        const int wait = (int)((next - now()) * 1000.0);
        if (!XPending(d))
            poll(&p, 1, wait > 0 ? wait : 0);
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == ClientMessage && e.xclient.message_type == protocols && (Atom)e.xclient.data.l[0] == ping
                && e.xclient.window == root) {
                const long n = e.xclient.data.l[1];
                if (n >= 0 && n < count && answered[n] < 0)
                    answered[n] = now();
            } else if (e.type == DestroyNotify && e.xdestroywindow.window == target) {
                target = 0;
            }
        }
    }
    printf("stopped %.3f\n", now());
    printf(count ? "window found\n" : "nowindow\n");
    for (long n = 0; n < count; ++n)
        printf("ping %.3f %.3f\n", sent[n], answered[n] < 0 ? -1.0 : answered[n] - sent[n]);
    XCloseDisplay(d);
    return 0;
}
