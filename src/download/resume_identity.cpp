#include "download/resume_identity.h"

#include <unistd.h>

#include <string_view>

#include "foundation/safe_file.h"

namespace {

constexpr std::size_t kMaxIdentityBytes = 4096;
constexpr std::string_view kSize = "size=";
constexpr std::string_view kLastModified = "last-modified=";
constexpr std::string_view kEntityTag = "etag=";
constexpr std::string_view kComplete = "complete=";

// A line break inside a value would forge the lines after it.
std::string Storable(const std::string& value) {
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return {};
        }
    }
    return value;
}

// The value of the line that starts with name; false when there is no such line.
bool LineValue(std::string_view text, std::string_view name, std::string& value) {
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

}  // namespace

std::string ResumeIdentityPath(const std::string& tempPath) {
    return tempPath + ".id";
}

bool WriteResumeIdentity(const std::string& path, const ResumeIdentity& identity) {
    const std::string text = std::string(kSize) + std::to_string(static_cast<long long>(identity.size)) +
                             "\n" + std::string(kLastModified) + Storable(identity.lastModified) + "\n" +
                             std::string(kEntityTag) + Storable(identity.entityTag) + "\n" +
                             std::string(kComplete) + (identity.complete ? "1" : "0") + "\n";
    return ReplaceFile(path, text, 0600);
}

bool ReadResumeIdentity(const std::string& path, ResumeIdentity& identity) {
    identity = ResumeIdentity{};
    std::string text;
    if (!ReadSmallRegularFile(path, kMaxIdentityBytes, text)) {
        return false;
    }
    std::string size;
    std::string complete;
    if (!LineValue(text, kSize, size) || !LineValue(text, kLastModified, identity.lastModified) ||
        !LineValue(text, kEntityTag, identity.entityTag) || !LineValue(text, kComplete, complete) ||
        size.empty() || size.find_first_not_of("0123456789") != std::string::npos || size.size() > 18 ||
        (complete != "0" && complete != "1")) {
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
