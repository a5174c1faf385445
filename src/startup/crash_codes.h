// The exception codes that a crash record and its report carry, as the receivers know them from the
// installer's Windows builds, for the fatal signals this build gets instead.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kAccessViolation = 0xC0000005;
inline constexpr std::uint32_t kInPageError = 0xC0000006;
inline constexpr std::uint32_t kInvalidSystemService = 0xC000001C;
inline constexpr std::uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr std::uint32_t kFloatDivideByZero = 0xC000008E;
inline constexpr std::uint32_t kFloatInexactResult = 0xC000008F;
inline constexpr std::uint32_t kFloatInvalidOperation = 0xC0000090;
inline constexpr std::uint32_t kFloatOverflow = 0xC0000091;
inline constexpr std::uint32_t kFloatUnderflow = 0xC0000093;
inline constexpr std::uint32_t kIntegerDivideByZero = 0xC0000094;
inline constexpr std::uint32_t kIntegerOverflow = 0xC0000095;
inline constexpr std::uint32_t kPrivilegedInstruction = 0xC0000096;
inline constexpr std::uint32_t kStackOverflow = 0xC00000FD;
inline constexpr std::uint32_t kFailFast = 0xC0000409;
inline constexpr std::uint32_t kDatatypeMisalignment = 0x80000002;
inline constexpr std::uint32_t kBreakpoint = 0x80000003;
inline constexpr std::uint32_t kSingleStep = 0x80000004;

// The code for a fatal signal with its si_code. A SIGSEGV whose fault address lies within 64 KiB of the
// stack pointer is taken for a stack overflow: that is where a thread that ran out of stack touches its
// guard page, and ordinary bad pointers practically never point there. Safe in a signal handler.
std::uint32_t ExceptionCodeOf(int signal, int signalCode, std::uintptr_t faultAddress,
                              std::uintptr_t stackPointer);

// The code's name ("access violation"); "unknown exception" for other codes.
const char* ExceptionCodeName(std::uint32_t code);
