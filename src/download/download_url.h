// Reading the texts of a download: its URL, where a redirect leads, the response head's values and its
// date. Pure functions on text, so that they can be checked (and fuzzed) without a connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A download URL split as the connection uses it.
struct DownloadUrl {
    std::u16string scheme;   // lower case; "http" when the URL names none
    std::u16string host;     // lower case
    std::u16string path;     // from the first '/' after the host, query included; ' ' as %20, '+' as %2B
    std::uint16_t port = 0;  // the URL's, else 443 for https and 80 for every other scheme

    bool Tls() const { return scheme == u"https"; }
    // The port is left out of the Host header and of rebuilt URLs when it is the scheme's own.
    bool DefaultPort() const { return port == (Tls() ? 443 : 80); }
    // scheme "://" host [":" port]
    std::u16string Origin() const;
};

// Trims white space at both ends, turns '\' into '/' and puts "http://" in front of a URL without a
// scheme. False when the URL is empty, has no '/' after the host or no host, names a port that is not a
// number from 1 to 65535, or holds a control character (it would split the request it goes into).
bool ParseDownloadUrl(std::u16string_view url, DownloadUrl& parsed);

// The URL without its query, cut before its last '/' (the '/' dropped); empty without a '/'.
std::u16string BaseOfUrl(std::u16string_view url);

// The last element of the URL path, without query, with "%20" as ' ' and "%2B" as '+'.
std::u16string FileNameOfUrl(std::u16string_view url);

// Where a redirect's location leads from currentUrl.
enum class RedirectKind {
    kAbsolute,  // the location holds "://": it is the new URL
    kPath,      // the location starts with '/': a new path on the same origin
    kRelative,  // resolved against the directory of currentUrl
};
// The new URL. A relative location drops its "../" parts, climbing one directory of currentUrl's path
// for each (never into the host), and a leading "./".
std::u16string ResolveRedirect(std::u16string_view currentUrl, std::u16string_view location,
                               RedirectKind& kind);

// The value of header name (given with its colon, any letter case) in a response head: the text after
// the name up to its line end, trimmed. The name counts only at the start of a line, so that neither the
// status line nor another header's value or name ("X-Content-Length:") can stand in for it. Empty when
// absent.
std::u16string HeaderValue(std::u16string_view head, std::u16string_view name);

// A decimal number such as a Content-Length; 0 when the text is no number or too large.
std::int64_t ReadDecimal64(std::u16string_view text);

// An HTTP date ("Wed, 21 Oct 2015 07:28:00 GMT") read as local time (the zone is not looked at), in
// seconds since 1970; years before 1971 count as 1971. -1 when it cannot be read.
std::int64_t ReadHttpDate(std::u16string_view value);

// A "Content-Range: bytes S-E/T" value; -1 for each part it does not give ("bytes */T" has only the total,
// "bytes S-E/*" no total).
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;
};
ContentRange ReadContentRange(std::u16string_view value);

// The start of a "Content-Range: bytes S-E/T" value; -1 when it has none.
std::int64_t ContentRangeStart(std::u16string_view value);
