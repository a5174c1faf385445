// The skin archive embedded in the executable: every window's controls with their kind, geometry and
// start state, the fonts and the window attributes, as the window logic relies on them.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>

#include "foundation/text_convert.h"
#include "platform/resources.h"
#include "skin/browser_control.h"
#include "skin/image_attribute.h"
#include "skin/skin_archive.h"
#include "skin/skin_reader.h"
#include "skin_test_support.h"

namespace {

using Kind = Control::Kind;
constexpr int kAny = -1;  // a coordinate the layout leaves to the skin

// One row of the control table: the skin file that holds the control, its name, its kind, its
// parent's name (nullptr when the control is the skin's root), its geometry and whether it starts
// visible.
struct Expected {
    const char* skin;
    const char16_t* name;
    Kind kind;
    const char16_t* parent;
    // x and y are compared with the control's left and top edges, while width and height are
    // compared with pos.Width() and pos.Height(), so rows give sizes rather than right and bottom
    // edges. For example, btn_install at 204,265 with size 192x40 has its right edge at 396.
    int x, y, width, height;
    bool shown;
};

// Rows are grouped by skin, and each control is looked up by name within its own file. Names such
// as lay_main and btn_close can therefore repeat across skins. Row order only sets the order in
// which controls are checked.
const Expected kControls[] = {
    {"skin.xml", u"lay_main", Kind::kVerticalLayout, nullptr, 0, 0, 600, 440, true},
    {"skin.xml", u"lab_bk0", Kind::kLabel, u"lay_main", 0, 0, 600, 440, true},
    {"skin.xml", u"lab_bk", Kind::kLabel, u"lay_main", 0, 0, 600, 400, true},
    {"skin.xml", u"lay_before", Kind::kVerticalLayout, u"lay_main", 0, 0, 600, 440, true},
    {"skin.xml", u"btn_install", Kind::kButton, u"lay_before", 204, 265, 192, 40, true},
    {"skin.xml", u"cbx_agree", Kind::kCheckBox, u"lay_before", 89, 330, 50, 16, true},
    {"skin.xml", u"lbl_agree", Kind::kLabel, u"lay_before", 139, 330, 250, 20, true},
    {"skin.xml", u"btn_privacy", Kind::kButton, u"lay_before", 334, 330, 150, 20, true},
    {"skin.xml", u"lbl_and", Kind::kLabel, u"lay_before", 326, 330, 12, 20, true},
    {"skin.xml", u"btn_eula", Kind::kButton, u"lay_before", 412, 330, 60, 20, true},
    {"skin.xml", u"lbl_tail", Kind::kLabel, u"lay_before", 326, 330, 12, 20, true},
    {"skin.xml", u"btn_settings", Kind::kButton, u"lay_before", 410, 368, 160, 20, true},
    {"skin.xml", u"btn_downIcon", Kind::kButton, u"lay_before", 570, 375, 8, 8, true},
    {"skin.xml", u"btn_upIcon", Kind::kButton, u"lay_before", 570, 375, 8, 8, false},
    {"skin.xml", u"lbl_language", Kind::kLabel, u"lay_before", 24, 408, 131, 20, true},
    {"skin.xml", u"cmb_language", Kind::kCombo, u"lay_before", 160, 400, 320, 32, true},
    {"skin.xml", u"lbl_install_dir", Kind::kLabel, u"lay_before", 40, 408, 130, 20, true},
    {"skin.xml", u"lbl_folder_bk", Kind::kLabel, u"lay_before", 170, 400, 300, 32, true},
    {"skin.xml", u"btn_select_dir", Kind::kButton, u"lay_before", 442, 404, 24, 24, true},
    {"skin.xml", u"edit_install_dir", Kind::kEdit, u"lay_before", 171, 401, 271, 29, true},
    {"skin.xml", u"cbx_ext_install", Kind::kCheckBox, u"lay_before", 186, 380, 280, 16, false},
    {"skin.xml", u"lay_download", Kind::kVerticalLayout, u"lay_main", 0, 0, 600, 400, false},
    {"skin.xml", u"lab_banner", Kind::kLabel, u"lay_download", 0, 0, 600, 338, true},
    {"skin.xml", u"web_banner", Kind::kBrowser, u"lay_download", 0, 0, 600, 338, false},
    {"skin.xml", u"progress_download", Kind::kProgress, u"lay_download", 58, 350, 484, 6, true},
    {"skin.xml", u"lbl_progress_tip", Kind::kLabel, u"lay_download", 58, 360, 484, 20, true},
    {"skin.xml", u"lbl_progress_value", Kind::kLabel, u"lay_download", 500, 360, 40, 20, true},
    {"skin.xml", u"lbl_wait_for_time_tip", Kind::kLabel, u"lay_download", 58, 375, 484, 20, true},
    {"skin.xml", u"lbl_agree2", Kind::kLabel, u"lay_download", kAny, kAny, kAny, kAny, false},
    {"skin.xml", u"btn_privacy2", Kind::kButton, u"lay_download", kAny, kAny, kAny, kAny, false},
    {"skin.xml", u"btn_eula2", Kind::kButton, u"lay_download", kAny, kAny, kAny, kAny, false},
    {"skin.xml", u"btn_settings2", Kind::kButton, u"lay_download", kAny, kAny, kAny, kAny, false},
    {"skin.xml", u"lay_after", Kind::kVerticalLayout, u"lay_main", 0, 0, 600, 400, false},
    {"skin.xml", u"btn_run", Kind::kButton, u"lay_after", 204, 265, 192, 40, true},
    {"skin.xml", u"edit_package", Kind::kEdit, u"lay_after", 5, 325, 590, 24, true},
    {"skin.xml", u"lay_failed", Kind::kContainer, u"lay_main", 0, 0, 600, 400, false},
    {"skin.xml", u"lbl_icon", Kind::kLabel, u"lay_failed", 30, 30, 57, 57, true},
    {"skin.xml", u"lbl_title", Kind::kLabel, u"lay_failed", 5, 2, 585, 28, false},
    {"skin.xml", u"lbl_install_failed", Kind::kLabel, u"lay_failed", 105, 35, 475, 45, true},
    {"skin.xml", u"lbl_tip1", Kind::kLabel, u"lay_failed", kAny, 80, kAny, kAny, true},
    {"skin.xml", u"lbl_tip2", Kind::kLabel, u"lay_failed", kAny, 110, kAny, kAny, true},
    {"skin.xml", u"lbl_tip3", Kind::kLabel, u"lay_failed", kAny, 130, kAny, kAny, true},
    {"skin.xml", u"lbl_tip4", Kind::kLabel, u"lay_failed", 35, 150, 50, 20, false},
    {"skin.xml", u"btn_download_pkg", Kind::kButton, u"lay_failed", 35, 150, 275, 20, true},
    {"skin.xml", u"lbl_contact", Kind::kLabel, u"lay_failed", 35, 180, 545, 20, true},
    {"skin.xml", u"edit_contact", Kind::kEdit, u"lay_failed", 35, 200, 530, 30, true},
    {"skin.xml", u"edit_remark", Kind::kRichEdit, u"lay_failed", 35, 240, 530, 95, true},
    {"skin.xml", u"btn_help", Kind::kButton, u"lay_failed", 35, 355, 105, 25, true},
    {"skin.xml", u"btn_send_report", Kind::kButton, u"lay_failed", 420, 350, 145, 30, true},
    {"skin.xml", u"lay_license", Kind::kContainer, u"lay_main", 0, 0, 600, 536, false},
    {"skin.xml", u"lbl_web_bk", Kind::kLabel, u"lay_license", 0, 400, 600, 136, true},
    {"skin.xml", u"lbl_license_border", Kind::kLabel, u"lay_license", 15, 400, 570, 134, true},
    {"skin.xml", u"web_license", Kind::kBrowser, u"lay_license", 16, 401, 568, 132, true},
    {"skin.xml", u"lay_caption", Kind::kHorizontalLayout, u"lay_main", 0, 0, 600, 30, true},
    {"skin.xml", u"btn_close", Kind::kButton, u"lay_caption", 568, 4, 24, 24, true},
    {"skin.xml", u"btn_minimal", Kind::kButton, u"lay_caption", 536, 4, 24, 24, true},

    {"messagebox.xml", u"lay_main", Kind::kVerticalLayout, nullptr, 0, 0, 250, 250, true},
    {"messagebox.xml", u"lbl_title", Kind::kLabel, u"lay_main", 10, 5, 200, 20, true},
    {"messagebox.xml", u"btn_close", Kind::kButton, u"lay_main", 216, 5, 24, 24, true},
    {"messagebox.xml", u"lab_icon", Kind::kLabel, u"lay_main", 95, 24, 56, 56, true},
    {"messagebox.xml", u"edit_content", Kind::kRichEdit, u"lay_main", 24, 84, 202, 100, true},
    {"messagebox.xml", u"btn_ok", Kind::kButton, u"lay_main", 24, 180, 202, 32, false},
    {"messagebox.xml", u"btn_cancel", Kind::kButton, u"lay_main", 24, 220, 202, 32, false},

    {"privacybox.xml", u"lay_main", Kind::kVerticalLayout, nullptr, 0, 0, 248, 284, true},
    {"privacybox.xml", u"lbl_title", Kind::kLabel, u"lay_main", 24, 32, 200, 18, true},
    {"privacybox.xml", u"lbl_content", Kind::kLabel, u"lay_main", 24, 60, 200, 40, true},
    {"privacybox.xml", u"box_btn_privacy", Kind::kButton, u"lay_main", 24, 100, 80, 20, true},
    {"privacybox.xml", u"box_lbl_and", Kind::kLabel, u"lay_main", 104, 100, 40, 20, true},
    {"privacybox.xml", u"box_btn_eula", Kind::kButton, u"lay_main", 130, 100, 80, 20, true},
    {"privacybox.xml", u"box_lbl_tail", Kind::kLabel, u"lay_main", 104, 100, 40, 20, true},
    {"privacybox.xml", u"btn_agree_install", Kind::kButton, u"lay_main", 24, 190, 200, 32, true},
    {"privacybox.xml", u"btn_not_agree", Kind::kButton, u"lay_main", 24, 230, 200, 32, true},

    {"mask.xml", u"lay_main", Kind::kVerticalLayout, nullptr, 0, 0, kAny, kAny, true},
    {"mask.xml", u"btn_minimal", Kind::kButton, u"lay_main", 576, 4, 24, 24, true},
    {"mask.xml", u"btn_close", Kind::kButton, u"lay_main", 608, 4, 24, 24, true},
};

// Every image the archive is to carry; the skins name no other.
const std::set<std::string> kArchiveImages = {
    "banner.png",
    "bk.png",
    "box_checked.png",
    "box_disabled.png",
    "box_hot.png",
    "box_normal.png",
    "btn1_disabled.png",
    "btn1_hot.png",
    "btn1_normal.png",
    "btn1_pushed.png",
    "btn2_disabled.png",
    "btn2_hot.png",
    "btn2_normal.png",
    "btn2_pushed.png",
    "btn_disabled.png",
    "btn_hot.png",
    "btn_hot_1.png",
    "btn_interval.png",
    "btn_normal.png",
    "btn_pushed.png",
    "cbx_checked.png",
    "cbx_checked_hot.png",
    "cbx_hot.png",
    "cbx_normal.png",
    "checkboxoff-hover.png",
    "checkboxoff-normal.png",
    "checkboxon-hover.png",
    "checkboxon-normal.png",
    "close_disabled.png",
    "close_hot.png",
    "close_normal.png",
    "close_pushed.png",
    "divide_horizontal.png",
    "dn_cb_disabled.png",
    "dn_cb_hover.png",
    "dn_cb_normal.png",
    "dn_cb_pressed.png",
    "down.png",
    "folder_bk.png",
    "folder_disabled.png",
    "folder_hot.png",
    "folder_normal.png",
    "folder_pushed.png",
    "hide_btn_disabled.png",
    "hide_btn_hover.png",
    "hide_btn_normal.png",
    "hide_btn_pressed.png",
    "ie_default.png",
    "minimal_disabled.png",
    "minimal_hot.png",
    "minimal_normal.png",
    "minimal_pushed.png",
    "progress_background.png",
    "progress_fore.png",
    "selector_disabled.png",
    "selector_hover.png",
    "selector_normal.png",
    "selector_pressed.png",
    "select_disabled.png",
    "select_hot.png",
    "select_normal.png",
    "select_pushed.png",
    "success.png",
    "up.png",
    "warn.png",
};

// These are the skins that SetUp parses and that the window test creates. selectfolder.xml has no
// rows in kControls, so for that skin only its parsing and its window creation are exercised.
const char* const kSkinFiles[] = {"skin.xml", "mask.xml", "messagebox.xml", "privacybox.xml",
                                  "selectfolder.xml"};

// Each test gets a fresh fixture, which locates the embedded zip, opens it as a SkinArchive,
// parses every file in kSkinFiles and keeps the parsed documents by file name.
class EmbeddedSkins : public ::testing::Test {
  protected:
    void SetUp() override {
        // zip_ views the resource's bytes. The SkinArchive, the raw libzip check and the headless
        // UI all read these same bytes.
        zip_ = FindEmbeddedResource(u"ZIPRES", 133);
        // A fatal failure in SetUp stops the rest of SetUp, and googletest then does not run the
        // test body.
        ASSERT_NE(zip_.data(), nullptr);
        std::string error;
        archive_ = SkinArchive::Open(zip_, error);
        ASSERT_NE(archive_, nullptr) << error;
        for (const char* file : kSkinFiles) {
            const auto bytes = archive_->Read(file, error);
            ASSERT_TRUE(bytes) << error;
            // The callback builds custom control types. Only WebBrowserEx yields a BrowserControl,
            // and any other type gets nullptr, which leaves the outcome to ReadSkin. The kBrowser
            // rows for web_banner and web_license depend on this factory.
            auto skin = ReadSkin(
                *bytes,
                [](std::u16string_view type) -> std::unique_ptr<Control> {
                    if (type == u"WebBrowserEx") {
                        return std::make_unique<BrowserControl>();
                    }
                    return nullptr;
                },
                error);
            ASSERT_TRUE(skin) << file << ": " << error;
            // Documents are keyed by file name. Lookups elsewhere use at(), which throws
            // std::out_of_range for a file that is not in kSkinFiles.
            skins_.emplace(file, std::move(*skin));
        }
    }

