// The main window's start page: the agreement line laid out by measured widths, the settings strip, the
// licence view and their heights.
#include <gtest/gtest.h>

#include "foundation/text_convert.h"
#include "skin/markup.h"
#include "ui/window/tests/window_test_support.h"

namespace {

constexpr int kLineFontSize = 14;  // the agreement line's font in the main window's skin

// Measures one line in the agreement line's face and size, so the test's arithmetic uses the same
// pixel widths the window's layout uses.
int Width(SkinUi& ui, const std::u16string& text) {
    SkinFont font;
    font.face = "Segoe UI";
    font.size = kLineFontSize;
    return ui.Measurer().MeasureLine(font, text).width;
}

// A lead text of exactly that width, made of a start and filler letters; empty when none is found.
std::u16string LeadTextOfWidth(SkinUi& ui, int width) {
    // At most 80 × 12 = 960 candidates are measured. Each step of the outer letter is refined by
    // up to 11 steps of the inner one, and the first exact match wins.
    for (int wide = 0; wide < 80; ++wide) {
        for (int narrow = 0; narrow < 12; ++narrow) {
            std::u16string text =
                u"Ho letto e accetto " + std::u16string(wide, u'a') + std::u16string(narrow, u'l');
            if (Width(ui, text) == width) {
                return text;
            }
        }
    }
    // Callers must check for this; the agreement test asserts on it before building its catalogue.
    return {};
}

// Builds one catalogue entry; LoadCatalogue adds these strings before the embedded catalogue's
// closing tag. The text goes in unchanged apart from UTF-8 conversion, so markup such as {u}…{/u}
// reaches the window as written.
std::string Item(const std::string& name, const std::u16string& text) {
    return "<item name=\"" + name + "\">" + WideToUtf8(text) + "</item>";
}

// The named control must exist; the pointer is used without a check.
SkinRect PosOf(KivWnd& window, const char16_t* name) {
    return window.FindControl(name)->GetPos();
}

// A line whose total width is 479 stays on one row, while 480 breaks it in two, with the privacy
// link opening the second row.
TEST(AgreementLineTest, OneLineBelow480AndTwoLinesFrom480) {
    // The links' texts; the lead text is made to give the total width of each case.
    const std::u16string privacy = u"{u}privacy{/u}";
    const std::u16string conjunction = u"e il";
    const std::u16string eula = u"contratto";
    for (const int total : {479, 480}) {
        SCOPED_TRACE(total);
        std::string items;
        int wA = 0;
        int wP = 0;
        int wN = 0;
        int wE = 0;
        {
            // Measuring uses its own short-lived UI in this block, which is destroyed before
            // WindowRun builds the run's own.
            HeadlessWindows measuring;
            // The window lays out the visible text, so the underline markup is removed before
            // measuring.
            wP = Width(measuring.ui(), StripMarkup(privacy));
            wN = Width(measuring.ui(), conjunction);
            wE = Width(measuring.ui(), eula);
            // The check box plus its gap take 21, and three 5-pixel gaps separate the four pieces,
            // which gives 36. For example, with wP=50, wN=25, wE=60 and total 479, wA = 479 − 36 −
            // 135 = 308.
            wA = total - 36 - wP - wN - wE;
            const std::u16string lead = LeadTextOfWidth(measuring.ui(), wA);
            ASSERT_FALSE(lead.empty()) << "no lead text of width " << wA;
            // The tail item is empty, so it adds nothing to the width and its label is hidden
            // (checked below).
            items = Item("main_privacy_tip", lead) + Item("privacy_wnd_privacy", privacy) +
                    Item("privacy_wnd_and", conjunction) + Item("privacy_wnd_eula", eula) +
                    Item("main_privacy_tip_tail", u"");
        }
        WindowRunOptions options;
        options.catalogueItems = items;
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        KivWnd& window = run.window();
        // The window logs the total it computed, which must equal the total the test built.
        EXPECT_NE(run.LogText().find("totalWidth = " + std::to_string(total)), std::string::npos);
        EXPECT_FALSE(window.FindControl(u"lbl_tail")->IsVisible());
        if (total == 479) {
            // The line is centred in the 600-pixel window: (600 − 479) / 2 = 60 with integer
            // division.
            const int x1 = (600 - 479) / 2;
            EXPECT_EQ(PosOf(window, u"cbx_agree"), (SkinRect{x1, 334, x1 + 16, 350}));
            // The check box sits 4 pixels below the label's top and is 16 square. The label is 2
            // pixels wider than its text and 22 high.
            EXPECT_EQ(PosOf(window, u"lbl_agree"), (SkinRect{x1 + 21, 330, x1 + 21 + wA + 2, 330 + 22}));
            EXPECT_EQ(PosOf(window, u"btn_privacy").left, x1 + 21 + wA + 5);
            EXPECT_EQ(PosOf(window, u"btn_privacy").top, 330);
            EXPECT_EQ(PosOf(window, u"lbl_and").left, x1 + 21 + wA + 5 + wP + 5);
            EXPECT_EQ(PosOf(window, u"btn_eula").left, x1 + 21 + wA + 5 + wP + 5 + wN + 5);
            EXPECT_EQ(PosOf(window, u"btn_eula").top, 330);
        } else {
            // The privacy link opens the second line.
            const int x1 = (600 - (wA + 21)) / 2;
            // The second row holds three pieces with two gaps. The first row holds only the check
            // box with its gap and the lead text, wA + 21.
            const int x2 = (600 - (wP + wN + wE + 10)) / 2;
            // With two rows the first row moves up to 320, and the second row starts 20 pixels
            // lower, at 340.
            EXPECT_EQ(PosOf(window, u"cbx_agree").top, 324);
            EXPECT_EQ(PosOf(window, u"cbx_agree").left, x1);
            EXPECT_EQ(PosOf(window, u"lbl_agree").top, 320);
            EXPECT_EQ(PosOf(window, u"btn_privacy").left, x2);
            EXPECT_EQ(PosOf(window, u"btn_privacy").top, 340);
            EXPECT_EQ(PosOf(window, u"lbl_and").left, x2 + wP + 5);
            EXPECT_EQ(PosOf(window, u"lbl_and").top, 340);
            EXPECT_EQ(PosOf(window, u"btn_eula").left, x2 + wP + 5 + wN + 5);
        }
    }
}

// When privacy, conjunction, licence and tail together exceed 480, the privacy link stays on the
// first row and the second row starts at the conjunction.
TEST(AgreementLineTest, ALongSecondLineKeepsThePrivacyLinkOnTheFirst) {
    const std::u16string privacy = u"l'{u}Informativa sulla privacy e sul trattamento dei dati personali{/u}";
    const std::u16string eula = u"Contratto di licenza con l'utente finale del prodotto";
    WindowRunOptions options;
    options.catalogueItems = Item("privacy_wnd_privacy", privacy) + Item("privacy_wnd_eula", eula);
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    KivWnd& window = run.window();
    const int wA = Width(run.ui(), u"Ho letto e accetto");
    const int wP = Width(run.ui(), StripMarkup(privacy));
    const int wN = Width(run.ui(), u"e il");
    const int wE = Width(run.ui(), eula);
    // The tail text is the catalogue's default, which this test does not override.
    const int wT = Width(run.ui(), u"di Velmora");
    // This is the test's precondition: the four second-row candidates with three 5-pixel gaps must
    // exceed 480.
    ASSERT_GT(wP + wN + wE + wT + 15, 480);
    // First row: check box and gap (21), lead, a 5-pixel gap and the privacy text.
    const int first = wA + wP + 26;
    // Second row: conjunction, licence and tail with two 5-pixel gaps.
    const int second = wN + wE + wT + 10;
    const int x1 = (600 - first) / 2;
    const int x2 = (600 - second) / 2;
    EXPECT_EQ(PosOf(window, u"btn_privacy").left, x1 + 21 + wA + 5);
    EXPECT_EQ(PosOf(window, u"btn_privacy").top, 320);
    EXPECT_EQ(PosOf(window, u"lbl_and").left, x2);
    EXPECT_EQ(PosOf(window, u"lbl_and").top, 340);
    EXPECT_EQ(PosOf(window, u"btn_eula").left, x2 + wN + 5);
    EXPECT_EQ(PosOf(window, u"lbl_tail").left, x2 + wN + 5 + wE + 5);
    EXPECT_EQ(PosOf(window, u"lbl_tail").top, 340);
    EXPECT_TRUE(window.FindControl(u"lbl_tail")->IsVisible());
}

// Heights: 400 folded, 440 with the settings strip, 536 with the licence or privacy view.
// SettingsView reads 2 for the licence and 3 for privacy.
TEST(FoldTest, SettingsStripAndLicenceViewChangeTheHeight) {
    WindowRun run;
    ASSERT_TRUE(run.ok());
    KivWnd& window = run.window();
    EXPECT_EQ(window.WindowHeight(), 400);
    EXPECT_EQ(window.GetWindowRect().Height(), 400);
    EXPECT_TRUE(run.Shown(u"lay_before"));
    EXPECT_TRUE(run.Shown(u"btn_downIcon"));

    // Opening the strip adds 40 and swaps the down icon for the up icon.
    ASSERT_TRUE(run.driver().Click(window, u"btn_settings"));
    EXPECT_EQ(window.WindowHeight(), 440);
    EXPECT_TRUE(run.Shown(u"edit_install_dir"));
    EXPECT_TRUE(run.Shown(u"btn_upIcon"));
    EXPECT_FALSE(run.Shown(u"cmb_language"));

    // The licence link without an address of its own shows the licence view, and folds it again.
    ASSERT_TRUE(run.driver().Click(window, u"btn_eula"));
    // The licence view replaces the settings strip rather than adding to it, so the folder field
    // is hidden.
    EXPECT_EQ(window.WindowHeight(), 536);
    EXPECT_EQ(window.SettingsView(), 2);
    EXPECT_TRUE(run.Shown(u"lay_license"));
    EXPECT_FALSE(run.Shown(u"edit_install_dir"));
    // A second click on the link of the view already open folds the window back to 400 and view 0.
    ASSERT_TRUE(run.driver().Click(window, u"btn_eula"));
    EXPECT_EQ(window.WindowHeight(), 400);
    EXPECT_EQ(window.SettingsView(), 0);
    EXPECT_FALSE(run.Shown(u"lay_license"));

    // The privacy link then the licence link: the view changes without folding.
    ASSERT_TRUE(run.driver().Click(window, u"btn_privacy"));
    EXPECT_EQ(window.SettingsView(), 3);
    ASSERT_TRUE(run.driver().Click(window, u"btn_eula"));
    EXPECT_EQ(window.SettingsView(), 2);
    EXPECT_EQ(window.WindowHeight(), 536);
    // Both views share one web control; the last navigation must carry the licence anchor.
    const auto pages = run.driver().Navigations(window, u"web_license");
    ASSERT_FALSE(pages.empty());
    EXPECT_NE(pages.back().find(u"#license"), std::u16string::npos);
}

// A foldBottom of "0" in the product state opens the strip before the window is shown.
TEST(FoldTest, FoldBottomZeroOpensTheSettingsStripAtStart) {
    WindowRunOptions options;
    options.configure = [](InstallerState& state) { state.product.foldBottom = u"0"; };
    WindowRun run(options);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run.window().WindowHeight(), 440);
    EXPECT_TRUE(run.Shown(u"edit_install_dir"));
}

