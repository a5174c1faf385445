// The desktop without a display: the tray icon, the taskbar progress and the folder picker exist as
// state that the tests (and the console front end) read and answer.
#pragma once

#include <deque>
#include <mutex>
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
    // The disk-usage tool's exit code; nothing (the default): the desktop has none.
    void SetDiskTool(std::optional<int> exitCode);
    // The folders the tool was run for, in order.
    std::vector<std::u16string> DiskToolFolders() const;

    // What the window asked for.
    bool trayShown = false;
    TrayIconRequest tray;
    std::vector<std::u16string> balloons;
    std::u16string trayMenuText;
    TaskbarState taskbarState = TaskbarState::kNormal;
    int taskbarPercent = -1;
    std::vector<std::u16string> pickerTitles;

  private:
    // The disk tool is run from other threads too.
    mutable std::mutex diskToolLock_;
    std::optional<int> diskToolResult_;
    std::vector<std::u16string> diskToolFolders_;
};
