// The events of a download task, from its connections and its segmented download up to the task
// manager, and the interface through which a connection reports to its owner.
#pragma once

#include <cstdint>
#include <string_view>

enum DownloadEvent {
    kEventFileName = 0,               // the package's file name, from the URL
    kEventFileSize = 1,               // the package's size became known
    kEventFinished = 2,               // the task finished; value: result code
    kEventProgress = 3,               // progress of the task
    kEventWillDownload = 4,           // a connection's range length changed
    kEventDataWritten = 5,            // a connection wrote data
    kEventBuffered = 6,               // a connection's received but unwritten byte count
    kEventStarted = 7,                // the task's main thread started
    kEventCdnAddress = 8,             // the address the data comes from
    kEventRetryTips = 9,              // an attempt starts
    kEventAttemptEnded = 10,          // an attempt ended
    kEventFileMd5 = 11,               // the downloaded package's MD5
    kEventMd5Matched = 12,            // the MD5 matched the expected list
    kEventPackageOptionFailed = 13,   // a file step failed
    kEventGetPackageInfoFailed = 14,  // host preparation failed; value: kind
    kEventClearDnsCache = 15,         // defined for the interface, never sent
    kEventQueryDns = 16,              // host and its address list
    kEventPrepareDownload = 17,       // the task was accepted
    kEventTargetBusy = 18,            // another download works on the package's file; the task waits
};

// Kinds of kEventGetPackageInfoFailed.
enum HostPreparationFailure {
    kHostInitFailed = 1,        // no verified address for the host
    kRemoteSiteInfoFailed = 2,  // size, date and range support could not be learned
};

// One event of a connection. The views are valid only during the call.
struct ConnectionEvent {
    int index = -1;  // the connection's segment; -1 for the site-information connection
    int taskId = -1;
    int code = 0;              // DownloadEvent
    std::int64_t value = 0;    // size (1), will-download (4), buffered bytes (6), failure kind (14)
    std::u16string_view name;  // file name (0)
    std::string_view text;     // dotted address (8); "host:address,address,..." (16)
};

// The owner of download connections (the segmented download of one file). Its calls come on the
// connection's thread, or on the caller's thread during FetchSiteInfo; they must return soon and must not
// wait for that connection's thread.
class IDownloadConnectionOwner {
  public:
    virtual ~IDownloadConnectionOwner() = default;
    virtual void OnConnectionEvent(const ConnectionEvent& event) = 0;
    // The connection's thread has stored its result and makes no further call; the owner may now join it
    // (from another thread) and Start it again.
    virtual void OnConnectionEnded(int index, bool result) = 0;
};
