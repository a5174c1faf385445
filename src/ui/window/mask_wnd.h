// The mask window: a nearly transparent window over the main window's progress page that carries the
// minimise button above the banner browser (which would cover any button the main window draws there).
// It moves with the main window; dragging its background drags both.
#pragma once

#include <cstdint>
#include <string>

#include "skin/skin_window.h"

class CMaskWnd : public SkinWindow {
  public:
    // The size the main window gives the mask: the main window's width and the banner's height. A wider
    // mask would put its buttons beside the main window, over whatever lies there, and its veil would
    // take the pointer there too.
    static constexpr int kWidth = 600;
    static constexpr int kHeight = 300;
    // Where the main window puts the minimise button: at the right edge, where its own close button sits
    // on the other pages.
    static constexpr SkinPoint kMinimiseAt{kWidth - 32, 4};

    ~CMaskWnd() override { Destroy(); }

    bool Create(SkinUi& ui, SkinWindow* owner, SkinPoint topLeft);
    // The main window that the buttons report to and that follows the mask's moves.
    void SetMainWindow(std::uint32_t handle) { mainWindow_ = handle; }

    std::u16string GetWindowClassName() const override { return u"kiv_mask"; }
    std::u16string GetSkinFile() const override { return u"mask.xml"; }
    void InitWindow() override;
    bool HandleMessage(const WindowMessage& message, std::int64_t& result) override;
    void OnClick(const Notification& notification) override;
    HitArea HitTest(SkinPoint point, Control* topmost) override;

  private:
    SkinWindow* MainWindow() const;

    std::uint32_t mainWindow_ = 0;
    Control* minimise_ = nullptr;
    Control* close_ = nullptr;
};
