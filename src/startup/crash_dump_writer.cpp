#include "startup/crash_dump_writer.h"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "platform/session_user.h"

namespace {

using crash_dump::ModuleHeader;

// How much of the crashing thread's stack, from its stack pointer up, goes into the dump.
constexpr std::size_t kStackWindow = 32 * 1024;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kMaxNoteBytes = 4096;
constexpr std::size_t kMaxBuildId = 64;

// Reads memory of the own process without faulting on an address that is not mapped: the kernel copies
// and reports what it could not read.
std::size_t SafeRead(std::uintptr_t address, void* buffer, std::size_t length) {
    iovec local{buffer, length};
    iovec remote{reinterpret_cast<void*>(address), length};
    const ssize_t got = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}

// Buffered output to the dump file; remembers a failed write so that the caller checks once.
class DumpOutput {
  public:
    explicit DumpOutput(int fd) : fd_(fd) {}

    void Write(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const char*>(data);
        while (length > 0) {
            if (used_ == sizeof(buffer_)) {
                Flush();
            }
            const std::size_t room = sizeof(buffer_) - used_;
            const std::size_t part = length < room ? length : room;
            std::memcpy(buffer_ + used_, bytes, part);
            used_ += part;
            bytes += part;
            length -= part;
        }
    }

    void Record(std::uint32_t type, std::size_t size) {
        const std::uint32_t header[2] = {type, static_cast<std::uint32_t>(size)};
        Write(header, sizeof(header));
    }

    bool Flush() {
        std::size_t done = 0;
        while (done < used_ && !failed_) {
            const ssize_t written = ::write(fd_, buffer_ + done, used_ - done);
            if (written < 0 && errno == EINTR) {
                continue;
            }
            failed_ = written <= 0;
            done += written > 0 ? static_cast<std::size_t>(written) : 0;
        }
        used_ = 0;
        return !failed_;
    }

  private:
    int fd_;
    char buffer_[4096];
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Static: the handler runs on a small alternate stack, and only one thread writes a dump.
char stackCopy[kStackWindow];
char readBuffer[8192];

void WriteStack(DumpOutput& out, std::uintptr_t stackPointer, std::uintptr_t startStrings) {
    if (stackPointer == 0) {
        return;
    }
    // A shallow main thread's window would reach the strings the process was started with: the
    // environment (a proxy's password, say) never goes into the dump.
    std::size_t window = kStackWindow;
    if (startStrings != 0 && stackPointer < startStrings && startStrings - stackPointer < window) {
        window = startStrings - stackPointer;
    }
    // Page by page, so that the copy stops where the stack's mapping ends.
    std::size_t copied = 0;
    while (copied < window) {
        const std::uintptr_t at = stackPointer + copied;
        const std::size_t toPageEnd = kPage - (at % kPage);
        const std::size_t want = toPageEnd < window - copied ? toPageEnd : window - copied;
        const std::size_t got = SafeRead(at, stackCopy + copied, want);
        copied += got;
        if (got < want) {
            break;
        }
    }
    const std::uint64_t start = stackPointer;
    out.Record(crash_dump::kStack, sizeof(start) + copied);
    out.Write(&start, sizeof(start));
    out.Write(stackCopy, copied);
}

bool IsDigits(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
    }
    return true;
}

int ParseDecimal(const char* text) {
    int value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
    }
    return value;
}

