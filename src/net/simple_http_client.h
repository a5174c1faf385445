// A minimal HTTP/1.1 client on CCustomizeSocket: one POST, the whole answer read until the server
// closes, redirects followed (at most kMaxRedirects). Plain http only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/customize_socket.h"

class CSimpleHttpClient {
  public:
    // The whole answer is read into a buffer of this many bytes; a longer answer is cut there.
    static constexpr std::size_t kReceiveBufferSize = 204'800;

    explicit CSimpleHttpClient(SocketWaits waits = {});
    CSimpleHttpClient(const CSimpleHttpClient&) = delete;
    CSimpleHttpClient& operator=(const CSimpleHttpClient&) = delete;

    // 0 when the server answered 2xx (after any redirects), -1 otherwise. The body goes out in the narrow
    // encoding; a null body sends none. One object serves one request.
    int PostRequest(std::u16string_view url, std::u16string_view contentType, const char16_t* body);

    // The first steps of PostRequest: decodes the URL (false when it is longer than the limit or holds a
    // control character), keeps it as passed (trimmed) as the current URL and parses the decoded form
    // into host, path and port.
    bool SetTarget(std::u16string_view url);
    // Sets host (lower case), path (escaped) and port; true for an http URL with a host.
    bool ParseUrl(std::u16string_view url);
    // The request text for method "get" or "post" (case-sensitive); sets the referer on first use.
    std::u16string BuildRequest(std::u16string_view method, std::u16string_view contentType,
                                const char16_t* body);
    // Connects, sends the request and reads the answer until the server closes. With a body buffer and
    // a positive bodySize, the bytes after the header (at most bodySize) are copied there and bodySize
    // becomes their count (0 when the answer has no header end).
    bool Exchange(std::u16string_view request, std::u16string& response, char* body, int& bodySize);
    // True for 2xx; for 3xx sets redirect and moves the target to the location. False otherwise.
    bool HandleResponse(std::u16string_view response, bool& redirect);
    // The current URL without its query, cut before its last '/'.
    std::u16string GetBaseUrl() const;

    const std::u16string& Host() const { return host_; }
    const std::u16string& Path() const { return path_; }
    std::uint16_t Port() const { return port_; }
    const std::u16string& Referer() const { return referer_; }
    const std::u16string& CurrentUrl() const { return currentUrl_; }

  private:
    CCustomizeSocket socket_;
    std::u16string host_;
    std::u16string path_;
    std::u16string referer_;
    std::u16string currentUrl_;
    std::uint16_t port_ = 0;
};
