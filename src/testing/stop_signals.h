// Checks, for tests, that the threads a piece of code starts leave the stop signals alone.
#pragma once

#include <functional>
#include <string>

// In a child process: runs startThreads, waits until every other thread runs, blocks the signal on the
// calling thread only and sends it to the process, outside of any wait for it. A thread that did not
// block it would take it and end the process. Empty when the signal was left to the calling thread,
// else what happened instead.
std::string StopSignalTakenByOtherThread(int signal, const std::function<void()>& startThreads);
