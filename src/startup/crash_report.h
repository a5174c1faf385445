// What is done about a crash outside the signal handler, on the crash reporter threads: the crash record
// and the statistics report, and the "downloader_crash" analytics event. Both may allocate, take locks
// and use the network; the handler gives them a bounded time and does not wait longer.
#pragma once

#include <chrono>
#include <cstdint>

class KivMgr;

// The facts of the crash the reporters work from.
struct CrashFacts {
    std::uint32_t code = 0;
    std::uintptr_t address = 0;
};

// Fills the statistics store's crash record without its locks, sets "closetype" 5, and sends the
// statistics report when the manager has tasks (none without a manager).
void ReportCrashToStatistics(const CrashFacts& facts, KivMgr* manager);

// Queues the "downloader_crash" event and gives the analytics worker up to bound to post it.
void ReportCrashEvent(const CrashFacts& facts, std::chrono::milliseconds bound);
