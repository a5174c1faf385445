// Windows on the headless backend: controls by name, input through the driver, modal loops, timers and
// the framework's log.
#include <gtest/gtest.h>

#include "skin/browser_control.h"
#include "skin/markup.h"
#include "skin_test_support.h"

namespace {

// The skin holds one of each control kind plus edge cases: a hidden label, a disabled button, a
// read-only edit, an Unknown element with a child, and a hidden container holding a button.
// WebBrowserEx is built by RecordingWindow::CreateControl.
const char* const kControls = R"(
    <Label name="lbl_text" pos="10,10,110,30" font="1" text="start"/>
    <Label name="lbl_hidden" pos="10,30,110,50" visible="false"/>
    <Button name="btn_ok" pos="10,50,60,70" text="OK" normalimage="btn.png"/>
    <Button name="btn_off" pos="60,50,110,70" enabled="false"/>
    <CheckBox name="cbx_agree" pos="110,50,130,66" selected="false"/>
    <Edit name="edit_name" pos="10,70,110,90" prompttext="your name"/>
    <Edit name="edit_path" pos="110,70,190,90" readonly="true"/>
    <Combo name="cmb_pick" pos="10,90,110,100" dropboxsize="100,66">
      <ListLabelElement text="one" height="32"/>
      <ListLabelElement text="two" height="32"/>
    </Combo>
    <Progress name="progress" pos="0,98,200,100" max="100"/>
    <WebBrowserEx name="web_page" pos="0,0,200,100" visible="false" homepage="https://example.invalid/"/>
    <Unknown name="not_made" pos="0,0,1,1"><Label name="inside_unknown"/></Unknown>
    <Container name="lay_group" pos="0,0,200,100" visible="false">
      <Button name="btn_in_group" pos="150,10,190,30"/>
    </Container>)";

// The skin is 200x100 with a caption band at 0,0,200,8. The archive also holds the images that the
// buttons and SetBkImage refer to.
class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        skin_.ui().SetResourceZip(
            MakeZip({{"test.xml", SkinText(kControls, "size=\"200,100\" caption=\"0,0,200,8\"")},
                     {"btn.png", MakePng()},
                     {"other.png", MakePng(2, 2)}}));
        // The options are, in order: no owner, the title, style 0, and the requested bounds
        // 10,20,510,420.
        ASSERT_TRUE(window_.Create(skin_.ui(), {nullptr, u"title", 0, {10, 20, 510, 420}}));
    }

    HeadlessSkin skin_;
    RecordingWindow window_{u"test_window", u"test.xml"};
};

// The requested bounds keep their corner, 10,20, but take the skin's 200x100 size, giving
// 10,20,210,120.
TEST_F(WindowTest, BuildsTheControlsOfTheSkinAndFindsThemByName) {
    EXPECT_EQ(window_.inits, 1);
    // The skin's size replaces the size asked for; the position stays.
    EXPECT_EQ(window_.GetWindowRect(), (SkinRect{10, 20, 210, 120}));
    EXPECT_EQ(skin_.driver().NativeOf(window_)->Title(), u"title");

    Control* label = window_.FindControl(u"lbl_text");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetText(), u"start");
    EXPECT_EQ(label->GetPos(), (SkinRect{10, 10, 110, 30}));
    EXPECT_EQ(label->TypeName(), u"Label");

    // Absent names, unknown types and what they hold yield nothing; a typed lookup of another class too.
    for (const auto* name : {u"no_such_control", u"not_made", u"inside_unknown", u""}) {
        EXPECT_EQ(window_.FindControl(name), nullptr);
    }
    // A typed lookup returns nullptr when the named control exists but is of another class.
    EXPECT_EQ(window_.FindControl<ComboControl>(u"lbl_text"), nullptr);
    EXPECT_NE(window_.FindControl<BrowserControl>(u"web_page"), nullptr);
    EXPECT_NE(window_.FindControl<ComboControl>(u"cmb_pick"), nullptr);
}

