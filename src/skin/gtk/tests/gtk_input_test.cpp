// Real input through the X server (XTest) reaches the windows as the framework's input operations: a
// click on a button is its "click", check boxes toggle, disabled buttons stay quiet, a press on a drag
// area moves the window, keys reach the keyboard hook (Escape swallowed), typing is "textchanged", the
// drop box picks an entry, and the keyboard walks and clicks the controls with the focus mark drawn.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "gtk_test_support.h"

namespace {

class GtkInputTest : public ::testing::Test {
  protected:
    static std::vector<std::pair<std::string, std::u16string>> Reports(const TestWindow& window) {
        std::vector<std::pair<std::string, std::u16string>> reports;
        for (const Notification& notification : window.notifications) {
            if (notification.type != "setfocus" && notification.type != "killfocus") {
                reports.emplace_back(notification.type, notification.sender->Name());
            }
        }
        return reports;
    }

    GtkSkin skin_;
};

using Reported = std::vector<std::pair<std::string, std::u16string>>;

TEST_F(GtkInputTest, AClickOnAButtonArrivesAsItsClick) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    ClickAt(CentreOf(window, u"btn_install"));
    ClickAt(CentreOf(window, u"btn_close"));
    // The agreement box at its laid-out size.
    window.FindControl(u"cbx_agree")->SetFixedWidth(16);
    ClickAt(CentreOf(window, u"cbx_agree"));
    ASSERT_TRUE(RunUntil([&] { return Reports(window).size() >= 3; }));
    EXPECT_EQ(Reports(window),
              (Reported{{"click", u"btn_install"}, {"click", u"btn_close"}, {"click", u"cbx_agree"}}));
    EXPECT_TRUE(window.FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked());

    // A press that leaves the button before the release is no click.
    window.notifications.clear();
    const SkinPoint install = CentreOf(window, u"btn_install");
    DragFromTo(install, {install.x, install.y + 60});
    HandlePendingInput();
    EXPECT_EQ(Reports(window), Reported{});
}

TEST_F(GtkInputTest, AButtonShowsItsHotAndPushedImagesUnderThePointer) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    const SkinRect button = window.FindControl(u"btn_install")->GetPos();
    // A point of the pill away from its label.
    const SkinPoint sample{button.left + 24, (button.top + button.bottom) / 2};
    const auto colourNow = [&] {
        HandlePendingInput();
        EXPECT_TRUE(DrawnNow(window));
        cairo_surface_t* picture = Screenshot(window, skin_.Folder());
        const std::uint32_t pixel = picture != nullptr ? PixelAt(picture, sample.x, sample.y) & 0xFFFFFF : 0;
        cairo_surface_destroy(picture);
        return pixel;
    };
    const std::uint32_t normal = colourNow();
    MovePointer({30 + sample.x, 40 + sample.y});
    const std::uint32_t hot = colourNow();
    XTestPress(true);
    const std::uint32_t pushed = colourNow();
    XTestPress(false);
    MovePointer({30 + 20, 40 + 250});
    EXPECT_NE(hot, normal);
    EXPECT_NE(pushed, hot);
    EXPECT_NE(pushed, normal);
    EXPECT_EQ(colourNow(), normal);
}

TEST_F(GtkInputTest, DisabledAndHiddenControlsTakeNoClick) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    const SkinPoint install = CentreOf(window, u"btn_install");
    window.FindControl(u"lay_before")->SetVisible(false);
    window.FindControl(u"lay_failed")->SetVisible(true);
    ClickAt(install);                               // the start page is hidden
    ClickAt(CentreOf(window, u"btn_send_report"));  // disabled in the skin
    ClickAt(CentreOf(window, u"btn_help"));
    ASSERT_TRUE(RunUntil([&] { return !Reports(window).empty(); }));
    // The earlier clicks' events came first: anything they made is in by now.
    HandlePendingInput();
    EXPECT_EQ(Reports(window), (Reported{{"click", u"btn_help"}}));
}

