// The one reading of a URL. SplitUrlParts finds its parts as written; ParseUrl checks them and gives the
// form a connection uses (ParsedUrl); the other readers here are views on SplitUrlParts that keep the
// results their callers have always had.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::u16string_view kSchemeSeparator = u"://";

// The parts of a URL as written, without trimming or case changes. Views into the text given.
struct UrlParts {
    bool hasScheme = false;         // the text holds "://"
    std::u16string_view scheme;     // before the first "://"
    std::u16string_view authority;  // after "://" (or from the start) up to the next '/' or the end
    std::u16string_view host;  // the authority before its port's ':'; a bracketed address keeps its colons
    bool hasPort = false;
    std::u16string_view port;  // after that ':', unchecked
    bool hasPath = false;
    std::u16string_view path;  // from the '/' after the authority to the end, query included
};
UrlParts SplitUrlParts(std::u16string_view url);

// A URL as a connection uses it.
struct ParsedUrl {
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

// Trims white space at both ends, turns '\' into '/' and reads a URL without a scheme as "http://".
// False when the URL is empty, has no '/' after the host or no host, names a port that is not a number
// from 1 to 65535, holds a control character (it would split the request it goes into), or has a ':' in
// its host (an IPv6 address in brackets, which the connections have never been given).
bool ParseUrl(std::u16string_view url, ParsedUrl& parsed);

// A port is the whole text after the colon, a decimal number from 1 to 65535; anything else would send
// the request to a port the URL does not name.
bool ReadUrlPort(std::u16string_view text, std::uint16_t& port);

// "http://" plus at least one character, or "https://" plus at least one, after TrimSpaces.
bool IsHttpUrl(std::u16string_view text);

// Host (letter case kept; a bracketed address with its brackets), escaped path ("object") and port of a
// URL read like ParseUrl, but nothing is refused: the port is 80 when none is given, else its leading
// digits (0 when there are none or they exceed 65535). False only when it has no path.
bool SplitUrl(std::u16string_view url, std::u16string& host, std::u16string& object, int& port);

// Spaces become "%20" and "+" becomes "%2B".
std::u16string EscapeUrlPath(std::u16string_view text);

// url + ("?" or "&") + "_t=" + the current UNIX time in seconds.
std::u16string AddTimeParam(std::u16string_view url);
