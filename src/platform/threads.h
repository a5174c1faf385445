// Thread identity as the log lines show it.
#pragma once

// The kernel's id of the calling thread.
int CurrentThreadId();
