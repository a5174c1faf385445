// Running a package installer and waiting for it.
#pragma once

#include <cstdint>
#include <string>

// The exit code a package installer gets when a signal ended it: 128 + the signal number, as a shell
// reports it. Never 0 and never -1, so a crash never reads as success nor as "could not be opened".
inline constexpr std::int32_t kRunExeSignalBase = 128;

// Runs the program at path with params (a command line split like Windows does: blanks separate, double
// quotes group, backslashes escape only before a quote) and waits for it without a time limit. The file
// is opened once and started from that open descriptor, so no other file can take its place between the
// check and the start; it stays open while the program runs.
// The program's exit code; kRunExeSignalBase + n when signal n ended it; -1 when the file cannot be
// opened, is not a regular file, is writable by everyone or owned by a user other than this one or root,
// or cannot be started.
std::int32_t RunExe(const std::u16string& path, const std::u16string& params);
