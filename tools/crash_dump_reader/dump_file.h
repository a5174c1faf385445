// A crash dump file (src/startup/crash_dump_format.h) read into plain records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "startup/crash_dump_format.h"

struct DumpModule {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t loadBias = 0;
    std::string buildId;  // lower-case hexadecimal
    std::string path;
};

struct DumpThread {
    std::int32_t id = 0;
    std::string name;
};

struct CrashDumpContents {
    crash_dump::ExceptionRecord exception{};
    std::string executable;
    std::vector<std::pair<std::string, std::uint64_t>> registers;
    std::uint64_t stackStart = 0;
    std::string stack;
    std::vector<DumpThread> threads;
    std::vector<DumpModule> modules;
};

// The dump's records, the modules in the order of their start; nothing with the reason in *error when the
// file cannot be read, is no dump or is cut inside a record (what came before the cut is not trusted either),
// or has no exception record.
std::optional<CrashDumpContents> ReadCrashDump(const std::string& path, std::string* error);

// The module that holds address (the one that starts last at or below it); null when none does.
const DumpModule* ModuleAt(const CrashDumpContents& dump, std::uint64_t address);
