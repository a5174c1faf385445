#include "scenario.h"

#include <arpa/inet.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "json_util.h"

namespace {

// Reads the members of one JSON object, remembering the first problem with the member's path so that a
// scenario author sees which line to fix. Every read is a no-op once an error is recorded.
class MemberReader {
  public:
    MemberReader(const cJSON* object, std::string path, std::string& error)
        : object_(object), path_(std::move(path)), error_(error) {}

    bool Ok() const { return error_.empty(); }
    std::string PathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }
    const std::string& Path() const { return path_; }

    void Fail(const std::string& message) {
        if (error_.empty()) {
            error_ = message;
        }
    }

    // Unknown members are refused: a misspelt switch would otherwise be silently ignored.
    void AllowOnly(std::initializer_list<const char*> keys) {
        const std::set<std::string> allowed(keys.begin(), keys.end());
        for (const cJSON* item = object_->child; item != nullptr && Ok(); item = item->next) {
            if (allowed.count(item->string) == 0) {
                Fail("unknown member " + PathOf(item->string));
            }
        }
    }

    const cJSON* Find(const char* key) const { return cJSON_GetObjectItemCaseSensitive(object_, key); }

    void String(const char* key, std::string& out) {
        const cJSON* item = Find(key);
        if (item == nullptr || !Ok()) {
            return;
        }
        if (!cJSON_IsString(item)) {
            Fail(PathOf(key) + " must be a string");
            return;
        }
        out = item->valuestring;
    }

