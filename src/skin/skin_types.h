// Small value types shared by the skin framework, its backends and the window logic.
#pragma once

#include <cstdint>

struct SkinPoint {
    int x = 0;
    int y = 0;
    bool operator==(const SkinPoint&) const = default;
};

struct SkinSize {
    int width = 0;
    int height = 0;
    bool operator==(const SkinSize&) const = default;
};

// Left, top, right, bottom; right and bottom lie just outside the rectangle.
struct SkinRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(SkinPoint point) const {
        return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
    }
    bool operator==(const SkinRect&) const = default;
};

// A colour as 0xAARRGGBB.
using SkinArgb = std::uint32_t;

// What a press at a point of a window does: drag the window, or go to the controls.
enum class HitArea { kClient, kCaption };

// Keys the framework reports to a window's keyboard hook (kBackTab: Tab with Shift).
enum class SkinKey { kEscape, kEnter, kTab, kBackTab, kSpace, kUp, kDown, kLeft, kRight, kOther };

// How a text sits in its control.
enum class TextAlign { kLeft, kCenter, kRight };
