// The installer's four windows on the desktop backend, under a virtual X server: built from their skins,
// shown at the skins' sizes with their widgets at the controls' places, drawn where their images are,
// texts drawn as wide as they were measured, and the window icon from the icon group.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"

namespace {

// The share is computed as non-white pixels * 100 / control area, with integer division.
struct Probe {
    const char16_t* control;
    int minimumShare;  // per cent of the control's pixels that must not be white
};

// size is the expected client size, and a white rectangle of zero width skips the white check.
struct WindowCase {
    const char16_t* className;
    const char16_t* skinFile;
    SkinSize size;
    std::vector<Probe> drawn;
    SkinRect white;  // an area the window leaves white
};

const WindowCase kWindows[] = {
    {u"KIV",
     u"skin.xml",
     {600, 400},
     {{u"btn_install", 60}, {u"btn_close", 3}, {u"btn_minimal", 3}, {u"lab_bk", 10}, {u"btn_downIcon", 10}},
     {10, 250, 190, 300}},
    {u"kiv_messagebox",
     u"messagebox.xml",
     {250, 250},
     {{u"lab_icon", 30}, {u"btn_close", 3}},
     {10, 190, 240, 240}},
    {u"kiv_privacybox",
     u"privacybox.xml",
     {248, 284},
     {{u"btn_agree_install", 60}, {u"btn_not_agree", 5}},
     {10, 140, 238, 180}},
    {u"kiv_mask", u"mask.xml", {600, 330}, {{u"btn_minimal", 3}}, {}},
};

class GtkWindowTest : public ::testing::Test {
  protected:
    GtkSkin skin_;
};

TEST_F(GtkWindowTest, EachWindowShowsAtItsSkinsSizeAndIsDrawnWhereItsImagesAre) {
    for (const WindowCase& test : kWindows) {
        SCOPED_TRACE(
            std::string(test.skinFile, test.skinFile + std::char_traits<char16_t>::length(test.skinFile)));
        TestWindow window(test.className, test.skinFile);
        ASSERT_TRUE(ShowAt(skin_, window, {40, 60}));
        GtkNativeWindow* native = NativeOf(window);
        ASSERT_NE(native, nullptr);
        EXPECT_EQ(window.GetWindowRect(), (SkinRect{40, 60, 40 + test.size.width, 60 + test.size.height}));
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(native->Toplevel()), &allocation);
        // The toplevel is larger than the skin by one margin on each side, and it sits a margin up
        // and to the left of the requested corner.
        EXPECT_EQ(allocation.width, test.size.width + 2 * native->Margin());
        EXPECT_EQ(allocation.height, test.size.height + 2 * native->Margin());
        gint x = 0;
        gint y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(native->Toplevel())), &x, &y);
        EXPECT_EQ(x + native->Margin(), 40);
        EXPECT_EQ(y + native->Margin(), 60);

        cairo_surface_t* picture = Screenshot(window, skin_.Folder());
        ASSERT_NE(picture, nullptr);
        // The screenshot covers only the client area, so its width equals the skin width without
        // the margin.
        EXPECT_EQ(cairo_image_surface_get_width(picture), test.size.width);
        for (const Probe& probe : test.drawn) {
            const SkinRect area = window.FindControl(probe.control)->GetPos();
            // For example, a 100 by 40 area with 2400 non-white pixels gives a share of 60.
            const int share = NonWhitePixels(picture, area) * 100 / (area.Width() * area.Height());
            EXPECT_GE(share, probe.minimumShare) << "control " << WideToUtf8(probe.control);
        }
        if (test.white.Width() > 0) {
            EXPECT_EQ(NonWhitePixels(picture, test.white), 0);
        }
        cairo_surface_destroy(picture);
    }
}

