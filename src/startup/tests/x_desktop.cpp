#include "x_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <cairo.h>
#include <sys/stat.h>

#include <cstdint>

namespace {

Display* AsDisplay(void* display) {
    return static_cast<Display*>(display);
}

void Search(Display* display, Window window, const std::string& title, Window& found) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        if (title == name) {
            found = window;
        }
        XFree(name);
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (found == 0 && XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
        for (unsigned i = 0; i < count && found == 0; ++i) {
            Search(display, children[i], title, found);
        }
        XFree(children);
    }
}

}  // namespace

XDesktop::XDesktop() : display_(XOpenDisplay(nullptr)) {}

XDesktop::~XDesktop() {
    if (display_ != nullptr) {
        XCloseDisplay(AsDisplay(display_));
    }
}

bool XDesktop::FindWindow(const std::string& title, int clientWidth, SkinPoint& clientOrigin) {
    Display* display = AsDisplay(display_);
    Window found = 0;
    Search(display, DefaultRootWindow(display), title, found);
    if (found == 0) {
        return false;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, found, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, found, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    const int margin = (attributes.width - clientWidth) / 2;
    clientOrigin = {x + margin, y + margin};
    return attributes.map_state == IsViewable;
}

void XDesktop::Click(SkinPoint screen) {
    Display* display = AsDisplay(display_);
    XTestFakeMotionEvent(display, -1, screen.x, screen.y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

bool XDesktop::SaveScreen(const std::string& path) {
    Display* display = AsDisplay(display_);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return false;
    }
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, image->width, image->height);
    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface));
    const int stride = cairo_image_surface_get_stride(surface) / 4;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            pixels[y * stride + x] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF;
        }
    }
    cairo_surface_mark_dirty(surface);
    XDestroyImage(image);
    const std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0755);
    const bool saved = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return saved;
}
