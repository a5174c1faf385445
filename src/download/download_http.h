// The HTTP side of a download connection: range requests on the connection's own socket (TLS for
// https), redirects, the fallback to HTTP/1.0 for servers that answer in chunks, and the facts about the
// remote file (size, date, range support) that the site-information connection learns.
#pragma once

#include <cstdint>
#include <string>

#include "download/download_base.h"

class CDownloadHttp : public CDownloadBase {
  public:
    static constexpr int kSiteReceiveBuffer = 32'768;

    explicit CDownloadHttp(ConnectionTimings timings = {}) : CDownloadBase(timings) {}
    ~CDownloadHttp() override;

    // GET, then HEAD when the GET named no size, then the range test.
    bool GetRemoteSiteInfo() override;
    // A range request, then the receive-and-save loop.
    bool Download() override;

    // For the site-information connection (index -1): makes sure the host has verified addresses, then
    // learns the size, date and range support of the file (up to 3 tries). Runs on the caller's thread.
    bool FetchSiteInfo();

    // The request text: GET or HEAD, the range from rangeStart to rangeEnd (to the end when negative),
    // HTTP/1.0 or 1.1. Sets an empty referer to the URL's base first.
    std::u16string BuildRangeRequest(bool head, std::int64_t rangeStart, std::int64_t rangeEnd, bool http10);

  private:
    enum class Next { kDone, kRedirect, kHttp10 };

    bool RequestAndParse(bool head, char* body, int& bodySize);
    // Sends the request (on a fresh connection) and reads the answer's head; the body bytes that came
    // with it go into body (at most bodySize; bodySize becomes their count).
    bool SendRequest(const std::u16string& request, std::u16string& head, char* body, int& bodySize);
    bool ParseResponse(const std::u16string& head, bool isHead, std::int64_t rangeStart, Next& next,
                       bool& isError, bool& http10);
    // Moves the connection to the location of a 3xx answer. resumeTest: the range test's wording, and an
    // absolute location is not kept as the redirected URL.
    bool FollowRedirect(const std::u16string& head, bool resumeTest);
    bool CheckSupportResume();
    // True when the answer's validators are those of the file version the task downloads.
    bool SameFileVersion(const std::u16string& head) const;
};
