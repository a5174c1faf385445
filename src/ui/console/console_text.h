// The console front end's text: the window's texts as terminal lines, the progress line and the answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int kConsoleColumns = 80;

// A window text as plain UTF-8: the skin's brace markup removed, blanks at both ends trimmed.
std::string PlainText(std::u16string_view text);
// text broken at blanks into lines of at most width characters (a word longer than that keeps its own
// line), each line prefixed with indent.
std::vector<std::string> WrapText(std::string_view text, int width = kConsoleColumns,
                                  std::string_view indent = "");
// "[#####---------------]  25% tip", cut to the columns.
std::string ProgressLine(int barPercent, std::string_view percentText, std::string_view tip);
// The choice a line names: its number 1..count, blanks around it allowed; nothing otherwise.
std::optional<int> ChoiceOf(std::string_view line, int count);
