// The console front end's text: the window's texts as terminal lines, the progress line and the answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_format.h"

class LangCatalog;

inline constexpr int kConsoleColumns = 80;

// A window text as plain UTF-8: the skin's brace markup removed, blanks at both ends trimmed.
std::string PlainText(std::u16string_view text);
// The catalogue's item as plain UTF-8, its conversions filled from args: the terminal's own words are
// the catalogue's, so that a run reads in the language of the window's texts.
std::string CatalogueLine(const LangCatalog& catalogue, std::u16string_view item,
                          std::initializer_list<CatalogArg> args = {});
// text broken at blanks into lines of at most width characters (a word longer than that keeps its own
// line), each line prefixed with indent.
std::vector<std::string> WrapText(std::string_view text, int width = kConsoleColumns,
                                  std::string_view indent = "");
// "[#####---------------]  25% tip", cut to the columns.
std::string ProgressLine(int barPercent, std::string_view percentText, std::string_view tip);
// The choice a line names: its number 1..count, blanks around it allowed; nothing otherwise.
std::optional<int> ChoiceOf(std::string_view line, int count);
