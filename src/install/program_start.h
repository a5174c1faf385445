// Starting programs that the installer does not wait for: the product, the browser, the fork instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/session_user.h"

// What callers record as "the shell result": above 32 means the program was started.
inline constexpr int kShellStarted = 42;
inline constexpr int kShellNotFound = 2;

// The full path of an executable file: name itself when it holds a '/', else the first match in PATH.
// Empty when there is none.
std::string FindExecutable(std::string_view name);

// Starts argv[0] (a path, or a name looked up in PATH) with the arguments, with its standard streams on
// /dev/null, in a session of its own, and does not wait for it: a short-lived intermediate process starts
// it and is reaped at once, so no child is left to reap. With an account, the program runs as that user
// (its ids and groups, its environment only) and, without a workFolder, in its home; without one, as
// this process with its environment, or with environment ("NAME=value" entries) when one is given. In
// workFolder when that is not empty. True when the program was found and its exec succeeded.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workFolder,
                   const SessionAccount* account = nullptr,
                   const std::vector<std::string>* environment = nullptr);

// The browsers tried before the desktop's default handler, in order of preference; the first found in
// PATH opens pages.
const std::vector<std::string>& PreferredBrowsers();
// The preferred browser's full path; empty when none is installed.
std::string FindPreferredBrowser();
