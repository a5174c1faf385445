// The layout of the installer's crash dump file ("<executable>.dmp"), shared by its writer and its
// reader. All numbers are little-endian, as the machines it is written on.
//
//   file    = "KIVDUMP1" (8 bytes), then records until the end of the file
//   record  = type (u32), payload size in bytes (u32), payload
//
// A reader skips records of types it does not know; the writer never reorders the fields of a type.
#pragma once

#include <cstdint>

namespace crash_dump {

inline constexpr char kMagic[8] = {'K', 'I', 'V', 'D', 'U', 'M', 'P', '1'};

enum RecordType : std::uint32_t {
    // ExceptionRecord.
    kException = 1,
    // Entries of RegisterEntry: the crashing thread's registers at the fault.
    kRegisters = 2,
    // u64 address of the first byte, then the bytes: the crashing thread's stack from its stack pointer up.
    kStack = 3,
    // i32 thread id, then its name (no terminator).
    kThread = 4,
    // ModuleHeader, then the build id bytes, then the module's path (no terminator).
    kModule = 5,
    // The executable's path (no terminator).
    kExecutable = 6,
};

struct ExceptionRecord {
    std::uint32_t code;  // the exception code of the crash record
    std::int32_t signal;
    std::int32_t signalCode;  // si_code
    std::int32_t processId;
    std::int32_t threadId;  // the crashing thread
    std::uint32_t reserved;
    std::uint64_t address;       // where the faulting instruction is
    std::uint64_t faultAddress;  // si_addr: the memory the instruction touched, for the memory faults
    std::uint64_t time;          // UNIX seconds
};

struct RegisterEntry {
    char name[8];  // zero-padded
    std::uint64_t value;
};

struct ModuleHeader {
    std::uint64_t start;     // the lowest address of the module's mappings
    std::uint64_t end;       // one past the highest
    std::uint64_t loadBias;  // what the module's own addresses (section and symbol addresses) are shifted by
    std::uint32_t buildIdSize;
    std::uint32_t reserved;
};

}  // namespace crash_dump
