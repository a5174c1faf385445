// Sends a batch of analytics records to the collector: gzip, base64 and percent-encoding of the batch
// into one form field, posted to each collector URL in turn until one accepts it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace event_analytics {

inline constexpr char kEvUserAgent[] = "EventAnalytics CPP SDK 0.8";
// Each post ends after this long, so a flush over two unreachable collectors takes about twice as long.
inline constexpr long kEvPostTimeoutSeconds = 3;

using EvHeaders = std::vector<std::pair<std::string, std::string>>;

struct EvHttpResponse {
    int status = -1;  // -1: the transfer failed; body then holds why
    std::string body;
    std::map<std::string, std::string> headers;
    // The transfer's timings in seconds as libcurl measured them.
    double totalTime = 0, nameLookupTime = 0, connectTime = 0, tlsConnectTime = 0, preTransferTime = 0,
           startTransferTime = 0, redirectTime = 0;
    long redirectCount = 0;
};

// The text in gzip format (deflate level 9, window bits 31, memory level 8). False with the reason in
// error when zlib fails.
bool GzipText(std::string_view text, std::string& compressed, std::string& error);
// Letters, digits and "-._~" stay; every other byte becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text);
// "data_list=" + percent-encoded base64 of the gzip of batch + "&gzip=1"; false with the reason in error
// when compression fails.
bool BatchRequestBody(std::string_view batch, std::string& body, std::string& error);
// One form post of body to url, with the extra headers.
EvHttpResponse PostToCollector(const std::string& url, const std::string& body, const EvHeaders& headers);

class EvSender {
  public:
    explicit EvSender(std::vector<std::string> urls) : urls_(std::move(urls)) {}
    // True when a collector answered 200; tries the URLs in order.
    bool Send(std::string_view batch, const EvHeaders& headers) const;
    const std::vector<std::string>& Urls() const { return urls_; }

  private:
    std::vector<std::string> urls_;
};

}  // namespace event_analytics
