// The installer's message box: a title, an icon for the kind, the message text and up to two buttons,
// laid out by the text's measured width. Answers 1 (first button), 2 (second) or 8 (close button).
#pragma once

#include <string>
#include <vector>

#include "session/session_codes.h"
#include "skin/skin_window.h"

class CMessageBoxWnd : public SkinWindow {
  public:
    static constexpr int kWidth = 250;
    static constexpr int kMinHeight = 250;

    // kind: 0 information, 1 warning, 2 error; other values keep the skin's icon.
    CMessageBoxWnd(std::u16string title, int kind, std::u16string text, std::u16string firstButton,
                   std::u16string secondButton);
    ~CMessageBoxWnd() override { Destroy(); }

    // Creates the window owned by owner (null: none).
    bool Create(SkinUi& ui, SkinWindow* owner);

    std::u16string GetWindowClassName() const override { return u"kiv_messagebox"; }
    std::u16string GetSkinFile() const override { return u"messagebox.xml"; }
    void InitWindow() override;
    void OnClick(const Notification& notification) override;
    HitArea HitTest(SkinPoint point, Control* topmost) override;

  private:
    std::u16string title_;
    int kind_;
    std::u16string text_;
    std::u16string firstButton_;
    std::u16string secondButton_;
};

// A press on the window's background drags it; controls take the rest. Shared by the small windows.
HitArea DragOnMainLayout(Control* topmost);

class LangCatalog;

// Shows a message box owned by owner, centred, above other windows when topmost, and waits for its
// answer (8 when it could not be created). An empty title becomes the catalogue's "information",
// "warning" or "error" for the kinds 0 to 2; an empty button text leaves that button out. While it is
// open the box is listed in openBoxes (when given), so that its owner can end it.
int RunMessageBox(SkinUi& ui, SkinWindow* owner, const LangCatalog& catalogue, int kind, std::u16string title,
                  const std::u16string& text, const std::u16string& firstButton,
                  const std::u16string& secondButton, bool topmost,
                  std::vector<SkinWindow*>* openBoxes = nullptr);
