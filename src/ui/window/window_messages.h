// The window messages of the main window: those of its own workers, of the mask window, of the tray icon
// and of the product's package installer (the last two numbers are include/kiv_window_message.h's).
#pragma once

#include <cstdint>

#include "session/session_codes.h"

inline constexpr std::uint32_t kMsgCopyData = 0x004A;         // an event text of the package installer
inline constexpr std::uint32_t kMsgCommand = 0x0111;          // a menu command; wParam the command id
inline constexpr std::uint32_t kMsgInstallProgress = 0x046F;  // wParam: the installer's percent
inline constexpr std::uint32_t kMsgStartStartup = 0x8064;     // start the start-up worker
inline constexpr std::uint32_t kMsgStartDownload = 0x8065;    // progress page and the download worker
inline constexpr std::uint32_t kMsgInstallSucceeded = 0x8066;
inline constexpr std::uint32_t kMsgRestart = 0x8067;  // 0x8064, then 0x8065
inline constexpr std::uint32_t kMsgBannerLoaded = 0x8068;
inline constexpr std::uint32_t kMsgMinimizeToTray = 0x8069;
inline constexpr std::uint32_t kMsgMaskClose = 0x806A;     // the mask's close button; not handled
inline constexpr std::uint32_t kMsgClose = 0x81BC;         // every closing path ends here
inline constexpr std::uint32_t kMsgTrayCallback = 0x87C0;  // wParam the icon id, lParam the mouse event

inline constexpr std::uint32_t kTrayExitCommand = 520;
inline constexpr int kTrayIconId = 101;
inline constexpr int kAppIconId = 101;

// Answers of the message box, as its modal loop returns them.
inline constexpr int kAnswerFirst = static_cast<int>(Answer::kFirst);
inline constexpr int kAnswerSecond = static_cast<int>(Answer::kSecond);
inline constexpr int kAnswerClosed = static_cast<int>(Answer::kClosed);
