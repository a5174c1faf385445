// kiv-crash-dump-reader: prints a crash dump of the installer ("<executable>.dmp") in readable form:
// the exception, where it happened (module, section and offset), the registers, the frames found on the
// crashing thread's stack with their functions and source lines when the modules carry debug
// information, the threads and the loaded modules. What the dump names (paths, thread names) is printed
// with its control characters written out, so that a dump cannot drive the terminal.
//
//   kiv-crash-dump-reader DUMP
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crash_dump_reader/dump_file.h"
#include "crash_dump_reader/symbolizer.h"
#include "foundation/printable_text.h"
#include "platform/elf_version.h"
#include "startup/crash_codes.h"

namespace {

// How many frames the stack scan reports at most.
constexpr std::size_t kMaxFrames = 32;
// How much of the saved stack is scanned, and of how many module files the section tables are read: the
// installer writes far less, and a dump from elsewhere must not make the reader work for minutes.
constexpr std::size_t kMaxStackScan = 1024 * 1024;
constexpr std::size_t kMaxModuleFiles = 64;

std::string Hex64(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

std::string HexShort(std::uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The section tables of the modules, read once each.
class Sections {
  public:
    const std::vector<ElfSection>* Of(const std::string& path) {
        auto found = tables_.find(path);
        if (found == tables_.end()) {
            if (tables_.size() >= kMaxModuleFiles) {
                return nullptr;
            }
            found = tables_.emplace(path, ReadSectionTable(path)).first;
        }
        return found->second ? &*found->second : nullptr;
    }

  private:
    std::map<std::string, std::optional<std::vector<ElfSection>>> tables_;
};

// "module section+0xOFFSET", or "module+0xOFFSET" when no section holds it, or "-" outside every module.
std::string PlaceOf(const CrashDumpContents& dump, Sections& sections, std::uint64_t address,
                    const ElfSection** holding = nullptr) {
    const DumpModule* module = ModuleAt(dump, address);
    if (module == nullptr) {
        return "-";
    }
    const std::uint64_t relative = address - module->loadBias;
    const std::vector<ElfSection>* table = sections.Of(module->path);
    const ElfSection* section = table != nullptr ? SectionHolding(*table, relative) : nullptr;
    if (holding != nullptr) {
        *holding = section;
    }
    if (section == nullptr) {
        return PrintableText(module->path) + "+" + HexShort(relative);
    }
    return PrintableText(module->path) + " " + PrintableText(section->name) + "+" +
           HexShort(relative - section->address);
}

std::string FrameLine(const CrashDumpContents& dump, Sections& sections, std::uint64_t address,
                      bool returnAddress) {
    std::string line = Hex64(address) + "  " + PlaceOf(dump, sections, address);
    const DumpModule* module = ModuleAt(dump, address);
    if (module != nullptr) {
        // A return address points after the call; the call itself is the byte before.
        const std::uint64_t relative = address - module->loadBias - (returnAddress ? 1 : 0);
        const std::string symbol = SymbolOf(module->path, relative);
        if (!symbol.empty()) {
            line += "  " + PrintableText(symbol);
        }
    }
    return line;
}

// The faulting instruction, then every word on the saved stack that points into a module's code: the
// return addresses of the calls that led there (and some stale ones, as any stack scan finds).
std::vector<std::string> Frames(const CrashDumpContents& dump, Sections& sections) {
    std::vector<std::string> frames;
    frames.push_back(FrameLine(dump, sections, dump.exception.address, false));
    const std::size_t scanned = dump.stack.size() < kMaxStackScan ? dump.stack.size() : kMaxStackScan;
    for (std::size_t at = 0; at + 8 <= scanned && frames.size() < kMaxFrames; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, dump.stack.data() + at, sizeof(word));
        const ElfSection* section = nullptr;
        if (PlaceOf(dump, sections, word, &section) != "-" && section != nullptr && section->executable) {
            frames.push_back(FrameLine(dump, sections, word, true) + "  (stack " +
                             HexShort(dump.stackStart + at) + ")");
        }
    }
    return frames;
}

void Print(const std::string& path, const CrashDumpContents& dump) {
    const crash_dump::ExceptionRecord& exception = dump.exception;
    Sections sections;
    std::printf("crash dump   %s\n", PrintableText(path).c_str());
    std::printf("exception    0x%08X %s\n", exception.code, ExceptionCodeName(exception.code));
    const char* signalName = sigabbrev_np(exception.signal);
    std::printf("signal       %d (SIG%s), code %d\n", exception.signal,
                signalName != nullptr ? signalName : "?", exception.signalCode);
    std::printf("address      %s\n", Hex64(exception.address).c_str());
    std::printf("fault at     %s\n", Hex64(exception.faultAddress).c_str());
    std::printf("place        %s\n", PlaceOf(dump, sections, exception.address).c_str());
    std::printf("process      %d, thread %d\n", exception.processId, exception.threadId);
    const std::time_t time = static_cast<std::time_t>(exception.time);
    char when[64] = "?";
    std::tm utc{};
    if (::gmtime_r(&time, &utc) != nullptr) {
        std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &utc);
    }
    std::printf("time         %s\n", when);
    std::printf("executable   %s\n", PrintableText(dump.executable).c_str());
    std::printf("registers\n");
    for (const auto& [name, value] : dump.registers) {
        std::printf("  %-8s %s\n", PrintableText(name).c_str(), Hex64(value).c_str());
    }
    std::printf("stack        %zu bytes from %s\n", dump.stack.size(), Hex64(dump.stackStart).c_str());
    std::printf("frames       the faulting instruction, then code addresses found on the stack\n");
    const std::vector<std::string> frames = Frames(dump, sections);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        std::printf("  #%-2zu %s\n", i, frames[i].c_str());
    }
    std::printf("threads      %zu\n", dump.threads.size());
    for (const DumpThread& thread : dump.threads) {
        std::printf("  %d %s%s\n", thread.id, PrintableText(thread.name).c_str(),
                    thread.id == exception.threadId ? "  (crashed)" : "");
    }
    std::printf("modules      %zu\n", dump.modules.size());
    for (const DumpModule& module : dump.modules) {
        std::printf("  %s-%s %s %s\n", Hex64(module.start).c_str(), Hex64(module.end).c_str(),
                    module.buildId.empty() ? "-" : module.buildId.c_str(),
                    PrintableText(module.path).c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kiv-crash-dump-reader DUMP\n");
        return 2;
    }
    std::string error;
    const auto dump = ReadCrashDump(argv[1], &error);
    if (!dump) {
        std::fprintf(stderr, "kiv-crash-dump-reader: %s\n", PrintableText(error).c_str());
        return 1;
    }
    Print(argv[1], *dump);
    return 0;
}
