/*
 * Builds a window from a skin file in the framework's archive and drives it on the user-interface
 * thread. Create reads the file, builds the control tree with CreateControl as factory, checks
 * every image attribute, opens a message channel whose handle becomes the window's handle, asks
 * the backend for a native window, then registers with SkinUi and watches the channel's
 * descriptor. Messages from the channel, from PostWindowMessage and SendWindowMessage and from
 * backend callbacks all pass through DeliverMessage and Dispatch to HandleMessage; control events
 * reach Notify through SendNotify. Handlers may destroy the window, so many steps check IsCreated
 * again after calling out. Timers are kept per (control, id) and end with the window.
 */
#include "skin/skin_window.h"

#include <glib-unix.h>

#include "foundation/text_convert.h"
#include "skin/focus_order.h"
#include "skin/image_attribute.h"
#include "skin/skin_log.h"
#include "skin/skin_reader.h"
#include "skin/skin_ui.h"

// One running control timer; its destructor detaches the source, so erasing the entry from timers_
// stops the timer.
struct SkinWindow::Timer {
    SkinWindow* window = nullptr;
    Control* control = nullptr;
    int id = 0;
    GSource* source = nullptr;
    ~Timer() {
        g_source_destroy(source);
        g_source_unref(source);
    }
};

SkinWindow::SkinWindow() = default;

SkinWindow::~SkinWindow() {
    Destroy();
}

std::unique_ptr<Control> SkinWindow::CreateControl(std::u16string_view) {
    return nullptr;
}

void SkinWindow::InitWindow() {}

bool SkinWindow::HandleMessage(const WindowMessage&, std::int64_t&) {
    return false;
}

void SkinWindow::Notify(const Notification& notification) {
    if (notification.type == "click") {
        OnClick(notification);
    }
}

void SkinWindow::OnClick(const Notification&) {}

// With no caption band (zero width or height), every point is client. With a caption {0,0,400,30},
// a press at (10,10) over a label drags the window, while over a button it goes to the button.
HitArea SkinWindow::HitTest(SkinPoint point, Control* topmost) {
    const SkinRect& caption = skin_.caption;
    if (caption.Width() <= 0 || caption.Height() <= 0 || !caption.Contains(point)) {
        return HitArea::kClient;
    }
    // Inside the band, the controls a user presses keep their presses.
    if (topmost != nullptr) {
        switch (topmost->GetKind()) {
            case Control::Kind::kButton:
            case Control::Kind::kCheckBox:
            case Control::Kind::kEdit:
            case Control::Kind::kRichEdit:
            case Control::Kind::kCombo:
            case Control::Kind::kBrowser:
            case Control::Kind::kCustom:
                return HitArea::kClient;
            default:
                break;
        }
    }
    return HitArea::kCaption;
}

bool SkinWindow::PreviewKey(SkinKey key) {
    return key == SkinKey::kEscape;
}

// Logs the reason and undoes what Create had set, so the window reads as not created and Create
// may be tried again.
bool SkinWindow::Fail(const std::string& reason) {
    SkinLogError("create window failed! class=[%s], skin=[%s]: %s", WideToUtf8(GetWindowClassName()).c_str(),
                 WideToUtf8(GetSkinFile()).c_str(), reason.c_str());
    channel_.reset();
    handle_.store(0, std::memory_order_release);
    skin_ = SkinDocument{};
    ui_ = nullptr;
    return false;
}

