/*
 * Builds test input in memory and implements the helpers declared in the header. MakeZip writes a
 * deflated archive into a libzip buffer source and reads its bytes back, MakePng paints a Cairo
 * surface into PNG bytes, and SkinText wraps controls in a window skin with two fonts under
 * lay_main. RecordingWindow appends each message and notification before passing it to the
 * optional callbacks. HeadlessSkin points TMPDIR at a temporary folder before the framework is
 * made, so the framework's log is written there, and it tears down the driver, the framework and
 * then the log in that order.
 */
#include "skin_test_support.h"

#include <cairo.h>
#include <unistd.h>
#include <zip.h>

#include <stdexcept>

#include "skin/browser_control.h"
#include "testing/test_log.h"

std::string MakeZip(const std::map<std::string, std::string>& files) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("zip_open_from_source failed");
    }
    // zip_close releases the archive's reference to its source, so this extra reference keeps the
    // buffer alive to be read after closing.
    zip_source_keep(buffer);
    for (const auto& [name, bytes] : files) {
        // The entry only points at the bytes, which libzip reads during zip_close, so the map's
        // strings must outlive that call; they do, since the map is borrowed for the whole
        // function.
        zip_source_t* entry = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("zip_close failed");
    }
    // After zip_close the buffer source holds the finished archive, and its size is found by
    // seeking to the end and back.
    zip_source_open(buffer);
    zip_source_seek(buffer, 0, SEEK_END);
    const zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size));
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

std::string MakePng(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cairo = cairo_create(surface);
    cairo_set_source_rgb(cairo, 0.07, 0.6, 0.94);
    cairo_paint(cairo);
    cairo_destroy(cairo);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // Cairo hands the PNG over in chunks, and each chunk is appended to the string passed
            // as the closure.
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

// windowAttributes goes verbatim inside the <Window> tag. Font 1 is marked as the default, and
// font 2 is larger and bold.
std::string SkinText(const std::string& controls, const std::string& windowAttributes) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window " + windowAttributes +
           ">\n  <Font id=\"1\" name=\"Segoe UI\" size=\"12\" default=\"true\"/>\n"
           "  <Font id=\"2\" name=\"Segoe UI\" size=\"14\" bold=\"true\"/>\n"
           "  <VerticalLayout name=\"lay_main\" pos=\"0,0,200,100\">\n" +
           controls + "\n  </VerticalLayout>\n</Window>\n";
}

std::unique_ptr<Control> RecordingWindow::CreateControl(std::u16string_view typeName) {
    if (typeName == u"WebBrowserEx") {
        return std::make_unique<BrowserControl>();
    }
    return nullptr;
}

// The message is recorded before the callback runs, so it appears in messages even when onMessage
// handles it. With no callback set, false leaves it to the default handling.
bool RecordingWindow::HandleMessage(const WindowMessage& message, std::int64_t& result) {
    messages.push_back(message);
    if (onMessage) {
        return onMessage(message, result);
    }
    return false;
}

void RecordingWindow::Notify(const Notification& notification) {
    notifications.push_back(notification);
    if (onNotify) {
        onNotify(notification);
    }
}

// Members are initialised in declaration order, so TMPDIR already names the temporary folder when
// the body creates SkinUi. tempFolder_ is the per-user kiv folder inside it, where LogText looks.
HeadlessSkin::HeadlessSkin()
    : tmpdir_("TMPDIR", dir_.path()), tempFolder_(dir_.path() + "/kiv-" + std::to_string(::geteuid()) + "/") {
    ui_ = std::make_unique<SkinUi>(std::make_unique<HeadlessBackend>());
    driver_ = std::make_unique<HeadlessDriver>(*ui_);
}

// The driver is reset first because it was built on *ui_, and the log is closed only after the
// framework is gone.
HeadlessSkin::~HeadlessSkin() {
    driver_.reset();
    ui_.reset();
    CloseSkinLog();
}

std::string HeadlessSkin::LogText() const {
    return LogWithItsBackups(tempFolder_ + "vlskin.log");
}
