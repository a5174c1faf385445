// Starting a program and waiting for it, bounded in time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Splits a command line as the installer's own command line is split: blanks separate arguments, double
// quotes group, backslashes escape only before a quote (2n backslashes and a quote give n backslashes and
// a grouping quote, 2n+1 give n and a literal quote); a doubled quote inside quotes is a literal quote.
// The first argument, the program, takes quotes but no escapes.
std::vector<std::u16string> SplitProcessCommandLine(std::u16string_view commandLine);

// Runs arguments[0] (looked up in PATH when it holds no '/') with the arguments, its standard streams on
// /dev/null, in a process group of its own. Waits up to bound; then kills the group and reaps it.
// The exit code when the program ended by itself within the bound; nothing when it could not be
// started, was killed by a signal or ran too long.
std::optional<int> RunAndWait(const std::vector<std::string>& arguments, std::chrono::milliseconds bound);

// For a child between fork and exec (async-signal-safe): no blocked signal, and the default action for
// each signal that this program handles or ignores, so that the started program gets none of its own.
void ResetSignalsForExec();
