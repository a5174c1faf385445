// A window manager that puts the windows it manages into frames, as the desktop's managers do, on a
// connection of its own to the tests' X server and run by the test's own thread between turns of the
// toolkit's main loop. A new window is first framed (reparented into a frame that the manager creates at
// the screen's corner, where managers create theirs) and then placed and shown. A real manager takes a
// moment between the two; this one takes it at once, or holds the window framed until the test places
// it, so that a test decides what the toolkit reads in that moment. Requests of framed windows are
// honoured as the desktop's managers do: the frame moves or grows, and a synthetic configure event tells
// the window where it is on the screen. A window that asks to be iconified (WM_CHANGE_STATE) is unmapped
// with its frame and marked iconic (WM_STATE), as a task bar's manager keeps it; mapping it again
// restores it in its frame where it was.
#pragma once

#include <functional>
#include <map>

#include "skin/skin_types.h"

struct _XDisplay;
union _XEvent;

// Windows are named by their X ids (what the toolkit's GDK_WINDOW_XID gives).
class FramingWindowManager {
  public:
    using Window = unsigned long;

    FramingWindowManager();
    ~FramingWindowManager();
    FramingWindowManager(const FramingWindowManager&) = delete;
    FramingWindowManager& operator=(const FramingWindowManager&) = delete;

    // False when the server cannot be reached or another manager runs there.
    bool Running() const { return display_ != nullptr; }
    // Handles every request that has arrived.
    void Pump();
    // Handles requests until done() holds, for at most timeoutMs, without turning the toolkit's main loop
    // (whose requests must have been flushed); false after the deadline.
    bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);

    // From now on a new window waits in its frame at the screen's corner until PlaceWaiting.
    void HoldPlacement(bool hold) { hold_ = hold; }
    // The window that waits framed and not yet placed; 0 when none does.
    Window Waiting() const { return waiting_; }
    // Places the waiting window's frame with the window's corner at where and shows both; a place other
    // than the one the window asked for is told to the window.
    void PlaceWaiting(SkinPoint where);
    // Moves a framed window, as the end of the user's drag of its frame does, and tells the window.
    void MoveFramed(Window client, SkinPoint where);
    // The window's corner on the screen now.
    SkinPoint ScreenPosition(Window window);
    // Whether the manager keeps the window iconified now.
    bool IsIconic(Window client) const;

  private:
    struct Framed {
        Window frame = 0;
        SkinRect rect;  // the window's place on the screen as the manager keeps it
        bool iconic = false;
    };

    void Adopt(Window client);
    void Place(Window client, Framed& framed, SkinPoint where);
    void Configure(const _XEvent& request);
    void ChangeState(const _XEvent& message);
    // Sets the window's WM_STATE property (NormalState or IconicState).
    void SetWmState(Window client, long state);
    // The synthetic configure event that tells a framed window its place on the screen.
    void TellPlace(Window client, const SkinRect& rect);

    _XDisplay* display_ = nullptr;
    Window root_ = 0;
    bool hold_ = false;
    Window waiting_ = 0;
    std::map<Window, Framed> framed_;
};
