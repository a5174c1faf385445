#include "ui/window/headless_desktop_shell.h"

bool HeadlessDesktopShell::ShowTrayIcon(SkinWindow&, const TrayIconRequest& request) {
    if (refuseTrayIcon) {
        return false;
    }
    trayShown = true;
    tray = request;
    balloons.push_back(request.balloonText);
    return true;
}

void HeadlessDesktopShell::SetTrayTip(SkinWindow&, const std::u16string& tip) {
    tray.tip = tip;
}

void HeadlessDesktopShell::RemoveTrayIcon(SkinWindow&) {
    trayShown = false;
}

void HeadlessDesktopShell::ShowTrayMenu(SkinWindow&, std::uint32_t, const std::u16string& text) {
    trayMenuText = text;
}

void HeadlessDesktopShell::SetTaskbarProgress(SkinWindow&, TaskbarState state, int percent) {
    taskbarState = state;
    taskbarPercent = percent;
}

std::u16string HeadlessDesktopShell::PickFolder(SkinWindow&, const std::u16string& title) {
    pickerTitles.push_back(title);
    if (pickedFolders.empty()) {
        return {};
    }
    std::u16string folder = pickedFolders.front();
    pickedFolders.pop_front();
    return folder;
}

std::optional<int> HeadlessDesktopShell::RunDiskUsageTool(const std::u16string& folder) {
    std::lock_guard guard(diskToolLock_);
    if (!diskToolResult_) {
        return std::nullopt;
    }
    diskToolFolders_.push_back(folder);
    return diskToolResult_;
}

void HeadlessDesktopShell::SetDiskTool(std::optional<int> exitCode) {
    std::lock_guard guard(diskToolLock_);
    diskToolResult_ = exitCode;
}

std::vector<std::u16string> HeadlessDesktopShell::DiskToolFolders() const {
    std::lock_guard guard(diskToolLock_);
    return diskToolFolders_;
}