// The fixed corner and size combine into the position: 174 + 30 = 204 and 404 + 12 = 416. Setting
// pos to 174,404,442,428 then gives a fixed width of 442 - 174 = 268.
TEST_F(WindowTest, ControlsKeepWhatTheLogicSets) {
    Control* label = window_.FindControl(u"lbl_text");
    label->SetText(u"hello");
    EXPECT_EQ(label->GetText(), u"hello");
    label->SetVisible(false);
    EXPECT_FALSE(label->IsVisible());
    label->SetFixedXY({174, 404});
    label->SetFixedWidth(30);
    label->SetFixedHeight(12);
    EXPECT_EQ(label->GetPos(), (SkinRect{174, 404, 204, 416}));
    EXPECT_TRUE(label->SetAttribute(u"pos", u"174,404,442,428"));
    EXPECT_EQ(label->GetFixedXY(), (SkinPoint{174, 404}));
    EXPECT_EQ(label->GetFixedWidth(), 268);
    EXPECT_TRUE(label->SetAttribute(u"textcolor", u"#7a7b7f"));
    EXPECT_EQ(label->GetTextColor(), 0xFF7A7B7Fu);
    EXPECT_TRUE(label->SetAttribute(u"wordbreak", u"true"));
    EXPECT_TRUE(label->WordBreaks());
    EXPECT_TRUE(label->SetAttribute(u"showhtml", u"true"));
    EXPECT_TRUE(label->ShowsMarkup());
    label->SetFont(2);
    EXPECT_EQ(label->GetFont(), 2);

    // Values that do not parse, and images the archive lacks, change nothing.
    EXPECT_FALSE(label->SetAttribute(u"pos", u"1,2,3"));
    EXPECT_FALSE(label->SetAttribute(u"textcolor", u"grey"));
    EXPECT_FALSE(label->SetAttribute(u"wordbreak", u"yes"));
    EXPECT_EQ(label->GetPos(), (SkinRect{174, 404, 442, 428}));
    // GetBkImage returns the last accepted attribute string exactly as written. A refused image
    // leaves it unchanged.
    EXPECT_TRUE(label->SetBkImage(u"file='other.png' corner='5,5,5,5'"));
    EXPECT_FALSE(label->SetBkImage(u"missing.png"));
    EXPECT_EQ(label->GetBkImage(), u"file='other.png' corner='5,5,5,5'");

    auto* edit = window_.FindControl<EditControl>(u"edit_name");
    EXPECT_EQ(edit->GetPlaceholder(), u"your name");
    edit->SetPlaceholder(u"contact");
    edit->SetToolTip(u"contact tip");
    EXPECT_EQ(edit->GetPlaceholder(), u"contact");
    EXPECT_EQ(edit->GetToolTip(), u"contact tip");

    auto* progress = window_.FindControl<ProgressControl>(u"progress");
    progress->SetValue(42);
    EXPECT_EQ(progress->GetValue(), 42);
    // 130 is held at the skin's max of 100.
    progress->SetValue(130);
    EXPECT_EQ(progress->GetValue(), 100);
}