void WriteThreads(DumpOutput& out) {
    const int folder = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return;
    }
    for (;;) {
        const long got = ::syscall(SYS_getdents64, folder, readBuffer, sizeof(readBuffer));
        if (got <= 0) {
            break;
        }
        for (long at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(readBuffer + at);
            at += entry->d_reclen;
            if (!IsDigits(entry->d_name)) {
                continue;
            }
            char path[64] = "/proc/self/task/";
            const std::size_t length = std::strlen(path);
            std::size_t nameLength = std::strlen(entry->d_name);
            if (length + nameLength + 6 > sizeof(path)) {
                continue;
            }
            std::memcpy(path + length, entry->d_name, nameLength);
            std::memcpy(path + length + nameLength, "/comm", 6);
            char name[32] = {};
            ssize_t nameSize = 0;
            const int comm = ::open(path, O_RDONLY | O_CLOEXEC);
            if (comm >= 0) {
                nameSize = ::read(comm, name, sizeof(name));
                ::close(comm);
            }
            nameSize = nameSize < 0 ? 0 : nameSize;
            if (nameSize > 0 && name[nameSize - 1] == '\n') {
                --nameSize;
            }
            const std::int32_t threadId = ParseDecimal(entry->d_name);
            out.Record(crash_dump::kThread, sizeof(threadId) + static_cast<std::size_t>(nameSize));
            out.Write(&threadId, sizeof(threadId));
            out.Write(name, static_cast<std::size_t>(nameSize));
        }
    }
    ::close(folder);
}

// The build id from the module's notes, and the load bias from its first loadable segment, read from
// the module's image in memory.
void ReadModuleImage(ModuleHeader& module, unsigned char* buildId) {
    module.loadBias = module.start;
    module.buildIdSize = 0;
    Elf64_Ehdr header;
    if (SafeRead(module.start, &header, sizeof(header)) != sizeof(header) ||
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 128) {
        return;
    }
    Elf64_Phdr segments[128];
    const std::size_t tableSize = header.e_phnum * sizeof(Elf64_Phdr);
    if (SafeRead(module.start + header.e_phoff, segments, tableSize) != tableSize) {
        return;
    }
    for (std::size_t i = 0; i < header.e_phnum; ++i) {
        if (segments[i].p_type == PT_LOAD) {
            module.loadBias = module.start - (segments[i].p_vaddr & ~static_cast<std::uint64_t>(kPage - 1));
            break;
        }
    }
    unsigned char notes[kMaxNoteBytes];
    for (std::size_t i = 0; i < header.e_phnum && module.buildIdSize == 0; ++i) {
        if (segments[i].p_type != PT_NOTE) {
            continue;
        }
        const std::size_t size = segments[i].p_filesz < kMaxNoteBytes ? segments[i].p_filesz : kMaxNoteBytes;
        const std::size_t got = SafeRead(module.loadBias + segments[i].p_vaddr, notes, size);
        const std::size_t align = segments[i].p_align == 8 ? 8 : 4;
        for (std::size_t at = 0; at + 12 <= got;) {
            std::uint32_t words[3];
            std::memcpy(words, notes + at, sizeof(words));
            const std::size_t nameAt = at + 12;
            const std::size_t descriptionAt = nameAt + (words[0] + align - 1) / align * align;
            const std::size_t next = descriptionAt + (words[1] + align - 1) / align * align;
            if (descriptionAt > got || words[1] > got - descriptionAt) {
                break;
            }
            if (words[2] == NT_GNU_BUILD_ID && words[0] == 4 && std::memcmp(notes + nameAt, "GNU", 4) == 0 &&
                words[1] <= kMaxBuildId) {
                std::memcpy(buildId, notes + descriptionAt, words[1]);
                module.buildIdSize = words[1];
                break;
            }
            at = next;
        }
    }
}

struct OpenModule {
    ModuleHeader header{};
    char path[PATH_MAX] = {};
    std::size_t pathLength = 0;
    bool open = false;
};

void FlushModule(DumpOutput& out, OpenModule& module) {
    if (!module.open) {
        return;
    }
    unsigned char buildId[kMaxBuildId];
    ReadModuleImage(module.header, buildId);
    out.Record(crash_dump::kModule, sizeof(ModuleHeader) + module.header.buildIdSize + module.pathLength);
    out.Write(&module.header, sizeof(module.header));
    out.Write(buildId, module.header.buildIdSize);
    out.Write(module.path, module.pathLength);
    module.open = false;
}

