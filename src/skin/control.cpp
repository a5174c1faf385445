#include "skin/control.h"

#include <algorithm>

#include "foundation/text_values.h"
#include "skin/image_attribute.h"
#include "skin/skin_ui.h"
#include "skin/skin_window.h"

namespace {

std::optional<bool> ParseBool(std::u16string_view text) {
    if (text == u"true") {
        return true;
    }
    if (text == u"false") {
        return false;
    }
    return std::nullopt;
}

std::optional<TextAlign> ParseAlign(std::u16string_view text) {
    if (text == u"left") {
        return TextAlign::kLeft;
    }
    if (text == u"center") {
        return TextAlign::kCenter;
    }
    if (text == u"right") {
        return TextAlign::kRight;
    }
    return std::nullopt;
}

bool IsImageAttribute(std::u16string_view name) {
    return name == u"bkimage" || (name.size() > 5 && name.substr(name.size() - 5) == u"image");
}

}  // namespace

Control::Control(Kind kind) : kind_(kind) {}

Control::~Control() = default;

void Control::AssertUiThread() const {
    if (window_ != nullptr && window_->Ui() != nullptr) {
        window_->Ui()->AssertUiThread("control", name_);
    }
}

void Control::Changed() {
    if (window_ != nullptr) {
        window_->ControlChanged(*this);
    }
}

const std::u16string& Control::GetText() const {
    AssertUiThread();
    return text_;
}

void Control::SetText(std::u16string_view text) {
    AssertUiThread();
    if (text_ != text) {
        text_ = text;
        Changed();
    }
}

bool Control::IsVisible() const {
    AssertUiThread();
    return visible_;
}

bool Control::IsShown() const {
    AssertUiThread();
    for (const Control* control = this; control != nullptr; control = control->parent_) {
        if (!control->visible_) {
            return false;
        }
    }
    return true;
}

void Control::SetVisible(bool visible) {
    AssertUiThread();
    if (visible_ != visible) {
        visible_ = visible;
        Changed();
    }
}

bool Control::IsEnabled() const {
    AssertUiThread();
    return enabled_;
}

void Control::SetEnabled(bool enabled) {
    AssertUiThread();
    if (enabled_ != enabled) {
        enabled_ = enabled;
        Changed();
    }
}

bool Control::SetAttribute(std::u16string_view name, std::u16string_view value) {
    AssertUiThread();
    bool accepted = true;
    if (name == u"name") {
        name_ = value;
    } else if (name == u"pos") {
        const auto rect = ParseRect(value);
        accepted = rect.has_value();
        if (accepted) {
            pos_ = *rect;
        }
    } else if (name == u"width" || name == u"height") {
        const auto number = ParseInteger(value);
        accepted = number && *number >= 0;
        if (accepted) {
            (name == u"width" ? pos_.right : pos_.bottom) =
                (name == u"width" ? pos_.left : pos_.top) + *number;
        }
    } else if (name == u"text") {
        text_ = value;
    } else if (name == u"tooltip") {
        toolTip_ = value;
    } else if (name == u"visible" || name == u"enabled" || name == u"showhtml" || name == u"wordbreak" ||
               name == u"mouse") {
        const auto flag = ParseBool(value);
        accepted = flag.has_value();
        if (accepted) {
            (name == u"visible"     ? visible_
             : name == u"enabled"   ? enabled_
             : name == u"showhtml"  ? showMarkup_
             : name == u"wordbreak" ? wordBreak_
                                    : takesMouse_) = *flag;
        }
    } else if (name == u"font") {
        const auto number = ParseInteger(value);
        accepted = number && *number >= 0;
        if (accepted) {
            font_ = *number;
        }
    } else if (name == u"textcolor") {
        const auto color = ParseColor(value);
        accepted = color.has_value();
        if (accepted) {
            textColor_ = *color;
        }
    } else if (name == u"align") {
        const auto align = ParseAlign(value);
        accepted = align.has_value();
        if (accepted) {
            align_ = *align;
        }
    } else if (SetOwnAttribute(name, value, accepted)) {
        // A kind's own attribute.
    } else if (name.size() > 5 && name.substr(name.size() - 5) == u"color") {
        accepted = ParseColor(value).has_value();
    } else if (IsImageAttribute(name)) {
        accepted =
            value.empty() || (ParseImageRef(value) && (window_ == nullptr || window_->HasImage(value)));
    }  // Anything else is kept as text for the backend.
    if (!accepted) {
        return false;
    }
    StoreAttribute(name, value);
    Changed();
    return true;
}

bool Control::SetOwnAttribute(std::u16string_view, std::u16string_view, bool&) {
    return false;
}