// Both entries come from the skin. Index 2 is past the end, and no selection shows as -1 with
// empty text.
TEST_F(WindowTest, DropDownEntries) {
    auto* combo = window_.FindControl<ComboControl>(u"cmb_pick");
    ASSERT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetItemAt(1)->GetText(), u"two");
    EXPECT_EQ(combo->GetItemAt(1)->GetFixedHeight(), 32);
    EXPECT_EQ(combo->GetItemAt(2), nullptr);
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_EQ(combo->GetSelectedText(), u"");
    EXPECT_EQ(combo->GetDropBoxSize(), (SkinSize{100, 66}));
    // Entries are found only through the combo.
    EXPECT_EQ(window_.FindControl(u"one"), nullptr);

    combo->RemoveAll();
    EXPECT_EQ(combo->GetCount(), 0);
    for (const auto* text : {u"English", u"Italiano", u"Español"}) {
        auto entry = std::make_unique<ListLabelElement>();
        entry->SetText(text);
        entry->SetFixedHeight(32);
        EXPECT_TRUE(combo->Add(std::move(entry)));
    }
    // Selecting index 2 and then removing index 0 moves the selection to 1 on the same text.
    // Removing the selected entry clears the selection to -1. After this only one entry is left,
    // so index 1 cannot be selected.
    EXPECT_TRUE(combo->SelectItem(2));
    EXPECT_EQ(combo->GetSelectedText(), u"Español");
    EXPECT_TRUE(combo->RemoveAt(0));
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_EQ(combo->GetSelectedText(), u"Español");
    EXPECT_TRUE(combo->RemoveAt(1));
    EXPECT_EQ(combo->GetCurSel(), -1);
    EXPECT_FALSE(combo->RemoveAt(5));
    EXPECT_FALSE(combo->SelectItem(1));
    // A selection by the logic reports nothing.
    EXPECT_TRUE(window_.notifications.empty());

    // The width is the combo's 100 (from pos 10 to 110), and the height is 1 entry * 32 + 2 = 34.
    combo->SetDropBoxSize({combo->GetWidth(), combo->GetCount() * 32 + 2});
    combo->SetSelectedItemBkColor(0xFF1398F0);
    combo->SetHotItemBkColor(0xFFAFDCFA);
    EXPECT_EQ(combo->GetDropBoxSize(), (SkinSize{100, 34}));
    EXPECT_EQ(combo->GetHotItemBkColor(), 0xFFAFDCFAu);
}

TEST_F(WindowTest, TheDriverActsAsAUserWouldAndTheWindowHearsIt) {
    HeadlessDriver& driver = skin_.driver();
    EXPECT_TRUE(driver.Click(window_, u"btn_ok"));
    EXPECT_TRUE(driver.Click(window_, u"cbx_agree"));
    EXPECT_TRUE(window_.FindControl<CheckBoxControl>(u"cbx_agree")->IsTicked());
    EXPECT_TRUE(driver.Type(window_, u"edit_name", u"a@b.c"));
    EXPECT_EQ(window_.FindControl(u"edit_name")->GetText(), u"a@b.c");
    EXPECT_TRUE(driver.Pick(window_, u"cmb_pick", 1));
    EXPECT_EQ(window_.FindControl<ComboControl>(u"cmb_pick")->GetSelectedText(), u"two");

    // What a user cannot do now does nothing: hidden, disabled, read-only, inside a hidden group, absent.
    EXPECT_FALSE(driver.Click(window_, u"btn_off"));
    EXPECT_FALSE(driver.Click(window_, u"btn_in_group"));
    EXPECT_FALSE(driver.Click(window_, u"lbl_text"));
    EXPECT_FALSE(driver.Click(window_, u"no_such_control"));
    EXPECT_FALSE(driver.Type(window_, u"edit_path", u"/tmp"));
    EXPECT_FALSE(driver.Pick(window_, u"cmb_pick", 7));

    // The clicked and picked controls took the keyboard focus as well (keyboard_test.cpp); the acts are:
    std::vector<Notification> acts;
    for (const Notification& notification : window_.notifications) {
        if (notification.type != "setfocus" && notification.type != "killfocus") {
            acts.push_back(notification);
        }
    }
    ASSERT_EQ(acts.size(), 4u);
    const struct {
        const char* type;
        const char16_t* sender;
        std::uint64_t wParam;
        std::int64_t lParam;
    } expected[] = {
        {"click", u"btn_ok", 0, 0},
        {"click", u"cbx_agree", 0, 0},
        {"textchanged", u"edit_name", 0, 0},
        {"itemselect", u"cmb_pick", 1, -1},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(acts[i].type, expected[i].type);
        EXPECT_EQ(acts[i].sender->Name(), expected[i].sender);
        EXPECT_EQ(acts[i].wParam, expected[i].wParam);
        EXPECT_EQ(acts[i].lParam, expected[i].lParam);
    }

    // Focus changes of a widget are reported too.
    window_.notifications.clear();
    // Three notifications arrive because the drop-down held the focus since the pick. It loses the
    // focus before the edit gains it.
    window_.FocusChanged(*window_.FindControl(u"edit_name"), true);
    window_.FocusChanged(*window_.FindControl(u"edit_name"), false);
    ASSERT_EQ(window_.notifications.size(), 3u);
    EXPECT_EQ(window_.notifications[0].type, "killfocus");  // the drop-down's
    EXPECT_EQ(window_.notifications[1].type, "setfocus");
    EXPECT_EQ(window_.notifications[2].type, "killfocus");
    // An icon the executable lacks is not set.
    EXPECT_FALSE(window_.SetIcon(101));
    EXPECT_EQ(window_.IconId(), 0);

    // Escape is swallowed in every window; Enter passes on (nothing has the focus).
    EXPECT_TRUE(driver.PressKey(window_, SkinKey::kEscape));
    EXPECT_FALSE(driver.PressKey(window_, SkinKey::kEnter));
    EXPECT_TRUE(window_.IsCreated());
}

