// The keyboard on the headless backend (the framework's own handling, the same on every backend): the
// focus order that Tab and Shift+Tab follow, Space and Enter as clicks on the focused control, the arrow
// keys in a drop-down, the focus mark's life, a label that clicks its check box, and the iconified window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "skin/focus_order.h"
#include "skin_test_support.h"

namespace {

const char* const kControls = R"(
    <Label name="lbl_title" pos="10,0,110,10" text="title"/>
    <Button name="btn_first" pos="10,10,60,30"/>
    <Button name="btn_icon" tabstop="false" pos="60,10,70,20"/>
    <CheckBox name="cbx_agree" pos="10,40,26,56"/>
    <Label name="lbl_agree" for="cbx_agree" pos="30,40,100,56" text="I agree"/>
    <Label name="lbl_plain" pos="100,40,150,56" text="nothing"/>
    <Button name="btn_off" pos="150,40,190,56" enabled="false"/>
    <Button name="btn_hidden" pos="150,40,190,56" visible="false"/>
    <Button name="btn_outside" pos="210,0,234,24"/>
    <Edit name="edit_path" pos="10,60,100,76" readonly="true"/>
    <Edit name="edit_name" pos="100,60,190,76"/>
    <Edit name="edit_text_only" pos="100,60,190,76" mouse="false"/>
    <Combo name="cmb_pick" pos="10,80,110,96">
      <ListLabelElement text="one"/>
      <ListLabelElement text="two"/>
      <ListLabelElement text="three"/>
    </Combo>
    <Container name="lay_page" pos="0,0,200,100" visible="false">
      <Button name="btn_on_page" pos="150,80,190,96"/>
    </Container>
    <Button name="btn_last" pos="150,80,180,96"/>
    <Button name="btn_last_icon" for="btn_last" pos="180,84,188,92"/>)";

// A window that takes Enter for itself, as a window may define its meaning.
class EnterTakingWindow : public RecordingWindow {
  public:
    using RecordingWindow::RecordingWindow;
    bool PreviewKey(SkinKey key) override {
        return key == SkinKey::kEnter || RecordingWindow::PreviewKey(key);
    }
};

class KeyboardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        skin_.ui().SetResourceZip(MakeZip({{"test.xml", SkinText(kControls)}}));
        ASSERT_TRUE(window_.Create(skin_.ui(), {nullptr, u"keys", 0, {}}));
        window_.ShowWindow();
    }

    std::u16string Focused() const {
        return window_.FocusedControl() != nullptr ? window_.FocusedControl()->Name() : u"(none)";
    }
    // The names focused by count presses of a key.
    std::vector<std::u16string> FocusWalk(SkinKey key, int count) {
        std::vector<std::u16string> walk;
        for (int i = 0; i < count; ++i) {
            EXPECT_TRUE(skin_.driver().PressKey(window_, key));
            walk.push_back(Focused());
        }
        return walk;
    }
    std::vector<std::string> Clicks() const {
        std::vector<std::string> clicks;
        for (const Notification& notification : window_.notifications) {
            if (notification.type == "click" || notification.type == "itemselect") {
                clicks.push_back(
                    notification.type + " " +
                    std::string(notification.sender->Name().begin(), notification.sender->Name().end()));
            }
        }
        return clicks;
    }

    HeadlessSkin skin_;
    RecordingWindow window_{u"keys_window", u"test.xml"};
};

using Names = std::vector<std::u16string>;

TEST_F(KeyboardTest, TabAndShiftTabWalkTheControlsThatTakeInputInTheSkinsOrder) {
    // Left out: labels, the icon taken out of the order, the icon that is a part of the button before it,
    // disabled, hidden and read-only controls, an edit that only shows a text, a button beyond the
    // window's edge, and what a hidden container holds.
    const Names order{u"btn_first", u"cbx_agree", u"edit_name", u"cmb_pick", u"btn_last"};
    Names twice = order;
    twice.insert(twice.end(), order.begin(), order.end());
    EXPECT_EQ(FocusWalk(SkinKey::kTab, 10), twice);
    EXPECT_EQ(FocusWalk(SkinKey::kBackTab, 5),
              (Names{u"cmb_pick", u"edit_name", u"cbx_agree", u"btn_first", u"btn_last"}));

    // A page that shows joins the order where the skin has it; a control hidden while it has the focus
    // passes it on to the next after it.
    window_.FindControl(u"lay_page")->SetVisible(true);
    EXPECT_EQ(FocusWalk(SkinKey::kBackTab, 1), Names{u"btn_on_page"});
    window_.FindControl(u"btn_on_page")->SetVisible(false);
    EXPECT_EQ(FocusWalk(SkinKey::kTab, 1), Names{u"btn_last"});
    // The backend was asked to focus each one.
    EXPECT_EQ(skin_.driver().NativeOf(window_)->FocusedControl(), window_.FindControl(u"btn_last"));

    // Every focus change is reported as the desktop reports it.
    std::vector<std::string> reports;
    window_.notifications.clear();
    FocusWalk(SkinKey::kTab, 1);
    for (const Notification& notification : window_.notifications) {
        reports.push_back(notification.type);
    }
    EXPECT_EQ(reports, (std::vector<std::string>{"killfocus", "setfocus"}));
}

