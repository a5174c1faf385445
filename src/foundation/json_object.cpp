#include "foundation/json_object.h"

#include <cjson/cJSON.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace {

// Every cJSON parse writes the library's process-wide error record, even on success; two threads
// parsing at once would race on it.
std::mutex g_parseMutex;

// Largest magnitude up to which every integer is exactly representable as a double.
constexpr double kExactIntegerLimit = 9007199254740992.0;  // 2^53

cJSON* ParseText(const std::string& json, std::string& error) {
    const char* end = nullptr;
    cJSON* tree = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_parseMutex);
        tree = cJSON_ParseWithOpts(json.c_str(), &end, 0);
    }
    if (tree == nullptr) {
        error = "prase json string error at ";
        if (end != nullptr) {
            error += end;
        }
    }
    return tree;
}

// The two-character escape of a byte, or null when it has none.
const char* ShortEscape(unsigned char byte) {
    switch (byte) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

// Other control bytes become \u00xx; every other byte, UTF-8 or not, is copied as it is.
void PrintString(const char* text, std::string& out) {
    out += '"';
    for (const char* p = text != nullptr ? text : ""; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (const char* escape = ShortEscape(byte)) {
            out += escape;
        } else if (byte < 0x20) {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", byte);
            out += code;
        } else {
            out += static_cast<char>(byte);
        }
    }
    out += '"';
}

// cJSON prints numbers with "%1.15g", which turns 10^15 into "1e+15" and rounds integers just below 2^53;
// integers must come out as the digits that went in, so numbers are printed here.
void PrintNumber(double value, std::string& out) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no spelling for these; cJSON writes the same
        return;
    }
    char digits[32];
    std::to_chars_result result;
    if (value == std::trunc(value) && std::fabs(value) <= kExactIntegerLimit) {
        result = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(value));
    } else {
        // Shortest text that reads back as the same double, independent of the locale.
        result = std::to_chars(digits, digits + sizeof digits, value);
    }
    out.append(digits, result.ptr);
}

void PrintValue(const cJSON* node, std::string& out);

void PrintChildren(const cJSON* node, char open, char close, bool withKeys, std::string& out) {
    out += open;
    for (const cJSON* child = node->child; child != nullptr; child = child->next) {
        if (child != node->child) {
            out += ',';
        }
        if (withKeys) {
            PrintString(child->string, out);
            out += ':';
        }
        PrintValue(child, out);
    }
    out += close;
}

// Recursion depth is bounded: parsed trees stop at cJSON's nesting limit, and the add operations only
// ever attach leaves, empty arrays or parsed copies.
void PrintValue(const cJSON* node, std::string& out) {
    switch (node->type & 0xFF) {
        case cJSON_False:
            out += "false";
            break;
        case cJSON_True:
            out += "true";
            break;
        case cJSON_Number:
            PrintNumber(node->valuedouble, out);
            break;
        case cJSON_String:
            PrintString(node->valuestring, out);
            break;
        case cJSON_Raw:
            out += node->valuestring != nullptr ? node->valuestring : "null";
            break;
        case cJSON_Array:
            PrintChildren(node, '[', ']', false, out);
            break;
        case cJSON_Object:
            PrintChildren(node, '{', '}', true, out);
            break;
        default:
            out += "null";
            break;
    }
}

// Integers beyond 2^53 have no exact double; they are kept as their decimal text so they print unchanged.
cJSON* CreateInteger(std::int64_t value) {
    constexpr auto kLimit = static_cast<std::int64_t>(kExactIntegerLimit);
    if (value >= -kLimit && value <= kLimit) {
        return cJSON_CreateNumber(static_cast<double>(value));
    }
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits - 1, value);
    *result.ptr = '\0';
    return cJSON_CreateRaw(digits);
}

// The low 32 bits of the value truncated toward zero; fmod is exact, so this holds for every finite
// double, and the conversions below never overflow.
std::int32_t Low32BitsOf(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    double low = std::fmod(std::trunc(value), 4294967296.0);
    if (low < 0) {
        low += 4294967296.0;
    }
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

}  // namespace

CJsonObject::CJsonObject() = default;

CJsonObject::CJsonObject(const std::string& json) {
    Parse(json);
}

CJsonObject::~CJsonObject() {
    Clear();
}

void CJsonObject::Clear() {
    // Child wrappers view nodes of our tree, so they go before the tree does.
    arrayChildren_.clear();
    keyChildren_.clear();
    if (root_ != nullptr) {
        cJSON_Delete(root_);
        root_ = nullptr;
    }
    external_ = nullptr;
    lastTouched_ = nullptr;
}

cJSON* CJsonObject::Node() const {
    return root_ != nullptr ? root_ : external_;
}

cJSON* CJsonObject::FindMember(const std::string& key) const {
    const cJSON* node = Node();
    if (node == nullptr || !cJSON_IsObject(node)) {
        return nullptr;
    }
    return cJSON_GetObjectItem(node, key.c_str());
}

