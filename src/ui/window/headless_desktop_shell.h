// The desktop without a display: the tray icon, the taskbar progress and the folder picker exist as
// state that the tests (and the console front end) read and answer.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/window/desktop_shell.h"

class HeadlessDesktopShell : public DesktopShell {
  public:
    bool ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) override;
    void SetTrayTip(SkinWindow& owner, const std::u16string& tip) override;
    void RemoveTrayIcon(SkinWindow& owner) override;
    void ShowTrayMenu(SkinWindow& owner, std::uint32_t commandId, const std::u16string& text) override;
    void SetTaskbarProgress(SkinWindow& owner, TaskbarState state, int percent) override;
    std::u16string PickFolder(SkinWindow& owner, const std::u16string& title) override;
    std::optional<int> RunDiskUsageTool(const std::u16string& folder) override;

    // What the desktop does.
    bool refuseTrayIcon = false;
    // Answers of the folder picker, in order; an empty queue cancels.
    std::deque<std::u16string> pickedFolders;
    // The disk-usage tool's exit code; nothing: the desktop has none.
    std::optional<int> diskToolResult;

    // What the window asked for.
    bool trayShown = false;
    TrayIconRequest tray;
    std::vector<std::u16string> balloons;
    std::u16string trayMenuText;
    TaskbarState taskbarState = TaskbarState::kNormal;
    int taskbarPercent = -1;
    std::vector<std::u16string> pickerTitles;
    std::vector<std::u16string> diskToolFolders;
};
