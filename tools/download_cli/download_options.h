// The command line of kiv-download.
#pragma once

#include <string>
#include <vector>

struct DownloadOptions {
    std::string url;
    std::string out;   // the folder the file goes to
    std::string name;  // empty: the name comes from the URL
    std::string md5;   // comma-separated MD5 values; empty: no check
    // --resolve: the addresses that stand for this host, so that no resolver is asked about it.
    std::string resolveHost;
    std::vector<std::string> resolveAddresses;
    std::string log;  // empty: no log
    // A CA certificate file (PEM) trusted for https besides the system's store, by the size probes and
    // the connections alike; empty: the system's store alone.
    std::string caFile;
    bool help = false;  // --help: print the help and do nothing else
};

// False with the reason in error when the arguments are not a valid command line.
bool ParseDownloadOptions(int argc, const char* const* argv, DownloadOptions& options, std::string& error);

extern const char kDownloadUsage[];
// The usage followed by what each option does and the exit status.
extern const char kDownloadHelp[];
