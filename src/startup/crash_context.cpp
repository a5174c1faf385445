#include "startup/crash_context.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

#include "startup/crash_codes.h"

namespace {

void AddRegister(CrashSnapshot& snapshot, const char* name, std::uint64_t value) {
    if (snapshot.registerCount >= CrashSnapshot::kMaxRegisters) {
        return;
    }
    crash_dump::RegisterEntry& entry = snapshot.registers[snapshot.registerCount++];
    for (std::size_t i = 0; i < sizeof(entry.name); ++i) {
        entry.name[i] = 0;
    }
    for (std::size_t i = 0; i < sizeof(entry.name) && name[i] != '\0'; ++i) {
        entry.name[i] = name[i];
    }
    entry.value = value;
}

void ReadRegisters(const ucontext_t& context, CrashSnapshot& snapshot) {
#if defined(__x86_64__)
    // In the order of the REG_* indexes of the general registers.
    static constexpr const char* kNames[] = {"r8",  "r9",  "r10",    "r11", "r12",    "r13",     "r14", "r15",
                                             "rdi", "rsi", "rbp",    "rbx", "rdx",    "rax",     "rcx", "rsp",
                                             "rip", "efl", "csgsfs", "err", "trapno", "oldmask", "cr2"};
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == NGREG);
    for (int i = 0; i < NGREG; ++i) {
        AddRegister(snapshot, kNames[i], static_cast<std::uint64_t>(context.uc_mcontext.gregs[i]));
    }
    snapshot.address = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RIP]);
    snapshot.stackPointer = static_cast<std::uintptr_t>(context.uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    static constexpr const char* kNames[] = {"x0",  "x1",  "x2",  "x3",  "x4",  "x5",  "x6",  "x7",
                                             "x8",  "x9",  "x10", "x11", "x12", "x13", "x14", "x15",
                                             "x16", "x17", "x18", "x19", "x20", "x21", "x22", "x23",
                                             "x24", "x25", "x26", "x27", "x28", "x29", "x30"};
    for (int i = 0; i < 31; ++i) {
        AddRegister(snapshot, kNames[i], context.uc_mcontext.regs[i]);
    }
    AddRegister(snapshot, "sp", context.uc_mcontext.sp);
    AddRegister(snapshot, "pc", context.uc_mcontext.pc);
    AddRegister(snapshot, "pstate", context.uc_mcontext.pstate);
    snapshot.address = context.uc_mcontext.pc;
    snapshot.stackPointer = context.uc_mcontext.sp;
#else
    (void)context;
    (void)snapshot;
#endif
}

}  // namespace

void TakeCrashSnapshot(int signal, const siginfo_t* info, const void* context, CrashSnapshot& snapshot) {
    snapshot.signal = signal;
    snapshot.signalCode = info != nullptr ? info->si_code : 0;
    // Only the faults of an instruction carry an address; for the others the field holds the sender.
    const bool faultOfInstruction =
        info != nullptr && info->si_code > 0 && signal != SIGABRT && signal != SIGSYS;
    snapshot.faultAddress = faultOfInstruction ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    snapshot.processId = static_cast<int>(::getpid());
    snapshot.threadId = static_cast<int>(::syscall(SYS_gettid));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    snapshot.time = static_cast<std::uint64_t>(now.tv_sec);
    snapshot.registerCount = 0;
    if (context != nullptr) {
        ReadRegisters(*static_cast<const ucontext_t*>(context), snapshot);
    }
    snapshot.code =
        ExceptionCodeOf(signal, snapshot.signalCode, snapshot.faultAddress, snapshot.stackPointer);
}
