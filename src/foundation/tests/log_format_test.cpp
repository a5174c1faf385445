// The message of a log line: the format's text as written, its text arguments escaped and bounded.
#include "foundation/log_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = FormatLogMessage(format, args);
    va_end(args);
    return message;
}

TEST(LogFormatTest, TextArgumentsHaveTheirControlCharactersEscaped) {
    const struct {
        std::string argument;
        std::string logged;
    } cases[] = {
        {"http://example.test/a?b=1", "http://example.test/a?b=1"},
        {"caf\xC3\xA9 C:\\dir\\file", "caf\xC3\xA9 C:\\dir\\file"},
        // A page's completion text that would write a line of its own.
        {"http://x/\n[2026-12-13 1:02:03] [INFO] 1 - DocumentComplete",
         "http://x/\\n[2026-12-13 1:02:03] [INFO] 1 - DocumentComplete"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {std::string("\x01\x1f\x7f ~", 5), "\\x01\\x1f\\x7f ~"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Format("url=[%s]", c.argument.c_str()), "url=[" + c.logged + "]") << c.argument;
        EXPECT_EQ(EscapeLoggedText(c.argument), c.logged) << c.argument;
    }
}

TEST(LogFormatTest, TheFormatsOwnTextAndNumbersAreWrittenAsPrintfWritesThem) {
    // The format's own line breaks are kept (some lines are written over several on purpose).
    EXPECT_EQ(Format("RunExe: \n path=[%s] \n hide=[%d], block=[%d].", "/opt/a b", 0, 1),
              "RunExe: \n path=[/opt/a b] \n hide=[0], block=[1].");
    EXPECT_EQ(
        Format("%d%% %5.1f|%-4s|%4s|%.2s|%*d|%.*s|%c", 100, 2.25, "ab", "cd", "xyz", 3, 7, 1, "qr", 'z'),
        "100%   2.2|ab  |  cd|xy|  7|q|z");
    EXPECT_EQ(Format("%ld %lld %zu %llu %x %lX %u", -5L, 1LL << 40, static_cast<std::size_t>(9),
                     18446744073709551615ULL, 255U, 0xABCUL, 4000000000U),
              "-5 1099511627776 9 18446744073709551615 ff ABC 4000000000");
    EXPECT_EQ(Format("%c|%c", '\n', 'a'), "\\n|a");
    EXPECT_EQ(Format("no arguments"), "no arguments");
}

TEST(LogFormatTest, ALongTextIsCutWithTheCountOfWhatWasLeftOut) {
    const std::string page(kLongestLoggedText + 500, 'p');
    const std::string logged = Format("page: %s.", page.c_str());
    EXPECT_EQ(logged, "page: " + std::string(kLongestLoggedText, 'p') + "...[500 more bytes].");
    // The bound counts the escaped text.
    const std::string lines(kLongestLoggedText, '\n');
    EXPECT_EQ(EscapeLoggedText(lines).size(),
              kLongestLoggedText + std::string("...[8192 more bytes]").size());
}

}  // namespace