std::uint64_t ParseHex(const char*& text) {
    std::uint64_t value = 0;
    for (;; ++text) {
        const char c = *text;
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) {
            return value;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
}

// One line of /proc/self/maps: "start-end perms offset dev inode path". Mappings of one file follow
// each other (anonymous ones may lie between them); they make one module.
void TakeMapping(DumpOutput& out, OpenModule& module, const char* line, std::size_t length) {
    const char* at = line;
    const std::uint64_t start = ParseHex(at);
    if (*at != '-') {
        return;
    }
    ++at;
    const std::uint64_t end = ParseHex(at);
    const char* path =
        static_cast<const char*>(std::memchr(at, '/', length - static_cast<std::size_t>(at - line)));
    if (path == nullptr) {
        return;
    }
    const std::size_t pathLength = length - static_cast<std::size_t>(path - line);
    if (pathLength >= sizeof(module.path)) {
        return;
    }
    if (module.open && pathLength == module.pathLength && std::memcmp(path, module.path, pathLength) == 0) {
        module.header.end = end > module.header.end ? end : module.header.end;
        return;
    }
    FlushModule(out, module);
    module.header = ModuleHeader{};
    module.header.start = start;
    module.header.end = end;
    std::memcpy(module.path, path, pathLength);
    module.pathLength = pathLength;
    module.open = true;
}

void WriteModules(DumpOutput& out) {
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0) {
        return;
    }
    static OpenModule module;
    module.open = false;
    std::size_t held = 0;
    for (;;) {
        const ssize_t got = ::read(maps, readBuffer + held, sizeof(readBuffer) - held);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        held += static_cast<std::size_t>(got);
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < held; ++i) {
            if (readBuffer[i] == '\n') {
                TakeMapping(out, module, readBuffer + lineStart, i - lineStart);
                lineStart = i + 1;
            }
        }
        if (lineStart == 0 && held == sizeof(readBuffer)) {
            held = 0;  // a line longer than the buffer: no mapping of a module looks like that
            continue;
        }
        std::memmove(readBuffer, readBuffer + lineStart, held - lineStart);
        held -= lineStart;
    }
    FlushModule(out, module);
    ::close(maps);
}

void WriteBody(DumpOutput& out, const CrashDumpPaths& paths, const CrashSnapshot& snapshot) {
    out.Write(crash_dump::kMagic, sizeof(crash_dump::kMagic));

    crash_dump::ExceptionRecord exception{};
    exception.code = snapshot.code;
    exception.signal = snapshot.signal;
    exception.signalCode = snapshot.signalCode;
    exception.processId = snapshot.processId;
    exception.threadId = snapshot.threadId;
    exception.address = snapshot.address;
    exception.faultAddress = snapshot.faultAddress;
    exception.time = snapshot.time;
    out.Record(crash_dump::kException, sizeof(exception));
    out.Write(&exception, sizeof(exception));

    const std::size_t executableLength = std::strlen(paths.executable);
    out.Record(crash_dump::kExecutable, executableLength);
    out.Write(paths.executable, executableLength);

    out.Record(crash_dump::kRegisters, snapshot.registerCount * sizeof(crash_dump::RegisterEntry));
    out.Write(snapshot.registers, snapshot.registerCount * sizeof(crash_dump::RegisterEntry));

    WriteStack(out, snapshot.stackPointer, paths.startStrings);
    WriteThreads(out);
    WriteModules(out);
}

bool Append(char* target, std::size_t capacity, const char* text) {
    const std::size_t used = std::strlen(target);
    const std::size_t length = std::strlen(text);
    if (used + length + 1 > capacity) {
        return false;
    }
    std::memcpy(target + used, text, length + 1);
    return true;
}

