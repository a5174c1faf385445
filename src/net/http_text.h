// The text helpers of the HTTP clients: those of foundation (trimming, ASCII letter case, URL parts and
// ports) and resolving a relative redirect target.
#pragma once

#include <string>
#include <string_view>

#include "foundation/text_values.h"
#include "foundation/url.h"

// A relative redirect target ("../x", "./x", "x"; '/' as separator) resolved against the current URL's
// path only: its query may hold '/' too, and no number of "../" climbs above the host.
std::u16string ResolveRelativeUrl(std::u16string_view currentUrl, std::u16string relative);
