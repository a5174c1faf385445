/*
 * Stores the resume identity as a short text of "name=value" lines, each ending in a line feed,
 * and reads it back. Writing builds the whole text and hands it to ReplaceFile with mode 0600.
 * Reading takes at most 4096 bytes, requires the four base lines and treats the inode and marked
 * lines as optional. The stat checks tie an identity to one temporary file: IdentityOwnsFile
 * compares inode and link count, and CompleteMarkHolds adds the size and modification time that
 * MarkComplete recorded. A later write that changes the file's modification time therefore voids
 * the mark.
 */
#include "download/resume_identity.h"

#include <unistd.h>

#include <charconv>
#include <string_view>

#include "foundation/safe_file.h"

namespace {

constexpr std::size_t kMaxIdentityBytes = 4096;
constexpr std::string_view kSize = "size=";
constexpr std::string_view kLastModified = "last-modified=";
constexpr std::string_view kEntityTag = "etag=";
constexpr std::string_view kComplete = "complete=";
// Lines added later: an identity without them still reads, and an older reader skips them.
constexpr std::string_view kFileInode = "file-inode=";
constexpr std::string_view kMarkedSize = "marked-size=";
constexpr std::string_view kMarkedMtime = "marked-mtime-ns=";

// A line break inside a value would forge the lines after it.
std::string Storable(const std::string& value) {
    // One bad byte empties the whole value, not just that byte. A validator holding a line feed is
    // stored as an empty line.
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return {};
        }
    }
    return value;
}

// The value of the line that starts with name; false when there is no such line.
bool LineValue(std::string_view text, std::string_view name, std::string& value) {
    // Only lines ending in a line feed are seen: a last line without one never matches. The first
    // matching line wins. Matching anchors at the line start, so "size=" does not match a
    // "marked-size=" line.
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view line = text.substr(at, end - at);
        if (line.starts_with(name)) {
            value = std::string(line.substr(name.size()));
            return true;
        }
        at = end + 1;
    }
    return false;
}

bool IsCount(const std::string& text) {
    // At most 18 digits, so std::stoll cannot overflow: eighteen nines is below 2^63, about
    // 9.22e18.
    return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number without sign that fits value's type.
template <typename Number>
bool ParseNumber(const std::string& text, Number& value) {
    const char* end = text.data() + text.size();
    const auto parsed = std::from_chars(text.data(), end, value);
    // from_chars accepts a leading '-' for signed types, so it is refused explicitly. ptr == end
    // refuses trailing text such as "12x", and an out-of-range value sets ec.
    return !text.empty() && text[0] != '-' && parsed.ec == std::errc() && parsed.ptr == end;
}

// The inode line: an unsigned 64-bit number (overlay file systems use the high bits); none when missing.
bool OptionalInode(std::string_view text, std::optional<std::uint64_t>& value) {
    std::string found;
    // Reset first, so a missing line reads as none.
    value.reset();
    if (!LineValue(text, kFileInode, found)) {
        return true;
    }
    std::uint64_t number = 0;
    if (!ParseNumber(found, number)) {
        return false;
    }
    value = number;
    return true;
}

// An optional line of a number that is not negative: -1 when missing; false when not such a number.
bool OptionalNumber(std::string_view text, std::string_view name, std::int64_t& value) {
    std::string found;
    // -1 is preset for a missing line. A line that is present but malformed makes the read fail.
    value = -1;
    if (!LineValue(text, name, found)) {
        return true;
    }
    return ParseNumber(found, value);
}

std::string NumberLine(std::string_view name, std::int64_t value) {
    // Negative values write no line, so -1 reads back as missing instead of failing ParseNumber.
    return value < 0 ? std::string()
                     : std::string(name) + std::to_string(static_cast<long long>(value)) + "\n";
}

}  // namespace

std::int64_t ModificationNs(const struct stat& info) {
    // Seconds times 1e9 plus nanoseconds: 1 s and 500'000'000 ns give 1'500'000'000.
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

bool IdentityOwnsFile(const ResumeIdentity& identity, const struct stat& info) {
    // A second hard link fails the check, and an identity without an inode never owns any file.
    return S_ISREG(info.st_mode) && info.st_nlink == 1 && identity.fileInode.has_value() &&
           *identity.fileInode == static_cast<std::uint64_t>(info.st_ino);
}

bool CompleteMarkHolds(const ResumeIdentity& identity, const struct stat& info) {
    // The mark also needs an exact nanosecond match of the time. With size 1000 and 2 records,
    // markedSize is 1052: a file of 1052 or 1000 bytes passes, one of 1010 fails.
    return identity.complete && identity.size > 0 && IdentityOwnsFile(identity, info) &&
           identity.markedSize >= identity.size && identity.markedMtimeNs >= 0 &&
           ModificationNs(info) == identity.markedMtimeNs &&
           (info.st_size == identity.markedSize || info.st_size == identity.size);
}

void MarkComplete(ResumeIdentity& identity, const struct stat& info) {
    identity.complete = true;
    identity.fileInode = static_cast<std::uint64_t>(info.st_ino);
    identity.markedSize = info.st_size;
    identity.markedMtimeNs = ModificationNs(info);
}

std::string ResumeIdentityPath(const std::string& tempPath) {
    return tempPath + ".id";
}

bool WriteResumeIdentity(const std::string& path, const ResumeIdentity& identity) {
    // Lines go out in a fixed order. The inode line is written only when recorded, and the marked
    // lines only when not negative.
    const std::string text =
        std::string(kSize) + std::to_string(static_cast<long long>(identity.size)) + "\n" +
        std::string(kLastModified) + Storable(identity.lastModified) + "\n" + std::string(kEntityTag) +
        Storable(identity.entityTag) + "\n" + std::string(kComplete) + (identity.complete ? "1" : "0") +
        "\n" +
        (identity.fileInode ? std::string(kFileInode) + std::to_string(*identity.fileInode) + "\n"
                            : std::string()) +
        NumberLine(kMarkedSize, identity.markedSize) + NumberLine(kMarkedMtime, identity.markedMtimeNs);
    return ReplaceFile(path, text, 0600);
}

bool ReadResumeIdentity(const std::string& path, ResumeIdentity& identity) {
    // Cleared first, and again after a failed parse, so a false result never leaves fields half
    // read.
    identity = ResumeIdentity{};
    std::string text;
    if (!ReadSmallRegularFile(path, kMaxIdentityBytes, text)) {
        return false;
    }
    std::string size;
    std::string complete;
    if (!LineValue(text, kSize, size) || !LineValue(text, kLastModified, identity.lastModified) ||
        !LineValue(text, kEntityTag, identity.entityTag) || !LineValue(text, kComplete, complete) ||
        !IsCount(size) || (complete != "0" && complete != "1") || !OptionalInode(text, identity.fileInode) ||
        !OptionalNumber(text, kMarkedSize, identity.markedSize) ||
        !OptionalNumber(text, kMarkedMtime, identity.markedMtimeNs)) {
        identity = ResumeIdentity{};
        return false;
    }
    identity.size = std::stoll(size);
    identity.complete = complete == "1";
    return true;
}

void RemoveResumeIdentity(const std::string& path) {
    ::unlink(path.c_str());
}
