#include "skin/markup.h"

#include <regex>
#include <string>

#include "foundation/text_convert.h"
#include "skin/image_attribute.h"

namespace {

// The style in force at a point of the text: what the open tags say.
struct StyleStack {
    std::vector<int> fonts;
    std::vector<SkinArgb> colors;
    int underline = 0;
    int link = 0;

    TextRun Run() const {
        TextRun run;
        run.fontId = fonts.empty() ? 0 : fonts.back();
        if (!colors.empty()) {
            run.color = colors.back();
        }
        run.underline = underline > 0;
        run.link = link > 0;
        return run;
    }
};

std::optional<int> ParseFontId(std::u16string_view text) {
    if (text.empty() || text.size() > 4) {
        return std::nullopt;
    }
    int id = 0;
    for (const char16_t c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        id = id * 10 + (c - u'0');
    }
    return id;
}

// Applies the tag between the braces to the style; false when it is not a tag (it then stays text).
bool ApplyTag(std::u16string_view tag, StyleStack& style) {
    if (tag.size() > 2 && tag.substr(0, 2) == u"f ") {
        const auto id = ParseFontId(tag.substr(2));
        if (!id) {
            return false;
        }
        style.fonts.push_back(*id);
        return true;
    }
    if (tag.size() > 2 && tag.substr(0, 2) == u"c ") {
        const auto color = ParseColor(tag.substr(2));
        if (!color) {
            return false;
        }
        style.colors.push_back(*color);
        return true;
    }
    if (tag == u"u") {
        ++style.underline;
        return true;
    }
    if (tag == u"l") {
        ++style.link;
        return true;
    }
    if (tag == u"/f" && !style.fonts.empty()) {
        style.fonts.pop_back();
        return true;
    }
    if (tag == u"/c" && !style.colors.empty()) {
        style.colors.pop_back();
        return true;
    }
    if (tag == u"/u" && style.underline > 0) {
        --style.underline;
        return true;
    }
    if (tag == u"/l" && style.link > 0) {
        --style.link;
        return true;
    }
    return false;
}

void Append(std::vector<TextRun>& runs, const StyleStack& style, std::u16string_view text) {
    if (text.empty()) {
        return;
    }
    TextRun run = style.Run();
    if (!runs.empty()) {
        TextRun& last = runs.back();
        if (last.fontId == run.fontId && last.color == run.color && last.underline == run.underline &&
            last.link == run.link) {
            last.text += text;
            return;
        }
    }
    run.text = text;
    runs.push_back(std::move(run));
}

}  // namespace

std::vector<TextRun> ParseMarkup(std::u16string_view text) {
    std::vector<TextRun> runs;
    StyleStack style;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(u'{', at);
        if (open == std::u16string_view::npos) {
            Append(runs, style, text.substr(at));
            break;
        }
        const std::size_t close = text.find(u'}', open + 1);
        if (close == std::u16string_view::npos) {
            Append(runs, style, text.substr(at));
            break;
        }
        // A "{" inside the candidate tag starts the next candidate: "{ {u}x" keeps the first brace.
        const std::size_t nested = text.find(u'{', open + 1);
        if (nested < close) {
            Append(runs, style, text.substr(at, nested - at));
            at = nested;
            continue;
        }
        Append(runs, style, text.substr(at, open - at));
        if (!ApplyTag(text.substr(open + 1, close - open - 1), style)) {
            Append(runs, style, text.substr(open, close - open + 1));
        }
        at = close + 1;
    }
    return runs;
}

std::vector<TextRun> PlainRuns(std::u16string_view text) {
    std::vector<TextRun> runs;
    if (!text.empty()) {
        TextRun run;
        run.text = text;
        runs.push_back(std::move(run));
    }
    return runs;
}

std::u16string StripMarkup(std::u16string_view text) {
    static const std::regex kTag("\\{.*?\\}", std::regex::ECMAScript);
    try {
        return Utf8ToWide(std::regex_replace(WideToUtf8(text), kTag, ""));
    } catch (const std::exception&) {
        // The regular expression engine gives up on texts far longer than any label's.
        return std::u16string(text);
    }
}
