// Drives headless windows by control name, as a user would, and reads their state: the tests' and the
// console front end's hands. Every call belongs to the user-interface thread. Operations on a name the
// window lacks, or on a control that would not take the action now (hidden, disabled), return false and
// change nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/headless/headless_backend.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

class HeadlessDriver {
  public:
    // ui must run on a HeadlessBackend.
    explicit HeadlessDriver(SkinUi& ui);

    // The window of the class that was created last; null when none exists.
    SkinWindow* FindWindow(std::u16string_view className) const;
    HeadlessWindow* NativeOf(const SkinWindow& window) const;

    bool Click(SkinWindow& window, std::u16string_view name);
    bool Type(SkinWindow& window, std::u16string_view name, std::u16string_view text);
    bool Pick(SkinWindow& window, std::u16string_view name, int index);
    bool PressKey(SkinWindow& window, SkinKey key);
    // Delivers a running timer's expiry now; false when the control has no such timer.
    bool FireTimer(SkinWindow& window, std::u16string_view name, int id);
    // Plays the page of a browser control.
    bool DocumentComplete(SkinWindow& window, std::u16string_view name, const std::u16string& url);
    bool NavigateError(SkinWindow& window, std::u16string_view name, const std::u16string& url, int status);
    std::vector<std::u16string> Navigations(SkinWindow& window, std::u16string_view name) const;
    // The page's side of script: a call of the host object's method as a page makes it (nothing: the call
    // failed as an unknown member, or there is no such control); the page's global functions; the calls
    // the logic made into the page.
    std::optional<std::u16string> CallExternal(SkinWindow& window, std::u16string_view name,
                                               std::u16string_view method,
                                               const std::vector<std::u16string>& arguments);
    bool DefinePageFunction(SkinWindow& window, std::u16string_view name, const std::u16string& function,
                            const std::u16string& errorDescription = {});
    std::vector<HeadlessBrowserView::PageCall> PageCalls(SkinWindow& window, std::u16string_view name) const;

    // Runs hook each time a modal loop starts, inside that loop (so it may click, type or close).
    void OnModal(std::function<void(SkinWindow&)> hook);
    // Closes the innermost modal window with value; false when no modal loop runs.
    bool CloseTopModal(int value);

    // Runs the main context until nothing is ready to dispatch (posted work, messages, due timers).
    void Settle();
    // Runs the main context until done() holds, dispatching as events arrive; false after maxIterations
    // blocking iterations without it.
    bool RunUntil(const std::function<bool()>& done, int maxIterations = 100000);

  private:
    SkinUi& ui_;
    HeadlessBackend& backend_;
};
