// Small helpers over cJSON for the emulator: ownership, parsing with a readable error, compact printing,
// and building objects from byte strings that may not be text.
#pragma once

#include <cjson/cJSON.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct JsonDeleter {
    void operator()(cJSON* node) const { cJSON_Delete(node); }
};
using JsonPtr = std::unique_ptr<cJSON, JsonDeleter>;

// Null with error set to the byte offset and a short excerpt when the text is not JSON.
JsonPtr ParseJson(std::string_view text, std::string& error);
// Compact text of the value; empty when printing fails.
std::string PrintJson(const cJSON* node);

// Whether the bytes are well-formed UTF-8 without NUL bytes, i.e. safe to carry as a JSON string.
bool IsJsonSafeText(std::string_view bytes);

// Adds key = bytes as a string; bytes that are not safe text go in as "<key>_base64" instead.
void AddBytes(cJSON* object, const char* key, std::string_view bytes);
void AddText(cJSON* object, const char* key, std::string_view text);
void AddNumber(cJSON* object, const char* key, std::int64_t value);

// Members of a parsed object, with the defaults when absent or of another type.
std::string JsonString(const cJSON* object, const char* key, const std::string& fallback = {});
std::int64_t JsonInt(const cJSON* object, const char* key, std::int64_t fallback = 0);
bool JsonBool(const cJSON* object, const char* key, bool fallback = false);