bool SkinWindow::Create(SkinUi& ui, const WindowParams& params) {
    ui.AssertUiThread("window", GetWindowClassName());
    if (IsCreated()) {
        return false;
    }
    OpenSkinLog();
    // Set early: CheckImages loads images through ui_.
    ui_ = &ui;
    std::string error;
    const SkinArchive* archive = ui.Archive(error);
    if (archive == nullptr) {
        return Fail(error);
    }
    // The file is looked up in the archive by its UTF-8 name.
    const auto bytes = archive->Read(WideToUtf8(GetSkinFile()), error);
    if (!bytes) {
        return Fail(error);
    }
    auto document = ReadSkin(
        *bytes, [this](std::u16string_view type) { return CreateControl(type); }, error);
    if (!document) {
        return Fail("the skin file is not valid: " + error);
    }
    skin_ = std::move(*document);
    // Attaching must come before CheckImages and before the native window exists.
    skin_.root->AttachTo(this);
    if (!CheckImages(*skin_.root, error)) {
        return Fail(error);
    }
    // The channel tells another process that asks which kind of window the handle is.
    channel_ = std::make_unique<WindowMessageChannel>(nullptr, WideToUtf8(GetWindowClassName()));
    if (!channel_->IsOpen()) {
        return Fail("no message channel");
    }
    owner_ = params.owner;
    title_ = params.title;
    style_ = params.style;
    bounds_ = params.bounds;
    // The skin's size is the window's; the size asked for stands only when the skin gives none.
    if (skin_.size.width > 0 && skin_.size.height > 0) {
        bounds_.right = bounds_.left + skin_.size.width;
        bounds_.bottom = bounds_.top + skin_.size.height;
    }
    native_ = ui.Backend().CreateNativeWindow(*this);
    if (!native_) {
        return Fail("the backend cannot make the window");
    }
    // Handle and registration come before the channel source is attached, so OnChannelReadable can
    // look the window up by handle.
    handle_.store(channel_->Handle(), std::memory_order_release);
    ui.AddWindow(*this);
    native_->SetTitle(title_);
    native_->SetBounds(bounds_);
    AttachBrowserViews(*skin_.root);
    channelSource_ = g_unix_fd_source_new(channel_->Fd(), G_IO_IN);
    g_source_set_callback(channelSource_, G_SOURCE_FUNC(&SkinWindow::OnChannelReadable), this, nullptr);
    g_source_set_can_recurse(channelSource_, TRUE);
    g_source_attach(channelSource_, ui.Context());
    SkinLogInfo("window created, class=[%s], skin=[%s], handle=[%x]",
                WideToUtf8(GetWindowClassName()).c_str(), WideToUtf8(GetSkinFile()).c_str(), Handle());
    // Runs last, once the window is fully created and registered.
    InitWindow();
    return true;
}

// Every attribute whose name ends in "image" and has a value must load as a PNG; the tree is
// walked depth first and stops at the first failure, with the control's name put before the error.
bool SkinWindow::CheckImages(const Control& control, std::string& error) const {
    for (const auto& [name, value] : control.Attributes()) {
        const bool image = name.size() >= 5 && name.compare(name.size() - 5, 5, u"image") == 0;
        if (image && !value.empty() && !ui_->LoadImage(value, error)) {
            error = WideToUtf8(control.Name()) + ": " + error;
            return false;
        }
    }
    for (const auto& child : control.Children()) {
        if (!CheckImages(*child, error)) {
            return false;
        }
    }
    return true;
}

// Every BrowserControl in the tree gets a view from the backend; this runs only once the native
// window exists.
void SkinWindow::AttachBrowserViews(Control& control) {
    if (auto* browser = dynamic_cast<BrowserControl*>(&control)) {
        browser->SetView(ui_->Backend().CreateBrowserView(*browser));
    }
    for (const auto& child : control.Children()) {
        AttachBrowserViews(*child);
    }
}

void SkinWindow::Destroy() {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    // Timers go first so none fires during teardown; EndModal lets a running ShowModal return.
    timers_.clear();
    EndModal();
    // The source watches the channel's descriptor, so it is destroyed before the channel is reset.
    g_source_destroy(channelSource_);
    g_source_unref(channelSource_);
    channelSource_ = nullptr;
    ui_->RemoveWindow(*this);
    handle_.store(0, std::memory_order_release);
    native_.reset();
    // Resetting skin_ frees the controls, so the focus pointer is cleared with it.
    focused_ = nullptr;
    focusMark_ = false;
    skin_ = SkinDocument{};
    channel_.reset();
    visible_ = false;
}

void SkinWindow::ShowWindow(bool show, bool takeFocus) {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    visible_ = show;
    if (show) {
        native_->Show(takeFocus);
    } else {
        native_->Hide();
    }
}

