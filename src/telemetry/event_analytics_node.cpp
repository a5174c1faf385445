/*
 * Builds the typed values of analytics events, writes them as JSON text, and checks the texts,
 * names and ids that events carry. ObjectNode keeps its members in a map, and every Put call goes
 * through Set, which replaces any earlier value under the same key. ToJsonText walks the map in
 * key order and hands each value to EvValueJson, which recurses into nested objects through their
 * own ToJsonText. PropertiesNode overrides the two virtual setters: property texts must pass the
 * length and UTF-8 checks before they reach the base setter, and nested objects are dropped.
 */
#include "telemetry/event_analytics_node.h"

#include <cstdio>
#include <ctime>
#include <sstream>

#include "telemetry/event_analytics_messages.h"

namespace event_analytics {
namespace utils {

namespace {

// ASCII-only tests that do not depend on the C locale, so a byte of a multi-byte character never
// counts as a letter or a digit.
bool IsAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// Formats the time in the process's local time zone as a quoted text. With the zone at UTC,
// seconds 0 and milliseconds 7 give "1970-01-01 00:00:00.007". Milliseconds are printed as given,
// with at least three digits.
std::string TimeJson(const EvTime& time) {
    const std::time_t seconds = static_cast<std::time_t>(time.seconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "\"%04d-%02d-%02d %02d:%02d:%02d.%03d\"", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  time.milliseconds);
    return text;
}

// Length of the well-formed multi-byte sequence at text[at], 0 when it is not one (RFC 3629, table 3-7).
std::size_t Utf8SequenceLength(std::string_view text, std::size_t at) {
    // Bytes are read as unsigned, so lead bytes of 0x80 and above compare by their value rather
    // than as negative chars.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    // This default range holds for the second byte after most leads; only the leads E0, ED, F0 and
    // F4 narrow it below.
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        if (lead == 0xED)
            high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // no overlong forms
        if (lead == 0xF4)
            high = 0x8F;  // nothing past U+10FFFF
    } else {
        // ASCII bytes, stray continuation bytes 0x80..0xBF, the overlong leads C0 and C1, and F5
        // and above all end here.
        return 0;
    }
    // The remaining length is checked before any byte is read. A three-byte lead among the last
    // two bytes returns 0 without reading past the end.
    if (text.size() - at < length || byte(at + 1) < low || byte(at + 1) > high) {
        return 0;
    }
    // After the second byte, every byte must be a plain continuation byte, 0x80..0xBF.
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

// The node stores a pointer to a const copy. Copies of this node later share that pointer, but
// nothing can change the object through it.
void ObjectNode::PutObject(const std::string& key, const ObjectNode& value) {
    Set(key, std::make_shared<const ObjectNode>(value));
}

// The base setter accepts any text; only an override refuses one, so here the result is always
// true.
bool ObjectNode::PutText(const std::string& key, std::string_view value) {
    Set(key, std::string(value));
    return true;
}

void ObjectNode::PutNumber(const std::string& key, double value) {
    Set(key, value);
}
// The value is widened, so 32-bit and 64-bit integers share one alternative and are written the
// same way.
void ObjectNode::PutInteger(const std::string& key, std::int32_t value) {
    Set(key, static_cast<std::int64_t>(value));
}
void ObjectNode::PutInteger64(const std::string& key, std::int64_t value) {
    Set(key, value);
}
void ObjectNode::PutTextList(const std::string& key, std::vector<std::string> values) {
    Set(key, std::move(values));
}
void ObjectNode::PutTime(const std::string& key, EvTime value) {
    Set(key, value);
}
void ObjectNode::PutFlag(const std::string& key, bool value) {
    Set(key, value);
}

// Members of other win on equal keys, and members found only here stay. Nested objects are shared
// by pointer, not copied again.
void ObjectNode::MergeFrom(const ObjectNode& other) {
    for (const auto& [key, value] : other.members_) {
        members_[key] = value;
    }
}

void ObjectNode::Remove(const std::string& key) {
    members_.erase(key);
}

const EvValue* ObjectNode::Find(const std::string& key) const {
    const auto found = members_.find(key);
    return found == members_.end() ? nullptr : &found->second;
}

// Operator[] inserts or overwrites, so a key set twice keeps only its last value.
void ObjectNode::Set(const std::string& key, EvValue value) {
    members_[key] = std::move(value);
}

// Because the map is ordered, members b=1 and a="x" come out as {"a":"x","b":1}, whatever order
// they were set in.
std::string ObjectNode::ToJsonText() const {
    std::string json = "{";
    bool first = true;
    for (const auto& [key, value] : members_) {
        if (!first) {
            json += ',';
        }
        first = false;
        json += '"';
        json += key;
        json += "\":";
        json += EvValueJson(value);
    }
    json += '}';
    return json;
}

std::string QuotedJsonText(std::string_view text) {
    std::string json = "\"";
    // Reserves room for the common case where nothing needs escaping: the text plus its two
    // quotes.
    json.reserve(text.size() + 2);
    for (const char c : text) {
        switch (c) {
            case '\b':
                json += "\\b";
                break;
            case '\t':
                json += "\\t";
                break;
            case '\n':
                json += "\\n";
                break;
            case '\f':
                json += "\\f";
                break;
            case '\r':
                json += "\\r";
                break;
            case '"':
                json += "\\\"";
                break;
            case '\\':
                json += "\\\\";
                break;
            default:
                // A raw control byte would make the whole batch unreadable for the collector.
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    json += escaped;
                } else {
                    json += c;
                }
        }
    }
    json += '"';
    return json;
}

std::string EvValueJson(const EvValue& value) {
    // Switches on the variant's index, which matches EvValueType through the order of the
    // alternatives.
    switch (value.index()) {
        case kEvNumber: {
            // Uses the stream's default format of six significant digits: 2.5 gives 2.5, and
            // 1234567.0 gives 1.23457e+06.
            std::ostringstream stream;
            stream << std::get<double>(value);
            return stream.str();
        }
        case kEvInteger:
            return std::to_string(std::get<std::int64_t>(value));
        case kEvText:
            return QuotedJsonText(std::get<std::string>(value));
        case kEvTextList: {
            std::string json = "[";
            const auto& texts = std::get<std::vector<std::string>>(value);
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i > 0) {
                    json += ',';
                }
                json += QuotedJsonText(texts[i]);
            }
            return json + "]";
        }
        case kEvTime:
            return TimeJson(std::get<EvTime>(value));
        case kEvFlag:
            return std::get<bool>(value) ? "true" : "false";
        // Only the object alternative is left at this point; a null pointer is written as an empty
        // object.
        default: {
            const auto& object = std::get<std::shared_ptr<const ObjectNode>>(value);
            return object ? object->ToJsonText() : "{}";
        }
    }
}

