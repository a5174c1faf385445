// What the download engine is made with and what it reports of a task: plain records shared by the
// engine's public interface (download/downloader.h) and its parts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/customize_socket.h"

class HostResolver;

// The time constants of a connection. The defaults are the installer's; tests shorten them to prove the
// bounds without sitting through them.
struct ConnectionTimings {
    SocketWaits socket;  // connect, and each send or receive
    // Before the first attempt. None by default: everything the thread reads is in place before it starts,
    // and a pause there only delays the first byte of every range.
    std::chrono::milliseconds startDelay{0};
    std::chrono::milliseconds retryDelay{100};  // between two attempts
    int attempts = 10;
    // Received data waits in the save buffer at most about this long before it is written, so that the
    // records saved about once a second count nearly all that has arrived.
    std::chrono::milliseconds flushInterval{1'000};
    // The slow-connection guard: over each window of this length, a rate of slowBytesPerSecond or less
    // ends the attempt (the next one may find a better path).
    std::chrono::milliseconds bandwidthWindow{16'000};
    // The whole head of an answer must arrive within this: each receive has its own bound, and a head
    // sent a byte at a time would otherwise take hours to reach its size limit.
    std::chrono::milliseconds headDeadline{30'000};
    std::int64_t slowBytesPerSecond = 1'023;
};

// The time constants of a task. The defaults are the installer's; tests shorten them.
struct DownloadManagerTimings {
    ConnectionTimings connection;
    int attempts = 10;
    // After a failed attempt: a short look at the cancel event, then the pause proper.
    std::chrono::milliseconds retryCancelWait{100};
    std::chrono::milliseconds retryPause{1'000};
    // How long StopDownload waits for the main thread before it reports the task ended.
    std::chrono::milliseconds stopTimeout{5'000};
    // The least time between two progress events.
    std::chrono::milliseconds progressInterval{100};
    // How often the segment records are saved while an attempt runs (the data they count first).
    std::chrono::milliseconds saveInterval{1'000};
    // A running connection gives work away only when it would still need longer than this.
    std::chrono::milliseconds stealHorizon{1'000};
    // The speed floor of an attempt (curl's low-speed limit): over each window of this length, the
    // connections together must write at least floorBytesPerSecond a second on average, or the attempt
    // ends with kResultIncomplete. The connections' own guard only ends one connection's try; its range
    // is then handed on, so without this a server that crawls would hold the task for weeks.
    std::chrono::milliseconds floorWindow{60'000};
    std::int64_t floorBytesPerSecond = 1'024;
};

namespace ns_TOV {

// A task's state as GetTaskInfo reports it.
struct TaskInfo {
    static constexpr std::size_t kTextUnits = 511;  // longer texts are cut

    std::int32_t taskId = 0;
    std::int32_t reserved = 0;
    std::int64_t targetSize = -1;  // -1 (with downloaded) while the size is unknown
    std::int64_t downloaded = -1;
    std::uint32_t speed = 0;  // bytes per second in this attempt; 0 during its first second
    std::u16string url;
    std::u16string saveFolder;
    std::u16string fileName;
};

// What every task of one engine is made with.
struct TaskSettings {
    HostResolver* resolver = nullptr;  // null: the process's resolver
    DownloadManagerTimings timings;
};

}  // namespace ns_TOV
