#pragma once
// For tests that must act while another thread waits in a blocking call:
// the thread stores its id first, and the test waits (bounded) until that
// thread sleeps in the kernel.

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// The kernel's id of the calling thread.
inline pid_t ThisThreadId()
{
    return pid_t(::syscall(SYS_gettid));
}

// Waits up to 5 s for the thread to store its id, then up to 5 s until it
// sleeps in the kernel, i.e. is blocked.
inline bool WaitUntilBlocked(const std::atomic<pid_t>& tid)
{
    using namespace std::chrono_literals;
    auto end = std::chrono::steady_clock::now() + 5s;
    while (tid == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream stat(path);
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}
