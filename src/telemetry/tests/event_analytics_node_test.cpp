// Event values, their JSON form and the checks of names, ids and property texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "telemetry/event_analytics_node.h"
#include "testing/temp_dir.h"
#include "testing/test_log.h"

namespace {

using event_analytics::PropertiesNode;
using event_analytics::utils::EvTime;
using event_analytics::utils::ObjectNode;

// Members come out sorted by byte value whatever order they were set in: '$' before 'Z', 'Z'
// before '_', and '_' before lowercase letters.
TEST(EventJson, MembersInByteOrderWhateverTheOrderSet) {
    ObjectNode node;
    node.PutText("type", "track");
    node.PutInteger("b", -7);
    // One more than 2 to the 53rd, which a double cannot hold exactly. The exact digits in the
    // output show the value stays a 64-bit integer.
    node.PutInteger64("a", 9007199254740993);
    node.PutText("$lib", "cpp");
    node.PutFlag("Z", false);
    node.PutFlag("_", true);
    node.PutTextList("list", {"x", "y\"z"});
    // An empty list is written as [].
    node.PutTextList("none", {});
    EXPECT_EQ(node.ToJsonText(),
              R"({"$lib":"cpp","Z":false,"_":true,"a":9007199254740993,"b":-7,"list":["x","y\"z"],"none":[],)"
              R"("type":"track"})");
}

TEST(EventJson, NestedObjectIsACopyAndMergeReplaces) {
    ObjectNode inner;
    inner.PutText("k", "v");
    ObjectNode outer;
    // PutObject stores a copy. Changing inner afterwards leaves outer alone, as the second node
    // built from the changed inner shows.
    outer.PutObject("inner", inner);
    inner.PutText("k", "changed later");
    ObjectNode other;
    other.PutText("k2", "x");
    other.PutInteger("inner", 3);
    // A key present in both nodes takes the other node's value, even one of another type. Keys
    // found only in the other node are added.
    outer.MergeFrom(other);
    EXPECT_EQ(outer.ToJsonText(), R"({"inner":3,"k2":"x"})");

    ObjectNode again;
    again.PutObject("o", inner);
    EXPECT_EQ(again.ToJsonText(), R"({"o":{"k":"changed later"}})");
}

TEST(EventJson, TextEscapes) {
    struct Case {
        std::string text;
        std::string json;
    };
    // The seven characters that have short escapes get them. The slash and the two-byte letter
    // stay as they are, and DEL (0x7f) is not escaped either, unlike the bytes below 0x20.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
        {"/ and \xC3\xA8 stay", "\"/ and \xC3\xA8 stay\""},
        // Other control bytes would break the collector's parsing of the whole batch.
        {std::string("a\x01z\x1f", 4), R"("a\u0001z\u001f")"},
        {"\x7f", "\"\x7f\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(event_analytics::utils::QuotedJsonText(c.text), c.json) << c.text;
    }
}

TEST(EventJson, TimeAsLocalTimeWithMilliseconds) {
    ScopedEnv zone("TZ", "UTC");
    // tzset makes the C library read TZ again, so local-time conversion follows the zone just set.
    tzset();
    ObjectNode node;
    node.PutTime("$time", EvTime{1700000000, 7});
    // Milliseconds are padded to three digits: 7 becomes .007.
    EXPECT_EQ(node.ToJsonText(), R"({"$time":"2023-11-14 22:13:20.007"})");
    ScopedEnv east("TZ", "Asia/Shanghai");
    tzset();
    // The same stored time prints differently once TZ changes, so the zone is applied when the
    // text is made, not when the time is put.
    EXPECT_EQ(node.ToJsonText(), R"({"$time":"2023-11-15 06:13:20.007"})");
}

TEST(EventJson, NumberInTheStreamsDefaultForm) {
    ObjectNode node;
    node.PutNumber("n", 1.5);
    node.PutNumber("m", 100000000.0);
    // The stream's default form keeps six significant digits, so 100000000.0 prints as 1e+08 while
    // 1.5 stays 1.5.
    EXPECT_EQ(node.ToJsonText(), R"({"m":1e+08,"n":1.5})");
}

