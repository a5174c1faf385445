/*
 * Gives one test a private machine. A TempDir provides system, tmp and home folders, which the
 * constructor assigns to KIV_SYSTEM_ROOT, TMPDIR, HOME and XDG_DATA_HOME before starting the
 * process log, so LogText reads only what this test's code logged. Free helpers write and read
 * values in the 32-bit view of the machine registry hive and throw on failed writes. LogLine and
 * WithoutTimeStamps build and normalise log text so tests can compare it with what the log holds.
 */
#include "config/tests/config_test_env.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/folders.h"
#include "platform/process_log.h"
#include "platform/registry.h"

// dir_ is declared before the ScopedEnv members, so it already exists when these initialisers form
// paths from it. XDG_DATA_HOME's folder lies under home and is not made in the loop below.
ConfigTestMachine::ConfigTestMachine()
    : systemRoot_("KIV_SYSTEM_ROOT", dir_ / "system"),
      temp_("TMPDIR", dir_ / "tmp"),
      home_("HOME", dir_ / "home"),
      dataHome_("XDG_DATA_HOME", dir_ / "home/.local/share") {
    for (const char* folder : {"system", "tmp", "home"}) {
        if (!CreatePrivateFolderTree(dir_ / folder)) {
            throw std::runtime_error("cannot make the test machine's folders");
        }
    }
    // The log starts only after TMPDIR points into the test folder. logPath_ joins TempFolder()
    // and the relative path with no separator, so it relies on TempFolder() ending in one. A throw
    // here skips the destructor, so ShutdownLog does not run for a log that never started.
    if (!InitLog("vlKIV.log")) {
        throw std::runtime_error("no log");
    }
    logPath_ = WideToUtf8(TempFolder()) + "Velmora/KIV/vlKIV.log";
}

ConfigTestMachine::~ConfigTestMachine() {
    ShutdownLog();
}

// Creates the folder tree on each call, ignores whether that worked, and returns the path either
// way.
std::string ConfigTestMachine::Folder(const std::string& name) const {
    const std::string folder = dir_ / name;
    CreatePrivateFolderTree(folder);
    return folder;
}

std::string ConfigTestMachine::LogText() const {
    return ReadFileBytes(logPath_);
}

// Opens the key for writing. Both a failed open and a failed write throw, so a test cannot go on
// without the value it relies on.
void WriteMachineString(const std::u16string& keyPath, const std::u16string& name,
                        const std::u16string& value) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, keyPath, true);
    if (!key || !key->WriteString(name, value)) {
        throw std::runtime_error("cannot write the test registry");
    }
}

void WriteMachineDword(const std::u16string& keyPath, const std::u16string& name, std::uint32_t value) {
    auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, keyPath, true);
    if (!key || !key->WriteDword(name, value)) {
        throw std::runtime_error("cannot write the test registry");
    }
}

// A missing key and a missing value both return an empty string, which the caller cannot tell
// apart from an empty stored value.
std::u16string ReadMachineString(const std::u16string& keyPath, const std::u16string& name) {
    const auto key = RegistryKey::Open(RegistryHive::LocalMachine, RegistryView::Bits32, keyPath, false);
    if (!key) {
        return {};
    }
    return key->ReadString(name, 1024).value_or(u"");
}

std::string LogLine(const char* format, ...) {
    // The first argument of every line is the thread id; the format's first %d takes it.
    std::string withThread;
    const std::string text = format;
    // Only the first %d is replaced. With thread id 42, "[WARN] %d - x=[%s]." becomes "[WARN] 42 -
    // x=[%s]." before vsnprintf fills %s from the arguments.
    const auto at = text.find("%d");
    withThread = at == std::string::npos
                     ? text
                     : text.substr(0, at) + std::to_string(CurrentThreadId()) + text.substr(at + 2);
    va_list args;
    va_start(args, format);
    // vsnprintf truncates output longer than 2047 characters, so longer expected lines would never
    // match.
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), withThread.c_str(), args);
    va_end(args);
    return std::string(buffer) + "\n";
}

// Walks the text one line at a time and keeps each line feed. A line that starts with '[' loses
// everything up to and including the first "] ", so "[t] [INFO] 7 - x" becomes "[INFO] 7 - x".
// Other lines, and a final line without a line feed, are copied unchanged.
std::string WithoutTimeStamps(const std::string& log) {
    std::string result;
    std::size_t start = 0;
    while (start < log.size()) {
        auto end = log.find('\n', start);
        end = end == std::string::npos ? log.size() : end + 1;
        std::string line = log.substr(start, end - start);
        if (!line.empty() && line[0] == '[') {
            const auto close = line.find("] ");
            if (close != std::string::npos) {
                line = line.substr(close + 2);
            }
        }
        result += line;
        start = end;
    }
    return result;
}
