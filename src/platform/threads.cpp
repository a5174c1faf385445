#include "platform/threads.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int CurrentThreadId() {
    return static_cast<int>(::gettid());
}

bool LowerCurrentThreadPriority(int steps) {
    // On Linux the nice value is a thread's own: PRIO_PROCESS with a thread id changes that thread only.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (now == -1 && errno != 0) {
        return false;
    }
    return ::setpriority(PRIO_PROCESS, thread, std::min(now + steps, 19)) == 0;
}
