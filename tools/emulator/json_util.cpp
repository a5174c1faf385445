/*
 * Thin helpers over cJSON: parse with a readable error, print compactly, and write byte members
 * either as text or, when the bytes are not valid UTF-8 or contain NUL, as "<key>_base64". The
 * readers take a fallback for absent or mistyped members.
 */
#include "json_util.h"

#include <algorithm>

#include "foundation/base64.h"

JsonPtr ParseJson(std::string_view text, std::string& error) {
    const char* end = nullptr;
    // Passing false skips the terminator check, so text that goes on after the first JSON value is
    // accepted.
    JsonPtr root(cJSON_ParseWithLengthOpts(text.data(), text.size(), &end, false));
    if (!root) {
        // The offset is where cJSON stopped, or 0 when it gave no position; the excerpt shows up
        // to 24 bytes from there.
        const std::size_t offset =
            end != nullptr && end >= text.data() ? static_cast<std::size_t>(end - text.data()) : 0;
        const std::string_view excerpt = text.substr(std::min(offset, text.size()), 24);
        error = "not valid JSON at byte " + std::to_string(offset) + " near '" + std::string(excerpt) + "'";
    }
    return root;
}

std::string PrintJson(const cJSON* node) {
    char* printed = cJSON_PrintUnformatted(node);
    if (printed == nullptr) {
        return {};
    }
    std::string text(printed);
    // The printed buffer comes from cJSON's allocator, so it is released with cJSON_free after it
    // is copied.
    cJSON_free(printed);
    return text;
}

bool IsJsonSafeText(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // NUL is refused because cJSON strings end at the first zero byte.
        if (lead == 0) {
            return false;
        }
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // Strict UTF-8: C0, C1 and F5..FF never lead a sequence. The narrowed range for the second
        // byte rejects overlong forms after E0 and F0, surrogates after ED, and values past
        // U+10FFFF after F4. Example: "\xC3\xA9" passes and "\xED\xA0\x80" fails.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // A sequence cut short by the end of the input is rejected.
        if (i + length > bytes.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            const unsigned char from = k == 1 ? low : 0x80;
            const unsigned char to = k == 1 ? high : 0xBF;
            if (next < from || next > to) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

void AddBytes(cJSON* object, const char* key, std::string_view bytes) {
    if (IsJsonSafeText(bytes)) {
        AddText(object, key, bytes);
    } else {
        AddText(object, (std::string(key) + "_base64").c_str(), Base64Encode(bytes));
    }
}

void AddText(cJSON* object, const char* key, std::string_view text) {
    // The copy supplies the terminating zero that a string_view need not have.
    cJSON_AddItemToObject(object, key, cJSON_CreateString(std::string(text).c_str()));
}

void AddNumber(cJSON* object, const char* key, std::int64_t value) {
    cJSON_AddItemToObject(object, key, cJSON_CreateNumber(static_cast<double>(value)));
}

std::string JsonString(const cJSON* object, const char* key, const std::string& fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? std::string(item->valuestring) : fallback;
}

std::int64_t JsonInt(const cJSON* object, const char* key, std::int64_t fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // Truncates toward zero, so 3.7 gives 3.
    return cJSON_IsNumber(item) ? static_cast<std::int64_t>(item->valuedouble) : fallback;
}

bool JsonBool(const cJSON* object, const char* key, bool fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsBool(item) ? cJSON_IsTrue(item) : fallback;
}
