// What a download task tells its observer (the task manager): the event record, the progress record of
// kEventProgress, and the result codes that end a task or an attempt.
#pragma once

#include <cstdint>
#include <string>

#include "download/download_events.h"

// The outcome of a task (value of kEventFinished) or of one attempt (param2 of kEventAttemptEnded).
enum DownloadResult {
    kResultOk = 0,                // the package is in place
    kResultIncomplete = 3,        // every connection ended, fewer bytes than the size arrived
    kResultSiteInfoFailed = 5,    // size, date and range support could not be learned
    kResultAssignFailed = 6,      // the segments could not be handed to connections
    kResultFileStepFailed = 9,    // pre-sizing, cutting or renaming the file failed
    kResultDiskFull = 10,         // not enough disk space
    kResultMd5Mismatch = 11,      // the package's MD5 matched no expected value
    kResultTooManyBytes = 12,     // more bytes than the size arrived
    kResultCancelled = 13,        // stopped, paused or removed
    kResultRangeUnfinished = 14,  // a connection did not finish its range
    kResultWaitFailed = 15,       // waiting for the connections failed
    kResultNoCancelEvent = 16,    // the task has no cancel event
    kResultNoSaveFolder = 17,
    kResultBadTaskId = 18,  // task id below 1
    kResultNoUrl = 19,
    kResultBadUrl = 20,
    kResultNoMainThread = 21,  // the task's main thread could not be made
};

// The file step of kEventPackageOptionFailed (param1; param2 is the system's error number).
enum PackageFileStep {
    kStepPresize = 1,
    kStepRename = 2,
    kStepDiskSpace = 3,
    kStepCut = 4,
};

// What kEventProgress carries.
struct DownloadProgressRecord {
    std::int32_t taskId = -1;
    std::int32_t reserved = 0;
    std::int64_t total = 0;       // the package's size
    std::int64_t downloaded = 0;  // bytes of the package in place
    std::uint32_t speed = 0;      // bytes per second in this attempt
};

// One event of a task. Which members carry something depends on the type:
//   kEventFileName: name             kEventFileSize: value (size)
//   kEventFinished: value (DownloadResult)
//   kEventProgress: progress         kEventWillDownload, kEventDataWritten, kEventBuffered: index, value
//   kEventCdnAddress: text (dotted)  kEventRetryTips: value (attempt number, from 0)
//   kEventAttemptEnded: param1 (attempt number), param2 (DownloadResult)
//   kEventFileMd5: text (32 upper-case hex digits)
//   kEventPackageOptionFailed: param1 (PackageFileStep), param2 (error number)
//   kEventGetPackageInfoFailed: value (HostPreparationFailure)
//   kEventQueryDns: text ("host:address,address,...")
struct DownloadEventRecord {
    std::int32_t index = -1;  // the connection; -1 for the whole task
    std::int32_t taskId = -1;
    std::int32_t type = 0;  // DownloadEvent
    std::int64_t value = 0;
    std::int32_t param1 = 0;
    std::int32_t param2 = 0;
    std::u16string name;
    std::string text;
    DownloadProgressRecord progress;
};

// Receives the events of download tasks. Called on the task's own threads (its main thread and its
// connection threads), possibly from several at once: an implementation must be thread-safe, return
// soon, and never wait for a thread of the task that calls it (such as by stopping that task from inside
// the call). The record is valid during the call only.
class IObserver {
  public:
    virtual ~IObserver() = default;
    virtual void OnEvent(const DownloadEventRecord& record, std::uintptr_t wparam) = 0;
};
