// The user's choices and the fact that a download has begun, kept across runs for the same product so
// that a later start resumes the download at once.
#pragma once

#include <string>
#include <string_view>

struct RunConfig {
    std::u16string status = u"0";           // "1" once the download tasks have been started
    std::u16string joinExp;                 // "1" when the user joined the usage-analysis programme
    std::u16string selectLang;              // the chosen language's display name
    std::u16string installPath;             // the chosen installation folder
    std::u16string agreeExtInstall = u"1";  // non-empty: consent to the additional product

    bool operator==(const RunConfig&) const = default;
};

// Files larger than this are not run configurations and are read as missing.
inline constexpr std::size_t kMaxRunConfigBytes = 64 * 1024;

// Reads the file at path over the current values: a field whose element is missing keeps its value.
// A missing, unreadable, oversized, not well-formed or non-regular file (a symlink, a pipe) leaves every
// value as it was. Returns whether the download resumes: the integer value of Status is 1. Nothing is
// read, and false returned, when path is empty.
bool ReadRunConfig(std::u16string_view path, RunConfig& run);

// The bytes of the file for these values.
std::string RunConfigFileBytes(const RunConfig& run);

// Writes the file at path, unless in fork mode or when path is empty: to a new temporary file in the same
// folder, then renamed over path, so a reader never sees half a file and a symlink at path is replaced,
// never followed. Failures are silent: the next start simply does not resume.
void WriteRunConfig(std::u16string_view path, const RunConfig& run, bool forkMode);