void SkinWindow::BringToFront() {
    if (!IsCreated()) {
        return;
    }
    ShowWindow(true, true);
    auto ownedByThis = [this](const SkinWindow* window) {
        // Walks the whole owner chain, so windows owned through another window count too.
        for (const SkinWindow* owner = window->Owner(); owner != nullptr; owner = owner->Owner()) {
            if (owner == this) {
                return true;
            }
        }
        return false;
    };
    // Modal loops nest; the window list keeps creation order, so the last modal one is the innermost.
    SkinWindow* innermost = nullptr;
    // Example: A owns modal B, which owns modal C; A->BringToFront() shows A, then C, the last
    // created.
    for (SkinWindow* window : ui_->Windows()) {
        if (window->IsModal() && window->IsWindowVisible() && ownedByThis(window)) {
            innermost = window;
        }
    }
    if (innermost != nullptr) {
        innermost->ShowWindow(true, true);
    }
}

void SkinWindow::CenterWindow() {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    const SkinRect area =
        owner_ != nullptr && owner_->IsCreated() ? owner_->GetWindowRect() : ui_->Backend().ScreenArea();
    // Example: area {0,0,1920,1080} and a 400x300 window give left 760 and top 390.
    const int left = area.left + (area.Width() - bounds_.Width()) / 2;
    const int top = area.top + (area.Height() - bounds_.Height()) / 2;
    MoveWindow({left, top});
}

