// Starting programs that the installer does not wait for: the product, the browser, the fork instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What callers record as "the shell result": above 32 means the program was started.
inline constexpr int kShellStarted = 42;
inline constexpr int kShellNotFound = 2;

// The full path of an executable file: name itself when it holds a '/', else the first match in PATH.
// Empty when there is none.
std::string FindExecutable(std::string_view name);

// Starts argv[0] (a path, or a name looked up in PATH) with the arguments, in workFolder when that is
// not empty, with its standard streams on /dev/null, in a process group of its own, and does not wait for
// it. The program is started through a short-lived /bin/sh that backgrounds it and is reaped at once, so
// no child is left to reap. True when the program was found and started.
bool StartDetached(const std::vector<std::string>& argv, const std::string& workFolder);

// The browsers tried before the desktop's default handler, in order of preference; the first found in
// PATH opens pages.
const std::vector<std::string>& PreferredBrowsers();
// The preferred browser's full path; empty when none is installed.
std::string FindPreferredBrowser();