TEST_F(GtkInputTest, APressOnADragAreaMovesTheWindow) {
    TestWindow window(u"kiv_messagebox", u"messagebox.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {100, 100}));
    DragFromTo({100 + 120, 100 + 220}, {100 + 180, 100 + 260});
    ASSERT_TRUE(RunUntil([&] { return window.GetWindowRect().left == 160; }, 3000))
        << "at " << window.GetWindowRect().left << "," << window.GetWindowRect().top;
    EXPECT_EQ(window.GetWindowRect(), (SkinRect{160, 140, 410, 390}));
    ASSERT_FALSE(window.messages.empty());
    const WindowMessage& last = window.messages.back();
    EXPECT_EQ(last.message, kSkinMessageMove);
    EXPECT_EQ(last.lParam, 160 | (std::int64_t{140} << 32));
    EXPECT_EQ(Reports(window), Reported{});
}

TEST_F(GtkInputTest, KeysReachTheKeyboardHookAndEscapeIsSwallowed) {
    TestWindow window(u"kiv_messagebox", u"messagebox.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {100, 100}));
    PressKeySym(XK_Escape);
    PressKeySym(XK_Return);
    PressKeySym(XK_a);
    ASSERT_TRUE(RunUntil([&] { return window.keys.size() >= 3; }));
    EXPECT_EQ(window.keys, (std::vector<SkinKey>{SkinKey::kEscape, SkinKey::kEnter, SkinKey::kOther}));
    EXPECT_TRUE(window.IsWindowVisible());
}

TEST_F(GtkInputTest, TabSpaceAndEnterWorkTheControlsWithTheFocusMarkDrawnOnlyAfterAKey) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    // The agreement box at its laid-out size.
    window.FindControl(u"cbx_agree")->SetFixedWidth(16);
    const auto focused = [&] {
        return window.FocusedControl() != nullptr ? window.FocusedControl()->Name() : u"(none)";
    };
    // The colour on the left side of the mark's frame around a control, as the screen shows it.
    const std::uint32_t accent = window.Skin().accentColor & 0xFFFFFF;
    const auto markColour = [&](const char16_t* name) {
        RunFor(100);
        const SkinRect pos = window.FindControl(name)->GetPos();
        cairo_surface_t* picture = Screenshot(window, skin_.Folder());
        const int x = pos.left - kFocusMarkGap - kFocusMarkWidth;
        const std::uint32_t pixel =
            picture != nullptr ? PixelAt(picture, x, (pos.top + pos.bottom) / 2) & 0xFFFFFF : 0;
        cairo_surface_destroy(picture);
        return pixel;
    };

    // A click focuses the button without a mark.
    ClickAt(CentreOf(window, u"btn_install"));
    ASSERT_TRUE(RunUntil([&] { return focused() == u"btn_install"; }));
    EXPECT_NE(markColour(u"btn_install"), accent);
    window.notifications.clear();

    PressKeySym(XK_Tab);
    ASSERT_TRUE(RunUntil([&] { return focused() == u"cbx_agree"; }));
    EXPECT_EQ(markColour(u"cbx_agree"), accent);
    EXPECT_NE(markColour(u"btn_install"), accent);
    PressKeySym(XK_space);
    ASSERT_TRUE(RunUntil([&] { return window.FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked(); }));
    PressShiftedKeySym(XK_Tab);
    ASSERT_TRUE(RunUntil([&] { return focused() == u"btn_install"; }));
    EXPECT_EQ(markColour(u"btn_install"), accent);
    PressKeySym(XK_Return);
    ASSERT_TRUE(RunUntil([&] { return Reports(window).size() >= 2; }));
    EXPECT_EQ(Reports(window), (Reported{{"click", u"cbx_agree"}, {"click", u"btn_install"}}));

    // A press of the pointer ends the mark; the focus stays.
    ClickAt({30 + 20, 40 + 250});
    EXPECT_NE(markColour(u"btn_install"), accent);
    EXPECT_EQ(focused(), u"btn_install");
}

TEST_F(GtkInputTest, TabLeavesAnEditForTheNextOneAndSpaceInAnEditIsTyped) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    window.FindControl(u"lay_before")->SetVisible(false);
    window.FindControl(u"lay_failed")->SetVisible(true);
    RunFor(100);
    ClickAt(CentreOf(window, u"edit_contact"));
    for (const unsigned long key : {XK_a, XK_space, XK_b}) {
        PressKeySym(key);
    }
    ASSERT_TRUE(RunUntil([&] { return window.FindControl(u"edit_contact")->GetText() == u"a b"; }));
    PressKeySym(XK_Tab);
    PressKeySym(XK_c);
    ASSERT_TRUE(RunUntil([&] { return window.FindControl(u"edit_remark")->GetText() == u"c"; }));
    EXPECT_EQ(window.FocusedControl(), window.FindControl(u"edit_remark"));
    // Tab goes on past a text view (which would take it as text) to the next button.
    PressKeySym(XK_Tab);
    ASSERT_TRUE(RunUntil([&] { return window.FocusedControl() == window.FindControl(u"btn_help"); }));
    EXPECT_EQ(window.FindControl(u"edit_remark")->GetText(), u"c");
    PressKeySym(XK_d);
    RunFor(100);
    EXPECT_EQ(window.FindControl(u"edit_remark")->GetText(), u"c");
}

TEST_F(GtkInputTest, TypingInAnEditIsItsTextChange) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    window.FindControl(u"lay_before")->SetVisible(false);
    window.FindControl(u"lay_failed")->SetVisible(true);
    ASSERT_TRUE(DrawnNow(window));
    ClickAt(CentreOf(window, u"edit_contact"));
    for (const unsigned long key : {XK_m, XK_a, XK_i, XK_l}) {
        PressKeySym(key);
    }
    ASSERT_TRUE(RunUntil([&] { return window.FindControl(u"edit_contact")->GetText() == u"mail"; }));
    EXPECT_EQ(Reports(window), (Reported{{"textchanged", u"edit_contact"},
                                         {"textchanged", u"edit_contact"},
                                         {"textchanged", u"edit_contact"},
                                         {"textchanged", u"edit_contact"}}));
    // Text the logic sets shows in the widget and reports nothing.
    window.notifications.clear();
    window.FindControl(u"edit_contact")->SetText(u"set by the window");
    GtkWidget* entry = NativeOf(window)->WidgetOf(*window.FindControl(u"edit_contact"));
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry)), "set by the window");
    EXPECT_EQ(Reports(window), Reported{});
}

