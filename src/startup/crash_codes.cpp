#include "startup/crash_codes.h"

#include <signal.h>

namespace {

constexpr std::uintptr_t kStackOverflowReach = 64 * 1024;

bool NearStackPointer(std::uintptr_t faultAddress, std::uintptr_t stackPointer) {
    const std::uintptr_t distance =
        faultAddress > stackPointer ? faultAddress - stackPointer : stackPointer - faultAddress;
    return stackPointer != 0 && distance < kStackOverflowReach;
}

}  // namespace

std::uint32_t ExceptionCodeOf(int signal, int signalCode, std::uintptr_t faultAddress,
                              std::uintptr_t stackPointer) {
    switch (signal) {
        case SIGSEGV:
            return NearStackPointer(faultAddress, stackPointer) ? kStackOverflow : kAccessViolation;
        case SIGBUS:
            return signalCode == BUS_ADRALN ? kDatatypeMisalignment : kInPageError;
        case SIGILL:
            return signalCode == ILL_PRVOPC || signalCode == ILL_PRVREG ? kPrivilegedInstruction
                                                                        : kIllegalInstruction;
        case SIGFPE:
            switch (signalCode) {
                case FPE_INTDIV:
                    return kIntegerDivideByZero;
                case FPE_INTOVF:
                    return kIntegerOverflow;
                case FPE_FLTDIV:
                    return kFloatDivideByZero;
                case FPE_FLTOVF:
                    return kFloatOverflow;
                case FPE_FLTUND:
                    return kFloatUnderflow;
                case FPE_FLTRES:
                    return kFloatInexactResult;
                default:
                    return kFloatInvalidOperation;
            }
        case SIGSYS:
            return kInvalidSystemService;
        case SIGTRAP:
            return signalCode == TRAP_TRACE ? kSingleStep : kBreakpoint;
        case SIGABRT:
        default:
            // What the Windows runtime's abort() ends a program with.
            return kFailFast;
    }
}

const char* ExceptionCodeName(std::uint32_t code) {
    switch (code) {
        case kAccessViolation:
            return "access violation";
        case kInPageError:
            return "in-page error";
        case kInvalidSystemService:
            return "invalid system service";
        case kIllegalInstruction:
            return "illegal instruction";
        case kFloatDivideByZero:
            return "floating-point divide by zero";
        case kFloatInexactResult:
            return "floating-point inexact result";
        case kFloatInvalidOperation:
            return "floating-point invalid operation";
        case kFloatOverflow:
            return "floating-point overflow";
        case kFloatUnderflow:
            return "floating-point underflow";
        case kIntegerDivideByZero:
            return "integer divide by zero";
        case kIntegerOverflow:
            return "integer overflow";
        case kPrivilegedInstruction:
            return "privileged instruction";
        case kStackOverflow:
            return "stack overflow";
        case kFailFast:
            return "fail fast (abort)";
        case kDatatypeMisalignment:
            return "datatype misalignment";
        case kBreakpoint:
            return "breakpoint";
        case kSingleStep:
            return "single step";
        default:
            return "unknown exception";
    }
}
