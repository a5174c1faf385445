/*
 * Checks that PrintableText keeps valid UTF-8 and backslashes as they are. It writes control
 * characters, DEL, the UTF-8 encoded C1 escape and bytes that are not valid UTF-8 as \xHH with
 * upper-case hex.
 */
#include "foundation/printable_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PrintableTextTest, WritesOutWhatATerminalWouldActOn) {
    struct Case {
        std::string text;
        std::string shown;
    };
    // The C1 text is two literals so that the \x9b escape stops there; a single literal would read
    // the 3 and 1 of 31m as more hex digits.
    const Case cases[] = {
        {"/opt/Velmora/Lumio", "/opt/Velmora/Lumio"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xa6",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x93\xa6"},
        {"a\\b", "a\\b"},
        {"line\nforged", "line\\x0Aforged"},
        {"\x1b]0;title\x07", "\\x1B]0;title\\x07"},
        {"\x1b[2J\r\t", "\\x1B[2J\\x0D\\x09"},
        {"del\x7f", "del\\x7F"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 \\xC2\\x9B31m"},       // U+009B, the one-character escape
        {"raw \x9b", "raw \\x9B"},  // not UTF-8
        {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
        {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
        {"cut \xe6\x97", "cut \\xE6\\x97"},
        {std::string("zero\0byte", 9), "zero\\x00byte"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PrintableText(c.text), c.shown) << c.text;
    }
}

}  // namespace
