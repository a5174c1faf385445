/*
 * Inserts a filler run into a credential's base64 text and cuts it out again before decoding.
 */
#include "foundation/stored_credential.h"

#include <algorithm>

#include "foundation/base64.h"

std::string RevealCredential(std::string_view stored) {
    if (stored.size() < kCredentialFillerLength) {
        return {};
    }
    // The clamp finds a filler that was appended to short text: a 4-character base64 text is
    // stored as 9 characters, and min(6, 9 - 5) = 4 is where the filler went.
    const std::size_t at = std::min(kCredentialFillerAt, stored.size() - kCredentialFillerLength);
    std::string encoded(stored.substr(0, at));
    encoded += stored.substr(at + kCredentialFillerLength);
    return Base64Decode(encoded);
}

std::string ProtectCredential(std::string_view plain, std::string_view filler) {
    std::string encoded = Base64Encode(plain);
    const std::size_t at = std::min(kCredentialFillerAt, encoded.size());
    encoded.insert(at, filler.substr(0, kCredentialFillerLength));
    return encoded;
}
