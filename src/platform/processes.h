// The processes running on the machine.
#pragma once

#include <string>
#include <vector>

struct ProcessEntry {
    int pid = 0;
    std::string path;  // the executable's full path; empty when it cannot be read
    std::string name;  // the executable's file name
};

// One pass over /proc. Processes that end during the pass may be missing.
std::vector<ProcessEntry> ProcessSnapshot();