TEST_F(KeyboardTest, SpaceAndEnterClickTheFocusedControlWhereTheWindowLetsThemPass) {
    struct Case {
        const char* name;
        std::u16string focus;  // empty: nothing focused
        SkinKey key;
        bool used;
        std::vector<std::string> clicks;
    };
    const Case cases[] = {
        {"Space on a button", u"btn_first", SkinKey::kSpace, true, {"click btn_first"}},
        {"Enter on a button", u"btn_last", SkinKey::kEnter, true, {"click btn_last"}},
        {"Space on the check box", u"cbx_agree", SkinKey::kSpace, true, {"click cbx_agree"}},
        {"Space in an edit is typing", u"edit_name", SkinKey::kSpace, false, {}},
        {"Enter in an edit goes to the edit", u"edit_name", SkinKey::kEnter, false, {}},
        {"Enter with nothing focused", u"", SkinKey::kEnter, false, {}},
        {"Escape is swallowed", u"btn_first", SkinKey::kEscape, true, {}},
        {"another key passes", u"btn_first", SkinKey::kOther, false, {}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        HeadlessSkin skin;
        skin.ui().SetResourceZip(MakeZip({{"test.xml", SkinText(kControls)}}));
        RecordingWindow window(u"keys_window", u"test.xml");
        ASSERT_TRUE(window.Create(skin.ui(), {nullptr, u"keys", 0, {}}));
        if (!test.focus.empty()) {
            ASSERT_TRUE(window.SetFocus(*window.FindControl(test.focus)));
        }
        EXPECT_EQ(skin.driver().PressKey(window, test.key), test.used);
        std::vector<std::string> clicks;
        for (const Notification& notification : window.notifications) {
            if (notification.type == "click") {
                clicks.push_back("click " + std::string(notification.sender->Name().begin(),
                                                        notification.sender->Name().end()));
            }
        }
        EXPECT_EQ(clicks, test.clicks);
        if (test.focus == u"cbx_agree") {
            EXPECT_TRUE(window.FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked());
        }
    }

    // A window that gives Enter a meaning of its own keeps it: the focused button is not clicked.
    EnterTakingWindow taking(u"enter_window", u"test.xml");
    ASSERT_TRUE(taking.Create(skin_.ui(), {nullptr, u"enter", 0, {}}));
    taking.SetFocus(*taking.FindControl(u"btn_first"));
    taking.notifications.clear();
    EXPECT_TRUE(skin_.driver().PressKey(taking, SkinKey::kEnter));
    EXPECT_TRUE(taking.notifications.empty());
}

TEST_F(KeyboardTest, TheArrowKeysPickInTheFocusedDropDownAndSpaceOpensItsBox) {
    auto* combo = window_.FindControl<ComboControl>(u"cmb_pick");
    combo->SelectItem(0);
    window_.SetFocus(*combo);
    EXPECT_TRUE(skin_.driver().PressKey(window_, SkinKey::kDown));
    EXPECT_TRUE(skin_.driver().PressKey(window_, SkinKey::kRight));
    EXPECT_TRUE(skin_.driver().PressKey(window_, SkinKey::kDown));  // at the last entry: stays
    EXPECT_EQ(combo->GetCurSel(), 2);
    EXPECT_TRUE(skin_.driver().PressKey(window_, SkinKey::kUp));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(Clicks(), (std::vector<std::string>{"itemselect cmb_pick", "itemselect cmb_pick",
                                                  "itemselect cmb_pick"}));
    const Notification& last = window_.notifications.back();
    EXPECT_EQ(last.wParam, 1u);
    EXPECT_EQ(last.lParam, 2);

    EXPECT_EQ(skin_.driver().NativeOf(window_)->DropBoxOf(), nullptr);
    EXPECT_TRUE(skin_.driver().PressKey(window_, SkinKey::kSpace));
    EXPECT_EQ(skin_.driver().NativeOf(window_)->DropBoxOf(), combo);

    // Elsewhere the arrows pass (to an edit's caret, say).
    window_.SetFocus(*window_.FindControl(u"edit_name"));
    EXPECT_FALSE(skin_.driver().PressKey(window_, SkinKey::kDown));
    EXPECT_EQ(combo->GetCurSel(), 1);
}

TEST_F(KeyboardTest, AClickOnACheckBoxsLabelTogglesTheBoxAndFocusesIt) {
    EXPECT_TRUE(skin_.driver().Click(window_, u"lbl_agree"));
    EXPECT_TRUE(window_.FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked());
    EXPECT_EQ(Clicks(), std::vector<std::string>{"click cbx_agree"});
    EXPECT_EQ(Focused(), u"cbx_agree");
    EXPECT_TRUE(skin_.driver().Click(window_, u"lbl_agree"));
    EXPECT_FALSE(window_.FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked());
    // A label for nothing, and a label for a control that cannot take the click now, take none.
    EXPECT_FALSE(skin_.driver().Click(window_, u"lbl_plain"));
    window_.FindControl(u"cbx_agree")->SetEnabled(false);
    EXPECT_FALSE(skin_.driver().Click(window_, u"lbl_agree"));
    EXPECT_TRUE(window_.FindControl(u"lbl_agree")->SetAttribute(u"for", u"btn_off"));
    EXPECT_FALSE(skin_.driver().Click(window_, u"lbl_agree"));
}

TEST_F(KeyboardTest, TheFocusMarkEnclosesTheControlWithItsShownParts) {
    Control& root = *window_.Root();
    EXPECT_EQ(FocusMarkArea(root, *window_.FindControl(u"btn_first")), (SkinRect{10, 10, 60, 30}));
    // The check box with its text; the button with its icon.
    EXPECT_EQ(FocusMarkArea(root, *window_.FindControl(u"cbx_agree")), (SkinRect{10, 40, 100, 56}));
    EXPECT_EQ(FocusMarkArea(root, *window_.FindControl(u"btn_last")), (SkinRect{150, 80, 188, 96}));
    window_.FindControl(u"btn_last_icon")->SetVisible(false);
    EXPECT_EQ(FocusMarkArea(root, *window_.FindControl(u"btn_last")), (SkinRect{150, 80, 180, 96}));
}

TEST_F(KeyboardTest, TheFocusMarkShowsOnlyOnceAKeyIsUsedUntilThePointerPresses) {
    // A click focuses the button, without the mark.
    ASSERT_TRUE(skin_.driver().Click(window_, u"btn_first"));
    EXPECT_EQ(Focused(), u"btn_first");
    EXPECT_FALSE(window_.FocusMarkShown());
    skin_.driver().PressKey(window_, SkinKey::kTab);
    EXPECT_EQ(Focused(), u"cbx_agree");
    EXPECT_TRUE(window_.FocusMarkShown());
    // A press of the pointer ends it; the focus stays.
    window_.HitTestAt({150, 90});
    EXPECT_FALSE(window_.FocusMarkShown());
    EXPECT_EQ(Focused(), u"cbx_agree");
    skin_.driver().PressKey(window_, SkinKey::kSpace);
    EXPECT_TRUE(window_.FocusMarkShown());
    // No mark around a control that is hidden now.
    window_.FindControl(u"cbx_agree")->SetVisible(false);
    EXPECT_FALSE(window_.FocusMarkShown());

    // An edit's widget that takes the focus by itself (a click into it) has it in the framework too, and
    // Tab goes on from there; losing it (the window lost the focus) leaves none.
    Control& edit = *window_.FindControl(u"edit_name");
    window_.FocusChanged(edit, true);
    EXPECT_EQ(Focused(), u"edit_name");
    window_.FocusChanged(edit, false);
    EXPECT_EQ(Focused(), u"(none)");
    window_.FocusChanged(edit, true);
    skin_.driver().PressKey(window_, SkinKey::kTab);
    EXPECT_EQ(Focused(), u"cmb_pick");
}

TEST_F(KeyboardTest, AMinimisedWindowComesBackWhereItWas) {
    window_.MoveWindow({300, 200});
    window_.Minimize();
    HeadlessWindow* native = skin_.driver().NativeOf(window_);
    EXPECT_TRUE(native->Minimized());
    EXPECT_TRUE(window_.IsWindowVisible());
    // Shown without the focus it stays on the task bar; brought to the front it is back, in its place.
    window_.ShowWindow(true, false);
    EXPECT_TRUE(native->Minimized());
    window_.BringToFront();
    EXPECT_FALSE(native->Minimized());
    EXPECT_EQ(window_.GetWindowRect(), (SkinRect{300, 200, 500, 300}));
    EXPECT_EQ(native->Bounds(), (SkinRect{300, 200, 500, 300}));
}

}  // namespace
