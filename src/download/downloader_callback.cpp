/*
 * Turns one DownloadEventRecord into a call on IDownloaderManagerCallBack, chosen by the record's
 * type. The value field is narrowed to int where the operation takes an int. A finish event
 * becomes success or failure by comparing its result with kResultOk. Four event kinds share
 * OnStatus and are told apart by a subKind from 0 to 3. The code runs on the calling thread and
 * takes no lock of its own.
 */
#include "download/downloader_callback.h"

#include "foundation/log.h"
#include "foundation/threads.h"

namespace ns_TOV {

void DeliverTaskEvent(const DownloadEventRecord& record, IDownloaderManagerCallBack& callback) {
    const int taskId = record.taskId;
    switch (record.type) {
        case kEventFileName:
            callback.OnFileName(taskId, record.name);
            break;
        case kEventFileSize:
            callback.OnFileSize(taskId, record.value);
            break;
        case kEventFinished: {
            // A finish event carries its result in value, narrowed here to int.
            const int result = static_cast<int>(record.value);
            LogInfo("finished, task_id=[%d], result=[%d]", taskId, result);
            if (result == kResultOk) {
                callback.OnDownloadSucceeded(taskId);
            } else {
                callback.OnDownloadFailed(taskId, result);
            }
            break;
        }
        case kEventProgress:
            callback.OnProgress(taskId, record.progress.downloaded, record.progress.total,
                                record.progress.speed);
            break;
        case kEventWillDownload:
            // The subKind numbers 0 to 3 are the meanings listed at OnStatus; the mapping cannot
            // change without breaking the receiver.
            callback.OnStatus(record, 0);
            break;
        case kEventDataWritten:
            callback.OnStatus(record, 1);
            break;
        case kEventBuffered:
            callback.OnStatus(record, 2);
            break;
        case kEventStarted:
            callback.OnDownloadStarted(taskId);
            break;
        case kEventCdnAddress:
            callback.OnCdnAddress(taskId, record.text);
            break;
        case kEventRetryTips:
            callback.OnRetryTips(taskId, static_cast<int>(record.value));
            break;
        case kEventAttemptEnded:
            callback.OnDownloadNotice(taskId, record.param1, record.param2);
            break;
        case kEventFileMd5:
            callback.OnFileMd5(taskId, record.text);
            break;
        case kEventMd5Matched:
            callback.OnMd5Matched(taskId);
            break;
        case kEventPackageOptionFailed:
            callback.OnPackageOptionFailed(taskId, record.param1, record.param2);
            break;
        case kEventGetPackageInfoFailed:
            callback.OnGetPackageInfoFailed(taskId, static_cast<int>(record.value));
            break;
        case kEventClearDnsCache:
            callback.OnClearDnsCache(taskId, static_cast<int>(record.value));
            break;
        case kEventQueryDns: {
            // "host:address,address,..."; a text without ':' is a host without addresses.
            const std::string_view text = record.text;
            // The text is split at its first colon, so "h:a,b" gives host "h" and addresses "a,b".
            const auto colon = text.find(':');
            if (colon == std::string_view::npos) {
                callback.OnQueryDns(taskId, text, {});
            } else {
                callback.OnQueryDns(taskId, text.substr(0, colon), text.substr(colon + 1));
            }
            break;
        }
        case kEventPrepareDownload:
            callback.OnPrepareDownload(taskId);
            break;
        case kEventTargetBusy:
            callback.OnStatus(record, 3);
            break;
        // Any event type not listed here reaches no operation.
        default:
            break;
    }
}

}  // namespace ns_TOV
