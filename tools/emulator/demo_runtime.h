// The runtime document served when a scenario names none: the demo product (Velmora Lumio, id 10734)
// with its two dependents, every package on the CDN, digests and sizes taken from the CDN folder.
#pragma once

#include <string_view>

// Text with {placeholders} (placeholders.h) still to expand.
std::string_view DemoRuntimeDocument();
