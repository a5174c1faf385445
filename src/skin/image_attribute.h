// The image attribute of a skin: a bare file name of the archive ("warn.png"), or key='value' pairs:
// file='folder_bk.png' corner='5,5,5,5' (corner: left,top,right,bottom borders kept unscaled when the
// image is stretched), res='136' restype='PNG' (a resource embedded in the executable instead of the
// archive), source='l,t,r,b' (a part of the image), dest='l,t,r,b' (where in the control it is drawn).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "skin/skin_types.h"

struct ImageRef {
    std::string file;    // archive entry name; empty for a resource image
    int resourceId = 0;  // with resourceType, an embedded resource
    std::u16string resourceType;
    SkinRect corner;
    std::optional<SkinRect> source;
    std::optional<SkinRect> dest;
    bool operator==(const ImageRef&) const = default;
};

// Nothing for an empty or malformed attribute (an unknown key, a missing quote, a bad number list).
std::optional<ImageRef> ParseImageRef(std::u16string_view text);

// Decimal integers, spaces allowed around each: one number; "w,h" (a size or an offset); "l,t,r,b".
std::optional<int> ParseInteger(std::u16string_view text);
std::optional<SkinSize> ParseSize(std::u16string_view text);
std::optional<SkinRect> ParseRect(std::u16string_view text);
// "#rrggbb" (opaque) or "#aarrggbb".
std::optional<SkinArgb> ParseColor(std::u16string_view text);