TEST_F(GtkWindowTest, WidgetsLieAtTheirControlsPlacesAndFollowTheirPages) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {0, 0}));
    GtkNativeWindow* native = NativeOf(window);
    // The result is an empty rectangle when a control has no widget or its widget is hidden.
    // Otherwise the allocation is shifted by the margin into client coordinates.
    const auto allocationOf = [&](const char16_t* name) {
        GtkWidget* widget = native->WidgetOf(*window.FindControl(name));
        GtkAllocation allocation{};
        if (widget != nullptr && gtk_widget_get_visible(widget)) {
            gtk_widget_get_allocation(widget, &allocation);
            allocation.x -= native->Margin();
            allocation.y -= native->Margin();
        }
        return SkinRect{allocation.x, allocation.y, allocation.x + allocation.width,
                        allocation.y + allocation.height};
    };

    // Below the window's 400 pixels, the folder field has no widget on screen; the licence page is hidden.
    EXPECT_EQ(allocationOf(u"edit_install_dir"), SkinRect{});
    EXPECT_EQ(allocationOf(u"web_license"), SkinRect{});
    // Drawn controls have no widget.
    EXPECT_EQ(native->WidgetOf(*window.FindControl(u"btn_install")), nullptr);

    // Growing the client area by 40 pixels brings the folder field into the window.
    window.ResizeClient(600, 440);
    ASSERT_TRUE(LaidOutAt(window, 440));
    EXPECT_EQ(allocationOf(u"edit_install_dir"), (SkinRect{171, 401, 442, 430}));

    window.FindControl(u"lay_license")->SetVisible(true);
    window.ResizeClient(600, 536);
    ASSERT_TRUE(LaidOutAt(window, 536));
    EXPECT_EQ(allocationOf(u"web_license"), (SkinRect{16, 401, 584, 533}));

    // The page is switched and the window is shrunk back to 400, so both widgets must leave the
    // screen again.
    window.FindControl(u"lay_before")->SetVisible(false);
    window.FindControl(u"lay_license")->SetVisible(false);
    window.FindControl(u"lay_failed")->SetVisible(true);
    window.ResizeClient(600, 400);
    ASSERT_TRUE(LaidOutAt(window, 400));
    EXPECT_EQ(allocationOf(u"edit_install_dir"), SkinRect{});
    EXPECT_EQ(allocationOf(u"web_license"), SkinRect{});
    // Inside their one-pixel frames.
    EXPECT_EQ(allocationOf(u"edit_contact"), (SkinRect{36, 201, 564, 229}));
    EXPECT_EQ(allocationOf(u"edit_remark"), (SkinRect{36, 241, 564, 334}));
    GtkAllocation toplevel;
    gtk_widget_get_allocation(GTK_WIDGET(native->Toplevel()), &toplevel);
    // The toplevel has shrunk back as well, so no allocation is left over from 536.
    EXPECT_EQ(toplevel.height, 400 + 2 * native->Margin());
}