    // Searches the named skin's whole tree from its root.
    Control* Find(const std::string& file, std::u16string_view name) {
        return skins_.at(file).root->FindByName(name);
    }

    std::string_view zip_;
    std::unique_ptr<SkinArchive> archive_;
    std::map<std::string, SkinDocument> skins_;
};

// Walks every row of kControls and checks, for each control, its kind, its parent's name, the
// coordinates it pins and its visibility at load time.
TEST_F(EmbeddedSkins, EveryControlHasItsKindGeometryAndStartVisibility) {
    for (const Expected& e : kControls) {
        // The trace labels failures with file and name, so btn_close in skin.xml, messagebox.xml
        // and mask.xml can be told apart.
        SCOPED_TRACE(std::string(e.skin) + " " + WideToUtf8(e.name));
        const Control* control = Find(e.skin, e.name);
        // ASSERT returns from the whole test body, so a control that is not found ends the walk
        // over the remaining rows, unlike the EXPECT checks below.
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->GetKind(), e.kind);
        if (e.parent == nullptr) {
            // A null parent in the row means the control must be the root of its skin.
            EXPECT_EQ(control->Parent(), nullptr);
        } else {
            ASSERT_NE(control->Parent(), nullptr);
            EXPECT_EQ(control->Parent()->Name(), e.parent);
        }
        const SkinRect pos = control->GetPos();
        // The order is left, top, width, height, and the "coordinate i" in a failure message
        // indexes into this order.
        const int actual[] = {pos.left, pos.top, pos.Width(), pos.Height()};
        const int wanted[] = {e.x, e.y, e.width, e.height};
        for (int i = 0; i < 4; ++i) {
            // Coordinates left to the skin are skipped. For lbl_tip1 the row {kAny, 80, kAny,
            // kAny} checks only that its top is 80.
            if (wanted[i] != kAny) {
                EXPECT_EQ(actual[i], wanted[i]) << "coordinate " << i;
            }
        }
        // This is the state straight after parsing, before any window logic runs. In the data,
        // btn_upIcon starts hidden at the same place where btn_downIcon shows.
        EXPECT_EQ(control->IsVisible(), e.shown);
    }
}

