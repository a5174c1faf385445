// The window messages of the main window: the workflow's (session_messages.h), and those of the mask
// window, of the tray icon and of the window itself.
#pragma once

#include <cstdint>

#include "session/session_codes.h"
#include "session/session_messages.h"

inline constexpr std::uint32_t kMsgCommand = 0x0111;  // a menu command; wParam the command id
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
