#include "ui/console/console_text.h"

#include <algorithm>

#include "catalog/lang_catalog.h"
#include "foundation/text_convert.h"
#include "skin/markup.h"

namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Characters on the terminal: UTF-8 bytes that start a character.
std::size_t Columns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The longest prefix of text that takes at most columns characters, cut at a character's start.
std::string_view CutToColumns(std::string_view text, std::size_t columns) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == columns) {
                return text.substr(0, i);
            }
            ++seen;
        }
    }
    return text;
}

}  // namespace

std::string PlainText(std::u16string_view text) {
    return std::string(Trimmed(WideToUtf8(StripMarkup(text))));
}

std::string CatalogueLine(const LangCatalog& catalogue, std::u16string_view item,
                          std::initializer_list<CatalogArg> args) {
    // The markup goes before the filling: what fills it in (a folder, a language name) is shown as it is.
    const std::u16string format = Utf8ToWide(PlainText(catalogue.GetText(item)));
    return WideToUtf8(FormatCatalogText(format, args));
}

std::vector<std::string> WrapText(std::string_view text, int width, std::string_view indent) {
    std::vector<std::string> lines;
    const std::size_t room = width > static_cast<int>(indent.size()) + 1 ? width - indent.size() : 1;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto start = text.find_first_not_of(' ', at);
        if (start == std::string_view::npos) {
            break;
        }
        auto end = text.find(' ', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view word = text.substr(start, end - start);
        if (!line.empty() && Columns(line) + 1 + Columns(word) > room) {
            lines.push_back(std::string(indent) + line);
            line.clear();
        }
        line += line.empty() ? std::string(word) : " " + std::string(word);
        at = end;
    }
    if (!line.empty() || lines.empty()) {
        lines.push_back(std::string(indent) + line);
    }
    return lines;
}

std::string ProgressLine(int barPercent, std::string_view percentText, std::string_view tip) {
    constexpr int kBarWidth = 20;
    const int filled = std::clamp(barPercent, 0, 100) * kBarWidth / 100;
    std::string line = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '-') + "] ";
    const std::string percent(Trimmed(percentText));
    line += std::string(percent.size() < 4 ? 4 - percent.size() : 0, ' ') + percent;
    if (!tip.empty()) {
        line += " " + std::string(Trimmed(tip));
    }
    return std::string(CutToColumns(line, kConsoleColumns - 1));
}

std::optional<int> ChoiceOf(std::string_view line, int count) {
    const std::string_view text = Trimmed(line);
    if (text.empty() || text.size() > 3) {
        return std::nullopt;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > count) {
        return std::nullopt;
    }
    return value;
}
