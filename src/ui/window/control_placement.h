// Placing a control at a computed position and size, as the windows' layouts do; a missing control is
// skipped.
#pragma once

#include "skin/control.h"

inline void PlaceControl(Control* control, int x, int y, int width, int height) {
    if (control == nullptr) {
        return;
    }
    control->SetFixedXY({x, y});
    control->SetFixedWidth(width);
    control->SetFixedHeight(height);
}
