/*
 * Parses a crash dump read whole into memory. After the magic bytes, a loop reads records, each an
 * 8-byte header of type and body length. ReadRecord then decodes each body by type into
 * CrashDumpContents through the bounded Take reader. A short header, a length past the file's end
 * or a body that does not fit its type's layout rejects the whole file, as does a missing
 * exception record. Modules are then sorted by start so that ModuleAt can binary-search them.
 */
#include "crash_dump_reader/dump_file.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "foundation/safe_file.h"

namespace {

// Far more than any dump holds: a file larger than that is not one of ours.
constexpr std::size_t kMaxDumpSize = 64 * 1024 * 1024;

// Copies sizeof(T) bytes from at and advances it, failing without moving when fewer remain before
// end. The check is written as end - at so it cannot overflow while at ≤ end.
template <typename T>
bool Take(const std::string& bytes, std::size_t& at, std::size_t end, T& value) {
    if (end - at < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, bytes.data() + at, sizeof(T));
    at += sizeof(T);
    return true;
}

// Each byte becomes two lower-case digits, high nibble first: byte 0x3F gives "3f".
std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

// Decodes one body lying in [at, end); the caller has already checked that end is inside the
// buffer. False means the body does not fit its type's layout.
bool ReadRecord(std::uint32_t type, const std::string& bytes, std::size_t at, std::size_t end,
                CrashDumpContents& dump, bool& haveException) {
    switch (type) {
        case crash_dump::kException:
            haveException = Take(bytes, at, end, dump.exception);
            return haveException;
        case crash_dump::kExecutable:
            dump.executable = bytes.substr(at, end - at);
            return true;
        case crash_dump::kRegisters: {
            crash_dump::RegisterEntry entry{};
            // Reads whole fixed-size entries only, so a trailing partial entry leaves at short of
            // end and marks the record damaged. Each name is cut at its first zero byte, or at the
            // field's size when it has none.
            while (Take(bytes, at, end, entry)) {
                dump.registers.emplace_back(
                    std::string(entry.name, ::strnlen(entry.name, sizeof(entry.name))), entry.value);
            }
            return at == end;
        }
        case crash_dump::kStack:
            if (!Take(bytes, at, end, dump.stackStart)) {
                return false;
            }
            dump.stack = bytes.substr(at, end - at);
            return true;
        case crash_dump::kThread: {
            DumpThread thread;
            if (!Take(bytes, at, end, thread.id)) {
                return false;
            }
            thread.name = bytes.substr(at, end - at);
            dump.threads.push_back(std::move(thread));
            return true;
        }
        case crash_dump::kModule: {
            crash_dump::ModuleHeader header{};
            // The build id size is checked against the bytes left after the header, so both substr
            // calls below stay inside the record. Whatever follows the build id is the path.
            if (!Take(bytes, at, end, header) || header.buildIdSize > end - at) {
                return false;
            }
            DumpModule module;
            module.start = header.start;
            module.end = header.end;
            module.loadBias = header.loadBias;
            module.buildId = Hex(bytes.substr(at, header.buildIdSize));
            module.path = bytes.substr(at + header.buildIdSize, end - at - header.buildIdSize);
            dump.modules.push_back(std::move(module));
            return true;
        }
        default:
            return true;  // a record of a later writer
    }
}

}  // namespace

std::optional<CrashDumpContents> ReadCrashDump(const std::string& path, std::string* error) {
    std::string bytes;
    if (!ReadSmallRegularFile(path, kMaxDumpSize, bytes)) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (bytes.size() < sizeof(crash_dump::kMagic) ||
        std::memcmp(bytes.data(), crash_dump::kMagic, sizeof(crash_dump::kMagic)) != 0) {
        *error = path + " is no crash dump";
        return std::nullopt;
    }
    CrashDumpContents dump;
    bool haveException = false;
    std::size_t at = sizeof(crash_dump::kMagic);
    while (at < bytes.size()) {
        std::uint32_t header[2];
        // header[1] is compared with the bytes remaining instead of computing at + header[1], so a
        // huge length cannot wrap around.
        if (!Take(bytes, at, bytes.size(), header) || header[1] > bytes.size() - at) {
            *error = path + " is cut inside a record at byte " + std::to_string(at);
            return std::nullopt;
        }
        if (!ReadRecord(header[0], bytes, at, at + header[1], dump, haveException)) {
            *error = path + " has a damaged record of type " + std::to_string(header[0]);
            return std::nullopt;
        }
        at += header[1];
    }
    if (!haveException) {
        *error = path + " holds no exception record";
        return std::nullopt;
    }
    // Sorted once, so that finding the module of an address costs a search, not a walk: a dump may name
    // tens of thousands of modules.
    std::stable_sort(dump.modules.begin(), dump.modules.end(),
                     [](const DumpModule& a, const DumpModule& b) { return a.start < b.start; });
    return dump;
}

// upper_bound finds the first module that starts above address, so the one before it starts at or
// below it. Example: with modules 0x1000-0x2000 and 0x3000-0x4000, address 0x2500 picks the first
// module, but its end 0x2000 is not above the address, so the result is null.
const DumpModule* ModuleAt(const CrashDumpContents& dump, std::uint64_t address) {
    const auto after =
        std::upper_bound(dump.modules.begin(), dump.modules.end(), address,
                         [](std::uint64_t value, const DumpModule& module) { return value < module.start; });
    if (after == dump.modules.begin()) {
        return nullptr;
    }
    const DumpModule& module = *std::prev(after);
    return address < module.end ? &module : nullptr;
}
