#include "skin/skin_log.h"

#include <cstdarg>
#include <string>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "platform/folders.h"

namespace {

LogSlot g_skinLog;

}  // namespace

bool OpenSkinLog() {
    const std::string temp = WideToUtf8(TempFolder());
    if (temp.empty()) {
        return false;
    }
    return g_skinLog.Start(temp + "vlskin.log");
}

void CloseSkinLog() {
    g_skinLog.Shutdown();
}

void SkinLogInfo(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_skinLog.Write("INFO", format, args);
    va_end(args);
}

void SkinLogWarn(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_skinLog.Write("WARN", format, args);
    va_end(args);
}

void SkinLogError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    g_skinLog.Write("ERROR", format, args);
    va_end(args);
}