TEST_F(GtkWindowTest, TextIsDrawnAsWideAsItWasMeasured) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {0, 0}));
    const struct {
        const char16_t* control;
        const char16_t* text;
    } cases[] = {
        {u"lbl_agree", u"Ho letto e accetto"},
        {u"btn_eula", u"Contratto di licenza"},
        {u"btn_settings", u"Impostazioni di installazione"},
    };
    for (const auto& test : cases) {
        Control* control = window.FindControl(test.control);
        control->SetText(test.text);
        // Left alignment and a box two pixels larger than the measurement put the ink at known
        // places.
        control->SetAttribute(u"align", u"left");
        const SkinSize measured = window.MeasureText(control->GetFont(), test.text);
        control->SetFixedXY({100, 330});
        control->SetFixedWidth(measured.width + 2);
        control->SetFixedHeight(measured.height + 2);
        // Every other control in the strip is hidden, so all ink found belongs to the text under
        // test.
        for (const char16_t* other : {u"lbl_agree", u"btn_privacy", u"lbl_and", u"btn_eula", u"lbl_tail",
                                      u"btn_settings", u"cbx_agree", u"btn_downIcon"}) {
            window.FindControl(other)->SetVisible(other == std::u16string_view(test.control));
        }
        ASSERT_TRUE(DrawnNow(window));
        cairo_surface_t* picture = Screenshot(window, skin_.Folder());
        ASSERT_NE(picture, nullptr);
        int leftmost = 600;
        int rightmost = -1;
        // The scan starts at 80, so ink drawn left of the box at 100 would still be found; each
        // column is a one-pixel strip of the box's height.
        for (int x = 80; x < 600; ++x) {
            if (NonWhitePixels(picture, {x, 330, x + 1, 330 + measured.height + 2}) > 0) {
                leftmost = std::min(leftmost, x);
                rightmost = x;
            }
        }
        cairo_surface_destroy(picture);
        SCOPED_TRACE(WideToUtf8(test.text));
        // The ink lies inside the measured box and fills it but for the glyphs' side bearings.
        EXPECT_GE(leftmost, 100);
        EXPECT_LE(leftmost, 103);
        EXPECT_LE(rightmost, 100 + measured.width + 1);
        EXPECT_GE(rightmost, 100 + measured.width - 4);
    }
}

TEST_F(GtkWindowTest, TheMaskShowsItsButtonOverTheBannerAndLetsTheBannerShowElsewhere) {
    TestWindow main(u"KIV", u"skin.xml");
    ASSERT_TRUE(main.Create(skin_.ui(), {}));
    main.FindControl(u"lay_before")->SetVisible(false);
    main.FindControl(u"lay_caption")->SetVisible(false);
    main.FindControl(u"lay_download")->SetVisible(true);
    // The main window is shown without waiting; the DrawnNow calls below wait for both windows.
    main.MoveWindow({50, 50});
    main.ShowWindow();
    TestWindow mask(u"kiv_mask", u"mask.xml");
    ASSERT_TRUE(ShowAt(skin_, mask, {50, 50}, &main));
    ASSERT_TRUE(DrawnNow(main));
    ASSERT_TRUE(DrawnNow(mask));

    // The picture is the screen's, so it shows the mask as it lies over the main window.
    cairo_surface_t* picture = Screenshot(main, skin_.Folder());
    ASSERT_NE(picture, nullptr);
    // Away from the button, the banner (light, never black) shows through the mask's veil.
    for (const SkinPoint point : {SkinPoint{300, 150}, SkinPoint{20, 20}, SkinPoint{560, 300}}) {
        const std::uint32_t pixel = PixelAt(picture, point.x, point.y);
        // Red and blue both above C0 rule out a dark veil over the banner.
        EXPECT_GT((pixel >> 16) & 0xFF, 0xC0u) << point.x << "," << point.y;
        EXPECT_GT(pixel & 0xFF, 0xC0u) << point.x << "," << point.y;
    }
    // The minimise button's glyph is on top.
    EXPECT_GT(NonWhitePixels(picture, mask.FindControl(u"btn_minimal")->GetPos()), 10);
    cairo_surface_destroy(picture);

    // A click on the button reaches the mask, not the main window below it.
    ClickAt(CentreOf(mask, u"btn_minimal"));
    ASSERT_TRUE(RunUntil([&] { return !mask.notifications.empty(); }));
    EXPECT_EQ(mask.notifications.back().sender->Name(), u"btn_minimal");
}

