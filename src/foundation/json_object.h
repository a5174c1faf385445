// A JSON object or array over a cJSON value tree. Keys and strings are UTF-8; keys are matched without
// regard to ASCII case and members keep the order in which they were added. Never throws: a failing
// operation returns false and leaves its reason in ErrorText().
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

struct cJSON;

class CJsonObject {
  public:
    CJsonObject();
    explicit CJsonObject(const std::string& json);
    virtual ~CJsonObject();
    CJsonObject(const CJsonObject&) = delete;
    CJsonObject& operator=(const CJsonObject&) = delete;

    bool Parse(const std::string& json);
    std::string ToString() const;

    bool AddString(const std::string& key, const std::string& value);
    bool AddInt(const std::string& key, std::int32_t value);
    bool AddInt64(const std::string& key, std::int64_t value);
    bool AddEmptyArray(const std::string& key);
    bool AppendToArray(const CJsonObject& item);

    bool GetString(const std::string& key, std::string& value) const;
    bool GetInt(const std::string& key, std::int32_t& value) const;
    bool GetMemberObject(const std::string& key, CJsonObject& value) const;
    // A child wrapper owned and cached by this object: a view of the member, or an empty object that is
    // not linked into this object's tree when there is no such member.
    CJsonObject* Member(const std::string& key);

    const std::string& ErrorText() const { return error_; }

  private:
    void Clear();
    cJSON* Node() const;
    cJSON* FindMember(const std::string& key) const;
    // The object node a member with this key may be added to, or null with the error text set.
    cJSON* ObjectForAdd(const std::string& key);
    bool AddMember(const std::string& key, cJSON* node, cJSON* item, const char* createError);

    cJSON* root_ = nullptr;      // owned
    cJSON* external_ = nullptr;  // viewed inside another object's tree
    cJSON* lastTouched_ = nullptr;
    std::string error_;
    std::map<std::uint32_t, std::unique_ptr<CJsonObject>> arrayChildren_;
    std::map<std::string, std::unique_ptr<CJsonObject>> keyChildren_;
};
