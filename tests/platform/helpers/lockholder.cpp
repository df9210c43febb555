// Takes the single-instance lock in a folder and keeps it until its input
// ends: "held" or "busy" on the first line tells the parent what happened.
#include "platform/instancelock.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    zirk::platform::InstanceLock lock(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]));
    const auto r = lock.Acquire();
    std::printf("%s\n", r == zirk::platform::InstanceLock::Result::Acquired ? "held" : "busy");
    std::fflush(stdout);
    char buf[64];
    while (std::fgets(buf, sizeof buf, stdin)) {
    }
    return 0;
}
