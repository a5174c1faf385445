// The mask window: a nearly transparent window over the main window's progress page that carries the
// minimise button above the banner browser (which would cover any button the main window draws there).
// It moves with the main window; dragging its background drags both.
#pragma once

#include <cstdint>
#include <string>

#include "skin/skin_window.h"

class CMaskWnd : public SkinWindow {
  public:
    // The size the main window gives the mask: the main window's width and the banner's height, plus the
    // strip on the right where the buttons sit.
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 300;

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