// Walks the text one character at a time: ASCII bytes one by one, other characters by the length
// of their sequence. It fails at the first byte that fits neither, and the empty text is valid.
bool IsValidEventUtf8(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            // Control bytes other than tab, line feed and carriage return are refused, and so is
            // DEL.
            if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) {
                return false;
            }
            ++at;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, at);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

// Length is checked before content, so an empty name or a 101-byte name gets the length message
// even when its characters are fine.
std::string NameCheckMessage(std::string_view name, std::string_view what) {
    if (name.empty() || name.size() > 100) {
        return "The " + std::string(what) + " is empty or too long, max length is 100";
    }
    const auto allowedFirst = [](char c) { return IsAsciiLetter(c) || c == '_' || c == '$'; };
    bool valid = allowedFirst(name[0]);
    // The loop stops at the first bad character. "_a1" and "$x" pass, "2fast" fails at its first
    // byte, and "a-b" fails at its second.
    for (std::size_t i = 1; valid && i < name.size(); ++i) {
        valid = allowedFirst(name[i]) || IsAsciiDigit(name[i]);
    }
    return valid ? std::string() : "The " + std::string(what) + " need to be a valid variable name.";
}

// Counts bytes, not characters: 128 two-byte characters make 256 bytes and are too long.
std::string IdCheckMessage(std::string_view id, std::string_view what) {
    if (id.empty()) {
        return "The " + std::string(what) + " is empty.";
    }
    if (id.size() > 255) {
        return "The " + std::string(what) + " is too long, max length is 255.";
    }
    return {};
}

}  // namespace utils

// Drops the object without a message, so properties never hold nested objects, and the caller
// cannot tell that the call did nothing.
void PropertiesNode::PutObject(const std::string&, const utils::ObjectNode&) {}

// The length check comes first, so a text over 8192 bytes is refused as too long even when it is
// also not UTF-8. Each refusal logs the key and the whole value.
bool PropertiesNode::PutText(const std::string& key, std::string_view value) {
    if (value.size() > kMaxTextBytes) {
        EvMessage("String property '" + key + "' is too long, value: " + std::string(value));
        return false;
    }
    if (!utils::IsValidEventUtf8(value)) {
        EvMessage("String property '" + key + "' is not valid UTF-8 string, value: " + std::string(value));
        return false;
    }
    return ObjectNode::PutText(key, value);
}

}  // namespace event_analytics
