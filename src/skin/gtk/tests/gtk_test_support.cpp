/*
 * Sets up the GTK backend for tests and gives them ways to wait on GLib's default main context, to
 * inject real input through XTest, and to read back what the screen shows. RunUntil is the core
 * wait loop: RunFor, ShowAt, DrawnNow, LaidOutAt and EvaluateInPage are built on it, so the rest
 * of the program's callbacks run on the test's thread while a helper waits. Every fake-input
 * helper flushes the X connection and then runs the main context for a fixed time, so GTK has
 * handled the event before the test looks. A GtkSkin must exist before any helper runs, because it
 * opens the backend and the display. Screenshots are written as PNG into a folder and read back
 * with cairo, and PixelAt and NonWhitePixels read the surface as native 32-bit words.
 */
#include "gtk_test_support.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "foundation/text_convert.h"
#include "platform/resources.h"
#include "skin/gtk/webkit_view.h"
#include "testing/temp_dir.h"

namespace {

// This is the Xlib connection underneath GDK's default display, and every XTest request below is
// sent on it.
Display* XDisplay() {
    return GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
}

void FakeMotion(SkinPoint screen) {
    // A screen number of -1 makes XTest use the screen the pointer is on, and CurrentTime sends
    // the event with no delay.
    XTestFakeMotionEvent(XDisplay(), -1, screen.x, screen.y, CurrentTime);
    // Without the flush, the request could stay in Xlib's output buffer while RunFor spins, and
    // GTK would never see the event.
    XFlush(XDisplay());
    RunFor(30);
}

// Button 1 is the default; RightClickAt passes 3.
void FakeButton(bool press, unsigned int button = 1) {
    XTestFakeButtonEvent(XDisplay(), button, press ? True : False, CurrentTime);
    XFlush(XDisplay());
    RunFor(30);
}

}  // namespace

// Members are initialised in declaration order, and dir_ is declared before tmpdir_, so
// dir_.path() already names the temporary folder when TMPDIR is pointed at it.
GtkSkin::GtkSkin() : tmpdir_("TMPDIR", dir_.path()) {
    auto backend = GtkBackend::Open();
    if (!backend) {
        std::abort();  // the tests run under a virtual X server: no display is a broken set-up
    }
    // The raw pointer is taken before ownership passes to SkinUi, and backend() relies on SkinUi
    // keeping the object while ui_ lives.
    backend_ = backend.get();
    ui_ = std::make_unique<SkinUi>(std::move(backend));
    ui_->SetResourceZip(FindEmbeddedResource(u"ZIPRES", 133));
}

GtkSkin::~GtkSkin() {
    // The framework is torn down before the log is closed. dir_ and tmpdir_ are destroyed only
    // after this body, so the temporary folder outlives both.
    ui_.reset();
    CloseSkinLog();
}

// A press with no control under it, or on any control other than the three layout kinds, counts as
// client; for example, a press on a button returns kClient and a press on a vertical layout
// returns kCaption.
HitArea TestWindow::HitTest(SkinPoint, Control* topmost) {
    if (topmost == nullptr) {
        return HitArea::kClient;
    }
    switch (topmost->GetKind()) {
        case Control::Kind::kContainer:
        case Control::Kind::kVerticalLayout:
        case Control::Kind::kHorizontalLayout:
            return HitArea::kCaption;
        default:
            return HitArea::kClient;
    }
}

// Every key is recorded before the base class decides, so keys also holds keys that the base class
// consumes.
bool TestWindow::PreviewKey(SkinKey key) {
    keys.push_back(key);
    return RecordingWindow::PreviewKey(key);
}

// The result is null when the native window is not a GtkNativeWindow, and most callers below
// dereference it directly.
GtkNativeWindow* NativeOf(const SkinWindow& window) {
    return dynamic_cast<GtkNativeWindow*>(window.Native());
}

// This needs the toplevel's GdkWindow, which exists only once the widget is realised.
unsigned long XidOf(const SkinWindow& window) {
    return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(NativeOf(window)->Toplevel())));
}

bool ShowAt(GtkSkin& skin, SkinWindow& window, SkinPoint corner, SkinWindow* owner) {
    // When creation fails, the window is neither moved nor shown.
    if (!window.Create(skin.ui(), {owner, u"test", 0, {}})) {
        return false;
    }
    window.MoveWindow(corner);
    window.ShowWindow(true, true);
    // ShowAt waits up to RunUntil's default of 5000 ms for the first frame. The extra 50 ms lets
    // placement settle, but it does not change the result.
    const bool drawn = RunUntil([&] { return GtkBackend::FramesDrawn(window) > 0; });
    RunFor(50);
    return drawn;
}