TEST_F(GtkWindowTest, TheProgressBarFillsItsValuesShare) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, window, {0, 0}));
    window.FindControl(u"lay_before")->SetVisible(false);
    window.FindControl(u"lay_download")->SetVisible(true);
    auto* progress = window.FindControl<ProgressControl>(u"progress_download");
    const SkinRect bar = progress->GetPos();
    const int middle = (bar.top + bar.bottom) / 2;
    // A share is a percentage along the bar; for example, a width of 500 at share 25 samples x =
    // left + 125 on the bar's middle row.
    const auto blueAt = [&](cairo_surface_t* picture, int share) {
        const std::uint32_t pixel = PixelAt(picture, bar.left + bar.Width() * share / 100, middle);
        return (pixel & 0xFF) > 0xC0 && ((pixel >> 16) & 0xFF) < 0x60;  // the product blue, not the track
    };
    for (const int value : {0, 30, 100}) {
        progress->SetValue(value);
        ASSERT_TRUE(DrawnNow(window));
        cairo_surface_t* picture = Screenshot(window, skin_.Folder());
        ASSERT_NE(picture, nullptr);
        for (const int share : {2, 25, 35, 60, 98}) {
            // The check is strict, so at a value of 30 the points at 2 and 25 are blue and the
            // point at 35 is not. At 0 no point is blue, and at 100 every point is, up to 98.
            EXPECT_EQ(blueAt(picture, share), share < value) << "value " << value << ", at " << share << "%";
        }
        cairo_surface_destroy(picture);
    }
}

TEST_F(GtkWindowTest, TheWindowIconComesFromTheIconGroup) {
    TestWindow window(u"KIV", u"skin.xml");
    ASSERT_TRUE(window.Create(skin_.ui(), {}));
    // SetIcon reports false for 999, and the list read below comes from 101.
    EXPECT_FALSE(window.SetIcon(999));
    ASSERT_TRUE(window.SetIcon(101));
    GList* icons = gtk_window_get_icon_list(NativeOf(window)->Toplevel());
    std::vector<int> sizes;
    for (GList* item = icons; item != nullptr; item = item->next) {
        sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
    }
    g_list_free(icons);
    // The sizes are compared in the order GTK returns them.
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 256}));
}

TEST_F(GtkWindowTest, OwnedWindowsStayWithTheirOwnerAndModalLoopsEnd) {
    TestWindow owner(u"KIV", u"skin.xml");
    ASSERT_TRUE(ShowAt(skin_, owner, {0, 0}));
    TestWindow box(u"kiv_messagebox", u"messagebox.xml");
    ASSERT_TRUE(box.Create(skin_.ui(), {&owner, u"messagebox", 0, {}}));
    GtkWindow* boxWindow = NativeOf(box)->Toplevel();
    EXPECT_EQ(gtk_window_get_transient_for(boxWindow), NativeOf(owner)->Toplevel());
    EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(boxWindow));
    box.CenterWindow();
    // The box is centred over its owner: (600 - 250) / 2 = 175 and (400 - 250) / 2 = 75.
    EXPECT_EQ(box.GetWindowRect(), (SkinRect{175, 75, 425, 325}));

    // The box is modal while its loop runs; a click on its close button ends the loop.
    box.onNotify = [&](const Notification& notification) {
        if (notification.type == "click" && notification.sender->Name() == u"btn_close") {
            // This code is what ShowModal returns.
            box.Close(8);
        }
    };
    bool wasModal = false;
    // The state lives on the stack, which is safe to use because ShowModal runs the loop in which
    // the timer fires and does not return before it.
    std::pair<TestWindow*, bool*> state{&box, &wasModal};
    g_timeout_add(
        300,
        +[](gpointer data) -> gboolean {
            auto* boxAndFlag = static_cast<std::pair<TestWindow*, bool*>*>(data);
            *boxAndFlag->second = gtk_window_get_modal(NativeOf(*boxAndFlag->first)->Toplevel()) != FALSE;
            ClickAt(CentreOf(*boxAndFlag->first, u"btn_close"));
            return G_SOURCE_REMOVE;
        },
        &state);
    EXPECT_EQ(box.ShowModal(), 8);
    EXPECT_TRUE(wasModal);
    // When the loop ends, the modal flag is cleared and the box is hidden.
    EXPECT_FALSE(gtk_window_get_modal(boxWindow));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(boxWindow)));
}

}  // namespace
