// Thread identity as the log lines show it, and the calling thread's scheduling priority.
#pragma once

// The kernel's id of the calling thread.
int CurrentThreadId();

// Raises the calling thread's nice value by steps (up to 19), so that the process's other threads come
// first when they compete for the processors. Needs no privilege; the thread cannot undo it, which is
// why it is meant for threads that end with their task. False when the system refuses.
bool LowerCurrentThreadPriority(int steps);
