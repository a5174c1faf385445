// What the window needs of the desktop beyond its own windows: the tray icon with its balloon and menu,
// the taskbar progress, the folder picker and a disk-usage tool. The desktop backend's implementation
// lives with the toolkit; HeadlessDesktopShell serves the hidden fork instance and the tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class SkinWindow;

struct TrayIconRequest {
    int iconId = 0;
    std::uint32_t callbackMessage = 0;  // posted to the owner with wParam = iconId, lParam = the mouse event
    int iconResource = 0;
    std::u16string tip;
    std::u16string balloonTitle;
    std::u16string balloonText;
    int balloonTimeoutMs = 0;
    bool balloonSound = false;
};

enum class TaskbarState { kNormal, kError };

// Every operation but RunDiskUsageTool belongs to the user-interface thread.
class DesktopShell {
  public:
    virtual ~DesktopShell() = default;
    // Adds the icon (or updates its balloon when it is already there); false when the desktop refused it.
    virtual bool ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) = 0;
    virtual void SetTrayTip(SkinWindow& owner, const std::u16string& tip) = 0;
    virtual void RemoveTrayIcon(SkinWindow& owner) = 0;
    // Opens the icon's menu with one entry; choosing it posts the command message (0x0111) with the id.
    virtual void ShowTrayMenu(SkinWindow& owner, std::uint32_t commandId, const std::u16string& text) = 0;
    virtual void SetTaskbarProgress(SkinWindow& owner, TaskbarState state, int percent) = 0;
    // A folder picked by the user (a modal dialog of owner); empty when cancelled.
    virtual std::u16string PickFolder(SkinWindow& owner, const std::u16string& title) = 0;
    // Runs the desktop's disk-usage tool on the volume of folder and waits for it: its exit code, -1 when
    // it could not be run; nothing when the desktop has no such tool. Any thread may call it (the
    // download engine's thread does, after the user's answer).
    virtual std::optional<int> RunDiskUsageTool(const std::u16string& folder) = 0;
};

// The disk-usage analyser of the desktop ("baobab") on the mount point of folder, when it is installed.
std::optional<int> RunDiskUsageAnalyser(const std::u16string& folder);
