// The credentials of the maker's services (HTTPDNS, the service API) are never kept as plain text, in the
// source or in the binary: each is stored as its base64 text with a run of filler characters inserted at
// a fixed place, and only cut out and decoded when a request is signed. The build writes the stored form
// (kiv_store_credential in cmake/StoredCredential.cmake).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The filler run: this many characters, inserted after the first kCredentialFillerAt characters of the
// base64 text (at its end when the text is shorter).
inline constexpr std::size_t kCredentialFillerAt = 6;
inline constexpr std::size_t kCredentialFillerLength = 5;

// The plain credential of a stored one; empty when stored is too short to hold the filler.
std::string RevealCredential(std::string_view stored);
// The stored form of a plain credential, with filler (kCredentialFillerLength characters) inserted.
std::string ProtectCredential(std::string_view plain, std::string_view filler);
