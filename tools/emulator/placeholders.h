// Scenario texts are written before the emulator knows its ports, and the runtime document must carry
// the digests of whatever package files the CDN folder holds; {placeholders} in those texts are filled
// in when they are served:
//   {config_url} {config_port}        the configuration server ("http://127.0.0.1:18080", "18080")
//   {cdn_port} {cdn_url} {cdn_url:K}  the CDN's shared port; the base URL of its first (K-th, wrapping)
//                                     address
//   {banner_url}                      the demo banner page's address (on the configuration server, or on
//                                     a refusing port when the scenario says so)
//   {md5:FILE} {size:FILE}            upper-case MD5 and decimal size of FILE in the CDN folder (empty
//                                     when it cannot be read)
// plus the names a caller passes. Anything else in braces is left as it is.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class Placeholders {
  public:
    void SetConfigServer(const std::string& baseUrl, int port);
    void SetCdn(const std::vector<std::string>& baseUrls, int port, const std::string& root);
    // The base URL that serves the demo banner page; unset: the configuration server's.
    void SetBannerHost(const std::string& baseUrl);

    std::string Expand(std::string_view text, const std::map<std::string, std::string>& extra = {}) const;

  private:
    struct Digest {
        std::int64_t size = -1;
        std::time_t modified = 0;
        std::string md5;
    };

    std::string Lookup(const std::string& name, const std::map<std::string, std::string>& extra,
                       bool& known) const;
    // The digest is worked out once per file version: the benchmark packages are hundreds of MiB.
    Digest FileDigest(const std::string& relativePath) const;

    std::string configUrl_;
    std::string bannerHost_;
    int configPort_ = 0;
    std::vector<std::string> cdnUrls_;
    int cdnPort_ = 0;
    std::string cdnRoot_;
    mutable std::mutex digestMutex_;
    mutable std::map<std::string, Digest> digests_;
};
