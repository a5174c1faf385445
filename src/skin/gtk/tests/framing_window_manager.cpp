/*
 * Runs a window manager on its own X connection: the constructor claims redirection of the root's
 * children, and Pump drains the queued events. It sends map requests to Adopt and then Place,
 * configure requests to Configure, and WM_CHANGE_STATE messages to ChangeState, while unmap and
 * destroy notices take the frame along. framed_ maps each client to its frame and kept rectangle,
 * and waiting_ names the one held window that PlaceWaiting later places. Each public entry that
 * talks to the server opens an ErrorScope, so errors about windows that vanished are recorded
 * instead of ending the process.
 */
#include "framing_window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace {

// Code of the last X error that RecordError saw; each ErrorScope resets it to 0, so a nonzero
// value belongs to requests made inside that scope.
int lastError = 0;

int RecordError(Display*, XErrorEvent* error) {
    lastError = error->error_code;
    return 0;
}

// The manager's errors (a window that went away between its event and the manager's answer) are its
// own: they are noted here, and never reach the toolkit's handler, which would end the process. Xlib's
// handler is the process's; the toolkit's connection is not read while the scope lasts.
class ErrorScope {
  public:
    explicit ErrorScope(Display* display) : display_(display), previous_(XSetErrorHandler(&RecordError)) {
        lastError = 0;
    }
    // The sync comes before the handler is restored, so errors from this scope's requests still
    // reach RecordError and not the previous handler.
    ~ErrorScope() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;
    // The round trip makes the server report errors for every request sent so far; the result is
    // the last one's code, or 0 when none failed.
    int Sync() {
        XSync(display_, False);
        return lastError;
    }

  private:
    Display* display_;
    XErrorHandler previous_;
};

}  // namespace

// When no display opens, display_ stays null and Running() is false.
FramingWindowManager::FramingWindowManager() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        return;
    }
    root_ = DefaultRootWindow(display_);
    ErrorScope errors(display_);
    // Only one client of a server may redirect the root's children: that client is its window manager.
    XSelectInput(display_, root_, SubstructureRedirectMask | SubstructureNotifyMask);
    // Only one client can select SubstructureRedirect on the root, so an error here means another
    // manager holds it; the connection is dropped and Running() turns false.
    if (errors.Sync() != 0) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

FramingWindowManager::~FramingWindowManager() {
    if (display_ == nullptr) {
        return;
    }
    {
        ErrorScope errors(display_);
        // The windows that still exist go back to the root where their frames are, as a manager that
        // ends leaves them.
        for (const auto& [client, framed] : framed_) {
            // rect is the frame's place on the screen, and the client sits at the frame's corner,
            // so the client keeps its screen position.
            XReparentWindow(display_, client, root_, framed.rect.left, framed.rect.top);
            XDestroyWindow(display_, framed.frame);
        }
    }
    XCloseDisplay(display_);
}

void FramingWindowManager::Pump() {
    ErrorScope errors(display_);
    // XPending flushes output and counts queued events, so this loop handles what has arrived and
    // never blocks.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
            case ConfigureRequest:
                Configure(event);
                break;
            case MapRequest: {
                const auto found = framed_.find(event.xmaprequest.window);
                // An unknown window is adopted; a map request from the held window is ignored, so
                // it stays hidden until PlaceWaiting.
                if (found == framed_.end()) {
                    Adopt(event.xmaprequest.window);
                } else if (found->first != waiting_) {
                    // Shown again (from the task bar, when it was iconified): in its frame, where it was.
                    found->second.iconic = false;
                    SetWmState(found->first, NormalState);
                    XMapWindow(display_, found->first);
                    XMapWindow(display_, found->second.frame);
                }
                break;
            }
            case ClientMessage:
                ChangeState(event);
                break;
            case UnmapNotify:
                // The window withdrew (hidden): its frame goes with it. Reparenting a window that shows
                // unmaps it too, but a window is framed before it is first mapped.
                if (const auto found = framed_.find(event.xunmap.window);
                    found != framed_.end() && event.xunmap.event == found->second.frame) {
                    // Only an unmap reported through the frame (its parent) counts, so the frame
                    // is hidden just when its client is.
                    XUnmapWindow(display_, found->second.frame);
                }
                break;
            case DestroyNotify:
                // The destroyed client's frame goes too, and a held client stops being held, so
                // PlaceWaiting then finds nothing.
                if (const auto found = framed_.find(event.xdestroywindow.window); found != framed_.end()) {
                    XDestroyWindow(display_, found->second.frame);
                    if (waiting_ == found->first) {
                        waiting_ = 0;
                    }
                    framed_.erase(found);
                }
                break;
            default:
                break;
        }
    }
}

