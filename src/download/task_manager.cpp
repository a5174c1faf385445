/*
 * Keeps one node per task, owning its CDownloadManager and the request that made it, and carries
 * out the operator thread's commands on them through Execute. Each command holds lock_ only while
 * it finds, adds or unlinks a node, and starts or stops the download after releasing it; a
 * BusyScope clears busy_ meanwhile, so GetTaskInfo answers false. current_ follows the most
 * recently added task still listed, for GetCurrentTempPath.
 */
#include "download/task_manager.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/folders.h"

namespace ns_TOV {
namespace {

std::u16string AsciiUpper(std::u16string text) {
    for (char16_t& unit : text) {
        // Only ASCII a to z change, so "ab12" becomes "AB12" and other units stay.
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    return text;
}

std::u16string Cut(const std::u16string& text) {
    // Texts longer than kTextUnits UTF-16 units are cut to that many; shorter ones stay whole.
    return text.substr(0, std::min(text.size(), TaskInfo::kTextUnits));
}

}  // namespace

// Clears the busy flag for the life of one command's work on a task.
class BusyScope {
  public:
    // The flag is a plain bool, not a count: any scope that ends sets it to true, so scopes must
    // not overlap; CreateTask's RemoveTask finishes before CreateTask opens its own.
    BusyScope(std::mutex& lock, bool& busy) : lock_(lock), busy_(busy) { Set(false); }
    ~BusyScope() { Set(true); }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

  private:
    void Set(bool value) {
        const std::lock_guard<std::mutex> guard(lock_);
        busy_ = value;
    }
    std::mutex& lock_;
    bool& busy_;
};

CTaskManager::CTaskManager(IObserver* observer, TaskSettings settings)
    : observer_(observer), settings_(std::move(settings)) {}

CTaskManager::~CTaskManager() {
    RemoveAll();
}

void CTaskManager::Execute(const TaskCommand& command) {
    // An add uses taskId; the others name their task in operationTaskId. Unknown types are
    // ignored.
    switch (command.type) {
        case kCommandAdd:
            CreateTask(command);
            break;
        case kCommandRemove:
            RemoveTask(command.operationTaskId);
            break;
        case kCommandPause:
            PauseTask(command.operationTaskId);
            break;
        case kCommandResume:
            ResumeTask(command.operationTaskId);
            break;
        case kCommandRemoveAll:
            RemoveAll();
            break;
        default:
            break;
    }
}

int CTaskManager::CreateTask(const TaskCommand& command) {
    // An empty URL leaves any task with that id in place.
    if (command.url.empty()) {
        return -1;
    }
    // A task with the same id is stopped and destroyed before the new one exists.
    RemoveTask(command.taskId);

    auto node = std::make_unique<Node>();
    node->download = std::make_unique<CDownloadManager>(settings_.timings);
    CDownloadManager& download = *node->download;
    download.SetObserver(observer_);
    download.SetCheckMd5(true);
    download.SetMd5List(AsciiUpper(command.md5List));
    download.SetExpectedVersion(command.expectedVersion);
    if (settings_.resolver != nullptr) {
        download.SetHostResolver(*settings_.resolver);
    }
    node->url = command.url;
    // Without a private temporary folder the folder stays empty, and the task reports that as its
    // outcome: a caller that was handed the task id always hears how it ended.
    node->saveFolder = command.saveFolder.empty() ? TempFolder() : command.saveFolder;
    node->fileName = command.fileName;
    node->taskId = command.taskId;

    // busy_ is cleared only around listing and starting the task, not while it is configured.
    const BusyScope busy(lock_, busy_);
    // Only this thread removes tasks, so the task outlives the call without the lock.
    const Node& added = *node;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        current_ = node.get();
        nodes_.push_back(std::move(node));
    }
    const bool started = download.StartTask(added.url, added.saveFolder, added.fileName, added.taskId,
                                            command.forceFresh != 0);
    // A failed start still leaves the task listed; only the answer is -1.
    return started ? command.taskId : -1;
}

CTaskManager::Node* CTaskManager::FindLocked(int taskId) const {
    for (const auto& node : nodes_) {
        if (node->taskId == taskId) {
            return node.get();
        }
    }
    return nullptr;
}

std::unique_ptr<CTaskManager::Node> CTaskManager::UnlinkLocked(int taskId) {
    const auto found =
        std::find_if(nodes_.begin(), nodes_.end(),
                     [taskId](const std::unique_ptr<Node>& node) { return node->taskId == taskId; });
    if (found == nodes_.end()) {
        return nullptr;
    }
    std::unique_ptr<Node> node = std::move(*found);
    nodes_.erase(found);
    if (current_ == node.get()) {
        // The most recently added task that remains, so the pointer never outlives its task.
        current_ = nodes_.empty() ? nullptr : nodes_.back().get();
    }
    return node;
}

void CTaskManager::StopAndDestroy(std::unique_ptr<Node> node) {
    if (node) {
        node->download->StopDownload();
        // The download is stopped before it is destroyed, and no lock is held for either.
        node.reset();
    }
}

bool CTaskManager::RemoveTask(int taskId) {
    const BusyScope busy(lock_, busy_);
    std::unique_ptr<Node> node;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        node = UnlinkLocked(taskId);
    }
    const bool existed = node != nullptr;
    StopAndDestroy(std::move(node));
    return existed;
}

