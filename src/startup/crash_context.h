// What a fatal signal tells about the fault: the signal, the exception code it maps to, where the
// faulting instruction and the stack pointer were, and the thread's registers. Taken inside the signal
// handler, so nothing here allocates or takes a lock.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

#include "startup/crash_dump_format.h"

struct CrashSnapshot {
    static constexpr std::size_t kMaxRegisters = 40;

    std::uint32_t code = 0;
    int signal = 0;
    int signalCode = 0;
    int processId = 0;
    int threadId = 0;
    std::uintptr_t address = 0;       // the faulting instruction
    std::uintptr_t faultAddress = 0;  // si_addr
    std::uintptr_t stackPointer = 0;
    std::uint64_t time = 0;
    crash_dump::RegisterEntry registers[kMaxRegisters] = {};
    std::size_t registerCount = 0;
};

// Fills snapshot from the handler's arguments (context may be null: no registers then).
void TakeCrashSnapshot(int signal, const siginfo_t* info, const void* context, CrashSnapshot& snapshot);
