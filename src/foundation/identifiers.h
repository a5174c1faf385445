// Random identifiers and the local time stamp.
#pragma once

#include <string>

// Version-4 UUID text, 36 lower-case characters; the generator is reseeded from the system's
// cryptographic random source on every call.
std::string NewUuidText();
// "{" + NewUuidText() + "G}".
std::u16string NewClientSignText();
// The current local time as "%Y%m%d%H%M%S".
std::u16string LocalTimeStamp();
