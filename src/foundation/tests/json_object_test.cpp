/*
 * Tests CJsonObject for building, parsing and printing JSON. It covers insertion order, key
 * clashes matched without case, exact integer printing and escaping. It also covers the error
 * texts left by failed parses and adds, integer conversion in GetInt, and how Member wrappers and
 * copies share or do not share the parent's tree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/json_object.h"

namespace {

TEST(JsonObjectTest, MembersPrintInTheOrderAdded) {
    CJsonObject json;
    // An empty object prints as empty text, not as {}.
    EXPECT_EQ(json.ToString(), "");
    EXPECT_TRUE(json.AddString("b", "x"));
    EXPECT_TRUE(json.AddInt("a", -7));
    EXPECT_TRUE(json.AddInt64("time", 10310875932697));
    EXPECT_TRUE(json.AddEmptyArray("list"));
    EXPECT_EQ(json.ToString(), R"({"b":"x","a":-7,"time":10310875932697,"list":[]})");
}

TEST(JsonObjectTest, SecondAddWithTheSameKeyFails) {
    // All three spellings clash with Key, and each refused add leaves the printed text as it was.
    for (const char* key : {"Key", "key", "KEY"}) {
        CJsonObject json;
        ASSERT_TRUE(json.AddString("Key", "first"));
        const std::string before = json.ToString();
        EXPECT_FALSE(json.AddString(key, "second"));
        EXPECT_EQ(json.ErrorText(), "key exists!");
        EXPECT_FALSE(json.AddInt(key, 1));
        EXPECT_FALSE(json.AddEmptyArray(key));
        EXPECT_EQ(json.ToString(), before);
    }
}

// The expected text is std::to_string's exact decimal, so any trip through double around 2^53 or
// at the int64 limits would show.
TEST(JsonObjectTest, IntegersPrintAsTheirDigits) {
    const std::int64_t cases[] = {
        0,
        -1,
        10310875932697,
        1000000000000000,  // printf's "%.15g" would give 1e+15
        9007199254740991,  // 2^53 - 1: "%.15g" rounds it
        -9007199254740992,
        9007199254740993,  // beyond 2^53: no double holds it
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
    };
    for (const std::int64_t value : cases) {
        CJsonObject json;
        ASSERT_TRUE(json.AddInt64("n", value));
        EXPECT_EQ(json.ToString(), "{\"n\":" + std::to_string(value) + "}");
    }
}

TEST(JsonObjectTest, ParsedNumbersPrintUnchanged) {
    const char* cases[] = {
        R"({"n":10310875932697})",
        R"({"n":9007199254740992})",
        R"({"n":-9007199254740991})",
        R"({"n":1000000000000000})",
        R"({"n":3.9})",
        R"({"n":-0.25})",
        R"({"n":1e+300})",
        R"([1,2.5,-3,true,false,null,"s",{},[]])",
    };
    for (const char* text : cases) {
        CJsonObject json(text);
        EXPECT_EQ(json.ToString(), text);
    }
    // Whitespace is dropped and 1E2 prints as 100, so only compact input is expected to print
    // unchanged.
    CJsonObject spaced(" { \"a\" : [ 1 , 2 ] ,\n\t\"b\" : 1E2 } ");
    EXPECT_EQ(spaced.ToString(), R"({"a":[1,2],"b":100})");
}

TEST(JsonObjectTest, StringsAreEscapedAsJsonRequires) {
    CJsonObject json;
    ASSERT_TRUE(json.AddString("k\"\n", "\"\\/\b\f\n\r\t\x01\x1f\x7f h\xc3\xa9 \xff"));
    EXPECT_EQ(json.ToString(),
              "{\"k\\\"\\n\":\"\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f h\xc3\xa9 \xff\"}");

    CJsonObject parsed(json.ToString());
    std::string value;
    ASSERT_TRUE(parsed.GetString("k\"\n", value));
    EXPECT_EQ(value, "\"\\/\b\f\n\r\t\x01\x1f\x7f h\xc3\xa9 \xff");
}

TEST(JsonObjectTest, ParseFailureNamesTheRestOfTheInput) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"a":1,})", ""},  // cJSON places a failed key after the character that failed
        {R"({"a":1,"b"})", "}"},      {R"({"a":tru})", "tru}"}, {R"([1,2)", ""}, {"", ""},
        {R"({"a":"\q"})", R"(\q"})"},
    };
    for (const auto& [text, rest] : cases) {
        // Each parse starts from held content, so the empty print after a failure shows that the
        // old tree is dropped; the error text ends with what was left unparsed.
        CJsonObject json(R"({"old":1})");
        EXPECT_FALSE(json.Parse(text)) << text;
        EXPECT_EQ(json.ErrorText(), "prase json string error at " + rest) << text;
        EXPECT_EQ(json.ToString(), "") << "a failed parse drops what was held";
    }
}

TEST(JsonObjectTest, GetIntConvertsNumbers) {
    // GetInt truncates toward zero and keeps the low 32 bits: 9007199254740993 is 2^53 + 1, whose
    // low 32 bits are 1, and 1e300 gives 0.
    CJsonObject json(R"({"d":3.9,"neg":-3.9,"big":10310875932697,"min":-2147483648,"huge":1e300,"s":"1"})");
    json.AddInt64("wide", 9007199254740993);
    const std::pair<const char*, std::int32_t> cases[] = {
        {"d", 3},
        {"D", 3},  // keys are matched without case
        {"neg", -3},
        {"big", static_cast<std::int32_t>(10310875932697 & 0xFFFFFFFF)},
        {"min", std::numeric_limits<std::int32_t>::min()},
        {"huge", 0},
        {"wide", 1},
    };
    for (const auto& [key, expected] : cases) {
        std::int32_t value = 99;
        EXPECT_TRUE(json.GetInt(key, value)) << key;
        EXPECT_EQ(value, expected) << key;
    }
}

TEST(JsonObjectTest, GettersLeaveTheValueWhenMissingOrOfAnotherType) {
    // A failed get leaves the caller's value untouched, so 42 and kept must survive; an array has
    // no keys to get.
    CJsonObject json(R"({"n":5,"s":"text","o":{"x":1}})");
    std::int32_t number = 42;
    std::string text = "kept";
    EXPECT_FALSE(json.GetInt("s", number));
    EXPECT_FALSE(json.GetInt("missing", number));
    EXPECT_FALSE(json.GetString("n", text));
    EXPECT_FALSE(json.GetString("o", text));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(json.GetString("S", text));
    EXPECT_EQ(text, "text");

    CJsonObject array("[1]");
    EXPECT_FALSE(array.GetInt("0", number));
}

TEST(JsonObjectTest, ArraysAndObjectsRefuseTheOtherKindOfAdd) {
    // The error texts name the kind that would have fitted, and the failed append leaves the
    // object's text unchanged.
    CJsonObject array("[]");
    EXPECT_FALSE(array.AddString("k", "v"));
    EXPECT_EQ(array.ErrorText(), "not a json object! json array?");
    CJsonObject scalar("\"text\"");
    EXPECT_FALSE(scalar.AddInt("k", 1));
    EXPECT_EQ(scalar.ErrorText(), "not a json object! json array?");

    CJsonObject object(R"({"a":1})");
    CJsonObject item(R"({"b":2})");
    EXPECT_FALSE(object.AppendToArray(item));
    EXPECT_EQ(object.ErrorText(), "not a json array! json object?");
    EXPECT_EQ(object.ToString(), R"({"a":1})");
}

TEST(JsonObjectTest, AppendToArrayAppendsACopy) {
    CJsonObject item;
    item.AddString("name", "first");
    CJsonObject array;
    ASSERT_TRUE(array.AppendToArray(item));
    ASSERT_TRUE(array.AppendToArray(item));
    item.AddInt("later", 1);  // the array holds copies, not the item itself
    EXPECT_EQ(array.ToString(), R"([{"name":"first"},{"name":"first"}])");

    CJsonObject empty;
    // An empty wrapper cannot be appended and leaves the parse error text with nothing after it;
    // appending the array to itself adds a copy of its two items as they were.
    EXPECT_FALSE(array.AppendToArray(empty));
    EXPECT_EQ(array.ErrorText(), "prase json string error at ");
    EXPECT_TRUE(array.AppendToArray(array));
    EXPECT_EQ(array.ToString(), R"([{"name":"first"},{"name":"first"},[{"name":"first"},{"name":"first"}]])");
}

TEST(JsonObjectTest, MemberViewsTheParentsTree) {
    CJsonObject json;
    json.AddEmptyArray("list");
    json.AddString("info", "x");
    CJsonObject item;
    item.AddInt("id", 1);
    // Member matches keys without case and returns a view into the parent's tree, so the append
    // shows in the parent's print.
    ASSERT_TRUE(json.Member("LIST")->AppendToArray(item));
    EXPECT_EQ(json.Member("list")->ToString(), R"([{"id":1}])");
    EXPECT_EQ(json.ToString(), R"({"list":[{"id":1}],"info":"x"})");
    EXPECT_EQ(json.Member("list"), json.Member("list")) << "wrappers are cached per key";

    CJsonObject nested(R"({"o":{"a":1}})");
    ASSERT_TRUE(nested.Member("o")->AddString("b", "2"));
    EXPECT_EQ(nested.ToString(), R"({"o":{"a":1,"b":"2"}})");
}

TEST(JsonObjectTest, MemberOfAMissingKeyIsNotLinked) {
    CJsonObject json(R"({"a":1})");
    // A missing key gives a detached empty wrapper: its adds stay out of the parent, yet the same
    // pointer comes back for that key.
    CJsonObject* missing = json.Member("m");
    EXPECT_EQ(missing->ToString(), "");
    EXPECT_TRUE(missing->AddString("k", "v"));
    EXPECT_EQ(json.ToString(), R"({"a":1})");
    EXPECT_EQ(json.Member("m"), missing);
    EXPECT_EQ(missing->ToString(), R"({"k":"v"})");

    // An untouched wrapper follows a member added later under its key.
    CJsonObject* later = json.Member("later");
    ASSERT_TRUE(json.AddString("later", "now"));
    EXPECT_EQ(json.Member("later"), later);
    EXPECT_EQ(later->ToString(), R"("now")");
}

TEST(JsonObjectTest, GetMemberObjectCopiesTheMember) {
    CJsonObject json(R"({"o":{"a":[1,{"b":"c"}],"n":10310875932697}})");
    CJsonObject copy(R"({"stale":1})");
    // GetMemberObject replaces the target's content with a copy; on a missing key it returns false
    // and leaves the target as it was.
    ASSERT_TRUE(json.GetMemberObject("O", copy));
    EXPECT_EQ(copy.ToString(), R"({"a":[1,{"b":"c"}],"n":10310875932697})");
    copy.AddInt("added", 1);
    EXPECT_EQ(json.ToString(), R"({"o":{"a":[1,{"b":"c"}],"n":10310875932697}})");

    EXPECT_FALSE(json.GetMemberObject("missing", copy));
    EXPECT_EQ(copy.ToString(), R"({"a":[1,{"b":"c"}],"n":10310875932697,"added":1})");

    // Into itself: the member is printed before the object is cleared.
    ASSERT_TRUE(json.GetMemberObject("o", json));
    EXPECT_EQ(json.ToString(), R"({"a":[1,{"b":"c"}],"n":10310875932697})");
}

}  // namespace