TEST(EventUtf8, WellFormedOnly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Tab, LF and CR are the only control bytes accepted; 0x01, DEL and NUL are refused.
    const Case cases[] = {
        {"", true},
        {"tab\tlf\ncr\r ~", true},
        {std::string("\x01", 1), false},
        {"\x7f", false},
        {std::string("\0", 1), false},
        {"\xC3\xA8", true},           // U+00E8
        {"\xC0\x80", false},          // overlong NUL
        {"\xC1\xBF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong three-byte
        {"\xE0\xA0\x80", true},       // U+0800
        {"\xED\x9F\xBF", true},       // U+D7FF
        {"\xED\xA0\x80", false},      // surrogate
        {"\xEF\xBF\xBF", true},       // U+FFFF
        {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte
        {"\xF0\x90\x80\x80", true},   // U+10000
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xF5\x80\x80\x80", false},
        {"\xC3", false},  // cut short
        {"\xE2\x82", false},
        {"\x80", false},  // continuation alone
        {"a\xC3(", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(event_analytics::utils::IsValidEventUtf8(c.text), c.valid)
            << testing::PrintToString(c.text);
    }
}

TEST(EventNames, NameAndIdChecks) {
    using event_analytics::utils::IdCheckMessage;
    using event_analytics::utils::NameCheckMessage;
    struct Case {
        std::string name;
        std::string message;
    };
    const std::string tooLong = "The Event Name is empty or too long, max length is 100";
    const std::string invalid = "The Event Name need to be a valid variable name.";
    // Names of up to 100 bytes pass. A 101-byte name gets the same message as an empty one, and a
    // leading $ is accepted.
    const Case names[] = {
        {"downloader_startup", ""},
        {"$time", ""},
        {"_x9", ""},
        {"A", ""},
        {std::string(100, 'a'), ""},
        {"", tooLong},
        {std::string(101, 'a'), tooLong},
        {"1abc", invalid},
        {"pop-click", invalid},
        {"a b", invalid},
        {"\xC3\xA8", invalid},
    };
    for (const Case& c : names) {
        EXPECT_EQ(NameCheckMessage(c.name, "Event Name"), c.message) << c.name;
    }
    // The second argument is put into the message, so one check serves both event names and
    // property keys.
    EXPECT_EQ(NameCheckMessage("1abc", "Property Key"), "The Property Key need to be a valid variable name.");

    EXPECT_EQ(IdCheckMessage("x", "Distinct ID"), "");
    // Ids pass up to 255 bytes; a 256-byte id gets the too-long message.
    EXPECT_EQ(IdCheckMessage(std::string(255, 'x'), "Distinct ID"), "");
    EXPECT_EQ(IdCheckMessage("", "Distinct ID"), "The Distinct ID is empty.");
    EXPECT_EQ(IdCheckMessage(std::string(256, 'x'), "Original ID"),
              "The Original ID is too long, max length is 255.");
}

TEST(EventProperties, TextsAreCheckedBeforeTheyAreSet) {
    struct Case {
        std::string value;
        bool set;
        std::string message;
    };
    const std::string longValue(8193, 'a');
    // The limit is 8192 bytes, not characters. 8190 ASCII bytes plus a two-byte letter make
    // exactly 8192, so that value passes.
    const Case cases[] = {
        {std::string(8192, 'a'), true, ""},
        {std::string(8190, 'a') + "\xC3\xA8", true, ""},
        {longValue, false, "String property 'k' is too long, value: " + longValue},
        // The log writes what a value brings in with its control characters escaped.
        {"a\x01", false, "String property 'k' is not valid UTF-8 string, value: a\\x01"},
        {"\xC0\x80", false, "String property 'k' is not valid UTF-8 string, value: \xC0\x80"},
    };
    for (const Case& c : cases) {
        // A fresh TestLog for each case, so one case's messages are not seen by the next.
        TestLog log;
        PropertiesNode properties;
        testing::internal::CaptureStderr();
        EXPECT_EQ(properties.PutText("k", c.value), c.set);
        // The reason goes to the log, never to the terminal's streams.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        if (c.message.empty()) {
            EXPECT_FALSE(log.Contains("String property")) << log.Text();
        } else {
            EXPECT_TRUE(log.Contains("[WARN] ")) << log.Text();
            EXPECT_TRUE(log.Contains(" - " + c.message + "\n")) << log.Text();
        }
        // A refused text leaves no member behind.
        EXPECT_EQ(properties.Find("k") != nullptr, c.set);
    }
}

TEST(EventProperties, NoNestedObjectsEvenThroughTheBase) {
    PropertiesNode properties;
    ObjectNode inner;
    inner.PutText("k", "v");
    // The checks hold even when the node is used through an ObjectNode reference: neither the
    // nested object nor the bad text is stored.
    ObjectNode& base = properties;
    base.PutObject("o", inner);
    EXPECT_FALSE(base.PutText("bad", "\x01"));
    EXPECT_EQ(properties.ToJsonText(), "{}");
}

}  // namespace