// Fields 48 and 50 of /proc/self/stat: where the argument and the environment strings start.
std::uintptr_t StartStringsFromStat() {
    char text[2048];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const ssize_t got = ::read(fd, text, sizeof(text) - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    // The command name (field 2) is in parentheses and may hold anything; the fields after it are numbers.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) {
        return 0;
    }
    std::uintptr_t lowest = 0;
    for (int field = 2; *at != '\0' && field <= 50; ++field) {
        while (*at != '\0' && *at != ' ') {
            ++at;
        }
        while (*at == ' ') {
            ++at;
        }
        if (field + 1 == 48 || field + 1 == 50) {
            std::uintptr_t value = 0;
            for (; *at >= '0' && *at <= '9'; ++at) {
                value = value * 10 + static_cast<std::uintptr_t>(*at - '0');
            }
            if (value != 0 && (lowest == 0 || value < lowest)) {
                lowest = value;
            }
        }
    }
    return lowest;
}

// The lowest of the start strings and the auxiliary vector's bytes (the random bytes that seed the stack
// protector among them), which the kernel puts above the argument and environment pointers.
std::uintptr_t StartStringsAddress() {
    std::uintptr_t lowest = StartStringsFromStat();
    for (const unsigned long type : {AT_RANDOM, AT_EXECFN, AT_PLATFORM}) {
        const std::uintptr_t value = ::getauxval(type);
        if (value != 0 && (lowest == 0 || value < lowest)) {
            lowest = value;
        }
    }
    return lowest;
}

}  // namespace

bool PrepareCrashDumpPaths(CrashDumpPaths& paths) {
    paths = CrashDumpPaths{};
    paths.startStrings = StartStringsAddress();
    if (const std::optional<SessionUser> user = DesktopSessionUser(); user && user->invokedThroughElevation) {
        paths.ownedByDesktopUser = true;
        paths.owner = user->uid;
        paths.group = user->gid;
    }
    const ssize_t length = ::readlink("/proc/self/exe", paths.executable, sizeof(paths.executable) - 1);
    if (length <= 0) {
        paths.executable[0] = '\0';
        return false;
    }
    paths.executable[length] = '\0';
    const char* slash = std::strrchr(paths.executable, '/');
    const std::size_t folderLength =
        slash != nullptr ? static_cast<std::size_t>(slash - paths.executable) + 1 : 0;
    char processId[24];
    std::size_t digits = 0;
    for (long id = ::getpid(); id > 0 && digits < sizeof(processId); id /= 10) {
        processId[digits++] = static_cast<char>('0' + id % 10);
    }
    char reversed[24] = {};
    for (std::size_t i = 0; i < digits; ++i) {
        reversed[i] = processId[digits - 1 - i];
    }
    std::memcpy(paths.temporary, paths.executable, folderLength);
    paths.temporary[folderLength] = '\0';
    return Append(paths.target, sizeof(paths.target), paths.executable) &&
           Append(paths.target, sizeof(paths.target), ".dmp") &&
           Append(paths.temporary, sizeof(paths.temporary), ".") &&
           Append(paths.temporary, sizeof(paths.temporary), paths.executable + folderLength) &&
           Append(paths.temporary, sizeof(paths.temporary), ".dmp.") &&
           Append(paths.temporary, sizeof(paths.temporary), reversed) &&
           Append(paths.temporary, sizeof(paths.temporary), ".tmp");
}

bool WriteCrashDump(const CrashDumpPaths& paths, const CrashSnapshot& snapshot) {
    if (paths.target[0] == '\0') {
        return false;
    }
    // A file left under the temporary name by an earlier process of the same id goes first; the new one
    // is created exclusively, so nothing planted there in between is followed.
    ::unlink(paths.temporary);
    const int fd = ::open(paths.temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Handed over before anything is written.
    if (paths.ownedByDesktopUser && ::fchown(fd, paths.owner, paths.group) != 0) {
        // A file system that cannot change owners (a FAT stick) keeps it as root's: the dump is still
        // there for an administrator.
    }
    DumpOutput output(fd);
    WriteBody(output, paths, snapshot);
    const bool written = output.Flush();
    ::close(fd);
    if (!written || ::rename(paths.temporary, paths.target) != 0) {
        ::unlink(paths.temporary);
        return false;
    }
    return true;
}
