// The window messages that belong to the run's workflow, whichever view's channel receives them: those of
// the product's package installer (include/kiv_window_message.h) and the start and restart requests.
#pragma once

#include <cstdint>

inline constexpr std::uint32_t kMsgCopyData = 0x004A;         // an event text of the package installer
inline constexpr std::uint32_t kMsgInstallProgress = 0x046F;  // wParam: the installer's percent
inline constexpr std::uint32_t kMsgStartStartup = 0x8064;     // start the start-up worker
inline constexpr std::uint32_t kMsgStartDownload = 0x8065;    // progress page and the download worker
inline constexpr std::uint32_t kMsgInstallSucceeded = 0x8066;
inline constexpr std::uint32_t kMsgRestart = 0x8067;  // 0x8064, then 0x8065
// Another start of the installer asks the running one to come forward (the skin framework's activation).
inline constexpr std::uint32_t kMsgActivate = 0x0006;