void Control::StoreAttribute(std::u16string_view name, std::u16string_view value) {
    const auto found = attributes_.find(name);
    if (found != attributes_.end()) {
        found->second = value;
    } else {
        attributes_.emplace(std::u16string(name), std::u16string(value));
    }
}

std::u16string Control::GetAttribute(std::u16string_view name) const {
    AssertUiThread();
    const auto found = attributes_.find(name);
    return found == attributes_.end() ? std::u16string() : found->second;
}

SkinRect Control::GetPos() const {
    AssertUiThread();
    return pos_;
}

SkinPoint Control::GetFixedXY() const {
    AssertUiThread();
    return {pos_.left, pos_.top};
}

void Control::SetFixedXY(SkinPoint point) {
    AssertUiThread();
    const int width = pos_.Width();
    const int height = pos_.Height();
    pos_ = {point.x, point.y, point.x + width, point.y + height};
    Changed();
}

int Control::GetFixedWidth() const {
    AssertUiThread();
    return pos_.Width();
}

void Control::SetFixedWidth(int width) {
    AssertUiThread();
    pos_.right = pos_.left + std::max(width, 0);
    Changed();
}

int Control::GetFixedHeight() const {
    AssertUiThread();
    return pos_.Height();
}

void Control::SetFixedHeight(int height) {
    AssertUiThread();
    pos_.bottom = pos_.top + std::max(height, 0);
    Changed();
}

int Control::GetFont() const {
    AssertUiThread();
    return font_;
}

void Control::SetFont(int fontId) {
    AssertUiThread();
    font_ = std::max(fontId, 0);
    StoreAttribute(u"font", SignedText(font_));
    Changed();
}

SkinArgb Control::GetTextColor() const {
    AssertUiThread();
    return textColor_;
}

bool Control::SetBkImage(std::u16string_view image) {
    return SetAttribute(u"bkimage", image);
}

TextAlign Control::GetAlign() const {
    AssertUiThread();
    return align_;
}

bool Control::ShowsMarkup() const {
    AssertUiThread();
    return showMarkup_;
}

bool Control::WordBreaks() const {
    AssertUiThread();
    return wordBreak_;
}

bool Control::TakesMouse() const {
    AssertUiThread();
    return takesMouse_;
}

const std::u16string& Control::GetToolTip() const {
    AssertUiThread();
    return toolTip_;
}

void Control::SetToolTip(std::u16string_view text) {
    AssertUiThread();
    toolTip_ = text;
    Changed();
}

Control* Control::ControlAt(SkinPoint point) {
    if (!visible_) {
        return nullptr;
    }
    // Later children lie above earlier ones.
    for (auto child = children_.rbegin(); child != children_.rend(); ++child) {
        if (Control* hit = (*child)->ControlAt(point)) {
            return hit;
        }
    }
    return takesMouse_ && pos_.Contains(point) ? this : nullptr;
}

Control* Control::FindByName(std::u16string_view name) {
    if (name_ == name) {
        return this;
    }
    for (const auto& child : children_) {
        if (Control* found = child->FindByName(name)) {
            return found;
        }
    }
    return nullptr;
}

Control* Control::AddChild(std::unique_ptr<Control> child) {
    if (!child) {
        return nullptr;
    }
    child->parent_ = this;
    if (window_ != nullptr) {
        child->AttachTo(window_);
    }
    children_.push_back(std::move(child));
    Changed();
    return children_.back().get();
}

std::unique_ptr<Control> Control::RemoveChild(const Control* child) {
    const auto found =
        std::find_if(children_.begin(), children_.end(),
                     [child](const std::unique_ptr<Control>& own) { return own.get() == child; });
    if (found == children_.end()) {
        return nullptr;
    }
    std::unique_ptr<Control> removed = std::move(*found);
    children_.erase(found);
    removed->parent_ = nullptr;
    Changed();
    return removed;
}

void Control::AttachTo(SkinWindow* window) {
    window_ = window;
    for (const auto& child : children_) {
        child->AttachTo(window);
    }
}

// ---- Check box

bool CheckBoxControl::IsTicked() const {
    AssertUiThread();
    return ticked_;
}

void CheckBoxControl::SetTicked(bool ticked) {
    AssertUiThread();
    if (ticked_ != ticked) {
        ticked_ = ticked;
        Changed();
    }
}

bool CheckBoxControl::SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) {
    if (name != u"selected") {
        return false;
    }
    const auto flag = ParseBool(value);
    accepted = flag.has_value();
    if (accepted) {
        ticked_ = *flag;
    }
    return true;
}

// ---- Edit

bool EditControl::IsReadOnly() const {
    AssertUiThread();
    return readOnly_;
}

const std::u16string& EditControl::GetPlaceholder() const {
    AssertUiThread();
    return placeholder_;
}

