// The installer's windows from the keyboard, on the headless backend with the embedded skins: the order
// in which Tab walks each page's controls, Space on the agreement box, Enter on the install button, and
// the minimise button on a desktop that takes no tray icon.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "skin/focus_order.h"
#include "ui/window/tests/window_test_support.h"
#include "ui/window/window_messages.h"

namespace {

using Names = std::vector<std::string>;

// The controls that Tab focuses in turn, once round, from the first in the skin's order (the walk may
// start anywhere: where a click left the focus).
Names TabOrder(HeadlessDriver& driver, SkinWindow& window) {
    Names order;
    const Control* first = nullptr;
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(driver.PressKey(window, SkinKey::kTab));
        const Control* focused = window.FocusedControl();
        if (focused == nullptr || !focused->IsShown() || focused == first) {
            break;
        }
        if (first == nullptr) {
            first = focused;
        }
        order.push_back(WideToUtf8(focused->Name()));
    }
    const std::vector<Control*> skinOrder =
        FocusOrder(*window.Root(), {window.GetWindowRect().Width(), window.GetWindowRect().Height()});
    if (!order.empty() && !skinOrder.empty()) {
        const auto start = std::find(order.begin(), order.end(), WideToUtf8(skinOrder.front()->Name()));
        std::rotate(order.begin(), start == order.end() ? order.begin() : start, order.end());
    }
    return order;
}

// Presses Tab until the named control has the focus; false when Tab never reaches it.
bool TabTo(HeadlessDriver& driver, SkinWindow& window, const char16_t* name) {
    for (int i = 0; i < 64; ++i) {
        if (window.FocusedControl() != nullptr && window.FocusedControl()->Name() == name) {
            return true;
        }
        driver.PressKey(window, SkinKey::kTab);
    }
    return false;
}

class KeyboardTest : public ::testing::Test {
  protected:
    void Start(const WindowRunOptions& options = {}) {
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        ASSERT_TRUE(run_->RunUntil([&] { return run_->window().Prepared(); }));
    }
    KivWnd& window() { return run_->window(); }
    HeadlessDriver& driver() { return run_->driver(); }

    std::unique_ptr<WindowRun> run_;
};

WindowRunOptions StalledDownload() {
    WindowRunOptions options;
    options.cdnBehaviour = R"("stall":{"after_bytes":0,"seconds":600})";
    return options;
}

bool IsFocused(const SkinWindow& window, const char16_t* name) {
    return window.FocusedControl() != nullptr && window.FocusedControl()->Name() == name;
}

