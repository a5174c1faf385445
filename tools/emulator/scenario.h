// What one run of the emulator plays: which services listen where and how each of them answers. Read from
// a JSON scenario (README.md describes the format); every member has a default, so "{}" is a valid
// scenario that starts the configuration server alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A scripted failure: the answer to give instead of the normal one, for the first `first` requests
// (counted from the start of the emulator) or for every request when `first` is negative.
struct FaultAnswer {
    int status = 500;
    std::string body;
    std::string contentType = "text/plain";
    std::int64_t first = -1;
};

// One listening address of a service (one of its "hosts").
struct HostSettings {
    std::string address = "127.0.0.1";
    int port = 0;
    bool tls = false;
    // Bound but never listening: the port is reserved and every connection is refused.
    bool refuse = false;
    // Every answer of this host waits this long first.
    int delayMs = 0;
    std::optional<FaultAnswer> fail;
};

// A fixed answer: the body is given as text or read from a file when the answer is given.
struct CannedAnswer {
    int status = 200;
    std::string body;
    std::string bodyFile;
    std::string contentType = "text/xml; charset=utf-8";
    int delayMs = 0;
    // Whether {placeholders} in the body are expanded (XML documents), see placeholders.h.
    bool expand = true;
};

// The demo banner page's answer (the page at the demo runtime document's banner address).
struct BannerSettings {
    // Another status answers a short error text instead of the page.
    int status = 200;
    int delayMs = 0;
    // The banner address names a port that holds no listener: every connection is refused.
    bool refuse = false;
};

struct ConfigServerSettings {
    HostSettings host;
    // Runtime documents keyed "<product id>/<platform>", "<product id>" or "*"; without any, every
    // product gets the built-in demo document.
    bool hasRuntime = false;
    std::map<std::string, CannedAnswer> runtime;
    // Static documents "<AppID>_<channel>" for the ".../xml/<AppID>_<channel>.xml" form.
    bool hasStatic = false;
    std::map<std::string, CannedAnswer> staticXml;
    // A folder of web pages served for every other GET (the demo's thank-you, licence and banner pages);
    // its files come before the built-in demo banner and licence pages.
    std::string pagesDir;
    BannerSettings banner;
};

struct StatisticsSettings {
    int status = 200;
    std::string body = R"({"code":0,"msg":"ok"})";
    int delayMs = 0;
};

struct TrackingIdSettings {
    std::string id = "emu-track-0001";
    int status = 200;
    // Replaces the whole answer when set.
    std::optional<std::string> body;
    int delayMs = 0;
};

struct AnalyticsSettings {
    bool enabled = false;
    std::vector<HostSettings> hosts;
    int status = 200;
    std::string body = R"({"code":0,"msg":"ok"})";
};

struct ServiceApiSettings {
    bool enabled = false;
    std::vector<HostSettings> hosts;
    std::string appKey = "j35y18j4m32h4w8944q4n4t1.uyzb";
    std::string appSecret = "Zr83LwQe5vTn0KbXy2MpHs7dGa4UcJf9Ni";
};

struct HttpDnsSettings {
    bool enabled = false;
    std::vector<HostSettings> hosts;
    std::string accountId = "139624107";
    std::string secretKey = "kivDemoSecretKey0123456789abcdefghijklmnopqrstuv";
    std::string accessKey = "kivDemoAccessKey-0000-1111-2222-3333";
    // Host name to its IPv4 addresses, in the order they are answered.
    std::map<std::string, std::vector<std::string>> records;
    // When positive, a time stamp further than this from the emulator's clock is refused.
    int maxAgeSeconds = 0;
    int ttl = 300;
};

struct RedirectSettings {
    int status = 302;
    // May hold {path} (the request target), {suffix} (the path after matchPrefix) and the placeholders
    // of placeholders.h.
    std::string location;
    // Only paths that begin with this are redirected.
    std::string matchPrefix = "/";
};

struct StallSettings {
    std::int64_t afterBytes = 0;
    int seconds = 0;
    std::int64_t first = -1;
};

struct CutSettings {
    std::int64_t afterBytes = 0;
    std::int64_t first = -1;
};

// How one CDN address serves the package folder.
struct CdnBehaviour {
    std::string root;
    bool ranges = true;
    // HTTP/1.1 requests get a chunked body without Content-Length and without ranges.
    bool chunked = false;
    std::string contentType = "application/octet-stream";
    std::optional<RedirectSettings> redirect;
    // Bytes per second of body on each connection; 0 for no limit.
    std::int64_t rateLimit = 0;
    std::optional<StallSettings> stall;
    std::optional<CutSettings> cut;
    std::optional<FaultAnswer> error;
    int delayMs = 0;
    // A range answer holds at most this many bytes (its Content-Range says which); 0 for no cap.
    std::int64_t rangeCap = 0;
    // Ranges are served for the first this many requests that ask for one, then ignored (200 with the
    // whole body); -1 for always.
    std::int64_t rangesFirst = -1;
    // Added as Content-Encoding to every file answer (the body is sent as it is); empty for none.
    std::string contentEncoding;
};

struct CdnSettings {
    bool enabled = false;
    std::vector<std::string> addresses;
    int port = 0;
    bool tls = false;
    int threads = 16;
    CdnBehaviour defaults;
    std::map<std::string, CdnBehaviour> perAddress;

    const CdnBehaviour& BehaviourOf(const std::string& address) const;
};

struct TlsFiles {
    std::string certFile;
    std::string keyFile;
};

struct Scenario {
    ConfigServerSettings configServer;
    StatisticsSettings statistics;
    TrackingIdSettings trackingId;
    AnalyticsSettings analytics;
    ServiceApiSettings serviceApi;
    HttpDnsSettings httpDns;
    CdnSettings cdn;
    TlsFiles tls;
    // A JSON-lines copy of every recorded request; empty for none.
    std::string recordFile;
    // One line per request on standard error.
    bool logRequests = false;
};

// Reads a scenario. Relative file and folder names are taken from baseDir. False with a message that
// names the offending member when the text is not a valid scenario.
bool ParseScenario(const std::string& json, const std::string& baseDir, Scenario& scenario,
                   std::string& error);
