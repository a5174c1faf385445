/*
 * Keeps a small owned window with a minimise and a close button in step with a main window known
 * by its handle, which SetMainWindow must supply before moves or clicks reach it. Each move
 * message moves the main window to the mask's new corner, and each button click is sent on to the
 * main window as a message.
 */
#include "ui/window/mask_wnd.h"

#include "skin/skin_ui.h"
#include "ui/window/message_box_wnd.h"
#include "ui/window/window_messages.h"

bool CMaskWnd::Create(SkinUi& ui, SkinWindow* owner, SkinPoint topLeft) {
    if (!SkinWindow::Create(ui,
                            {.owner = owner,
                             .title = u"kiv_mask",
                             .style = 0,
                             .bounds = {topLeft.x, topLeft.y, topLeft.x + kWidth, topLeft.y + kHeight}})) {
        return false;
    }
    // The skin is drawn for 600 by 330; the mask covers the banner only.
    ResizeClient(kWidth, kHeight);
    MoveWindow(topLeft);
    return true;
}

void CMaskWnd::InitWindow() {
    minimise_ = FindControl(u"btn_minimal");
    close_ = FindControl(u"btn_close");
}

SkinWindow* CMaskWnd::MainWindow() const {
    // Looks the handle up on every call; a zero handle or a missing Ui gives null, and callers
    // then drop the move or click.
    return mainWindow_ == 0 || Ui() == nullptr ? nullptr : Ui()->WindowByHandle(mainWindow_);
}

bool CMaskWnd::HandleMessage(const WindowMessage& message, std::int64_t&) {
    if (message.message != kSkinMessageMove) {
        return false;
    }
    SkinWindow* main = MainWindow();
    // lParam packs the new corner: x in its low 32 bits and y in its high 32, each read as signed,
    // so a low half of 0xFFFFFFF6 gives x = -10.
    const SkinPoint corner{static_cast<int>(static_cast<std::int32_t>(message.lParam & 0xFFFFFFFF)),
                           static_cast<int>(static_cast<std::int32_t>(message.lParam >> 32))};
    if (main != nullptr) {
        const SkinRect mainRect = main->GetWindowRect();
        if (mainRect.left != corner.x || mainRect.top != corner.y) {
            main->MoveWindow(corner);
        }
    }
    return true;
}

void CMaskWnd::OnClick(const Notification& notification) {
    SkinWindow* main = MainWindow();
    if (main == nullptr) {
        return;
    }
    if (notification.sender == minimise_) {
        main->SendWindowMessage(kMsgMinimizeToTray);
    } else if (notification.sender == close_) {
        main->SendWindowMessage(kMsgMaskClose);
    }
}

HitArea CMaskWnd::HitTest(SkinPoint, Control* topmost) {
    return DragOnMainLayout(topmost);
}
