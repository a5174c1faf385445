/*
 * Flattens a control tree in skin order and filters it through TakesKeyboardFocus to find what the
 * keyboard reaches. FocusOrder returns the filtered list. NextInFocusOrder walks the unfiltered
 * list circularly from the current control, so a control that can no longer take the focus still
 * marks a place. FocusMarkArea unites a control's box with its shown parts. Every call rebuilds
 * the list from the root, so nothing carries over between calls.
 */
#include "skin/focus_order.h"

#include <algorithm>

namespace {

// A pre-order walk: each parent comes before its children, which is the order of the skin file.
void CollectAll(Control& control, std::vector<Control*>& all) {
    all.push_back(&control);
    for (const auto& child : control.Children()) {
        CollectAll(*child, all);
    }
}

bool TakesInput(const Control& control) {
    switch (control.GetKind()) {
        case Control::Kind::kButton:
        case Control::Kind::kCheckBox:
        case Control::Kind::kCombo:
            return true;
        case Control::Kind::kEdit:
        case Control::Kind::kRichEdit:
            // A read-only edit only shows a text (the chosen folder); the button beside it acts.
            return !static_cast<const EditControl&>(control).IsReadOnly();
        default:
            return false;
    }
}

}  // namespace

bool TakesKeyboardFocus(const Control& control, SkinSize client) {
    if (!TakesInput(control) || !control.IsShown() || !control.IsEnabled() || !control.TakesMouse() ||
        control.GetAttribute(u"tabstop") == u"false" || !control.GetAttribute(u"for").empty()) {
        return false;
    }
    // A control placed beyond the window's edge (the mask's spare close button) cannot be seen.
    const SkinRect pos = control.GetPos();
    // The control must overlap the client area. In a 400x300 client, a control at left 410, or one
    // with bottom 0, is skipped; one that straddles the edge still counts.
    return pos.Width() > 0 && pos.Height() > 0 && pos.right > 0 && pos.bottom > 0 &&
           pos.left < client.width && pos.top < client.height;
}

std::vector<Control*> FocusOrder(Control& root, SkinSize client) {
    std::vector<Control*> all;
    CollectAll(root, all);
    std::vector<Control*> order;
    for (Control* control : all) {
        if (TakesKeyboardFocus(*control, client)) {
            order.push_back(control);
        }
    }
    return order;
}

Control* NextInFocusOrder(Control& root, SkinSize client, const Control* current, bool backward) {
    std::vector<Control*> all;
    CollectAll(root, all);
    const int count = static_cast<int>(all.size());
    int at = -1;
    for (int i = 0; i < count; ++i) {
        if (all[static_cast<std::size_t>(i)] == current) {
            at = i;
            break;
        }
    }
    if (at < 0) {
        // From nothing: Tab starts at the first control, Shift+Tab at the last.
        at = backward ? 0 : count - 1;
    }
    // At most count steps, so current itself is reached last and a sole focusable control returns
    // itself. With no controls the loop does not run and null is returned.
    for (int step = 1; step <= count; ++step) {
        // Adding count before the second modulo keeps backward steps in range: with count 5, at 0
        // and step 1, (-1 % 5 + 5) % 5 = 4.
        const int index = ((backward ? at - step : at + step) % count + count) % count;
        Control* candidate = all[static_cast<std::size_t>(index)];
        if (TakesKeyboardFocus(*candidate, client)) {
            return candidate;
        }
    }
    return nullptr;
}

SkinRect FocusMarkArea(Control& root, const Control& focused) {
    std::vector<Control*> all;
    CollectAll(root, all);
    SkinRect area = focused.GetPos();
    for (const Control* part : all) {
        // The non-empty name check keeps an unnamed control from gathering every control whose
        // "for" attribute is empty.
        if (part != &focused && part->IsShown() && !focused.Name().empty() &&
            part->GetAttribute(u"for") == focused.Name()) {
            const SkinRect pos = part->GetPos();
            area = {std::min(area.left, pos.left), std::min(area.top, pos.top),
                    std::max(area.right, pos.right), std::max(area.bottom, pos.bottom)};
        }
    }
    return area;
}