int SkinWindow::ShowModal() {
    // Returns -1 when the window is not created or already modal.
    if (!IsCreated() || modalLoop_ != nullptr) {
        return -1;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    GMainLoop* loop = g_main_loop_new(ui_->Context(), FALSE);
    modalLoop_ = loop;
    ShowWindow(true, true);
    ui_->Backend().ModalStarted(*this);
    // Runs until EndModal quits it, through Close or Destroy; the result is the value last given
    // to Close.
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return closeValue_;
}

void SkinWindow::Close(int value) {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    closeValue_ = value;
    // Hidden before the loop ends, so the owner does not see the window come back up.
    ShowWindow(false);
    EndModal();
}

void SkinWindow::EndModal() {
    if (modalLoop_ != nullptr) {
        g_main_loop_quit(modalLoop_);
        modalLoop_ = nullptr;
        ui_->Backend().ModalEnded(*this);
    }
}

// No IsCreated check: callers must have a native window.
void SkinWindow::SetBounds(const SkinRect& bounds) {
    bounds_ = bounds;
    native_->SetBounds(bounds_);
}

void SkinWindow::MoveWindow(SkinPoint topLeft) {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    // Same position: nothing is set and no move message goes out.
    if (topLeft == SkinPoint{bounds_.left, bounds_.top}) {
        return;
    }
    SetBounds({topLeft.x, topLeft.y, topLeft.x + bounds_.Width(), topLeft.y + bounds_.Height()});
    Moved(topLeft);
}

void SkinWindow::ResizeClient(int width, int height) {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    // Negative sizes are clamped to 0.
    SetBounds(
        {bounds_.left, bounds_.top, bounds_.left + std::max(width, 0), bounds_.top + std::max(height, 0)});
}

bool SkinWindow::SetIcon(int iconResourceId) {
    if (!IsCreated()) {
        return false;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    if (!native_->SetIcon(iconResourceId)) {
        SkinLogWarn("window icon %d not set, class=[%s]", iconResourceId,
                    WideToUtf8(GetWindowClassName()).c_str());
        return false;
    }
    // Remembered only when the native window accepted the icon.
    iconId_ = iconResourceId;
    return true;
}

void SkinWindow::Minimize() {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    native_->Minimize();
}

void SkinWindow::SetTopmost(bool topmost) {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    topmost_ = topmost;
    native_->SetTopmost(topmost);
}

bool SkinWindow::PostWindowMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    // May run on any thread; ui_ is read once into a local.
    SkinUi* ui = ui_;
    return ui != nullptr && ui->PostToWindow(Handle(), message, wParam, lParam);
}

std::int64_t SkinWindow::SendWindowMessage(std::uint32_t message, std::uint64_t wParam, std::int64_t lParam) {
    SkinUi* ui = ui_;
    const std::uint32_t handle = Handle();
    if (ui == nullptr || handle == 0) {
        return 0;
    }
    std::int64_t result = 0;
    // result is captured by reference, which works because RunOnUiThread waits; when the framework
    // ended first, or the window went meanwhile, 0 is returned.
    ui->RunOnUiThread([&] {
        if (SkinWindow* window = ui->WindowByHandle(handle)) {
            result = window->DeliverMessage(WindowMessage{message, wParam, lParam, {}});
        }
    });
    return result;
}

Control* SkinWindow::FindControl(std::u16string_view name) const {
    if (!IsCreated() || name.empty()) {
        return nullptr;
    }
    ui_->AssertUiThread("control", name);
    return skin_.root->FindByName(name);
}

gboolean SkinWindow::OnTimer(gpointer data) {
    const auto* timer = static_cast<const Timer*>(data);
    // The handler may stop (and free) this timer; nothing of it is read afterwards.
    SkinWindow* window = timer->window;
    Control* control = timer->control;
    const int id = timer->id;
    window->SendNotify(control, "timer", static_cast<std::uint64_t>(id));
    // Keeps firing every interval until StopTimer or Destroy.
    return G_SOURCE_CONTINUE;
}

bool SkinWindow::StartTimer(Control* control, int id, unsigned intervalMs) {
    // The control must belong to this window.
    if (!IsCreated() || control == nullptr || control->Window() != this) {
        return false;
    }
    ui_->AssertUiThread("control", control->Name());
    auto timer = std::make_unique<Timer>();
    timer->window = this;
    timer->control = control;
    timer->id = id;
    timer->source = g_timeout_source_new(intervalMs);
    g_source_set_callback(timer->source, &SkinWindow::OnTimer, timer.get(), nullptr);
    g_source_attach(timer->source, ui_->Context());
    // A running timer with the same control and id is replaced; its destructor stops the old
    // source, so its interval starts over.
    timers_[{control, id}] = std::move(timer);
    return true;
}

bool SkinWindow::StopTimer(Control* control, int id) {
    if (!IsCreated() || control == nullptr) {
        return false;
    }
    ui_->AssertUiThread("control", control->Name());
    return timers_.erase({control, id}) > 0;
}

bool SkinWindow::IsTimerRunning(const Control* control, int id) const {
    return timers_.count({control, id}) > 0;
}

const SkinFont* SkinWindow::GetFont(int fontId) const {
    // Font id 0 stands for the skin's default font.
    const auto found = skin_.fonts.find(fontId == 0 ? skin_.defaultFont : fontId);
    return found == skin_.fonts.end() ? nullptr : &found->second;
}

SkinSize SkinWindow::MeasureText(int fontId, std::u16string_view text) const {
    if (!IsCreated()) {
        return {};
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    const SkinFont* font = GetFont(fontId);
    // A font the table lacks measures as the framework's default face at the default size.
    return ui_->Measurer().MeasureLine(font != nullptr ? *font : SkinFont{}, text);
}

SkinSize SkinWindow::MeasureWrappedText(int fontId, std::u16string_view text, int width) const {
    if (!IsCreated()) {
        return {};
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    const SkinFont* font = GetFont(fontId);
    return ui_->Measurer().MeasureWrapped(font != nullptr ? *font : SkinFont{}, text, width);
}

bool SkinWindow::HasImage(std::u16string_view imageRef) const {
    // An empty ref counts as present.
    if (imageRef.empty()) {
        return true;
    }
    // Without a framework only the ref's syntax can be checked.
    if (ui_ == nullptr) {
        return ParseImageRef(imageRef).has_value();
    }
    std::string error;
    if (!ui_->LoadImage(imageRef, error)) {
        SkinLogWarn("image not set: %s", error.c_str());
        return false;
    }
    return true;
}

Control* SkinWindow::ClickTarget(Control& control) const {
    Control* target = &control;
    if (control.GetKind() == Control::Kind::kLabel) {
        // A label forwards the click to the control its "for" attribute names; with no such
        // attribute nothing is clicked.
        const std::u16string labelled = control.GetAttribute(u"for");
        target = labelled.empty() ? nullptr : FindControl(labelled);
    }
    // Only ButtonControl targets (by dynamic_cast) can be clicked.
    if (target == nullptr || dynamic_cast<ButtonControl*>(target) == nullptr) {
        return nullptr;
    }
    return target;
}

bool SkinWindow::ClickControl(Control& control) {
    // Both the pressed control and its target must be shown and enabled.
    if (control.Window() != this || !control.IsShown() || !control.IsEnabled()) {
        return false;
    }
    Control* target = ClickTarget(control);
    if (target == nullptr || !target->IsShown() || !target->IsEnabled()) {
        return false;
    }
    if (TakesKeyboardFocus(*target, {bounds_.Width(), bounds_.Height()})) {
        SetFocus(*target);
    }
    if (auto* box = dynamic_cast<CheckBoxControl*>(target)) {
        // Toggled before the click notification, so the handler sees the new state.
        box->SetTicked(!box->IsTicked());
    }
    SendNotify(target, "click");
    return true;
}

bool SkinWindow::TypeText(EditControl& edit, std::u16string_view text) {
    if (edit.Window() != this || !edit.IsShown() || !edit.IsEnabled() || edit.IsReadOnly()) {
        return false;
    }
    // Replaces the whole text rather than inserting.
    edit.SetText(text);
    SendNotify(&edit, "textchanged");
    return true;
}

bool SkinWindow::PickItem(ComboControl& combo, int index) {
    if (combo.Window() != this || !combo.IsShown() || !combo.IsEnabled()) {
        return false;
    }
    const int previous = combo.GetCurSel();
    if (!combo.SelectItem(index, true)) {
        return false;
    }
    // The notification carries the new index and, as lParam, the previous one.
    SendNotify(&combo, "itemselect", static_cast<std::uint64_t>(index), previous);
    return true;
}

bool SkinWindow::KeyPressed(SkinKey key) {
    if (!IsCreated()) {
        return false;
    }
    // A hook that returns true consumes the key; by default Escape is consumed.
    if (PreviewKey(key)) {
        return true;
    }
    // The hook may have destroyed the window.
    return IsCreated() && ActOnKey(key);
}

bool SkinWindow::ActOnKey(SkinKey key) {
    // A hidden focused control is treated as no focus.
    Control* focused = focused_ != nullptr && focused_->IsShown() ? focused_ : nullptr;
    const bool inEdit = focused != nullptr && (focused->GetKind() == Control::Kind::kEdit ||
                                               focused->GetKind() == Control::Kind::kRichEdit);
    auto* combo = dynamic_cast<ComboControl*>(focused);
    switch (key) {
        case SkinKey::kTab:
        case SkinKey::kBackTab: {
            // Swallowed even where nothing takes the focus: a text view would take it as text.
            ShowFocusMark(true);
            // Starts from focused_ even when it is hidden.
            if (Control* next = NextInFocusOrder(*skin_.root, {bounds_.Width(), bounds_.Height()}, focused_,
                                                 key == SkinKey::kBackTab)) {
                SetFocus(*next);
            }
            return true;
        }
        case SkinKey::kSpace:
        case SkinKey::kEnter:
            if (focused == nullptr || inEdit || !focused->IsEnabled()) {
                return false;  // typing in an edit; Enter with nothing focused goes on as before
            }
            ShowFocusMark(true);
            if (combo != nullptr) {
                native_->OpenDropBox(*combo);
                return true;
            }
            // The click's handler may close or destroy the window: nothing of it is touched afterwards.
            ClickControl(*focused);
            return true;
        case SkinKey::kUp:
        case SkinKey::kDown:
        case SkinKey::kLeft:
        case SkinKey::kRight: {
            if (combo == nullptr || !combo->IsEnabled()) {
                return false;
            }
            ShowFocusMark(true);
            // Up and Left step back. Example: selection 0 and Up gives -1, which is out of range,
            // so nothing is picked but the key is still consumed.
            const int step = key == SkinKey::kUp || key == SkinKey::kLeft ? -1 : 1;
            const int index = combo->GetCurSel() + step;
            if (index >= 0 && index < combo->GetCount()) {
                PickItem(*combo, index);
            }
            return true;
        }
        default:
            return false;
    }
}

void SkinWindow::ShowFocusMark(bool shown) {
    if (focusMark_ != shown) {
        focusMark_ = shown;
        // The mark is drawn only when a control has the focus, so only then is a repaint needed.
        if (native_ && focused_ != nullptr) {
            native_->Invalidate(nullptr);
        }
    }
}

bool SkinWindow::SetFocus(Control& control) {
    if (!IsCreated() || control.Window() != this) {
        return false;
    }
    ui_->AssertUiThread("control", control.Name());
    MoveFocus(&control);
    // A handler of the notifications may have destroyed the window.
    if (IsCreated() && focused_ == &control) {
        native_->Focus(control);
    }
    return true;
}

void SkinWindow::MoveFocus(Control* control) {
    if (focused_ == control) {
        return;
    }
    Control* previous = focused_;
    // Set before the notifications, so handlers already see the new focus; killfocus always comes
    // before setfocus.
    focused_ = control;
    native_->Invalidate(nullptr);
    if (previous != nullptr) {
        SendNotify(previous, "killfocus");
    }
    // The killfocus handler may have destroyed the window.
    if (control != nullptr && IsCreated()) {
        SendNotify(control, "setfocus");
    }
}

HitArea SkinWindow::HitTestAt(SkinPoint point) {
    if (!IsCreated()) {
        return HitArea::kClient;
    }
    // A pointer press hides the keyboard focus mark.
    ShowFocusMark(false);
    return HitTest(point, skin_.root->ControlAt(point));
}

// Called with focus changes reported for a control; a loss clears the focus only when that control
// held it.
void SkinWindow::FocusChanged(Control& control, bool gained) {
    if (!IsCreated() || control.Window() != this) {
        return;
    }
    if (gained) {
        MoveFocus(&control);
    } else if (focused_ == &control) {
        // The window lost the focus (another window took it), or the widget gave it up.
        MoveFocus(nullptr);
    }
}

void SkinWindow::Moved(SkinPoint topLeft) {
    // Example: x -10 and y 20 pack to 0x00000014FFFFFFF6, x in the low 32 bits as unsigned and y
    // above them.
    bounds_ = {topLeft.x, topLeft.y, topLeft.x + bounds_.Width(), topLeft.y + bounds_.Height()};
    const std::int64_t packed = static_cast<std::int64_t>(static_cast<std::uint32_t>(topLeft.x)) |
                                (static_cast<std::int64_t>(topLeft.y) << 32);
    DeliverMessage(WindowMessage{kSkinMessageMove, 0, packed, {}});
}

void SkinWindow::CloseRequested() {
    std::int64_t result = 0;
    // A close that HandleMessage does not take closes the window with value 0.
    if (!Dispatch(WindowMessage{kSkinMessageClose, 0, 0, {}}, result)) {
        Close(0);
    }
}

bool SkinWindow::Dispatch(const WindowMessage& message, std::int64_t& result) {
    if (!IsCreated()) {
        return false;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    // The subclass sees every message first; an unhandled activate message brings the window
    // forward.
    if (HandleMessage(message, result)) {
        return true;
    }
    if (message.message == kSkinMessageActivate && IsCreated()) {
        BringToFront();
        return true;
    }
    return false;
}

std::int64_t SkinWindow::DeliverMessage(const WindowMessage& message) {
    std::int64_t result = 0;
    // Whether the message was handled is dropped; only the result is returned.
    Dispatch(message, result);
    return result;
}

gboolean SkinWindow::OnChannelReadable(gint, GIOCondition, gpointer self) {
    auto* window = static_cast<SkinWindow*>(self);
    const std::uint32_t handle = window->Handle();
    SkinUi* ui = window->ui_;
    // A handler may destroy the window; each message looks it up again.
    for (int i = 0; i < WindowMessageChannel::kDatagramsPerTurn; ++i) {
        SkinWindow* current = ui->WindowByHandle(handle);
        if (current == nullptr) {
            return G_SOURCE_REMOVE;
        }
        auto message = current->channel_->ReceiveOne();
        if (!message) {
            break;
        }
        current->DeliverMessage(*message);
    }
    return G_SOURCE_CONTINUE;
}

void SkinWindow::SendNotify(Control* sender, std::string type, std::uint64_t wParam, std::int64_t lParam) {
    if (!IsCreated()) {
        return;
    }
    ui_->AssertUiThread("window", GetWindowClassName());
    Notify(Notification{std::move(type), sender, wParam, lParam});
}

void SkinWindow::ControlChanged(const Control& control) {
    // No native window yet while the skin is attached during Create, so no repaint is asked for
    // then.
    if (native_) {
        native_->Invalidate(&control);
    }
}
