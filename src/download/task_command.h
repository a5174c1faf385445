// One request of the download engine's interface that changes tasks, as the operator thread carries it.
#pragma once

#include <cstdint>
#include <string>

namespace ns_TOV {

enum TaskCommandType {
    kCommandAdd = 0,
    kCommandRemove = 1,
    kCommandPause = 2,
    kCommandResume = 3,
    kCommandRemoveAll = 4,
};

struct TaskCommand {
    std::int32_t taskId = 0;
    std::int32_t operationTaskId = 0;
    std::int32_t type = kCommandAdd;  // TaskCommandType
    std::int32_t forceFresh = 0;
    std::u16string url;
    std::u16string saveFolder;  // empty: the private temporary folder
    std::u16string fileName;    // empty: the name comes from the URL
    std::u16string md5List;
    std::u16string expectedVersion;
};

}  // namespace ns_TOV