TEST_F(KeyboardTest, TabWalksEveryPageOfTheMainWindowInAStableOrder) {
    struct Case {
        const char* page;
        WindowRunOptions options;
        // Brings the window to the page; false when it did not get there.
        std::function<bool(WindowRun&)> reach;
        Names main;
        Names mask;  // the mask window's own order, where it shows
    };
    WindowRunOptions failing;
    failing.cdnBehaviour = R"("error":{"status":503,"first":-1})";
    const Names caption{"btn_close", "btn_minimal"};
    const auto withCaption = [&](Names names) {
        names.insert(names.end(), caption.begin(), caption.end());
        return names;
    };
    const Case cases[] = {
        {"start",
         {},
         [](WindowRun&) { return true; },
         // The arrow beside the settings link is a part of the link (for="btn_settings"), not in the order.
         withCaption({"btn_install", "cbx_agree", "btn_privacy", "btn_eula", "btn_settings"}),
         {}},
        {"start with the settings strip open",
         {},
         [](WindowRun& run) {
             return run.driver().Click(run.window(), u"btn_settings") &&
                    run.window().GetWindowRect().Height() > 400;
         },
         // The folder's field is read-only: its button chooses (the language row shows only with a list).
         withCaption(
             {"btn_install", "cbx_agree", "btn_privacy", "btn_eula", "btn_settings", "btn_select_dir"}),
         {}},
        {"progress",
         StalledDownload(),
         [](WindowRun& run) {
             return run.Install() && run.RunUntil([&] { return run.window().Page() == KivPage::kProgress; });
         },
         // The progress page's only button is the mask's: the mask window is its own window.
         {},
         {"btn_minimal"}},
        {"finish",
         {},
         [](WindowRun& run) {
             return run.Install() &&
                    run.RunUntil([&] { return run.window().Page() == KivPage::kFinish; }, 120);
         },
         withCaption({"btn_run"}),
         {}},
        {"failure",
         failing,
         [](WindowRun& run) {
             return run.Install() &&
                    run.RunUntil([&] { return run.window().Page() == KivPage::kFailure; }, 120);
         },
         // The report's send button is disabled until there is something to send.
         withCaption({"btn_download_pkg", "edit_contact", "edit_remark", "btn_help"}),
         {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.page);
        Start(test.options);
        ASSERT_TRUE(test.reach(*run_));
        EXPECT_EQ(TabOrder(driver(), window()), test.main);
        // Shift+Tab walks the same order backwards, round from the first to the last.
        if (!test.main.empty()) {
            ASSERT_TRUE(TabTo(driver(), window(), Utf8ToWide(test.main.front()).c_str()));
            driver().PressKey(window(), SkinKey::kBackTab);
            EXPECT_EQ(WideToUtf8(window().FocusedControl()->Name()), test.main.back());
        }
        if (window().Mask() != nullptr && window().Mask()->IsWindowVisible()) {
            EXPECT_EQ(TabOrder(driver(), *window().Mask()), test.mask);
        }
        run_.reset();
    }
}

TEST_F(KeyboardTest, SpaceTicksTheAgreementAndEnterOnTheInstallButtonStartsTheInstall) {
    Start(StalledDownload());
    ASSERT_TRUE(TabTo(driver(), window(), u"cbx_agree"));
    auto* agree = window().FindControl<CheckBoxControl>(u"cbx_agree");
    EXPECT_FALSE(agree->IsTicked());
    EXPECT_TRUE(driver().PressKey(window(), SkinKey::kSpace));
    EXPECT_TRUE(agree->IsTicked());
    // A click on the box's text toggles it too.
    ASSERT_TRUE(driver().Click(window(), u"lbl_agree"));
    EXPECT_FALSE(agree->IsTicked());
    ASSERT_TRUE(driver().Click(window(), u"lbl_agree"));
    EXPECT_TRUE(agree->IsTicked());

    EXPECT_TRUE(driver().PressKey(window(), SkinKey::kBackTab));
    ASSERT_TRUE(IsFocused(window(), u"btn_install"));
    EXPECT_EQ(run_->ControlText(u"btn_install"), "Installa ora");
    EXPECT_TRUE(driver().PressKey(window(), SkinKey::kEnter));
    ASSERT_TRUE(run_->RunUntil([&] { return window().Page() == KivPage::kProgress; }));
    EXPECT_TRUE(run_->BoxTexts().empty());
    // Escape does not close the window.
    EXPECT_TRUE(driver().PressKey(window(), SkinKey::kEscape));
    EXPECT_TRUE(window().IsWindowVisible());
}

TEST_F(KeyboardTest, WithoutATrayTheMinimiseButtonIconifiesTheWindowWhichComesBackInItsPlace) {
    struct Case {
        const char* page;
        WindowRunOptions options;
        bool install;
    };
    const Case cases[] = {{"start page: its own button", {}, false},
                          {"progress page: the mask's button", StalledDownload(), true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.page);
        Start(test.options);
        run_->desktop().SetAcceptsTrayIcons(false);
        if (test.install) {
            ASSERT_TRUE(run_->Install());
            ASSERT_TRUE(run_->RunUntil([&] { return window().Page() == KivPage::kProgress; }));
        }
        // Where the user dragged it.
        window().MoveWindow({321, 123});
        const SkinRect placed = window().GetWindowRect();
        SkinWindow& owner = test.install ? static_cast<SkinWindow&>(*window().Mask()) : window();
        ASSERT_TRUE(driver().Click(owner, u"btn_minimal"));
        driver().Settle();
        HeadlessWindow* native = driver().NativeOf(window());
        EXPECT_TRUE(native->Minimized());
        EXPECT_TRUE(window().IsWindowVisible());
        EXPECT_TRUE(run_->desktop().TrayIcons().empty());

        // The user restores it from the task bar (or starts the installer again): in its place.
        window().DeliverMessage(WindowMessage{kSkinMessageActivate, 0, 0, {}});
        EXPECT_FALSE(native->Minimized());
        EXPECT_EQ(window().GetWindowRect(), placed);
        EXPECT_EQ(native->Bounds(), placed);
        run_.reset();
    }
}

}  // namespace