bool CTaskManager::RemoveAll() {
    const BusyScope busy(lock_, busy_);
    std::vector<std::unique_ptr<Node>> nodes;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        // The list empties in one step; queries see no tasks while they are being stopped.
        nodes.swap(nodes_);
        current_ = nullptr;
    }
    const bool existed = !nodes.empty();
    for (auto& node : nodes) {
        StopAndDestroy(std::move(node));
    }
    return existed;
}

bool CTaskManager::PauseTask(int taskId) {
    const BusyScope busy(lock_, busy_);
    CDownloadManager* download = nullptr;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        const Node* node = FindLocked(taskId);
        download = node != nullptr ? node->download.get() : nullptr;
    }
    if (download == nullptr) {
        return false;
    }
    // Silenced first: the stopped attempt's own end is no news to the caller who paused it.
    download->SetNotifyEnabled(false);
    download->StopDownload();
    return true;
}

bool CTaskManager::ResumeTask(int taskId) {
    const BusyScope busy(lock_, busy_);
    const Node* node = nullptr;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        node = FindLocked(taskId);
    }
    if (node == nullptr) {
        return false;
    }
    CDownloadManager& download = *node->download;
    download.SetNotifyEnabled(true);
    // When the manager still has a cancel event, only notifications come back on and no new
    // attempt starts.
    if (!download.HasCancelEvent()) {
        download.CreateCancelEvent();
        // Resumes the same request as before and never forces a fresh start.
        download.StartTask(node->url, node->saveFolder, node->fileName, node->taskId, false);
    }
    return true;
}

bool CTaskManager::HasTask(int taskId) const {
    const std::lock_guard<std::mutex> guard(lock_);
    return FindLocked(taskId) != nullptr;
}

int CTaskManager::GetTaskCount() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return static_cast<int>(nodes_.size());
}

bool CTaskManager::GetTaskInfo(int taskId, TaskInfo& info) const {
    const std::lock_guard<std::mutex> guard(lock_);
    // A cleared busy_ means a command is at work, so no answer is given.
    if (!busy_) {
        return false;
    }
    const Node* node = FindLocked(taskId);
    if (node == nullptr) {
        return false;
    }
    const CDownloadManager::Progress progress = node->download->GetProgress();
    info = TaskInfo{};
    info.taskId = node->taskId;
    // Size and downloaded keep their defaults unless the size is known and positive and downloaded
    // is not negative.
    if (progress.targetSize > 0 && progress.downloaded >= 0) {
        info.targetSize = progress.targetSize;
        info.downloaded = progress.downloaded;
    }
    if (progress.elapsedMs >= 1000) {
        // Bytes per whole second: 5,000,000 bytes over 2,500 ms are divided by 2, giving
        // 2,500,000; below 1000 ms speed keeps its default, and values beyond the uint32 range are
        // clamped.
        const std::int64_t speed = progress.processBytes / (progress.elapsedMs / 1000);
        info.speed = static_cast<std::uint32_t>(
            std::clamp<std::int64_t>(speed, 0, std::numeric_limits<std::uint32_t>::max()));
    }
    info.url = Cut(node->url);
    info.saveFolder = Cut(node->saveFolder);
    info.fileName = Cut(node->fileName);
    return true;
}

std::u16string CTaskManager::GetCurrentTempPath() const {
    const std::lock_guard<std::mutex> guard(lock_);
    // An empty string when no task is listed.
    return current_ != nullptr ? current_->download->GetTempPath() : std::u16string();
}

}  // namespace ns_TOV