// The caption band is the skin's 0,0,200,8, so 150,4 drags and 150,40 does not. btn_ok is 50x20,
// so moved to 140,0 it covers 150,4. A control over the band takes the point as client area.
TEST_F(WindowTest, HitTestDragsInsideTheCaptionBandOnly) {
    EXPECT_EQ(window_.HitTestAt({150, 4}), HitArea::kCaption);
    EXPECT_EQ(window_.HitTestAt({150, 40}), HitArea::kClient);
    window_.FindControl(u"btn_ok")->SetFixedXY({140, 0});
    EXPECT_EQ(window_.HitTestAt({150, 4}), HitArea::kClient);
}

// Refresh with nothing loaded navigates to the current home page, so the updated home page is the
// first navigation recorded. The listener writes only the last digit of the status, so 404 appears
// as "4".
TEST_F(WindowTest, TheBrowserStandInRecordsNavigationsAndPlaysThePage) {
    auto* browser = window_.FindControl<BrowserControl>(u"web_page");
    EXPECT_EQ(browser->GetHomePage(), u"https://example.invalid/");
    browser->SetHomePage(u"https://example.invalid/licence");
    browser->Refresh();  // nothing loaded yet: the home page
    browser->Navigate(u"https://example.invalid/banner");
    EXPECT_EQ(
        skin_.driver().Navigations(window_, u"web_page"),
        (std::vector<std::u16string>{u"https://example.invalid/licence", u"https://example.invalid/banner"}));

    struct Listener : BrowserListener {
        std::vector<std::u16string> events;
        void OnDocumentComplete(BrowserControl&, const std::u16string& url) override {
            events.push_back(u"complete " + url);
        }
        void OnNavigateError(BrowserControl&, const std::u16string& url, int status) override {
            events.push_back(u"error " + url + u" " +
                             std::u16string(1, static_cast<char16_t>(u'0' + status % 10)));
        }
    } listener;
    browser->SetListener(&listener);
    EXPECT_TRUE(skin_.driver().DocumentComplete(window_, u"web_page", u"https://example.invalid/banner"));
    EXPECT_TRUE(skin_.driver().NavigateError(window_, u"web_page", u"https://example.invalid/x", 404));
    // Playing a page event on a control that is not a browser fails and reaches no listener.
    EXPECT_FALSE(skin_.driver().DocumentComplete(window_, u"lbl_text", u"x"));
    EXPECT_EQ(listener.events, (std::vector<std::u16string>{u"complete https://example.invalid/banner",
                                                            u"error https://example.invalid/x 4"}));
}