// Checks single attributes the window logic depends on: tick, enabled and read-only states,
// alignment, the progress range, markup, font ids, text colours and raw attribute strings.
TEST_F(EmbeddedSkins, StartStatesMarkupAndImagesAsTheLogicExpects) {
    // These static_casts are unchecked. The first test asserts that each of these controls has the
    // matching kind: check box, edit or progress.
    EXPECT_FALSE(static_cast<CheckBoxControl*>(Find("skin.xml", u"cbx_agree"))->IsTicked());
    EXPECT_TRUE(static_cast<CheckBoxControl*>(Find("skin.xml", u"cbx_ext_install"))->IsTicked());
    EXPECT_FALSE(Find("skin.xml", u"btn_send_report")->IsEnabled());
    EXPECT_TRUE(static_cast<EditControl*>(Find("skin.xml", u"edit_install_dir"))->IsReadOnly());
    EXPECT_TRUE(static_cast<EditControl*>(Find("skin.xml", u"edit_package"))->IsReadOnly());
    EXPECT_FALSE(static_cast<EditControl*>(Find("skin.xml", u"edit_contact"))->IsReadOnly());
    EXPECT_TRUE(static_cast<EditControl*>(Find("messagebox.xml", u"edit_content"))->IsReadOnly());
    EXPECT_EQ(Find("skin.xml", u"edit_package")->GetAlign(), TextAlign::kCenter);
    EXPECT_EQ(Find("skin.xml", u"lbl_progress_value")->GetAlign(), TextAlign::kRight);
    EXPECT_EQ(static_cast<ProgressControl*>(Find("skin.xml", u"progress_download"))->GetMax(), 100);

    // Markup is on in the two privacy links only, of the controls the logic writes to.
    EXPECT_TRUE(Find("skin.xml", u"btn_privacy")->ShowsMarkup());
    // privacybox.xml repeats the main window's links under box_ names. Its privacy link shows
    // markup and its eula link does not, matching the main window.
    EXPECT_TRUE(Find("privacybox.xml", u"box_btn_privacy")->ShowsMarkup());
    for (const auto* name : {u"lbl_agree", u"btn_eula", u"lbl_and", u"lbl_tail", u"btn_settings"}) {
        EXPECT_FALSE(Find("skin.xml", name)->ShowsMarkup());
    }
    EXPECT_FALSE(Find("privacybox.xml", u"box_btn_eula")->ShowsMarkup());

    // Font values are ids into the owning skin's font table. Ids are per skin: id 4 is 14 px plain
    // in skin.xml but 14 px bold in privacybox.xml.
    const struct {
        const char* skin;
        const char16_t* name;
        int font;
    } fonts[] = {
        {"skin.xml", u"btn_install", 6},        {"skin.xml", u"lbl_agree", 4},
        {"skin.xml", u"btn_eula", 9},           {"skin.xml", u"lbl_install_failed", 5},
        {"skin.xml", u"btn_help", 7},           {"skin.xml", u"edit_package", 4},
        {"messagebox.xml", u"edit_content", 1}, {"privacybox.xml", u"lbl_title", 4},
        {"privacybox.xml", u"box_btn_eula", 5},
    };
    for (const auto& f : fonts) {
        EXPECT_EQ(Find(f.skin, f.name)->GetFont(), f.font) << WideToUtf8(f.name);
    }
    // Colours are compared as raw 32-bit values.
    EXPECT_EQ(Find("skin.xml", u"btn_settings")->GetTextColor(), 0xFF7A7B7Fu);
    EXPECT_EQ(Find("privacybox.xml", u"lbl_content")->GetTextColor(), 0x60000000u);
    // The background is a resource reference rather than a file name. The image test expects this
    // to be the only such reference in any skin.
    EXPECT_EQ(Find("skin.xml", u"lab_bk")->GetBkImage(), u"res='136' restype='PNG'");
    // The attribute string is compared verbatim, so braces and letter case must match exactly.
    EXPECT_EQ(Find("skin.xml", u"web_license")->GetAttribute(u"clsid"),
              u"{8856F961-340A-11D0-A96B-00C04FD705A2}");

    // The mask's background: unnamed, mouse-transparent, disabled, almost invisible.
    const Control& back = *skins_.at("mask.xml").root->Children().front();
    EXPECT_EQ(back.Name(), u"");
    EXPECT_FALSE(back.TakesMouse());
    EXPECT_FALSE(back.IsEnabled());
    // The back layer covers 600x400 while the mask window is 600x330, as checked in
    // FontsAndWindowAttributes.
    EXPECT_EQ(back.GetPos(), (SkinRect{0, 0, 600, 400}));
    // The colour is compared as the attribute's text, without being parsed.
    EXPECT_EQ(back.GetAttribute(u"bkcolor"), u"#01FFFFFF");
}

