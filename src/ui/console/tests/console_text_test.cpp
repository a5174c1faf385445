// The console's text helpers: the window's texts on terminal lines, the progress line and the answers.
#include <gtest/gtest.h>

#include "ui/console/console_text.h"

namespace {

TEST(ConsoleTextTest, WindowTextsLoseTheirMarkupAndBlanks) {
    EXPECT_EQ(PlainText(u"  l'{u}Informativa sulla privacy{/u} "), "l'Informativa sulla privacy");
    EXPECT_EQ(PlainText(u"Già installato"), "Già installato");
}

TEST(ConsoleTextTest, LinesBreakAtBlanksWithinTheColumns) {
    const struct {
        std::string text;
        int width;
        std::string indent;
        std::vector<std::string> lines;
    } cases[] = {
        {"uno due tre", 7, "", {"uno due", "tre"}},
        {"uno due tre", 80, "  ", {"  uno due tre"}},
        // Accented letters take one column each.
        {"è già così", 7, "", {"è già", "così"}},
        // A word longer than the line keeps a line of its own.
        {"a /opt/a-very-long-folder-name b", 10, "", {"a", "/opt/a-very-long-folder-name", "b"}},
        {"", 80, "", {""}},
        {"uno   due", 80, "", {"uno due"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WrapText(c.text, c.width, c.indent), c.lines);
    }
}

TEST(ConsoleTextTest, TheProgressLineShowsTheBarThePercentageAndTheTipWithinTheColumns) {
    EXPECT_EQ(ProgressLine(0, "0%", "Download in corso..."),
              "[--------------------]   0% Download in corso...");
    EXPECT_EQ(ProgressLine(45, "45%", ""), "[#########-----------]  45%");
    EXPECT_EQ(ProgressLine(100, "100%", "x"), "[####################] 100% x");
    EXPECT_EQ(ProgressLine(250, "100%", ""), "[####################] 100%");
    // The longest Italian tip still fits; anything longer is cut before the last column.
    const std::string tip = "Installazione in corso... Tempo rimanente: 04m59s";
    EXPECT_EQ(ProgressLine(97, "97%", tip), "[###################-]  97% " + tip);
    const std::string cut = ProgressLine(50, "50%", std::string(100, 'x'));
    EXPECT_EQ(cut.size(), 79u);
}

TEST(ConsoleTextTest, OnlyTheNumberOfAnOfferedChoiceIsAnAnswer) {
    const struct {
        std::string line;
        std::optional<int> choice;
    } cases[] = {
        {"1", 1},           {" 3 ", 3},           {"0", std::nullopt},  {"4", std::nullopt},
        {"", std::nullopt}, {"1a", std::nullopt}, {"-1", std::nullopt}, {"99999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ChoiceOf(c.line, 3), c.choice);
    }
}

}  // namespace
