// The numbers that the install session shares with its views, the statistics report and the package
// installers, named. The values are the ones the report and the windows have always used: the statistics
// store keeps the number, so a renamed entry never changes what the collector receives.
#pragma once

#include <cstdint>

// How the run ended, as the statistics report's "closetype".
enum class CloseType : std::uint32_t {
    kFinished = 0,                 // the run button on the finish page; the fork instance's install succeeded
    kTrayExit = 1,                 // the tray menu's exit, and a failure arriving after it was asked for
    kSystemClose = 2,              // the desktop's close while no download is shown; the terminal's Ctrl-C
    kClosedOnStartPage = 3,        // the close button on the start page
    kClosedOnFinishPage = 4,       // the close button on the finish page
    kCrashed = 5,                  // set by the crash handler, never by a closing path
    kRedownloadOrForkFailure = 8,  // the failure page's re-download button; the fork instance's last failure
    kClosedOnFailurePage = 9,      // the close button on the failure page
    kReportSent = 10,              // the failure page's error report was sent, or sending it failed
    kDownloadCancelled = 11,       // the user stopped the download
    kNo32BitSupport = 12,          // the product does not run on a 32-bit system
};

// The page the run shows: the start page with its choices, the download and installation's progress, the
// finish page, the failure page.
enum class KivPage : int { kStart = 0, kProgress = 1, kFinish = 2, kFailure = 3 };

// What a message box shows as its icon.
enum class MessageKind : int {
    kInformation = 0,
    kWarning = 1,
    kError = 2,
};

// How a question was answered: its first button, its second one, or its close button (also the answer
// of a question that nobody can see: the hidden fork instance, a window that is closing).
enum class Answer : int {
    kFirst = 1,
    kSecond = 2,
    kClosed = 8,
};

constexpr std::uint32_t CloseTypeNumber(CloseType type) {
    return static_cast<std::uint32_t>(type);
}
