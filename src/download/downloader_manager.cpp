/*
 * Implements IDownloaderManager around two parts: a CTaskManager that holds the tasks, and a
 * CTaskOperator that runs queued commands one by one on its own thread through
 * CTaskManager::Execute. Task commands are only pushed, while GetTaskInfo and GetTaskCount read
 * the task manager directly. Events come back through OnEvent on the task threads. OnEvent reads
 * the current sink under sinkLock_, counts itself in deliveries_, calls out without the lock and
 * then signals. SetCallback and SetNotifyWindow wait on that count. A thread-local depth lets a
 * callback that swaps the sink from inside its own delivery avoid waiting for itself.
 */
#include "download/downloader_manager.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/threads.h"

namespace ns_TOV {
namespace {

// How many deliveries of each engine the calling thread is inside, so that a callback that changes the
// callback does not wait for itself.
thread_local const DownloaderManager* t_deliveringFor = nullptr;
thread_local int t_deliveryDepth = 0;

}  // namespace

DownloaderManager::DownloaderManager(DownloaderManagerOptions options) : poster_(std::move(options.poster)) {
    // The task manager is given this engine as its observer, so task events reach OnEvent. It is
    // built before the operator, whose command lambda holds its raw pointer.
    taskManager_ = std::make_unique<CTaskManager>(this, std::move(options.tasks));
    operator_ = std::make_unique<CTaskOperator>();
    CTaskManager* tasks = taskManager_.get();
    if (!operator_->Start([tasks](const TaskCommand& command) { tasks->Execute(command); })) {
        LogError("create download main thread failed!");
        // Without an operator, every queued command and CreateTask is refused, but reads from the
        // task manager still work.
        operator_.reset();
    }
}

DownloaderManager::~DownloaderManager() {
    if (operator_) {
        if (taskManager_->GetTaskCount() > 0) {
            // A removal is queued only when tasks exist at this moment.
            Queue(kCommandRemoveAll, 0);
        }
        // Whatever was queued is carried out before the thread ends, the removal above last.
        operator_->Shutdown();
        operator_.reset();
    }
    // Tasks added by commands that were queued while this ran are stopped here; every task thread has
    // ended before the list goes.
    taskManager_->RemoveAll();
    taskManager_.reset();
}

bool DownloaderManager::Queue(TaskCommandType type, int taskId) {
    if (!operator_) {
        return false;
    }
    TaskCommand command;
    command.type = type;
    command.taskId = taskId;
    command.operationTaskId = taskId;
    operator_->Push(std::move(command));
    return true;
}

bool DownloaderManager::PauseTask(int taskId) {
    return Queue(kCommandPause, taskId);
}

bool DownloaderManager::ResumeTask(int taskId) {
    return Queue(kCommandResume, taskId);
}

int DownloaderManager::CreateTask(std::u16string_view url, std::u16string_view saveFolder,
                                  std::u16string_view fileName, int taskId,
                                  std::u16string_view expectedVersion, std::u16string_view md5List,
                                  std::int32_t forceFresh) {
    // A task without a URL is refused here even with a valid id: queued, it would end without any event.
    if (!operator_ || url.empty()) {
        LogError("add task failed, operator=[%d], url=[%d], pid=[%d].", operator_ ? 1 : 0,
                 url.empty() ? 0 : 1, taskId);
        return -1;
    }
    TaskCommand command;
    command.type = kCommandAdd;
    command.taskId = taskId;
    command.operationTaskId = taskId;
    command.forceFresh = forceFresh;
    command.url = url;
    command.saveFolder = saveFolder;
    command.fileName = fileName;
    command.md5List = md5List;
    command.expectedVersion = expectedVersion;
    operator_->Push(std::move(command));
    // The id is returned as passed, before the add has run; how the add turns out arrives later as
    // events.
    return taskId;
}

bool DownloaderManager::RemoveTask(int taskId) {
    return Queue(kCommandRemove, taskId);
}

bool DownloaderManager::GetTaskInfo(int taskId, TaskInfo& info) {
    return taskManager_ && taskManager_->GetTaskInfo(taskId, info);
}

bool DownloaderManager::RemoveTaskIfExists(int taskId) {
    // The task is checked now, but the removal runs later on the command thread, so the task may
    // already be gone by then.
    return taskManager_ && taskManager_->HasTask(taskId) && Queue(kCommandRemove, taskId);
}

void DownloaderManager::SetNotifyWindow(std::uint32_t window, std::uint32_t message) {
    std::unique_lock<std::mutex> guard(sinkLock_);
    window_ = window;
    message_ = message;
    callback_ = nullptr;
    // The sink is switched before the wait, so any delivery that starts afterwards already uses
    // the new one. The wait releases sinkLock_ while it waits.
    WaitForDeliveriesLocked(guard);
}

void DownloaderManager::SetCallback(IDownloaderManagerCallBack* callback) {
    std::unique_lock<std::mutex> guard(sinkLock_);
    callback_ = callback;
    window_ = 0;
    message_ = 0;
    WaitForDeliveriesLocked(guard);
}

void DownloaderManager::WaitForDeliveriesLocked(std::unique_lock<std::mutex>& guard) {
    // own is how many deliveries of this engine the current thread is inside. Waiting until
    // deliveries_ falls to own waits only for other threads. For example, SetCallback called from
    // inside one delivery waits until deliveries_ is 1.
    const int own = t_deliveringFor == this ? t_deliveryDepth : 0;
    deliveriesChanged_.wait(guard, [this, own] { return deliveries_ <= own; });
}

std::u16string DownloaderManager::GetCurrentTempPath() {
    return taskManager_ ? taskManager_->GetCurrentTempPath() : std::u16string();
}

std::int32_t DownloaderManager::GetTaskCount() {
    return taskManager_ ? taskManager_->GetTaskCount() : 0;
}

bool DownloaderManager::RemoveAll() {
    // The answer reflects the count before the removal is queued; the tasks may change before the
    // removal runs.
    const bool existed = GetTaskCount() > 0;
    Queue(kCommandRemoveAll, 0);
    return existed;
}

void DownloaderManager::OnEvent(const DownloadEventRecord& record, std::uintptr_t /*wparam*/) {
    IDownloaderManagerCallBack* callback = nullptr;
    std::uint32_t window = 0;
    std::uint32_t message = 0;
    {
        const std::lock_guard<std::mutex> guard(sinkLock_);
        callback = callback_;
        window = window_;
        message = message_;
        // When there is no sink, the event is dropped without being counted, so it holds up no
        // waiter.
        if (callback == nullptr && window == 0) {
            return;
        }
        ++deliveries_;
    }
    const DownloaderManager* outer = t_deliveringFor;
    const int outerDepth = t_deliveryDepth;
    t_deliveringFor = this;
    // A delivery nested in one for the same engine adds to the depth. A delivery for another
    // engine starts its own depth at 1, and the outer values are restored afterwards.
    t_deliveryDepth = outer == this ? outerDepth + 1 : 1;

    if (callback != nullptr) {
        DeliverTaskEvent(record, *callback);
    } else if (poster_) {
        // The receiver gets a copy of the record, and the poster's result is ignored.
        poster_(window, message, std::make_unique<DownloadEventRecord>(record));
    }

    t_deliveringFor = outer;
    t_deliveryDepth = outerDepth;
    {
        const std::lock_guard<std::mutex> guard(sinkLock_);
        // The thread-local depth is restored before the count drops, so a waiter never sees this
        // thread as still delivering.
        --deliveries_;
    }
    // The notify comes after the lock is released, so the woken waiters can take sinkLock_ at
    // once.
    deliveriesChanged_.notify_all();
}

std::unique_ptr<IDownloaderManager> CreateDownloaderManager(DownloaderManagerOptions options) {
    return std::make_unique<DownloaderManager>(std::move(options));
}

}  // namespace ns_TOV
