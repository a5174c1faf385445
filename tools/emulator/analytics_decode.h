// Takes an analytics batch post apart: the form body "data_list=<percent-encoded base64>&gzip=1", the
// base64 layer, the gzip layer, and the JSON array of records, each record kept byte for byte as sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "request_log.h"

// Percent-decoding of a form value. A '+' stays a '+': the sender percent-encodes every byte outside
// the unreserved set, so a literal '+' can only be a base64 character from a sloppier sender. False for
// a '%' without two hexadecimal digits.
bool PercentDecode(std::string_view text, std::string& out);
// Standard base64 with '=' padding; false for any other character, a wrong length or misplaced padding.
bool StrictBase64Decode(std::string_view text, std::string& out);
// One gzip member; false with the reason when the data is not gzip, is cut short, or would inflate past
// maxSize.
bool Gunzip(std::string_view data, std::string& out, std::string& error, std::size_t maxSize = 64u << 20);
// The top-level elements of a JSON array, each exactly as written (white space around them dropped).
// False when the text is not one array.
bool SplitJsonArray(std::string_view text, std::vector<std::string>& elements);

DecodedBatch DecodeAnalyticsBody(std::string_view body);
