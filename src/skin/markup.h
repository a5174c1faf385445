// The brace markup of skin texts: "{f 1}" ... "{/f}" (a font of the window's table), "{c #7a7b7f}" ...
// "{/c}" (a colour), "{u}" ... "{/u}" (underline), "{l}" ... "{/l}" (a link-styled span). A control
// interprets it only when its "showhtml" attribute is "true"; elsewhere the braces are plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "skin/skin_types.h"

// A piece of text with one style. fontId 0 is the control's own font; no colour is the control's.
struct TextRun {
    std::u16string text;
    int fontId = 0;
    std::optional<SkinArgb> color;
    bool underline = false;
    bool link = false;
    bool operator==(const TextRun&) const = default;
};

// The runs of a text with markup. Tags that are not the ones above, a closing tag without its opening, and
// a "{" without "}" stay in the text as written. Adjacent text of one style is one run.
std::vector<TextRun> ParseMarkup(std::u16string_view text);

// The text as a control without markup shows it: one run of all of it.
std::vector<TextRun> PlainRuns(std::u16string_view text);

// Removes every match of the regular expression "\{.*?\}" (ECMAScript, non-greedy), working on the UTF-8
// form; used before measuring a text that will be shown with markup.
std::u16string StripMarkup(std::u16string_view text);