// done is checked before any iteration, so a condition that already holds returns true without
// running the loop. The deadline is checked only after done fails.
bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        // The iteration does not block. When it returns FALSE nothing was dispatched, and the 2 ms
        // sleep keeps the loop from spinning at full speed.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            g_usleep(2000);
        }
    }
    return true;
}

void RunFor(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The timeout is one second longer than the wait, so RunUntil's deadline never cuts it short;
    // for example, RunFor(30) ends at 30 ms with a timeout of 1030 ms.
    RunUntil([&] { return std::chrono::steady_clock::now() >= end; }, milliseconds + 1000);
}

void HandlePendingInput() {
    // XSync returns only after the server has processed every request, including the faked events,
    // so their resulting events are already queued for GDK.
    XSync(XDisplay(), False);
    // Bounded: an animation would keep the context ready for ever.
    for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

bool DrawnNow(SkinWindow& window) {
    // The frame count is read before the invalidation, so only a frame drawn after the request
    // counts, and the comparison is strict.
    const int before = GtkBackend::FramesDrawn(window);
    window.Native()->Invalidate(nullptr);
    return RunUntil([&] { return GtkBackend::FramesDrawn(window) > before; });
}

bool LaidOutAt(SkinWindow& window, int clientHeight) {
    GtkNativeWindow* native = NativeOf(window);
    const bool resized = RunUntil([&] {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(GTK_WIDGET(native->Toplevel()), &allocation);
        // The toplevel exceeds the client area by one margin on each side; for example, a
        // clientHeight of 440 with a margin of 8 waits for an allocation of 456.
        return allocation.height == clientHeight + 2 * native->Margin();
    });
    // Because of the short circuit, there is no redraw wait when the resize never arrived.
    return resized && DrawnNow(window);
}

void MovePointer(SkinPoint screen) {
    FakeMotion(screen);
}

void ClickAt(SkinPoint screen) {
    // The pointer is moved first, so that the press and release land on the target point.
    FakeMotion(screen);
    FakeButton(true);
    FakeButton(false);
}

void RightClickAt(SkinPoint screen) {
    FakeMotion(screen);
    FakeButton(true, 3);
    FakeButton(false, 3);
}

bool PopupMenuShown() {
    GList* windows = gtk_window_list_toplevels();
    bool shown = false;
    for (GList* item = windows; item != nullptr; item = item->next) {
        // Each toplevel is cast to GtkBin, and a visible toplevel whose child is a GtkMenu counts
        // as a shown popup.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        shown = shown ||
                (gtk_widget_get_visible(GTK_WIDGET(item->data)) && child != nullptr && GTK_IS_MENU(child));
    }
    // Only the list is freed; the toplevels themselves are left alone.
    g_list_free(windows);
    return shown;
}

void XTestPress(bool press) {
    FakeButton(press);
}

void PressKeySym(unsigned long keysym) {
    // The keycode is pressed and then released, and both events are flushed together.
    const KeyCode code = XKeysymToKeycode(XDisplay(), keysym);
    XTestFakeKeyEvent(XDisplay(), code, True, CurrentTime);
    XTestFakeKeyEvent(XDisplay(), code, False, CurrentTime);
    XFlush(XDisplay());
    RunFor(50);
}

void PressShiftedKeySym(unsigned long keysym) {
    const KeyCode shift = XKeysymToKeycode(XDisplay(), XK_Shift_L);
    // Shift stays down across the whole inner press, including its 50 ms run, so GTK sees the key
    // with the modifier held.
    XTestFakeKeyEvent(XDisplay(), shift, True, CurrentTime);
    PressKeySym(keysym);
    XTestFakeKeyEvent(XDisplay(), shift, False, CurrentTime);
    XFlush(XDisplay());
    RunFor(50);
}

void DragFromTo(SkinPoint from, SkinPoint to) {
    FakeMotion(from);
    FakeButton(true);
    constexpr int kSteps = 8;
    // Integer interpolation reaches the end point exactly at i == kSteps; for example, from (0,0)
    // to (100,50), step 3 lands on (37,18).
    for (int i = 1; i <= kSteps; ++i) {
        FakeMotion({from.x + (to.x - from.x) * i / kSteps, from.y + (to.y - from.y) * i / kSteps});
    }
    FakeButton(false);
    RunFor(100);
}

SkinPoint CentreOf(const SkinWindow& window, std::u16string_view controlName) {
    const SkinRect pos = window.FindControl(controlName)->GetPos();
    const SkinRect bounds = window.GetWindowRect();
    // The control's rectangle is relative to the window, so the window's corner is added; for
    // example, a window at (40,60) with a control at {10,20,30,40} gives (60,90).
    return {bounds.left + (pos.left + pos.right) / 2, bounds.top + (pos.top + pos.bottom) / 2};
}

cairo_surface_t* Screenshot(SkinWindow& window, const std::string& folder) {
    // The file is overwritten on every call with the same folder.
    const std::string path = folder + "/screenshot.png";
    if (!GtkBackend::SaveScreenshot(window, path)) {
        return nullptr;
    }
    cairo_surface_t* picture = cairo_image_surface_create_from_png(path.c_str());
    // cairo returns an error surface rather than null on failure, and that surface must still be
    // destroyed.
    if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(picture);
        return nullptr;
    }
    return picture;
}

