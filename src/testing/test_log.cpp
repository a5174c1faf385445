#include "testing/test_log.h"

#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "foundation/text_convert.h"
#include "foundation/threads.h"
#include "platform/folders.h"
#include "platform/process_log.h"

TestLog::TestLog() : tmp_("TMPDIR", dir_.path()) {
    if (!InitLog("vlKIV.log")) {
        throw std::runtime_error("no log");
    }
    path_ = WideToUtf8(TempFolder()) + "Velmora/KIV/vlKIV.log";
}

TestLog::~TestLog() {
    ShutdownLog();
}

std::string TestLog::Text() const {
    const std::string log = FileExists(path_) ? ReadFileBytes(path_) : std::string();
    // Without the time stamp "[Y-MM-DD H:MM:SS] " that starts each line.
    std::string messages;
    std::size_t at = 0;
    while (at < log.size()) {
        auto end = log.find('\n', at);
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(at, end - at);
        const auto stamp = line.find("] ");
        messages += stamp == std::string::npos ? line : line.substr(stamp + 2);
        at = end;
    }
    return messages;
}

std::string TestLog::Line(const char* format, ...) {
    std::string withThread = format;
    const auto at = withThread.find("%d");
    if (at != std::string::npos) {
        withThread.replace(at, 2, std::to_string(CurrentThreadId()));
    }
    va_list args;
    va_start(args, format);
    char buffer[2048];
    std::vsnprintf(buffer, sizeof(buffer), withThread.c_str(), args);
    va_end(args);
    return std::string(buffer) + "\n";
}