TEST(FoldTest, TheCompanionOfferMakesTheStripTaller) {
    // The bind list holds one forced companion item; the start-up worker's discovery of it is what
    // makes the strip taller.
    const std::string runtime = R"(<vlrp><downloader><runtime>
<version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<md5>{md5:pkgs/lumio.run}</md5>
<filesize>{size:pkgs/lumio.run}</filesize>
</runtime><bind>
<item><ProductID>10819</ProductID><ProductName>Velmora Orbisto</ProductName><ProductExe>orbisto</ProductExe>
  <Url_Down>{cdn_url}/pkgs/orb.run</Url_Down><ForceInstall>true</ForceInstall><ForkInstall>1</ForkInstall></item>
</bind></downloader></vlrp>)";
    // The offer is shown as a check box in the band the taller strip makes, below the folder row, in the
    // state of the run configuration; folding the strip hides it again.
    for (const char16_t* agreed : {u"1", u""}) {
        // The empty string stands for no earlier agreement; any non-empty value counts as agreed.
        SCOPED_TRACE(agreed[0] != 0 ? "agreed before" : "not agreed before");
        WindowRunOptions options;
        options.runtimeXml = runtime;
        options.configure = [agreed](InstallerState& state) {
            state.product.foldBottom = u"0";
            state.run.agreeExtInstall = agreed;
        };
        WindowRun run(options);
        ASSERT_TRUE(run.ok());
        // Opened at 440 at first; the start-up worker finds the offer and opens the strip again.
        ASSERT_TRUE(run.RunUntil([&] { return run.window().WindowHeight() == 472; }));
        EXPECT_EQ(run.ControlText(u"cbx_ext_install"),
                  WideToUtf8(run.catalogue().GetText(u"Lbl_Install_Orb")));
        EXPECT_NE(run.LogText().find("show ext install."), std::string::npos);
        auto* offer = run.window().FindControl<CheckBoxControl>(u"cbx_ext_install");
        ASSERT_NE(offer, nullptr);
        EXPECT_TRUE(offer->IsShown());
        // The box's tick mirrors whether the run configuration's agreeExtInstall was non-empty.
        EXPECT_EQ(offer->IsTicked(), agreed[0] != 0);
        const SkinRect box = offer->GetPos();
        const SkinRect folder = run.window().FindControl(u"lbl_folder_bk")->GetPos();
        const SkinRect settings = run.window().FindControl(u"btn_settings")->GetPos();
        // The offer must lie in the added band: below both the folder row and the settings button,
        // and inside the 472 × 600 window.
        EXPECT_GE(box.top, folder.bottom) << "below the folder row";
        EXPECT_GE(box.top, settings.bottom);
        EXPECT_LE(box.bottom, 472);
        EXPECT_LE(box.right, 600);
        // One click folds all the way to 400, not back to 440.
        ASSERT_TRUE(run.driver().Click(run.window(), u"btn_settings"));
        EXPECT_EQ(run.window().WindowHeight(), 400);
        EXPECT_FALSE(offer->IsShown());
    }
}

}  // namespace

// The pages' one-line texts in the embedded catalogue fit their controls (those the pages show): a text
// wider than its control is cut off where it is drawn.
TEST(PageTextTest, EveryOneLineTextFitsItsControl) {
    WindowRun run;
    ASSERT_TRUE(run.ok());
    KivWnd& window = run.window();
    for (const char16_t* name :
         {u"btn_install", u"btn_run", u"btn_settings", u"lbl_install_dir", u"lbl_progress_tip",
          u"lbl_install_failed", u"lbl_tip1", u"lbl_tip2", u"lbl_tip3", u"btn_download_pkg", u"lbl_contact",
          u"btn_help", u"btn_send_report"}) {
        SCOPED_TRACE(WideToUtf8(name));
        Control* control = window.FindControl(name);
        ASSERT_NE(control, nullptr);
        // Markup is not drawn, so only the visible text is measured.
        const std::u16string text = StripMarkup(control->GetText());
        ASSERT_FALSE(text.empty());
        // The control's own font and the window's measurer are used, and the result is compared
        // with the control's fixed width.
        const int width = window.MeasureText(control->GetFont(), text).width;
        EXPECT_LE(width, control->GetFixedWidth()) << WideToUtf8(text);
    }
}
