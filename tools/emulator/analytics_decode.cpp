/*
 * Decodes an analytics form body layer by layer. DecodeAnalyticsBody picks out the data_list and
 * gzip fields, then runs PercentDecode, StrictBase64Decode, Gunzip (when gzip is "1") and
 * SplitJsonArray in that order. It then checks that each record parses as a JSON object. The first
 * failing step sets error and returns the batch as far as it was filled. present is set before any
 * step runs.
 */
#include "analytics_decode.h"

#include <zlib.h>

#include "foundation/base64.h"
#include "json_util.h"

namespace {

// Returns -1 for a non-hex character, which PercentDecode takes as a malformed escape.
int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool IsJsonSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Strips only space, tab, newline and carriage return, from both ends.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsJsonSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsJsonSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool PercentDecode(std::string_view text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Each digit is bounds-checked before it is read, so a trailing "%4" gives low = -1 and
        // fails. "%2B" gives 2*16+11 = 43, a '+'.
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool StrictBase64Decode(std::string_view text, std::string& out) {
    // A length that is not a multiple of 4 fails at once, e.g. "QQ=" (3 characters).
    if (text.size() % 4 != 0) {
        return false;
    }
    std::size_t padding = 0;
    // Up to two trailing '=' are counted and left out of the character check. In "QQ==" only "QQ"
    // is checked, and an '=' anywhere earlier fails the check.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    for (std::size_t i = 0; i + padding < text.size(); ++i) {
        if (!IsBase64Character(text[i])) {
            return false;
        }
    }
    // The actual decoding is left to Base64Decode, once the text has passed these checks.
    out = Base64Decode(text);
    return true;
}

bool Gunzip(std::string_view data, std::string& out, std::string& error, std::size_t maxSize) {
    out.clear();
    z_stream stream{};
    // 16 + 15: a gzip wrapper only, with the largest window.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
        error = "inflateInit2 failed";
        return false;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    // Inflates in 32 KiB chunks. Because the size check runs after each append, out can grow to at
    // most maxSize plus one chunk before the function gives up.
    char chunk[32768];
    int result = Z_OK;
    while (result == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof(chunk);
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(chunk, sizeof(chunk) - stream.avail_out);
        if (out.size() > maxSize) {
            inflateEnd(&stream);
            error = "inflates past " + std::to_string(maxSize) + " bytes";
            return false;
        }
        // Z_BUF_ERROR with no input left means the data ended before the gzip stream did. The loop
        // stops and the result is reported as incomplete. Any other result besides Z_OK also ends
        // the loop.
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
    }
    const bool complete = result == Z_STREAM_END;
    // zlib's message, when it gives one, becomes the error; otherwise the generic incomplete
    // message is used.
    const std::string reason = stream.msg != nullptr ? stream.msg : "";
    inflateEnd(&stream);
    if (!complete) {
        error = reason.empty() ? "gzip data is incomplete" : "gzip: " + reason;
        return false;
    }
    return true;
}

bool SplitJsonArray(std::string_view text, std::vector<std::string>& elements) {
    elements.clear();
    text = Trim(text);
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') {
        return false;
    }
    const std::string_view inner = text.substr(1, text.size() - 2);
    if (Trim(inner).empty()) {
        return true;
    }
    // The scan tracks whether it is inside a string and the bracket depth, and splits on a comma
    // only at depth 0 outside strings. The extra pass at i == inner.size() closes the last
    // element. [1, {"a":[2,3]}, "x,y"] yields three elements.
    int depth = 0;
    bool inString = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= inner.size(); ++i) {
        if (i == inner.size() || (!inString && depth == 0 && inner[i] == ',')) {
            const std::string_view element = Trim(inner.substr(start, i - start));
            // An empty element, as in "[1,,2]" or "[1,]", fails. So does a string or bracket still
            // open where an element ends.
            if (element.empty() || inString || depth != 0) {
                return false;
            }
            elements.emplace_back(element);
            start = i + 1;
            continue;
        }
        const char c = inner[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth < 0) {
                return false;
            }
        }
    }
    return true;
}

DecodedBatch DecodeAnalyticsBody(std::string_view body) {
    DecodedBatch decoded;
    decoded.present = true;
    std::string_view encoded;
    bool haveData = false;
    std::string_view gzipFlag;
    // Splits on '&' and then on the first '='. A field without '=' has an empty value, a repeated
    // field keeps its last value, and names are compared without percent-decoding.
    while (!body.empty()) {
        const std::size_t end = body.find('&');
        const std::string_view pair = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        const std::size_t equals = pair.find('=');
        const std::string_view name = pair.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        if (name == "data_list") {
            encoded = value;
            haveData = true;
        } else if (name == "gzip") {
            gzipFlag = value;
        }
    }
    if (!haveData) {
        decoded.error = "no data_list field";
        return decoded;
    }
    std::string base64;
    if (!PercentDecode(encoded, base64)) {
        decoded.error = "data_list is not properly percent-encoded";
        return decoded;
    }
    std::string packed;
    if (!StrictBase64Decode(base64, packed)) {
        decoded.error = "data_list is not base64";
        return decoded;
    }
    // Only exactly "1" enables gunzip. Any other value, or none, treats the decoded bytes as the
    // JSON text itself.
    decoded.gzip = gzipFlag == "1";
    if (decoded.gzip) {
        if (!Gunzip(packed, decoded.batch, decoded.error)) {
            return decoded;
        }
    } else {
        decoded.batch = std::move(packed);
    }
    if (!SplitJsonArray(decoded.batch, decoded.records)) {
        decoded.error = "the batch is not a JSON array";
        return decoded;
    }
    // Records are kept as split; parsing only validates them. The error quotes the first 40 bytes
    // of the first bad record.
    for (const std::string& record : decoded.records) {
        std::string error;
        const JsonPtr parsed = ParseJson(record, error);
        if (!parsed || !cJSON_IsObject(parsed.get())) {
            decoded.error = "a record is not a JSON object: " + record.substr(0, 40);
            return decoded;
        }
    }
    return decoded;
}
