// Reading the texts of a download: its URL, where a redirect leads, the response head's values and its
// date (foundation/http_date.h). Pure functions on text, so that they can be checked (and fuzzed) without a
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http_date.h"
#include "foundation/url.h"

// The URL without its query, cut before its last '/' (the '/' dropped); empty without a '/'.
std::u16string BaseOfUrl(std::u16string_view url);

// The last element of the URL path, without query, with "%20" as ' ' and "%2B" as '+'.
std::u16string FileNameOfUrl(std::u16string_view url);

// The longest name a package may have, in UTF-8 bytes: the task makes "<name>.~P2S", "<name>.~P2S.id"
// and, to replace the latter, ".<name>.~P2S.id.<pid>.<count>.<ns>.tmp" (up to 45 bytes more), and each
// must fit a file name (255 bytes).
inline constexpr std::size_t kMaxFileNameBytes = 210;
// Whether name can stand for a file in the save folder: not empty, not "." or "..", no '/' or NUL, and
// at most kMaxFileNameBytes long.
bool UsableFileName(std::u16string_view name);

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
// Every value of header name, in the order of the head, read as HeaderValue reads the first (an empty
// value counts as one). A header that a server sends twice may disagree with itself.
std::vector<std::u16string> HeaderValues(std::u16string_view head, std::u16string_view name);

// A decimal number such as a Content-Length; 0 when the text is no number or too large.
std::int64_t ReadDecimal64(std::u16string_view text);

// A "Content-Range: bytes S-E/T" value; -1 for each part it does not give ("bytes */T" has only the total,
// "bytes S-E/*" no total).
struct ContentRange {
    std::int64_t first = -1;
    std::int64_t last = -1;
    std::int64_t total = -1;
};
ContentRange ReadContentRange(std::u16string_view value);

// The lengths an answer states about its body and its file are trusted only when they are exactly what
// they claim to be: a length that reads as 0 or as "not given" would turn a broken answer into an empty
// file or into one of any size.
// A Content-Length value (as HeaderValue gives it): plain decimal digits that fit 64 bits, nothing else
// (no sign, blank, exponent, list or trailing text).
std::optional<std::int64_t> ReadContentLength(std::u16string_view value);
// A Content-Range value: "bytes F-L/T", "bytes F-L/*" or "bytes */T", every number as in
// ReadContentLength, F <= L, and L < T when T is given; "*" parts are -1.
std::optional<ContentRange> ReadStrictContentRange(std::u16string_view value);

// The start of a "Content-Range: bytes S-E/T" value; -1 when it has none.
std::int64_t ContentRangeStart(std::u16string_view value);
