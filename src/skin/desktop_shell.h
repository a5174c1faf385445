// The desktop's services beside the windows themselves: the notification-area (tray) icon, short notices
// beside it, the progress shown on the application's launcher entry, and the folder picker. Each backend
// offers one DesktopShell (SkinBackend::Shell); the desktop backend talks to the desktop, the headless
// backend records the calls so that the window logic can be tested without one.
//
// Every call belongs to the user-interface thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class SkinWindow;

// One entry of the tray icon's menu; choosing it reports its command.
struct TrayMenuEntry {
    int command = 0;
    std::u16string text;
};

// What the tray icon shows and whom it tells. The owner receives every action on the icon as the window
// message callbackMessage with wParam = id and lParam = kTrayActivated (a click on the icon, or on the
// notice beside it) or the command of the menu entry chosen.
struct TrayIconRequest {
    int id = 0;
    int iconResourceId = 0;  // an icon group of the executable
    std::u16string tip;
    std::uint32_t callbackMessage = 0;
    std::vector<TrayMenuEntry> menu;
    // Where the desktop shows only the menu on a click (a StatusNotifierItem host), the menu begins with
    // this entry, which reports kTrayActivated; the tip stands for it when it is empty.
    std::u16string activateText;
};

inline constexpr std::int64_t kTrayActivated = -1;

// The state of the launcher entry's progress.
enum class TaskbarState { kNone, kNormal, kError };

class DesktopShell {
  public:
    virtual ~DesktopShell() = default;

    // Shows the icon (or updates the one with the same id). False when the desktop takes no icon now (no
    // notification area, the icon group missing): the caller keeps its window shown then.
    virtual bool ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) = 0;
    // Changes the tool tip of a shown icon; false when no icon of that id is shown.
    virtual bool SetTrayTip(int id, const std::u16string& tip) = 0;
    // Removes the icon; false when none of that id is shown.
    virtual bool RemoveTrayIcon(int id) = 0;

    // A short notice with a title beside the tray icon (a desktop notification); false where the desktop
    // shows none. A click on it reports kTrayActivated for the icon id.
    virtual bool ShowNotice(int id, const std::u16string& title, const std::u16string& text) = 0;

    // The progress on the window's launcher entry: kNormal with percent 0..100, kError, or kNone to clear.
    virtual void SetTaskbarProgress(SkinWindow& window, TaskbarState state, int percent) = 0;

    // Asks the user for a folder in a dialog owned by owner (may be null), starting at start (may be
    // empty). Runs a nested loop until the user answers; nothing when the user cancelled.
    virtual std::optional<std::u16string> PickFolder(SkinWindow* owner, const std::u16string& title,
                                                     const std::u16string& start) = 0;
};
