/*
 * Builds and runs a modal message box whose height follows its text. RunMessageBox fills a default
 * title, creates the box on the stack, centres it and waits in ShowModal. InitWindow, run from
 * creation, sets the title, icon and text, sizes the text to whole rows and pushes the buttons
 * below it. OnClick closes the box with the answer of the pressed button.
 */
#include "ui/window/message_box_wnd.h"

#include <algorithm>

#include "catalog/lang_catalog.h"
#include "ui/window/window_messages.h"

namespace {

constexpr int kContentWidth = 202;
constexpr int kLineHeight = 26;

}  // namespace

HitArea DragOnMainLayout(Control* topmost) {
    return topmost != nullptr && topmost->Name() == u"lay_main" ? HitArea::kCaption : HitArea::kClient;
}

CMessageBoxWnd::CMessageBoxWnd(std::u16string title, int kind, std::u16string text,
                               std::u16string firstButton, std::u16string secondButton)
    : title_(std::move(title)),
      kind_(kind),
      text_(std::move(text)),
      firstButton_(std::move(firstButton)),
      secondButton_(std::move(secondButton)) {}

bool CMessageBoxWnd::Create(SkinUi& ui, SkinWindow* owner) {
    return SkinWindow::Create(ui, {.owner = owner, .title = u"messagebox", .style = 0, .bounds = {}});
}

void CMessageBoxWnd::InitWindow() {
    if (Control* title = FindControl(u"lbl_title"); title != nullptr && !title_.empty()) {
        title->SetText(title_);
    }
    if (Control* icon = FindControl(u"lab_icon"); icon != nullptr) {
        if (kind_ == static_cast<int>(MessageKind::kInformation)) {
            icon->SetBkImage(u"success.png");
        } else if (kind_ == static_cast<int>(MessageKind::kWarning) ||
                   kind_ == static_cast<int>(MessageKind::kError)) {
            icon->SetBkImage(u"warn.png");
        }
    }

    // y runs down the box: the text takes whole rows of 26 pixels (at least two, one more than its width
    // fills), the buttons follow. Words do not break, so a line can end well short of the width: the rows
    // are at least as many as the broken text needs, or its last line would be cut off.
    int y = 0;
    // Without a content control or text, y stays 0 and the buttons keep their skin positions.
    if (Control* content = FindControl(u"edit_content"); content != nullptr && !text_.empty()) {
        content->SetText(text_);
        const int lines = MeasureText(content->GetFont(), text_).width / kContentWidth;
        const int brokenHeight = MeasureWrappedText(content->GetFont(), text_, kContentWidth).height;
        // Example: text 450 pixels wide gives 450 / 202 = 2 lines, so 3 rows; if wrapping needs 60
        // pixels, that is (60 + 25) / 26 = 3 rows too, so the text gets 78 pixels. Text narrower
        // than 202 gives 0 lines and so 2 rows.
        const int rows = std::max(lines < 1 ? 2 : lines + 1, (brokenHeight + kLineHeight - 1) / kLineHeight);
        const int height = rows * kLineHeight;
        content->SetFixedHeight(height);
        y = content->GetFixedXY().y + height;
    }
    // Moves a button down only when it sits above y plus gap, never up, then makes y its bottom,
    // so the second button lines up below the first. A button with empty text is left as the skin
    // has it.
    const auto placeButton = [&](const char16_t* name, const std::u16string& text, int gap) {
        Control* button = FindControl(name);
        if (button == nullptr || text.empty()) {
            return;
        }
        if (button->GetFixedXY().y < y + gap) {
            button->SetFixedXY({button->GetFixedXY().x, y + gap});
        }
        button->SetText(text);
        button->SetVisible(true);
        y = button->GetFixedXY().y + button->GetFixedHeight();
    };
    placeButton(u"btn_ok", firstButton_, 24);
    placeButton(u"btn_cancel", secondButton_, 8);
    // The client is never shorter than kMinHeight; 32 pixels of margin follow the last button.
    ResizeClient(kWidth, std::max(kMinHeight, y + 32));
}

void CMessageBoxWnd::OnClick(const Notification& notification) {
    const std::u16string& name = notification.sender->Name();
    if (name == u"btn_ok") {
        Close(kAnswerFirst);
    } else if (name == u"btn_cancel") {
        Close(kAnswerSecond);
    } else if (name == u"btn_close") {
        Close(kAnswerClosed);
    }
}

HitArea CMessageBoxWnd::HitTest(SkinPoint, Control* topmost) {
    return DragOnMainLayout(topmost);
}

int RunMessageBox(SkinUi& ui, SkinWindow* owner, const LangCatalog& catalogue, int kind, std::u16string title,
                  const std::u16string& text, const std::u16string& firstButton,
                  const std::u16string& secondButton, bool topmost, std::vector<SkinWindow*>* openBoxes) {
    if (title.empty()) {
        static constexpr const char16_t* kKindTitles[] = {u"information", u"warning", u"error"};
        // Kinds outside 0 to 2 keep the empty title.
        if (kind >= 0 && kind < 3) {
            title = catalogue.GetText(kKindTitles[kind]);
        }
    }
    CMessageBoxWnd box(std::move(title), kind, text, firstButton, secondButton);
    if (!box.Create(ui, owner)) {
        return kAnswerClosed;
    }
    box.CenterWindow();
    if (topmost) {
        box.SetTopmost(true);
    }
    if (openBoxes != nullptr) {
        // The list holds a pointer to this stack object, so it is erased right after ShowModal
        // returns and before the box goes out of scope.
        openBoxes->push_back(&box);
    }
    const int answer = box.ShowModal();
    if (openBoxes != nullptr) {
        std::erase(*openBoxes, &box);
    }
    box.Destroy();
    return answer;
}