// The main window with its language row shown in the settings strip, three languages in the drop-down and
// the first selected.
ComboControl* ShowLanguageRow(TestWindow& window) {
    // The folder row lies where the drop-down is; the language row shows instead.
    for (const char16_t* name :
         {u"lbl_install_dir", u"lbl_folder_bk", u"btn_select_dir", u"edit_install_dir"}) {
        window.FindControl(name)->SetVisible(false);
    }
    auto* combo = window.FindControl<ComboControl>(u"cmb_language");
    for (const char16_t* text : {u"Italiano", u"English", u"Deutsch"}) {
        auto entry = std::make_unique<ListLabelElement>();
        entry->SetText(text);
        entry->SetFixedHeight(32);
        combo->Add(std::move(entry));
    }
    combo->SelectItem(0);
    combo->SetDropBoxSize({combo->GetWidth(), combo->GetCount() * 32 + 2});
    window.ResizeClient(600, 472);
    EXPECT_TRUE(LaidOutAt(window, 472));
    return combo;
}

TEST_F(GtkInputTest, TheDropBoxPicksAnEntry) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    ComboControl* combo = ShowLanguageRow(window);

    ClickAt(CentreOf(window, u"cmb_language"));
    ASSERT_TRUE(RunUntil([&] { return NativeOf(window)->IsDropBoxOpen(); }));
    RunFor(100);
    const SkinRect face = combo->GetPos();
    const SkinRect bounds = window.GetWindowRect();
    // The second entry: one pixel of frame, then 32 pixels per entry.
    ClickAt({bounds.left + face.left + 40, bounds.top + face.bottom + 1 + 32 + 16});
    ASSERT_TRUE(RunUntil([&] { return !Reports(window).empty(); }));
    EXPECT_FALSE(NativeOf(window)->IsDropBoxOpen());
    ASSERT_EQ(window.notifications.back().type, "itemselect");
    EXPECT_EQ(window.notifications.back().wParam, 1u);
    EXPECT_EQ(window.notifications.back().lParam, 0);
    EXPECT_EQ(combo->GetSelectedText(), u"English");

    // A press outside the box closes it and picks nothing.
    window.notifications.clear();
    ClickAt(CentreOf(window, u"cmb_language"));
    ASSERT_TRUE(RunUntil([&] { return NativeOf(window)->IsDropBoxOpen(); }));
    ClickAt({bounds.left + 20, bounds.top + 20});
    ASSERT_TRUE(RunUntil([&] { return !NativeOf(window)->IsDropBoxOpen(); }));
    EXPECT_EQ(Reports(window), Reported{});
}

TEST_F(GtkInputTest, TheKeysPickInTheDropDownAndInItsBox) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {30, 40}));
    ComboControl* combo = ShowLanguageRow(window);
    // Tab from the settings link reaches the drop-down.
    window.SetFocus(*window.FindControl(u"btn_settings"));
    PressKeySym(XK_Tab);
    ASSERT_TRUE(RunUntil([&] { return window.FocusedControl() == combo; }));
    PressKeySym(XK_Down);
    ASSERT_TRUE(RunUntil([&] { return combo->GetCurSel() == 1; }));

    // Space opens the box; the arrows move from the selected entry, Enter picks.
    PressKeySym(XK_space);
    ASSERT_TRUE(RunUntil([&] { return NativeOf(window)->IsDropBoxOpen(); }));
    PressKeySym(XK_Down);
    PressKeySym(XK_Return);
    ASSERT_TRUE(RunUntil([&] { return !NativeOf(window)->IsDropBoxOpen(); }));
    EXPECT_EQ(combo->GetSelectedText(), u"Deutsch");
    EXPECT_EQ(Reports(window), (Reported{{"itemselect", u"cmb_language"}, {"itemselect", u"cmb_language"}}));

    // Escape closes the box and picks nothing; the window stays.
    window.notifications.clear();
    PressKeySym(XK_Return);
    ASSERT_TRUE(RunUntil([&] { return NativeOf(window)->IsDropBoxOpen(); }));
    PressKeySym(XK_Up);
    PressKeySym(XK_Escape);
    ASSERT_TRUE(RunUntil([&] { return !NativeOf(window)->IsDropBoxOpen(); }));
    EXPECT_EQ(Reports(window), Reported{});
    EXPECT_EQ(combo->GetSelectedText(), u"Deutsch");
    EXPECT_TRUE(window.IsWindowVisible());
}

}  // namespace