std::uint32_t PixelAt(cairo_surface_t* picture, int x, int y) {
    // The flush makes pending drawing reach the pixel buffer before it is read directly. The
    // stride is in bytes per row.
    cairo_surface_flush(picture);
    const unsigned char* row =
        cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture);
    std::uint32_t pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    // In RGB24 the top byte is unused, so it is forced to FF to make every result read as an
    // opaque 0xAARRGGBB value.
    if (cairo_image_surface_get_format(picture) == CAIRO_FORMAT_RGB24) {
        pixel |= 0xFF000000u;
    }
    return pixel;
}

int NonWhitePixels(cairo_surface_t* picture, const SkinRect& area) {
    constexpr int kTolerance = 24;
    int count = 0;
    // The rectangle is half-open, so the right and bottom edges are excluded.
    for (int y = area.top; y < area.bottom; ++y) {
        for (int x = area.left; x < area.right; ++x) {
            const std::uint32_t pixel = PixelAt(picture, x, y);
            const int red = (pixel >> 16) & 0xFF;
            const int green = (pixel >> 8) & 0xFF;
            const int blue = pixel & 0xFF;
            // A pixel counts when any channel falls below 231; for example, (240,240,230) counts
            // because 255 - 230 = 25 > 24.
            if (255 - red > kTolerance || 255 - green > kTolerance || 255 - blue > kTolerance) {
                ++count;
            }
        }
    }
    return count;
}

std::string EvaluateInPage(BrowserControl& browser, const std::string& script) {
    auto* view = dynamic_cast<WebKitBrowserView*>(browser.GetView());
    if (view == nullptr || view->View() == nullptr) {
        return "(no view)";
    }
    std::optional<std::string> result;
    // The length of -1 marks the script as NUL-terminated. The unary plus turns the captureless
    // lambda into the plain function pointer that the C API needs.
    webkit_web_view_evaluate_javascript(
        view->View(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* async, gpointer data) {
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), async, nullptr);
            auto* out = static_cast<std::optional<std::string>*>(data);
            if (value == nullptr) {
                *out = "(failed)";
                return;
            }
            // jsc_value_to_string returns a new string that must be freed with g_free; it is
            // copied into the optional before the free.
            gchar* text = jsc_value_to_string(value);
            *out = text;
            g_free(text);
            g_object_unref(value);
        },
        &result);
    // The callback can only run while this loop iterates the default context, on this thread.
    RunUntil([&] { return result.has_value(); }, 10000);
    return result.value_or("(no answer)");
}

bool ShowWithLicenceArea(GtkSkin& skin, SkinWindow& window) {
    if (!ShowAt(skin, window, {0, 0})) {
        return false;
    }
    window.FindControl(u"lay_license")->SetVisible(true);
    // The resize is requested but not waited for; callers wait with LaidOutAt(window, 536).
    window.ResizeClient(600, 536);
    return true;
}

std::u16string FilePage(GtkSkin& skin, const std::string& name, const std::string& html) {
    WriteFileBytes(skin.Folder() + "/" + name, html);
    // The file is written and the address is built from the same folder and name, so the address
    // names the written file.
    return Utf8ToWide("file://" + skin.Folder() + "/" + name);
}
