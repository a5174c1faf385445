// The desktop services without a desktop: every call is recorded, and the tests (or the console front end)
// play the user's side: a click on the tray icon, a menu choice, the folder picker's answer.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "skin/desktop_shell.h"
#include "skin/skin_types.h"

class SkinUi;

class HeadlessShell : public DesktopShell {
  public:
    struct TrayIcon {
        std::uint32_t ownerHandle = 0;
        TrayIconRequest request;
    };
    struct Notice {
        int id = 0;
        std::u16string title;
        std::u16string text;
    };
    struct FolderRequest {
        std::uint32_t ownerHandle = 0;
        std::u16string title;
        std::u16string start;
    };
    struct TaskbarProgress {
        TaskbarState state = TaskbarState::kNone;
        int percent = 0;
    };

    bool ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) override;
    bool SetTrayTip(int id, const std::u16string& tip) override;
    bool RemoveTrayIcon(int id) override;
    bool ShowNotice(int id, const std::u16string& title, const std::u16string& text) override;
    void SetTaskbarProgress(SkinWindow& window, TaskbarState state, int percent) override;
    std::optional<std::u16string> PickFolder(SkinWindow* owner, const std::u16string& title,
                                             const std::u16string& start) override;

    // ---- The desktop's side.
    // A desktop without a notification area refuses every icon; one without a notification service
    // shows no notices.
    void SetAcceptsTrayIcons(bool accepts) { acceptsTrayIcons_ = accepts; }
    void SetShowsNotices(bool shows) { showsNotices_ = shows; }
    // The answers of the next folder pickers, in order; nothing is a cancel. Without one queued the
    // picker cancels.
    void QueueFolderAnswer(std::optional<std::u16string> answer) {
        folderAnswers_.push_back(std::move(answer));
    }

    // ---- The user's side: posts the icon's callback message to its owner. False when no icon of that id
    // is shown (or, for a command, its menu lacks it).
    bool ClickTrayIcon(SkinUi& ui, int id);
    bool ChooseTrayCommand(SkinUi& ui, int id, int command);

    // ---- What happened.
    const std::map<int, TrayIcon>& TrayIcons() const { return trayIcons_; }
    const std::vector<Notice>& Notices() const { return notices_; }
    const std::vector<FolderRequest>& FolderRequests() const { return folderRequests_; }
    // The last progress set for a window (by handle); kNone when never set.
    TaskbarProgress TaskbarOf(std::uint32_t windowHandle) const;

  private:
    bool acceptsTrayIcons_ = true;
    bool showsNotices_ = true;
    std::map<int, TrayIcon> trayIcons_;
    std::vector<Notice> notices_;
    std::vector<FolderRequest> folderRequests_;
    std::deque<std::optional<std::u16string>> folderAnswers_;
    std::map<std::uint32_t, TaskbarProgress> taskbar_;
};