TEST_F(EmbeddedSkins, FontsAndWindowAttributes) {
    // Flattens a skin's fonts, in the container's iteration order, to (id, size, bold, underline)
    // and checks each face on the way. Because the expected vectors list ids in ascending order,
    // the comparison also checks that order.
    const auto table = [&](const char* file) {
        std::vector<std::tuple<int, int, bool, bool>> fonts;
        for (const auto& [id, font] : skins_.at(file).fonts) {
            EXPECT_EQ(font.face, "Segoe UI");
            fonts.emplace_back(id, font.size, font.bold, font.underline);
        }
        return fonts;
    };
    using F = std::tuple<int, int, bool, bool>;
    EXPECT_EQ(table("skin.xml"), (std::vector<F>{{1, 12, false, false},
                                                 {2, 12, false, false},
                                                 {3, 10, false, false},
                                                 {4, 14, false, false},
                                                 {5, 18, true, false},
                                                 {6, 15, true, false},
                                                 {7, 12, false, true},
                                                 {8, 18, false, false},
                                                 {9, 14, false, true},
                                                 {10, 12, false, false},
                                                 {11, 12, false, true}}));
    // The message box declares a single font, which edit_content uses as id 1.
    EXPECT_EQ(table("messagebox.xml"), (std::vector<F>{{1, 14, false, false}}));
    EXPECT_EQ(table("privacybox.xml"), (std::vector<F>{{1, 12, false, false},
                                                       {2, 12, true, false},
                                                       {3, 14, false, false},
                                                       {4, 14, true, false},
                                                       {5, 14, false, true}}));
    // Only the main skin's default font id is checked.
    EXPECT_EQ(skins_.at("skin.xml").defaultFont, 1);

    // Expected window attributes. The mask is the one layered window without a shadow. Shadow
    // details are compared only where the shadow is on.
    const struct {
        const char* file;
        SkinSize size;
        bool shadow;
        bool layered;
    } windows[] = {
        {"skin.xml", {600, 400}, true, false},
        {"messagebox.xml", {250, 250}, true, false},
        {"privacybox.xml", {248, 284}, true, false},
        {"mask.xml", {600, 330}, false, true},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.file);
        const SkinDocument& skin = skins_.at(w.file);
        // The window size can differ from the root control's geometry. skin.xml's window is
        // 600x400 while its lay_main row is 600x440.
        EXPECT_EQ(skin.size, w.size);
        // Compared with a default-constructed SkinRect, meaning no skin declares a caption area.
        EXPECT_EQ(skin.caption, (SkinRect{}));
        EXPECT_EQ(skin.shadow.enabled, w.shadow);
        if (w.shadow) {
            EXPECT_EQ(skin.shadow.size, 6);
            EXPECT_EQ(skin.shadow.offset, (SkinPoint{0, 2}));
            EXPECT_EQ(skin.shadow.darkness, 25);
            EXPECT_EQ(skin.shadow.color, 0xFF000000u);
        }
        EXPECT_EQ(skin.layered, w.layered);
        // Every window, the layered mask included, is expected to be fully opaque.
        EXPECT_EQ(skin.opacity, 255);
    }
}

