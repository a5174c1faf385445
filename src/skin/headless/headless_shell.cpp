#include "skin/headless/headless_shell.h"

#include <algorithm>

#include "platform/resources.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

bool HeadlessShell::ShowTrayIcon(SkinWindow& owner, const TrayIconRequest& request) {
    // As on a desktop: no notification area, or an icon group the executable lacks, gives no icon.
    if (!acceptsTrayIcons_ || FindEmbeddedResource(u"ICON", request.iconResourceId).data() == nullptr) {
        return false;
    }
    trayIcons_[request.id] = TrayIcon{owner.Handle(), request};
    return true;
}

bool HeadlessShell::SetTrayTip(int id, const std::u16string& tip) {
    const auto found = trayIcons_.find(id);
    if (found == trayIcons_.end()) {
        return false;
    }
    found->second.request.tip = tip;
    return true;
}

bool HeadlessShell::RemoveTrayIcon(int id) {
    return trayIcons_.erase(id) > 0;
}

bool HeadlessShell::ShowNotice(int id, const std::u16string& title, const std::u16string& text) {
    if (!showsNotices_) {
        return false;
    }
    notices_.push_back(Notice{id, title, text});
    return true;
}

void HeadlessShell::SetTaskbarProgress(SkinWindow& window, TaskbarState state, int percent) {
    taskbar_[window.Handle()] = TaskbarProgress{state, std::clamp(percent, 0, 100)};
}

std::optional<std::u16string> HeadlessShell::PickFolder(SkinWindow* owner, const std::u16string& title,
                                                        const std::u16string& start) {
    folderRequests_.push_back(FolderRequest{owner != nullptr ? owner->Handle() : 0, title, start});
    if (folderAnswers_.empty()) {
        return std::nullopt;
    }
    auto answer = std::move(folderAnswers_.front());
    folderAnswers_.pop_front();
    return answer;
}

bool HeadlessShell::ClickTrayIcon(SkinUi& ui, int id) {
    const auto found = trayIcons_.find(id);
    return found != trayIcons_.end() &&
           ui.PostToWindow(found->second.ownerHandle, found->second.request.callbackMessage,
                           static_cast<std::uint64_t>(id), kTrayActivated);
}

bool HeadlessShell::ChooseTrayCommand(SkinUi& ui, int id, int command) {
    const auto found = trayIcons_.find(id);
    if (found == trayIcons_.end()) {
        return false;
    }
    const auto& menu = found->second.request.menu;
    const bool offered = std::any_of(
        menu.begin(), menu.end(), [command](const TrayMenuEntry& entry) { return entry.command == command; });
    return offered && ui.PostToWindow(found->second.ownerHandle, found->second.request.callbackMessage,
                                      static_cast<std::uint64_t>(id), command);
}

HeadlessShell::TaskbarProgress HeadlessShell::TaskbarOf(std::uint32_t windowHandle) const {
    const auto found = taskbar_.find(windowHandle);
    return found == taskbar_.end() ? TaskbarProgress{} : found->second;
}
