// Parses arbitrary bytes; whatever parses must print to a text that parses again and prints the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/json_object.h"
#include "fuzz_checks.h"

namespace {

// Reads members under keys taken from the input, so that present and missing keys both occur.
void ExerciseGetters(CJsonObject& json, const std::string& input) {
    const std::string keys[] = {"a", "A", input.substr(0, 1), input.substr(0, 8)};
    for (const std::string& key : keys) {
        std::string text;
        std::int32_t number = 0;
        json.GetString(key, text);
        json.GetInt(key, number);
        CJsonObject* member = json.Member(key);
        const std::string printed = member->ToString();
        CJsonObject copy;
        if (json.GetMemberObject(key, copy)) {
            Check(copy.ToString() == printed);
        }
        member->AddString("k", "v");
    }
    json.AddInt64("added", INT64_MIN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    CJsonObject json;
    if (!json.Parse(input)) {
        Check(json.ErrorText().rfind("prase json string error at ", 0) == 0);
        return 0;
    }
    const std::string printed = json.ToString();
    CJsonObject again;
    Check(again.Parse(printed));
    Check(again.ToString() == printed);

    ExerciseGetters(json, input);
    CJsonObject array;
    Check(array.AppendToArray(again));
    Check(array.ToString() == "[" + printed + "]");
    return 0;
}
