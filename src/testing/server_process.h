// Server programs that the tests start on loopback (tinyproxy, the SOCKS servers): started with their
// output in a file, waited for until they listen, stopped and reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A loopback port that nothing listens on (a server that is down).
int UnusedLoopbackPort();
// Whether a server accepts connections on the loopback port (a server process that has started).
bool ListensOnLoopback(int port);

// Starts arguments[0] (looked up in PATH) with standard input empty and standard output and error
// appended to outputPath; -1 when it cannot start.
pid_t SpawnServer(std::vector<std::string> arguments, const std::string& outputPath);
// Waits for a program that ends by itself; true when it ended with 0.
bool RunToEnd(std::vector<std::string> arguments, const std::string& outputPath);
// Waits until the port listens; false when the process ended first or 10 s passed (it is reaped then).
bool WaitListening(pid_t pid, int port);
// SIGTERM, then SIGKILL after 5 s; reaped.
void StopServer(pid_t pid);