bool CJsonObject::Parse(const std::string& json) {
    Clear();
    root_ = ParseText(json, error_);
    return root_ != nullptr;
}

std::string CJsonObject::ToString() const {
    std::string text;
    if (const cJSON* node = Node()) {
        PrintValue(node, text);
    }
    return text;
}

cJSON* CJsonObject::ObjectForAdd(const std::string& key) {
    if (Node() == nullptr) {
        root_ = cJSON_CreateObject();
        if (root_ == nullptr) {
            error_ = "json data is null!";
            return nullptr;
        }
    }
    cJSON* node = Node();
    if (!cJSON_IsObject(node)) {
        error_ = "not a json object! json array?";
        return nullptr;
    }
    if (cJSON_GetObjectItem(node, key.c_str()) != nullptr) {
        error_ = "key exists!";
        return nullptr;
    }
    return node;
}

bool CJsonObject::AddMember(const std::string& key, cJSON* node, cJSON* item, const char* createError) {
    if (item == nullptr || !cJSON_AddItemToObject(node, key.c_str(), item)) {
        cJSON_Delete(item);
        error_ = createError;
        return false;
    }
    lastTouched_ = node;
    return true;
}

bool CJsonObject::AddString(const std::string& key, const std::string& value) {
    cJSON* node = ObjectForAdd(key);
    return node != nullptr && AddMember(key, node, cJSON_CreateString(value.c_str()), "json data is null!");
}

bool CJsonObject::AddInt(const std::string& key, std::int32_t value) {
    cJSON* node = ObjectForAdd(key);
    return node != nullptr && AddMember(key, node, cJSON_CreateNumber(value), "json data is null!");
}

bool CJsonObject::AddInt64(const std::string& key, std::int64_t value) {
    cJSON* node = ObjectForAdd(key);
    return node != nullptr && AddMember(key, node, CreateInteger(value), "json data is null!");
}

bool CJsonObject::AddEmptyArray(const std::string& key) {
    cJSON* node = ObjectForAdd(key);
    return node != nullptr && AddMember(key, node, cJSON_CreateArray(), "create sub empty array error!");
}

bool CJsonObject::AppendToArray(const CJsonObject& item) {
    if (Node() == nullptr) {
        root_ = cJSON_CreateArray();
        if (root_ == nullptr) {
            error_ = "json data is null!";
            return false;
        }
    }
    cJSON* node = Node();
    if (!cJSON_IsArray(node)) {
        error_ = "not a json array! json object?";
        return false;
    }
    // A copy through text, so the array never shares nodes with the other object's tree.
    cJSON* copy = ParseText(item.ToString(), error_);
    if (copy == nullptr) {
        return false;
    }
    const int sizeBefore = cJSON_GetArraySize(node);
    if (!cJSON_AddItemToArray(node, copy)) {
        cJSON_Delete(copy);
        return false;
    }
    if (cJSON_GetArraySize(node) == sizeBefore) {
        return false;
    }
    lastTouched_ = node;
    return true;
}

bool CJsonObject::GetString(const std::string& key, std::string& value) const {
    const cJSON* member = FindMember(key);
    if (member == nullptr || !cJSON_IsString(member) || member->valuestring == nullptr) {
        return false;
    }
    value = member->valuestring;
    return true;
}

bool CJsonObject::GetInt(const std::string& key, std::int32_t& value) const {
    const cJSON* member = FindMember(key);
    if (member == nullptr) {
        return false;
    }
    if (cJSON_IsNumber(member)) {
        value = Low32BitsOf(member->valuedouble);
        return true;
    }
    if (cJSON_IsRaw(member) && member->valuestring != nullptr) {
        // Only AddInt64 makes raw members: a 64-bit integer too large for a double.
        std::int64_t wide = 0;
        const char* text = member->valuestring;
        const char* end = text + std::char_traits<char>::length(text);
        if (std::from_chars(text, end, wide).ptr == end) {
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(wide));
            return true;
        }
    }
    return false;
}

bool CJsonObject::GetMemberObject(const std::string& key, CJsonObject& value) const {
    const cJSON* member = FindMember(key);
    if (member == nullptr) {
        return false;
    }
    // Printed before value is cleared: value may be this object or one of its children.
    std::string text;
    PrintValue(member, text);
    return value.Parse(text);
}

CJsonObject* CJsonObject::Member(const std::string& key) {
    auto found = keyChildren_.find(key);
    if (found != keyChildren_.end()) {
        CJsonObject* child = found->second.get();
        // A wrapper handed out for a missing key stays valid for its caller; once the member exists
        // and nothing was written into the wrapper, it becomes a view of the member.
        if (child->Node() == nullptr) {
            child->external_ = FindMember(key);
        }
        return child;
    }
    auto child = std::make_unique<CJsonObject>();
    child->external_ = FindMember(key);
    CJsonObject* result = child.get();
    keyChildren_.emplace(key, std::move(child));
    return result;
}
