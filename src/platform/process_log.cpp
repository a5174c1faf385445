#include "platform/process_log.h"

#include <cstdio>
#include <utility>

#include "foundation/text_convert.h"
#include "platform/folders.h"

bool InitLog(const std::string& fileName, std::shared_ptr<const LogClock> clock) {
    const std::string temp = WideToUtf8(TempFolder());
    if (temp.empty()) {
        std::printf("[simpleLog::Log] no private temporary folder, the log is off\n");
        return false;
    }
    std::string folder = temp + "Velmora/KIV/";
    if (!CreatePrivateFolderTree(folder)) {
        folder = temp;
    }
    return StartProcessLog(folder + fileName, std::move(clock));
}