    void Int64(const char* key, std::int64_t& out, std::int64_t low, std::int64_t high) {
        const cJSON* item = Find(key);
        if (item == nullptr || !Ok()) {
            return;
        }
        const double value = item->valuedouble;
        if (!cJSON_IsNumber(item) || value != static_cast<double>(static_cast<std::int64_t>(value)) ||
            value < static_cast<double>(low) || value > static_cast<double>(high)) {
            Fail(PathOf(key) + " must be a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high));
            return;
        }
        out = static_cast<std::int64_t>(value);
    }

    void Int(const char* key, int& out, int low, int high) {
        std::int64_t value = out;
        Int64(key, value, low, high);
        out = static_cast<int>(value);
    }

    void Bool(const char* key, bool& out) {
        const cJSON* item = Find(key);
        if (item == nullptr || !Ok()) {
            return;
        }
        if (!cJSON_IsBool(item)) {
            Fail(PathOf(key) + " must be true or false");
            return;
        }
        out = cJSON_IsTrue(item);
    }

    const cJSON* Object(const char* key) {
        const cJSON* item = Find(key);
        if (item == nullptr || !Ok()) {
            return nullptr;
        }
        if (!cJSON_IsObject(item)) {
            Fail(PathOf(key) + " must be an object");
            return nullptr;
        }
        return item;
    }

    const cJSON* Array(const char* key) {
        const cJSON* item = Find(key);
        if (item == nullptr || !Ok()) {
            return nullptr;
        }
        if (!cJSON_IsArray(item)) {
            Fail(PathOf(key) + " must be an array");
            return nullptr;
        }
        return item;
    }

    std::string& ErrorRef() { return error_; }

  private:
    const cJSON* object_;
    std::string path_;
    std::string& error_;
};

constexpr std::int64_t kMaxCount = 1LL << 50;

std::string ResolvePath(const std::string& baseDir, const std::string& path) {
    if (path.empty() || path.front() == '/' || baseDir.empty()) {
        return path;
    }
    return baseDir + "/" + path;
}

bool IsIpv4(const std::string& address) {
    in_addr parsed{};
    return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

void ReadStatus(MemberReader& reader, int& status) {
    reader.Int("status", status, 100, 599);
}

void ReadFault(MemberReader& parent, const char* key, std::optional<FaultAnswer>& out) {
    const cJSON* object = parent.Object(key);
    if (object == nullptr) {
        return;
    }
    MemberReader reader(object, parent.PathOf(key), parent.ErrorRef());
    reader.AllowOnly({"status", "body", "content_type", "first"});
    FaultAnswer fault;
    ReadStatus(reader, fault.status);
    reader.String("body", fault.body);
    reader.String("content_type", fault.contentType);
    reader.Int64("first", fault.first, -1, kMaxCount);
    out = fault;
}

// The members every host takes; the caller lists them among its allowed members.
#define KIV_HOST_MEMBERS "address", "port", "tls", "refuse", "delay_ms", "fail"

void ReadHostMembers(MemberReader& reader, HostSettings& host) {
    reader.String("address", host.address);
    if (reader.Ok() && !IsIpv4(host.address)) {
        reader.Fail(reader.PathOf("address") + " must be an IPv4 address");
    }
    reader.Int("port", host.port, 0, 65535);
    reader.Bool("tls", host.tls);
    reader.Bool("refuse", host.refuse);
    reader.Int("delay_ms", host.delayMs, 0, 3600000);
    ReadFault(reader, "fail", host.fail);
}

// A service with several hosts (a primary and the ones a client falls back to); two by default.
void ReadHosts(MemberReader& parent, std::vector<HostSettings>& hosts) {
    const cJSON* array = parent.Array("hosts");
    if (array == nullptr) {
        hosts.assign(2, HostSettings{});
        return;
    }
    int index = 0;
    for (const cJSON* item = array->child; item != nullptr && parent.Ok(); item = item->next, ++index) {
        const std::string path = parent.PathOf("hosts") + "[" + std::to_string(index) + "]";
        if (!cJSON_IsObject(item)) {
            parent.Fail(path + " must be an object");
            return;
        }
        MemberReader reader(item, path, parent.ErrorRef());
        reader.AllowOnly({KIV_HOST_MEMBERS});
        HostSettings host;
        ReadHostMembers(reader, host);
        hosts.push_back(host);
    }
    if (parent.Ok() && hosts.empty()) {
        parent.Fail(parent.PathOf("hosts") + " must name at least one host");
    }
}

bool ReadCanned(MemberReader& reader, const std::string& baseDir, CannedAnswer& answer) {
    reader.AllowOnly({"xml", "xml_file", "body", "body_file", "status", "content_type", "delay_ms"});
    std::string xmlFile;
    std::string bodyFile;
    const bool hasXml = reader.Find("xml") != nullptr || reader.Find("xml_file") != nullptr;
    reader.String("xml", answer.body);
    reader.String("xml_file", xmlFile);
    if (!hasXml) {
        answer.contentType = "text/plain";
        answer.expand = false;
        reader.String("body", answer.body);
        reader.String("body_file", bodyFile);
    } else if (reader.Find("body") != nullptr || reader.Find("body_file") != nullptr) {
        reader.Fail(reader.Path() + " takes either xml/xml_file or body/body_file");
    }
    answer.bodyFile = ResolvePath(baseDir, xmlFile.empty() ? bodyFile : xmlFile);
    ReadStatus(reader, answer.status);
    reader.String("content_type", answer.contentType);
    reader.Int("delay_ms", answer.delayMs, 0, 3600000);
    return reader.Ok();
}

void ReadCannedMap(MemberReader& parent, const char* key, const std::string& baseDir, bool& present,
                   std::map<std::string, CannedAnswer>& out) {
    const cJSON* object = parent.Object(key);
    if (object == nullptr) {
        return;
    }
    present = true;
    for (const cJSON* item = object->child; item != nullptr && parent.Ok(); item = item->next) {
        const std::string path = parent.PathOf(key) + "." + item->string;
        if (!cJSON_IsObject(item)) {
            parent.Fail(path + " must be an object");
            return;
        }
        MemberReader reader(item, path, parent.ErrorRef());
        CannedAnswer answer;
        if (ReadCanned(reader, baseDir, answer)) {
            out[item->string] = answer;
        }
    }
}

void ReadConfigServer(MemberReader& reader, const std::string& baseDir, ConfigServerSettings& settings) {
    reader.AllowOnly({KIV_HOST_MEMBERS, "runtime", "static", "pages", "banner"});
    ReadHostMembers(reader, settings.host);
    ReadCannedMap(reader, "runtime", baseDir, settings.hasRuntime, settings.runtime);
    ReadCannedMap(reader, "static", baseDir, settings.hasStatic, settings.staticXml);
    reader.String("pages", settings.pagesDir);
    settings.pagesDir = ResolvePath(baseDir, settings.pagesDir);
    if (const cJSON* object = reader.Object("banner")) {
        MemberReader sub(object, reader.PathOf("banner"), reader.ErrorRef());
        sub.AllowOnly({"status", "delay_ms", "refuse"});
        ReadStatus(sub, settings.banner.status);
        sub.Int("delay_ms", settings.banner.delayMs, 0, 3600000);
        sub.Bool("refuse", settings.banner.refuse);
    }
    if (reader.Ok() && settings.host.refuse) {
        // The recorded requests are read through this server.
        reader.Fail(reader.PathOf("refuse") + " is not available for the configuration server");
    }
}

void ReadStatistics(MemberReader& reader, StatisticsSettings& settings) {
    reader.AllowOnly({"status", "body", "delay_ms"});
    ReadStatus(reader, settings.status);
    reader.String("body", settings.body);
    reader.Int("delay_ms", settings.delayMs, 0, 3600000);
}

void ReadTrackingId(MemberReader& reader, TrackingIdSettings& settings) {
    reader.AllowOnly({"id", "status", "body", "delay_ms"});
    reader.String("id", settings.id);
    ReadStatus(reader, settings.status);
    if (reader.Find("body") != nullptr) {
        std::string body;
        reader.String("body", body);
        settings.body = body;
    }
    reader.Int("delay_ms", settings.delayMs, 0, 3600000);
}

void ReadAnalytics(MemberReader& reader, AnalyticsSettings& settings) {
    reader.AllowOnly({"hosts", "status", "body"});
    settings.enabled = true;
    ReadHosts(reader, settings.hosts);
    ReadStatus(reader, settings.status);
    reader.String("body", settings.body);
}

void ReadServiceApi(MemberReader& reader, ServiceApiSettings& settings) {
    reader.AllowOnly({"hosts", "app_key", "app_secret"});
    settings.enabled = true;
    ReadHosts(reader, settings.hosts);
    reader.String("app_key", settings.appKey);
    reader.String("app_secret", settings.appSecret);
}

void ReadHttpDns(MemberReader& reader, HttpDnsSettings& settings) {
    reader.AllowOnly(
        {"hosts", "account_id", "secret_key", "access_key", "records", "max_age_seconds", "ttl"});
    settings.enabled = true;
    ReadHosts(reader, settings.hosts);
    reader.String("account_id", settings.accountId);
    reader.String("secret_key", settings.secretKey);
    reader.String("access_key", settings.accessKey);
    reader.Int("max_age_seconds", settings.maxAgeSeconds, 0, 1000000000);
    reader.Int("ttl", settings.ttl, 0, 1000000000);
    const cJSON* records = reader.Object("records");
    for (const cJSON* item = records != nullptr ? records->child : nullptr; item != nullptr && reader.Ok();
         item = item->next) {
        const std::string path = reader.PathOf("records") + "." + item->string;
        std::vector<std::string> addresses;
        const cJSON* address = cJSON_IsArray(item) ? item->child : nullptr;
        for (; address != nullptr; address = address->next) {
            if (!cJSON_IsString(address)) {
                break;
            }
            addresses.emplace_back(address->valuestring);
        }
        if (!cJSON_IsArray(item) || address != nullptr) {
            reader.Fail(path + " must be an array of address strings");
            return;
        }
        settings.records[item->string] = addresses;
    }
}

#define KIV_BEHAVIOUR_MEMBERS                                                                       \
    "root", "ranges", "chunked", "content_type", "redirect", "rate_limit", "stall", "cut", "error", \
        "delay_ms", "range_cap", "ranges_first", "content_encoding"

void ReadBehaviour(MemberReader& reader, const std::string& baseDir, CdnBehaviour& behaviour) {
    std::string root;
    reader.String("root", root);
    if (reader.Find("root") != nullptr) {
        behaviour.root = ResolvePath(baseDir, root);
    }
    reader.Bool("ranges", behaviour.ranges);
    reader.Bool("chunked", behaviour.chunked);
    reader.String("content_type", behaviour.contentType);
    reader.Int64("rate_limit", behaviour.rateLimit, 0, kMaxCount);
    reader.Int("delay_ms", behaviour.delayMs, 0, 3600000);
    reader.Int64("range_cap", behaviour.rangeCap, 0, kMaxCount);
    reader.Int64("ranges_first", behaviour.rangesFirst, -1, kMaxCount);
    reader.String("content_encoding", behaviour.contentEncoding);
    ReadFault(reader, "error", behaviour.error);
    if (const cJSON* object = reader.Object("redirect")) {
        MemberReader sub(object, reader.PathOf("redirect"), reader.ErrorRef());
        sub.AllowOnly({"status", "location", "match_prefix"});
        RedirectSettings redirect;
        sub.Int("status", redirect.status, 300, 399);
        sub.String("location", redirect.location);
        sub.String("match_prefix", redirect.matchPrefix);
        if (sub.Ok() && redirect.location.empty()) {
            sub.Fail(sub.PathOf("location") + " is required");
        }
        behaviour.redirect = redirect;
    }
    if (const cJSON* object = reader.Object("stall")) {
        MemberReader sub(object, reader.PathOf("stall"), reader.ErrorRef());
        sub.AllowOnly({"after_bytes", "seconds", "first"});
        StallSettings stall;
        sub.Int64("after_bytes", stall.afterBytes, 0, kMaxCount);
        sub.Int("seconds", stall.seconds, 0, 3600);
        sub.Int64("first", stall.first, -1, kMaxCount);
        behaviour.stall = stall;
    }
    if (const cJSON* object = reader.Object("cut")) {
        MemberReader sub(object, reader.PathOf("cut"), reader.ErrorRef());
        sub.AllowOnly({"after_bytes", "first"});
        CutSettings cut;
        sub.Int64("after_bytes", cut.afterBytes, 0, kMaxCount);
        sub.Int64("first", cut.first, -1, kMaxCount);
        behaviour.cut = cut;
    }
}

void ReadCdn(MemberReader& reader, const std::string& baseDir, CdnSettings& settings) {
    reader.AllowOnly({"addresses", "port", "tls", "threads", "per_address", KIV_BEHAVIOUR_MEMBERS});
    settings.enabled = true;
    if (const cJSON* array = reader.Array("addresses")) {
        for (const cJSON* item = array->child; item != nullptr && reader.Ok(); item = item->next) {
            if (!cJSON_IsString(item) || !IsIpv4(item->valuestring)) {
                reader.Fail(reader.PathOf("addresses") + " must hold IPv4 address strings");
                return;
            }
            settings.addresses.emplace_back(item->valuestring);
        }
    } else {
        settings.addresses = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
    }
    if (reader.Ok() && settings.addresses.empty()) {
        reader.Fail(reader.PathOf("addresses") + " must name at least one address");
    }
    if (reader.Ok() && std::set<std::string>(settings.addresses.begin(), settings.addresses.end()).size() !=
                           settings.addresses.size()) {
        reader.Fail(reader.PathOf("addresses") + " names an address twice");
    }
    reader.Int("port", settings.port, 0, 65535);
    reader.Bool("tls", settings.tls);
    reader.Int("threads", settings.threads, 1, 256);
    ReadBehaviour(reader, baseDir, settings.defaults);
    const cJSON* perAddress = reader.Object("per_address");
    for (const cJSON* item = perAddress != nullptr ? perAddress->child : nullptr;
         item != nullptr && reader.Ok(); item = item->next) {
        const std::string path = reader.PathOf("per_address") + "." + item->string;
        if (std::find(settings.addresses.begin(), settings.addresses.end(), item->string) ==
            settings.addresses.end()) {
            reader.Fail(path + " is not one of the CDN addresses");
            return;
        }
        if (!cJSON_IsObject(item)) {
            reader.Fail(path + " must be an object");
            return;
        }
        MemberReader sub(item, path, reader.ErrorRef());
        sub.AllowOnly({KIV_BEHAVIOUR_MEMBERS});
        CdnBehaviour behaviour = settings.defaults;
        ReadBehaviour(sub, baseDir, behaviour);
        settings.perAddress[item->string] = behaviour;
    }
}

using SectionReader = void (*)(MemberReader&, const std::string&, Scenario&);

void ReadSection(MemberReader& top, const char* key, const std::string& baseDir, Scenario& scenario,
                 SectionReader read) {
    if (const cJSON* object = top.Object(key)) {
        MemberReader reader(object, key, top.ErrorRef());
        read(reader, baseDir, scenario);
    }
}

}  // namespace

const CdnBehaviour& CdnSettings::BehaviourOf(const std::string& address) const {
    const auto found = perAddress.find(address);
    return found != perAddress.end() ? found->second : defaults;
}

bool ParseScenario(const std::string& json, const std::string& baseDir, Scenario& scenario,
                   std::string& error) {
    error.clear();
    scenario = Scenario{};
    const JsonPtr root = ParseJson(json, error);
    if (!root) {
        error = "scenario: " + error;
        return false;
    }
    if (!cJSON_IsObject(root.get())) {
        error = "scenario: the top level must be an object";
        return false;
    }
    MemberReader top(root.get(), "", error);
    top.AllowOnly({"config_server", "statistics", "tracking_id", "analytics", "service_api", "httpdns", "cdn",
                   "tls", "record_file", "log_requests"});
    ReadSection(top, "config_server", baseDir, scenario,
                [](MemberReader& r, const std::string& base, Scenario& s) {
                    ReadConfigServer(r, base, s.configServer);
                });
    ReadSection(top, "statistics", baseDir, scenario,
                [](MemberReader& r, const std::string&, Scenario& s) { ReadStatistics(r, s.statistics); });
    ReadSection(top, "tracking_id", baseDir, scenario,
                [](MemberReader& r, const std::string&, Scenario& s) { ReadTrackingId(r, s.trackingId); });
    ReadSection(top, "analytics", baseDir, scenario,
                [](MemberReader& r, const std::string&, Scenario& s) { ReadAnalytics(r, s.analytics); });
    ReadSection(top, "service_api", baseDir, scenario,
                [](MemberReader& r, const std::string&, Scenario& s) { ReadServiceApi(r, s.serviceApi); });
    ReadSection(top, "httpdns", baseDir, scenario,
                [](MemberReader& r, const std::string&, Scenario& s) { ReadHttpDns(r, s.httpDns); });
    ReadSection(top, "cdn", baseDir, scenario,
                [](MemberReader& r, const std::string& base, Scenario& s) { ReadCdn(r, base, s.cdn); });
    if (const cJSON* tls = top.Object("tls")) {
        MemberReader reader(tls, "tls", error);
        reader.AllowOnly({"cert", "key"});
        reader.String("cert", scenario.tls.certFile);
        reader.String("key", scenario.tls.keyFile);
        scenario.tls.certFile = ResolvePath(baseDir, scenario.tls.certFile);
        scenario.tls.keyFile = ResolvePath(baseDir, scenario.tls.keyFile);
    }
    top.String("record_file", scenario.recordFile);
    scenario.recordFile = ResolvePath(baseDir, scenario.recordFile);
    top.Bool("log_requests", scenario.logRequests);
    if (!top.Ok()) {
        error = "scenario: " + error;
        return false;
    }

    bool needsTls = scenario.configServer.host.tls || scenario.cdn.tls;
    for (const auto* hosts :
         {&scenario.analytics.hosts, &scenario.serviceApi.hosts, &scenario.httpDns.hosts}) {
        for (const HostSettings& host : *hosts) {
            needsTls = needsTls || host.tls;
        }
    }
    if (needsTls && (scenario.tls.certFile.empty() || scenario.tls.keyFile.empty())) {
        error = "scenario: a host asks for tls but tls.cert and tls.key are not both given";
        return false;
    }
    return true;
}