bool FramingWindowManager::PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Pump();
        if (done()) {
            return true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd readable{ConnectionNumber(display_), POLLIN, 0};
        // poll wakes when the connection has data, yet waits at most 50 ms, so done() is checked
        // again at least that often even with no X traffic; with 30 ms left it waits 30.
        poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    }
}

void FramingWindowManager::Adopt(Window client) {
    XWindowAttributes attributes;
    // A window whose attributes cannot be read (already gone) or that is override-redirect is left
    // alone.
    if (XGetWindowAttributes(display_, client, &attributes) == 0 || attributes.override_redirect) {
        return;
    }
    // X rejects zero-sized windows, so a 0-wide client gets a 1-wide frame.
    const int width = std::max(attributes.width, 1);
    const int height = std::max(attributes.height, 1);
    // Managers create a frame where it does not show, and move it when they have decided the place.
    const Window frame = XCreateSimpleWindow(display_, root_, 0, 0, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height), 0, 0, 0);
    XSelectInput(display_, frame, SubstructureRedirectMask | SubstructureNotifyMask);
    // With the client in the save set, the server puts it back on the root if this connection
    // closes.
    XAddToSaveSet(display_, client);
    XReparentWindow(display_, client, frame, 0, 0);
    Framed& framed = framed_[client];
    // rect records the place the client asked for, not the frame's corner at 0,0; Place compares
    // against it.
    framed = {frame, {attributes.x, attributes.y, attributes.x + width, attributes.y + height}};
    XSync(display_, False);
    // A second window adopted while one is held replaces waiting_; the first stays framed and
    // unmapped.
    if (hold_) {
        waiting_ = client;
    } else {
        Place(client, framed, {attributes.x, attributes.y});
    }
}

void FramingWindowManager::PlaceWaiting(SkinPoint where) {
    ErrorScope errors(display_);
    const auto found = framed_.find(waiting_);
    waiting_ = 0;
    if (found != framed_.end()) {
        Place(found->first, found->second, where);
    }
}

void FramingWindowManager::Place(Window client, Framed& framed, SkinPoint where) {
    // Example: a window that asked for (100, 80) and is placed at (100, 80) gets no synthetic
    // event; placed at (120, 80) it is told.
    const bool elsewhere = where != SkinPoint{framed.rect.left, framed.rect.top};
    framed.rect = {where.x, where.y, where.x + framed.rect.Width(), where.y + framed.rect.Height()};
    XMoveWindow(display_, framed.frame, where.x, where.y);
    // Told before it shows: a window hears its place before it hears that it is on the screen.
    if (elsewhere) {
        TellPlace(client, framed.rect);
    }
    XMapWindow(display_, client);
    XMapWindow(display_, framed.frame);
    XSync(display_, False);
}

// An unmanaged window is ignored; a managed one is always told its place, even if it did not move.
void FramingWindowManager::MoveFramed(Window client, SkinPoint where) {
    ErrorScope errors(display_);
    const auto found = framed_.find(client);
    if (found == framed_.end()) {
        return;
    }
    Framed& framed = found->second;
    framed.rect = {where.x, where.y, where.x + framed.rect.Width(), where.y + framed.rect.Height()};
    XMoveWindow(display_, framed.frame, where.x, where.y);
    TellPlace(client, framed.rect);
}

