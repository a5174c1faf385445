// The base of every skinned window. The window logic derives from it, names its class and skin file and
// overrides the hooks it needs; the framework builds the controls from the skin, runs the hooks on the
// user-interface thread and keeps the window's state, which a backend shows.
//
// Every operation belongs to the user-interface thread, except PostWindowMessage and SendWindowMessage,
// which any thread may call (a worker's send waits while the user-interface thread handles it).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/window_message.h"
#include "skin/backend.h"
#include "skin/control.h"
#include "skin/skin_document.h"
#include "skin/skin_types.h"

class SkinUi;

// A control's report to its window: a type ("click", "itemselect", "textchanged", "timer", "setfocus",
// "killfocus"), the control, and two parameters (a timer's id; an item selection's new and old index).
struct Notification {
    std::string type;
    Control* sender = nullptr;
    std::uint64_t wParam = 0;
    std::int64_t lParam = 0;
};

// How to create a window. A zero size takes the skin's size; position (0, 0) with no owner is the top-left
// corner of the screen (centre the window afterwards to move it).
struct WindowParams {
    SkinWindow* owner = nullptr;
    std::u16string title;
    std::uint32_t style = 0;
    SkinRect bounds;
};

// Window messages the framework itself sends to HandleMessage.
inline constexpr std::uint32_t kSkinMessageMove = 0x0003;   // lParam: x | y << 32 of the new position
inline constexpr std::uint32_t kSkinMessageClose = 0x0010;  // the user asked to close the window
// Another start of the program asks the window to come forward (any process of the same user or root may
// post it). Unhandled, the framework brings the window to the front (BringToFront).
inline constexpr std::uint32_t kSkinMessageActivate = 0x0006;

class SkinWindow {
  public:
    SkinWindow();
    // Destroys the window when it still exists.
    virtual ~SkinWindow();
    SkinWindow(const SkinWindow&) = delete;
    SkinWindow& operator=(const SkinWindow&) = delete;

    // ---- What a window names and decides (overridden by the window logic).
    virtual std::u16string GetWindowClassName() const = 0;
    virtual std::u16string GetSkinFile() const = 0;
    // The control for a type name the framework does not know; null leaves the element out.
    virtual std::unique_ptr<Control> CreateControl(std::u16string_view typeName);
    // Once, after the controls exist and before Create returns.
    virtual void InitWindow();
    // A posted or sent window message; true when handled, with result the answer to a sender.
    virtual bool HandleMessage(const WindowMessage& message, std::int64_t& result);
    // Every notification of the window's controls; the default passes "click" to OnClick.
    virtual void Notify(const Notification& notification);
    virtual void OnClick(const Notification& notification);
    // Whether a press at a point drags the window; topmost is the control there (null over nothing). The
    // default drags inside the skin's caption band.
    virtual HitArea HitTest(SkinPoint point, Control* topmost);
    // A key before the framework acts on it; true swallows it. The default swallows Escape (no window
    // closes on it) and lets Enter and the rest pass to the framework's keyboard handling (KeyPressed).
    virtual bool PreviewKey(SkinKey key);

    // ---- Life.
    // Reads the skin file from the framework's archive, builds the controls (asking CreateControl for
    // unknown type names), opens the window's message channel, makes the backend's window and calls
    // InitWindow. False with one line in the framework's log when the archive, the skin file or an image
    // it names is missing or damaged; nothing is left behind then.
    bool Create(SkinUi& ui, const WindowParams& params);
    // Stops the window's timers and modal loop, drops its controls and its handle.
    void Destroy();
    bool IsCreated() const { return native_ != nullptr; }
    // The handle other threads and processes post to (the window's message channel); 0 when not created.
    std::uint32_t Handle() const { return handle_.load(std::memory_order_acquire); }
    SkinUi* Ui() const { return ui_; }
    SkinWindow* Owner() const { return owner_; }
    const SkinDocument& Skin() const { return skin_; }
    Control* Root() const { return skin_.root.get(); }
    const std::u16string& Title() const { return title_; }
    std::uint32_t Style() const { return style_; }

    // ---- Showing.
    void ShowWindow(bool show = true, bool takeFocus = true);
    bool IsWindowVisible() const { return visible_; }
    // Centres on the owner, or on the screen without one.
    void CenterWindow();
    // Shows the window with the focus (the desktop restores it when it was minimised), then raises the
    // innermost modal window that it owns, directly or through other windows, so that a question the
    // window waits for is what the user sees first.
    void BringToFront();
    // Shows the window and runs a nested main loop until Close; returns the value given to Close.
    int ShowModal();
    bool IsModal() const { return modalLoop_ != nullptr; }
    // Hides the window and ends its modal loop with value (kept as the close value otherwise).
    void Close(int value = 0);
    int CloseValue() const { return closeValue_; }
    // Screen position and client size.
    SkinRect GetWindowRect() const { return bounds_; }
    void MoveWindow(SkinPoint topLeft);
    void ResizeClient(int width, int height);
    bool SetIcon(int iconResourceId);
    int IconId() const { return iconId_; }
    // Iconifies the window to the task bar (the desktop's own minimise); showing it with the focus
    // (BringToFront, or the user's click on the task bar) restores it where it was.
    void Minimize();
    // Keeps the window above others without moving or resizing it.
    void SetTopmost(bool topmost = true);
    bool IsTopmost() const { return topmost_; }

