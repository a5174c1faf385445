#include "platform/threads.h"

#include <sys/syscall.h>
#include <unistd.h>

int CurrentThreadId() {
    return static_cast<int>(::gettid());
}
