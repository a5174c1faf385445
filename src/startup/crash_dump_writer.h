// Writes the crash dump file (crash_dump_format.h) from inside the signal handler: plain system calls on
// buffers that exist before the crash, no allocation, no lock, no standard I/O.
#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>

#include "startup/crash_context.h"

// Where the dump goes, worked out before any crash.
struct CrashDumpPaths {
    char target[PATH_MAX + 8] = {};      // "<executable>.dmp"
    char temporary[PATH_MAX + 64] = {};  // beside it, hidden, with the process id
    char executable[PATH_MAX] = {};
    // The lowest address of what the kernel put at the top of the main thread's stack when the process
    // started (the argument and environment strings, the auxiliary vector's bytes); the stack window
    // ends below it. 0 when unknown: no limit then but the window's size.
    std::uintptr_t startStrings = 0;
    // When the process runs as root for the desktop user (sudo, pkexec), the dump is theirs, so that they
    // can read it and attach it to a support ticket.
    bool ownedByDesktopUser = false;
    uid_t owner = 0;
    gid_t group = 0;
};

// The paths for the running executable, where the start strings lie, and who is to own the dump; false
// when the path cannot be had.
bool PrepareCrashDumpPaths(CrashDumpPaths& paths);

// Writes the dump under the temporary name, created exclusively with mode 0600 (and handed to the desktop
// user when the paths say so), and renames it over the
// target, replacing an earlier dump. False when nothing could be written (the folder is not writable, say);
// no partial file is left behind then. Only one thread may call it at a time.
bool WriteCrashDump(const CrashDumpPaths& paths, const CrashSnapshot& snapshot);