void FramingWindowManager::Configure(const XEvent& event) {
    const XConfigureRequestEvent& request = event.xconfigurerequest;
    const auto found = framed_.find(request.window);
    // Unmanaged windows get their request passed on unchanged, with the same value mask.
    if (found == framed_.end()) {
        // A window not managed yet is configured as it asks.
        XWindowChanges changes{
            request.x,     request.y,     request.width, request.height, request.border_width,
            request.above, request.detail};
        XConfigureWindow(display_, request.window, static_cast<unsigned>(request.value_mask), &changes);
        return;
    }
    Framed& framed = found->second;
    SkinRect rect = framed.rect;
    if ((request.value_mask & (CWWidth | CWHeight)) != 0) {
        // Example: kept rect {10, 20, 110, 70} and a request with only CWWidth 200 gives width
        // 200, height 50, so rect becomes {10, 20, 210, 70}.
        const int width = (request.value_mask & CWWidth) != 0 ? std::max(request.width, 1) : rect.Width();
        const int height = (request.value_mask & CWHeight) != 0 ? std::max(request.height, 1) : rect.Height();
        rect.right = rect.left + width;
        rect.bottom = rect.top + height;
        XResizeWindow(display_, request.window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XResizeWindow(display_, framed.frame, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }
    if ((request.value_mask & (CWX | CWY)) != 0) {
        const int left = (request.value_mask & CWX) != 0 ? request.x : rect.left;
        const int top = (request.value_mask & CWY) != 0 ? request.y : rect.top;
        rect = {left, top, left + rect.Width(), top + rect.Height()};
        // The held window's frame stays at the corner; only the kept rect changes, and
        // PlaceWaiting later compares against it.
        if (request.window != waiting_) {
            XMoveWindow(display_, framed.frame, left, top);
        }
    }
    // Only a request to go above is honoured, by raising the frame; other stacking requests are
    // dropped.
    if ((request.value_mask & CWStackMode) != 0 && request.detail == Above) {
        XRaiseWindow(display_, framed.frame);
    }
    framed.rect = rect;
    // The client hears its resulting place after each configure request, whether or not anything
    // changed.
    TellPlace(request.window, rect);
}

void FramingWindowManager::ChangeState(const XEvent& event) {
    const XClientMessageEvent& message = event.xclient;
    const auto found = framed_.find(message.window);
    // Only an IconicState request for a managed window acts; any other message is ignored.
    if (message.message_type != XInternAtom(display_, "WM_CHANGE_STATE", False) || found == framed_.end() ||
        message.data.l[0] != IconicState) {
        return;
    }
    found->second.iconic = true;
    SetWmState(found->first, IconicState);
    XUnmapWindow(display_, found->first);
    XUnmapWindow(display_, found->second.frame);
}

void FramingWindowManager::SetWmState(Window client, long state) {
    const Atom wmState = XInternAtom(display_, "WM_STATE", False);
    // WM_STATE holds the state and an icon window, which is None here.
    const long value[2] = {state, None};
    XChangeProperty(display_, client, wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value), 2);
}

bool FramingWindowManager::IsIconic(Window client) const {
    const auto found = framed_.find(client);
    return found != framed_.end() && found->second.iconic;
}

// The event goes to the client itself with root-relative coordinates, so the client learns its
// screen place even though its real parent is the frame.
void FramingWindowManager::TellPlace(Window client, const SkinRect& rect) {
    XEvent event{};
    event.xconfigure.type = ConfigureNotify;
    event.xconfigure.display = display_;
    event.xconfigure.event = client;
    event.xconfigure.window = client;
    event.xconfigure.x = rect.left;
    event.xconfigure.y = rect.top;
    event.xconfigure.width = rect.Width();
    event.xconfigure.height = rect.Height();
    event.xconfigure.above = None;
    event.xconfigure.override_redirect = False;
    XSendEvent(display_, client, False, StructureNotifyMask, &event);
}

SkinPoint FramingWindowManager::ScreenPosition(Window window) {
    ErrorScope errors(display_);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Translating the window's origin to root coordinates gives its corner on the screen.
    XTranslateCoordinates(display_, window, root_, 0, 0, &x, &y, &child);
    return {x, y};
}
