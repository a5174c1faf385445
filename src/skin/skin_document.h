// What a skin file gives a window besides its controls: size, caption band, fonts, drop shadow and
// layered-window attributes.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "skin/control.h"
#include "skin/skin_types.h"

struct SkinFont {
    int id = 0;
    std::string face;  // as the skin names it ("Segoe UI"); the text measurer resolves it
    int size = 12;     // pixels
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const SkinFont&) const = default;
};

struct SkinShadow {
    bool enabled = false;
    int size = 0;
    SkinPoint offset;
    int darkness = 0;  // 0..255, the alpha of the shadow's darkest part
    SkinArgb color = 0xFF000000;
};

struct SkinDocument {
    SkinSize size;
    SkinRect caption;  // the band that drags the window; empty when the window's hit test decides
    SkinShadow shadow;
    bool layered = false;
    int opacity = 255;
    // The skin's accent: the keyboard focus mark is drawn in it.
    SkinArgb accentColor = 0xFF1398F0;
    std::map<int, SkinFont> fonts;
    int defaultFont = 0;  // id of the font marked default; 0 when none is
    std::unique_ptr<Control> root;
};