// Walks a control tree recursively and sorts every attribute whose name ends in "image", such as
// one named just "image". An image file name goes into names. A value without a file is stored
// whole, as its raw text, in resources.
void CollectImages(const Control& control, std::set<std::string>& names,
                   std::set<std::u16string>& resources) {
    for (const auto& [name, value] : control.Attributes()) {
        // This is a case-sensitive suffix test, so an attribute ending in "Image" is not
        // collected.
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, u"image") == 0) {
            const auto ref = ParseImageRef(value);
            // Inside this void helper, ASSERT returns only from the current call. The rest of this
            // control's attributes and its children are skipped, but the callers' loops go on.
            ASSERT_TRUE(ref) << WideToUtf8(value);
            if (ref->file.empty()) {
                resources.insert(value);
            } else {
                names.insert(ref->file);
            }
        }
    }
    for (const auto& child : control.Children()) {
        CollectImages(*child, names, resources);
    }
}

// Checks that the skins and the kArchiveImages list match both ways, that the only resource
// reference is the main background, and that every zip entry is deflated.
TEST_F(EmbeddedSkins, TheArchiveIsDeflatedAndTheSkinsNameOnlyItsImages) {
    std::set<std::string> named;
    std::set<std::u16string> resources;
    // This covers every loaded skin, selectfolder.xml included.
    for (const auto& [file, skin] : skins_) {
        CollectImages(*skin.root, named, resources);
    }
    for (const auto& name : named) {
        // For a std::set, count returns only 0 or 1, so each named file must appear in the list
        // exactly once.
        EXPECT_EQ(kArchiveImages.count(name), 1u) << name;
    }
    // Every image of the archive has a use in some skin, or is set by the window logic at run time.
    named.insert("success.png");
    std::vector<std::string> unused;
    // set_difference requires both ranges to be sorted, which std::set iteration guarantees. It
    // yields the listed images that no skin names.
    std::set_difference(kArchiveImages.begin(), kArchiveImages.end(), named.begin(), named.end(),
                        std::back_inserter(unused));
    EXPECT_EQ(unused, std::vector<std::string>{});
    EXPECT_EQ(resources, (std::set<std::u16string>{u"res='136' restype='PNG'"}));

    // The buffer source is created with freep 0, so libzip never frees zip_. zip_discard closes
    // the archive without writing, and the error object is initialised and finalised in a pair.
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(zip_.data(), zip_.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    // Each entry is read by index. Any entry whose compression method is not deflate fails, and
    // the failure names that entry.
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        ASSERT_EQ(zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat), 0);
        EXPECT_EQ(stat.comp_method, ZIP_CM_DEFLATE) << stat.name;
    }
    zip_discard(archive);
    zip_error_fini(&error);
}

// Builds a real window from each skin on the headless backend, using the embedded archive as the
// resource zip, and checks that each window can take the application icon.
TEST_F(EmbeddedSkins, EveryWindowIsCreatedFromTheEmbeddedArchive) {
    const auto names = archive_->Names();
    // The length guard keeps a bare ".png" name from counting. The test needs at least one archive
    // entry ending in ".png", in that case, to run at all.
    const bool imagesDrawn = std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
    });
    if (!imagesDrawn) {
        GTEST_SKIP() << "the skin folder has no images yet";
    }
    HeadlessSkin skin;
    skin.ui().SetResourceZip(zip_);
    for (const char* file : kSkinFiles) {
        SCOPED_TRACE(file);
        // Each window loads its skin by file name, converted to UTF-16.
        RecordingWindow window(u"window", Utf8ToWide(file));
        // On failure, the headless skin's log is printed with the message.
        ASSERT_TRUE(window.Create(skin.ui(), {})) << skin.LogText();
        // The application icon, as the window and the tray show it.
        EXPECT_TRUE(window.SetIcon(101));
        // Checks that the id from SetIcon reached the backend's native window.
        EXPECT_EQ(skin.driver().NativeOf(window)->Icon(), 101);
    }
}

}  // namespace