    // ---- Messages (any thread).
    // Queued to the user-interface thread in posting order; false when the window is gone.
    bool PostWindowMessage(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0);
    // Handled before it returns: at once on the user-interface thread, else while the caller waits. 0 when
    // the window is gone or does not handle it.
    std::int64_t SendWindowMessage(std::uint32_t message, std::uint64_t wParam = 0, std::int64_t lParam = 0);

    // ---- Controls.
    // Null when the skin has no control of that name (or, typed, none of that class).
    Control* FindControl(std::u16string_view name) const;
    template <typename T>
    T* FindControl(std::u16string_view name) const {
        return ControlAs<T>(FindControl(name));
    }
    // A timer bound to a control: every interval its expiry arrives as a "timer" notification with the
    // control as sender and the id as wParam. Starting a running timer restarts it.
    bool StartTimer(Control* control, int id, unsigned intervalMs);
    bool StopTimer(Control* control, int id);
    bool IsTimerRunning(const Control* control, int id) const;
    // One line of text in a font of the window's table, in pixels.
    SkinSize MeasureText(int fontId, std::u16string_view text) const;
    // Text broken into lines of at most width pixels, as a word-breaking control of that width shows it.
    SkinSize MeasureWrappedText(int fontId, std::u16string_view text, int width) const;
    // The font with the id (the default font for 0); null when the table lacks it.
    const SkinFont* GetFont(int fontId) const;
    // Whether the framework's archive or the executable offers the image; an empty ref is available.
    bool HasImage(std::u16string_view imageRef) const;

    // ---- Keyboard focus.
    // The control that has the keyboard focus; null when none has.
    Control* FocusedControl() const { return focused_; }
    // Gives a control the keyboard focus: "killfocus" to the one that had it, "setfocus" to it, and the
    // backend focuses its widget (an edit's) or takes the focus off the widgets (a drawn control).
    bool SetFocus(Control& control);
    // Whether the focus mark is drawn around the focused control: only once a key has moved or used the
    // focus, until the next press of the pointer, as desktops do.
    bool FocusMarkShown() const { return focusMark_ && focused_ != nullptr && focused_->IsShown(); }

    // ---- Input from the backend (and the headless driver).
    // A press and release on a control: a shown, enabled button or check box (which toggles) reports
    // "click" and takes the keyboard focus; a label whose "for" attribute names a check box (its text)
    // clicks that box. False when the control does not take clicks now.
    bool ClickControl(Control& control);
    // The control a click on control acts on: itself, or the one its "for" attribute names; null when
    // neither takes clicks.
    Control* ClickTarget(Control& control) const;
    // Replaces an edit's text as typing would and reports "textchanged"; false for a read-only or
    // disabled edit.
    bool TypeText(EditControl& edit, std::u16string_view text);
    // The user picks an entry of a drop-down: it is selected and "itemselect" reported (wParam the new,
    // lParam the old index).
    bool PickItem(ComboControl& combo, int index);
    // A key press: first the window's PreviewKey, then the framework: Tab and Shift+Tab move the focus
    // (FocusOrder), Space and Enter click the focused button or check box or open the focused drop-down's
    // box, the arrow keys pick the previous or next entry of the focused drop-down. True when the key was
    // swallowed or used; false lets it go on to the focused widget (an edit's).
    bool KeyPressed(SkinKey key);
    // A press of the pointer at a point (it also ends the focus mark).
    HitArea HitTestAt(SkinPoint point);
    // A widget of the backend (an edit's) gained or lost the keyboard focus.
    void FocusChanged(Control& control, bool gained);
    // The window manager moved the window.
    void Moved(SkinPoint topLeft);
    // The user asked to close the window: kSkinMessageClose goes to HandleMessage, and the window closes
    // with 0 when it is not handled.
    void CloseRequested();
    // Delivers a message to HandleMessage on the user-interface thread.
    std::int64_t DeliverMessage(const WindowMessage& message);
    // Reports a notification to Notify, as controls do.
    void SendNotify(Control* sender, std::string type, std::uint64_t wParam = 0, std::int64_t lParam = 0);
    NativeWindow* Native() const { return native_.get(); }
    // The control changed its state; the backend redraws it.
    void ControlChanged(const Control& control);

  private:
    struct Timer;

    bool Fail(const std::string& reason);
    void EndModal();
    bool CheckImages(const Control& control, std::string& error) const;
    void AttachBrowserViews(Control& control);
    void SetBounds(const SkinRect& bounds);
    bool Dispatch(const WindowMessage& message, std::int64_t& result);
    // Moves the framework's focus (the notifications, the mark's redraw) without asking the backend.
    void MoveFocus(Control* control);
    bool ActOnKey(SkinKey key);
    void ShowFocusMark(bool shown);
    static gboolean OnChannelReadable(gint fd, GIOCondition condition, gpointer self);
    static gboolean OnTimer(gpointer timer);

    SkinUi* ui_ = nullptr;
    SkinWindow* owner_ = nullptr;
    std::u16string title_;
    std::uint32_t style_ = 0;
    SkinDocument skin_;
    SkinRect bounds_;
    bool visible_ = false;
    bool topmost_ = false;
    int iconId_ = 0;
    int closeValue_ = 0;
    GMainLoop* modalLoop_ = nullptr;
    std::map<std::pair<const Control*, int>, std::unique_ptr<Timer>> timers_;
    std::unique_ptr<WindowMessageChannel> channel_;
    std::atomic<std::uint32_t> handle_{0};
    GSource* channelSource_ = nullptr;
    std::unique_ptr<NativeWindow> native_;
    Control* focused_ = nullptr;
    bool focusMark_ = false;
};