void EditControl::SetPlaceholder(std::u16string_view text) {
    AssertUiThread();
    placeholder_ = text;
    Changed();
}

bool EditControl::SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) {
    if (name == u"readonly") {
        const auto flag = ParseBool(value);
        accepted = flag.has_value();
        if (accepted) {
            readOnly_ = *flag;
        }
        return true;
    }
    if (name == u"prompttext") {
        placeholder_ = value;
        return true;
    }
    return false;
}

// ---- Drop-down list

void ComboControl::RemoveAll() {
    AssertUiThread();
    for (ListLabelElement* entry : entries_) {
        RemoveChild(entry);
    }
    entries_.clear();
    selected_ = -1;
    Changed();
}

bool ComboControl::Add(std::unique_ptr<ListLabelElement> entry) {
    AssertUiThread();
    if (!entry) {
        return false;
    }
    ListLabelElement* added = entry.get();
    AddChild(std::move(entry));
    // Entries are drawn in the drop box, never over the combo itself.
    added->SetVisible(false);
    entries_.push_back(added);
    return true;
}

int ComboControl::GetCount() const {
    AssertUiThread();
    return static_cast<int>(entries_.size());
}

ListLabelElement* ComboControl::GetItemAt(int index) const {
    AssertUiThread();
    if (index < 0 || index >= static_cast<int>(entries_.size())) {
        return nullptr;
    }
    return entries_[static_cast<std::size_t>(index)];
}

bool ComboControl::RemoveAt(int index) {
    AssertUiThread();
    if (index < 0 || index >= static_cast<int>(entries_.size())) {
        return false;
    }
    RemoveChild(entries_[static_cast<std::size_t>(index)]);
    entries_.erase(entries_.begin() + index);
    if (selected_ == index) {
        selected_ = -1;
    } else if (selected_ > index) {
        --selected_;
    }
    Changed();
    return true;
}

bool ComboControl::SelectItem(int index, bool takeFocus) {
    AssertUiThread();
    if (index < 0 || index >= static_cast<int>(entries_.size())) {
        return false;
    }
    selected_ = index;
    Changed();
    if (takeFocus && Window() != nullptr) {
        Window()->SetFocus(*this);
    }
    return true;
}

int ComboControl::GetCurSel() const {
    AssertUiThread();
    return selected_;
}

std::u16string ComboControl::GetSelectedText() const {
    AssertUiThread();
    return selected_ < 0 ? std::u16string() : entries_[static_cast<std::size_t>(selected_)]->GetText();
}

SkinSize ComboControl::GetDropBoxSize() const {
    AssertUiThread();
    return dropBox_;
}

void ComboControl::SetDropBoxSize(SkinSize size) {
    AssertUiThread();
    dropBox_ = size;
    Changed();
}

SkinArgb ComboControl::GetSelectedItemBkColor() const {
    AssertUiThread();
    return selectedBk_;
}

void ComboControl::SetSelectedItemBkColor(SkinArgb color) {
    AssertUiThread();
    selectedBk_ = color;
    Changed();
}

SkinArgb ComboControl::GetHotItemBkColor() const {
    AssertUiThread();
    return hotBk_;
}

void ComboControl::SetHotItemBkColor(SkinArgb color) {
    AssertUiThread();
    hotBk_ = color;
    Changed();
}

bool ComboControl::SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) {
    if (name == u"dropboxsize") {
        const auto size = ParseSize(value);
        accepted = size.has_value();
        if (accepted) {
            dropBox_ = *size;
        }
        return true;
    }
    if (name == u"itemselectedbkcolor" || name == u"itemhotbkcolor") {
        const auto color = ParseColor(value);
        accepted = color.has_value();
        if (accepted) {
            (name == u"itemselectedbkcolor" ? selectedBk_ : hotBk_) = *color;
        }
        return true;
    }
    return false;
}

// ---- Progress bar

int ProgressControl::GetValue() const {
    AssertUiThread();
    return value_;
}

void ProgressControl::SetValue(int value) {
    AssertUiThread();
    const int clamped = std::clamp(value, min_, std::max(min_, max_));
    if (value_ != clamped) {
        value_ = clamped;
        Changed();
    }
}

bool ProgressControl::SetOwnAttribute(std::u16string_view name, std::u16string_view value, bool& accepted) {
    if (name != u"min" && name != u"max" && name != u"value") {
        return false;
    }
    const auto number = ParseInteger(value);
    accepted = number.has_value();
    if (accepted) {
        (name == u"min" ? min_ : name == u"max" ? max_ : value_) = *number;
        value_ = std::clamp(value_, min_, std::max(min_, max_));
    }
    return true;
}
