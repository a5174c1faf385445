// Text from outside (a file, a dump, a folder's name) made safe to show on a terminal.
#pragma once

#include <string>
#include <string_view>

// text with what a terminal would act on written out: the control characters (U+0000 to U+001F,
// U+007F, and U+0080 to U+009F, which some terminals take as escape sequences) and every byte that is no
// part of valid UTF-8 become "\xHH" (each byte of a control character's encoding); the backslash itself
// stays. Valid UTF-8 text without control characters comes back unchanged.
std::string PrintableText(std::string_view text);
