// Which controls the keyboard reaches in a window, and in which order: the controls that take a click
// (buttons, check boxes, drop-downs) and the edits that take input, in the order of the skin file, as long
// as they are shown, enabled, take the mouse and lie at least partly inside the client area. A control
// with tabstop="false" is left out, and so is one whose "for" attribute names another control: it is a
// part of that one (a check box's text, the icon beside a link), which its focus mark encloses.
#pragma once

#include <vector>

#include "skin/control.h"
#include "skin/skin_types.h"

// Whether the keyboard reaches the control now, in a client area of that size.
bool TakesKeyboardFocus(const Control& control, SkinSize client);
// The controls the keyboard reaches now, in order.
std::vector<Control*> FocusOrder(Control& root, SkinSize client);
// The control that Tab (Shift+Tab: backward) moves to from current, wrapping around; current may be null
// or have left the order since it took the focus (the next one is then the next in the skin after it).
// Null when no control takes the focus.
Control* NextInFocusOrder(Control& root, SkinSize client, const Control* current, bool backward);
// Where the focus mark of a control goes round: the control with the shown parts that name it in their
// "for" attribute.
SkinRect FocusMarkArea(Control& root, const Control& focused);
