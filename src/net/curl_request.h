// Small HTTP(S) requests on libcurl: general requests, one-file form uploads and the remote size probe.
// Every https request verifies the server's certificate and name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum CurlRequestKind { kCurlGet = 0, kCurlHead = 1, kCurlPost = 2 };

// The most bytes of answer (headers and body together) that one request keeps; a larger answer ends
// the transfer with CURLE_WRITE_ERROR. Far above anything the installer's services send.
inline constexpr std::size_t kMaxCurlResponseBytes = 16u << 20;

// Names a CA certificate file (PEM) that is trusted for https in addition to the system's store, for
// the whole process; an empty path goes back to the system's store alone. Safe to call from any thread;
// requests already running keep the setting they started with.
void SetTrustedCaFile(std::string path);
std::string TrustedCaFile();

// kind: kCurlGet, kCurlHead or kCurlPost. The answer's header text (when includeHeaders) followed by
// its body with every "\r\n" removed, also after a failed transfer (what arrived). resultCode is 0 or
// the CURLcode of the transfer or of the status query; it is left alone when curl cannot start.
// Connects within 5 s and ends within 5 s in all.
std::string CurlRequest(int kind, std::u16string_view url, const std::vector<std::string>& headers,
                        bool forceHttp10, bool includeHeaders, const std::string& postBody, int& resultCode);

// Posts the file as the one multipart part "file" over HTTP/1.0; the body with every "\r\n" removed.
// Connects within 5 s and ends within 10 s in all.
std::string CurlFormDataRequest(std::string_view url, const std::vector<std::string>& headers,
                                std::string_view filePath, int& resultCode);

// The size that a HEAD request for url reports in its (last) "Content-Length:" header; 0 when it cannot
// be found. host, when not empty, is sent as the Host header; for an https url whose host is an IPv4
// address, host is also the name the certificate is checked against (the request still goes to that
// address). A host with a line break is refused (0).
std::int64_t GetRemoteFileSize(std::u16string_view url, std::u16string_view host);

// The value of the last "Content-Length:" (case-sensitive) in a header text, spaces removed, read as a
// decimal number up to its first other character; 0 when there is none, its line has no end, it starts
// with no digit or it exceeds 2^63-1.
std::int64_t ReadLastContentLength(std::string_view headerText);