// The 1 ms timer reports its id and control in each tick, and the handler stops it on the third
// tick. A stopped timer cannot be fired. A 60-second timer fires at once through the driver, a
// null control cannot start a timer, and Destroy stops running timers.
TEST_F(WindowTest, TimersBoundToAControlReportTheirIdUntilStopped) {
    Control* progress = window_.FindControl(u"progress");
    int ticks = 0;
    window_.onNotify = [&](const Notification& n) {
        if (n.type == "timer" && ++ticks == 3) {
            // A handler may stop its own timer.
            window_.StopTimer(n.sender, static_cast<int>(n.wParam));
        }
    };
    ASSERT_TRUE(window_.StartTimer(progress, 1982, 1));
    ASSERT_TRUE(skin_.driver().RunUntil([&] { return ticks == 3; }));
    EXPECT_FALSE(window_.IsTimerRunning(progress, 1982));
    for (const auto& n : window_.notifications) {
        EXPECT_EQ(n.type, "timer");
        EXPECT_EQ(n.sender, progress);
        EXPECT_EQ(n.wParam, 1982u);
    }

    // The driver fires a running timer at once, and only a running one.
    EXPECT_FALSE(skin_.driver().FireTimer(window_, u"progress", 1982));
    ASSERT_TRUE(window_.StartTimer(progress, 1988, 60'000));
    EXPECT_TRUE(skin_.driver().FireTimer(window_, u"progress", 1988));
    EXPECT_EQ(window_.notifications.back().wParam, 1988u);
    EXPECT_FALSE(window_.StartTimer(nullptr, 1, 10));
    window_.Destroy();
    EXPECT_FALSE(window_.IsTimerRunning(progress, 1988));
}

// Markup stripped before measuring matches the plain text. Unstripped markup is wider because the
// braces count as characters. Font 0 measures like font 1, the skin's default. Empty text has
// width 0, and a newline does not add a line.
TEST_F(WindowTest, TextIsMeasuredInTheWindowsFontsAndMarkupStrippedFirst) {
    const SkinSize stripped = window_.MeasureText(1, StripMarkup(u"l'{u}Informativa sulla privacy{/u}"));
    EXPECT_EQ(stripped, window_.MeasureText(1, u"l'Informativa sulla privacy"));
    EXPECT_GT(stripped.width, 100);
    EXPECT_GT(stripped.height, 12);
    // Markup is measured as the characters it is where it is not stripped.
    EXPECT_GT(window_.MeasureText(1, u"l'{u}Informativa sulla privacy{/u}").width, stripped.width);
    // A bigger, bold font is wider; font 0 is the default font.
    EXPECT_GT(window_.MeasureText(2, u"Informativa").width, window_.MeasureText(1, u"Informativa").width);
    EXPECT_EQ(window_.MeasureText(0, u"Informativa"), window_.MeasureText(1, u"Informativa"));
    EXPECT_EQ(window_.MeasureText(1, u"").width, 0);
    // One line, however the text breaks.
    EXPECT_EQ(window_.MeasureText(1, u"a\nb").height, window_.MeasureText(1, u"ab").height);

    // ResolvedFamily must equal kMeasureFamily, the family the measurer uses in these tests,
    // whatever face the skin names.
    const SkinFont* font = window_.GetFont(1);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->face, "Segoe UI");
    EXPECT_EQ(skin_.ui().Measurer().ResolvedFamily(*font), kMeasureFamily);
}

// ShowWindow(true, false) shows the window without giving it the focus. On the headless screen,
// centring puts the 200x100 window at 860,490. ResizeClient to 250x284 then gives 1110 = 860 + 250
// and 774 = 490 + 284, so here the window rect grows by exactly the client size.
TEST_F(WindowTest, ShowingCentringResizingAndTopmost) {
    HeadlessWindow* native = skin_.driver().NativeOf(window_);
    EXPECT_FALSE(native->Shown());
    window_.ShowWindow(true, false);
    EXPECT_TRUE(native->Shown());
    EXPECT_FALSE(native->HasFocus());
    window_.CenterWindow();
    EXPECT_EQ(window_.GetWindowRect(), (SkinRect{860, 490, 1060, 590}));
    EXPECT_EQ(native->Bounds(), window_.GetWindowRect());
    window_.ResizeClient(250, 284);
    EXPECT_EQ(window_.GetWindowRect(), (SkinRect{860, 490, 1110, 774}));

    // The box is centred on its owner, 860 + (250 - 200) / 2 = 885, and raising the owner
    // afterwards neither moves the box nor lifts the owner above it.
    RecordingWindow box(u"test_box", u"test.xml");
    ASSERT_TRUE(box.Create(skin_.ui(), {&window_, u"box", 0, {}}));
    box.CenterWindow();
    EXPECT_EQ(box.GetWindowRect().left, 860 + (250 - 200) / 2);
    box.ShowWindow();
    box.SetTopmost();
    window_.ShowWindow();  // raised, but stays below a topmost window
    const auto order = skin_.backend().ZOrder();
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(&order.back()->Window(), &box);
    EXPECT_TRUE(box.IsTopmost());
    EXPECT_EQ(box.GetWindowRect().left, 860 + (250 - 200) / 2);

    // A move reaches the window as a message with the new corner.
    window_.MoveWindow({5, 7});
    ASSERT_FALSE(window_.messages.empty());
    EXPECT_EQ(window_.messages.back().message, kSkinMessageMove);
    EXPECT_EQ(window_.messages.back().lParam, 5 | (std::int64_t{7} << 32));
}

// OnModal runs as each modal loop starts. The outer loop's callback opens the inner modal loop,
// which the driver closes with 8. Clicking outer's button then makes onNotify close outer with 1.
// Afterwards no modal loop is left, so CloseTopModal fails.
TEST_F(WindowTest, ModalLoopsReturnTheirCloseValueAndNest) {
    RecordingWindow outer(u"outer", u"test.xml");
    RecordingWindow inner(u"inner", u"test.xml");
    ASSERT_TRUE(outer.Create(skin_.ui(), {&window_, u"outer", 0, {}}));
    ASSERT_TRUE(inner.Create(skin_.ui(), {&outer, u"inner", 0, {}}));

    std::vector<std::u16string> started;
    int innerAnswer = 0;
    skin_.driver().OnModal([&](SkinWindow& modal) {
        started.push_back(modal.GetWindowClassName());
        if (&modal == &outer) {
            innerAnswer = inner.ShowModal();  // a modal loop inside a modal loop
            skin_.driver().Click(outer, u"btn_ok");
        } else {
            EXPECT_TRUE(skin_.driver().CloseTopModal(8));
        }
    });
    outer.onNotify = [&](const Notification& n) {
        if (n.type == "click") {
            outer.Close(1);
        }
    };
    EXPECT_EQ(outer.ShowModal(), 1);
    EXPECT_EQ(innerAnswer, 8);
    EXPECT_EQ(started, (std::vector<std::u16string>{u"outer", u"inner"}));
    EXPECT_FALSE(outer.IsWindowVisible());
    EXPECT_TRUE(skin_.backend().ModalStack().empty());
    EXPECT_FALSE(skin_.driver().CloseTopModal(1));
}

// The first window created writes an INFO line naming its class, skin and handle to the log in the
// temporary folder.
TEST_F(WindowTest, TheFirstWindowOpensTheFrameworksLog) {
    const std::string log = skin_.LogText();
    EXPECT_NE(log.find("] [INFO] "), std::string::npos);
    EXPECT_NE(log.find(" - window created, class=[test_window], skin=[test.xml], handle=["),
              std::string::npos);
    // "[Y-MM-DD H:MM:SS] " as the process log writes it.
    EXPECT_EQ(log.front(), '[');
    EXPECT_EQ(log.back(), '\n');
}

}  // namespace

namespace {

// Without HeadlessSkin, the test sets TMPDIR itself and closes the log at the end. Destroying the
// framework while the window is open with a running timer must destroy the window: it is no longer
// created, its handle is 0 and its controls are gone.
TEST(FrameworkEnd, DestroysTheWindowsStillOpen) {
    TempDir dir;
    ScopedEnv tmpdir("TMPDIR", dir.path());
    auto ui = std::make_unique<SkinUi>(std::make_unique<HeadlessBackend>());
    ui->SetResourceZip(MakeZip({{"test.xml", SkinText(R"(<Label name="lbl_text" pos="0,0,10,10"/>)")}}));
    RecordingWindow window(u"test_window", u"test.xml");
    ASSERT_TRUE(window.Create(*ui, {}));
    ASSERT_TRUE(window.StartTimer(window.FindControl(u"lbl_text"), 1, 10));
    ui.reset();
    EXPECT_FALSE(window.IsCreated());
    EXPECT_EQ(window.Handle(), 0u);
    EXPECT_EQ(window.FindControl(u"lbl_text"), nullptr);
    CloseSkinLog();
}

}  // namespace
