// The typed values of analytics events and their JSON form. Members of every object are written in key
// order (byte-wise), whatever order they were set in, so that equal events give equal texts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace event_analytics {
namespace utils {

class ObjectNode;

// A point in time: seconds since 1970 and milliseconds; written as local time.
struct EvTime {
    std::int64_t seconds = 0;
    int milliseconds = 0;
};

// One typed value. The index of the alternative is the value's type code.
using EvValue = std::variant<double,                              // 0 number
                             std::int64_t,                        // 1 integer
                             std::string,                         // 2 text (UTF-8)
                             std::vector<std::string>,            // 3 list of texts
                             EvTime,                              // 4 time
                             bool,                                // 5 flag
                             std::shared_ptr<const ObjectNode>>;  // 6 object (an unshared copy)

enum EvValueType { kEvNumber = 0, kEvInteger, kEvText, kEvTextList, kEvTime, kEvFlag, kEvObject };

class ObjectNode {
  public:
    ObjectNode() = default;
    virtual ~ObjectNode() = default;
    ObjectNode(const ObjectNode&) = default;
    ObjectNode& operator=(const ObjectNode&) = default;

    // Sets a copy of value under key.
    virtual void PutObject(const std::string& key, const ObjectNode& value);
    // True when the text was set (a PropertiesNode refuses some texts).
    virtual bool PutText(const std::string& key, std::string_view value);

    void PutNumber(const std::string& key, double value);
    void PutInteger(const std::string& key, std::int32_t value);
    void PutInteger64(const std::string& key, std::int64_t value);
    void PutTextList(const std::string& key, std::vector<std::string> values);
    void PutTime(const std::string& key, EvTime value);
    void PutFlag(const std::string& key, bool value);
    // Copies every member of other into this node, replacing equal keys.
    void MergeFrom(const ObjectNode& other);
    void Remove(const std::string& key);
    // Null when there is no such member.
    const EvValue* Find(const std::string& key) const;
    const std::map<std::string, EvValue>& Members() const { return members_; }

    std::string ToJsonText() const;

  protected:
    void Set(const std::string& key, EvValue value);

  private:
    std::map<std::string, EvValue> members_;
};

// The quoted JSON form of a text: the JSON escapes for the quote, the backslash and the control bytes,
// every other byte unchanged.
std::string QuotedJsonText(std::string_view text);
// The JSON form of one value.
std::string EvValueJson(const EvValue& value);

// Well-formed UTF-8 as the collector accepts it: tab, line feed, carriage return and 0x20..0x7E as
// single bytes; multi-byte sequences only in their shortest form, without surrogates, up to U+10FFFF.
bool IsValidEventUtf8(std::string_view text);
// Property keys ("Property Key") and event names ("Event Name"): 1 to 100 bytes, a letter, '_' or '$'
// first, then letters, digits, '_' or '$'. Empty message when valid, else why not.
std::string NameCheckMessage(std::string_view name, std::string_view what);
// Distinct and original ids: 1 to 255 bytes. Empty message when valid.
std::string IdCheckMessage(std::string_view id, std::string_view what);

}  // namespace utils

// Event properties: texts are checked before they are set, and no nested objects.
class PropertiesNode : public utils::ObjectNode {
  public:
    static constexpr std::size_t kMaxTextBytes = 8192;

    void PutObject(const std::string& key, const utils::ObjectNode& value) override;
    // Sets the text only when it has at most kMaxTextBytes bytes and is valid UTF-8; otherwise logs why
    // and sets nothing.
    bool PutText(const std::string& key, std::string_view value) override;
};

}  // namespace event_analytics
