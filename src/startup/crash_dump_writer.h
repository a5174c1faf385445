// Writes the crash dump file (crash_dump_format.h) from inside the signal handler: plain system calls on
// buffers that exist before the crash, no allocation, no lock, no standard I/O.
#pragma once

#include <climits>

#include "startup/crash_context.h"

// Where the dump goes, worked out before any crash.
struct CrashDumpPaths {
    char target[PATH_MAX + 8] = {};      // "<executable>.dmp"
    char temporary[PATH_MAX + 64] = {};  // beside it, hidden, with the process id
    char executable[PATH_MAX] = {};
};

// The paths for the running executable; false when its path cannot be had.
bool PrepareCrashDumpPaths(CrashDumpPaths& paths);

// Writes the dump under the temporary name, created exclusively with mode 0600, and renames it over the
// target, replacing an earlier dump. False when nothing could be written (the folder is not writable, say);
// no partial file is left behind then. Only one thread may call it at a time.
bool WriteCrashDump(const CrashDumpPaths& paths, const CrashSnapshot& snapshot);
