// The UTF-8 codec of the XML document: the counting pass and the writing pass agree, the writing pass
// stays inside a buffer sized by the counting pass, and encoding stays inside a buffer sized by its own
// counting pass. Buffers are heap blocks of exactly the promised size, so the address sanitizer sees
// any overrun.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/xml_document.h"
#include "fuzz_checks.h"

namespace {

bool HasLoneSurrogateOrZero(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit == 0) {
            return true;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > INT_MAX) {
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const int byteCount = static_cast<int>(size);

    const int count = CXmlDocument::DecodeUtf8(bytes, byteCount, nullptr);
    Check(count >= 0 && count <= byteCount);
    const auto units = std::make_unique<char16_t[]>(static_cast<std::size_t>(count) + 1);
    const int consumed = CXmlDocument::DecodeUtf8(bytes, byteCount, units.get());
    Check(consumed >= 0 && consumed <= byteCount);
    // The bytes consumed (with the zero byte that stopped the conversion, if any) hold exactly the units
    // counted; a zero byte leaves a zero unit after them.
    const bool stoppedAtZero = consumed < byteCount && bytes[consumed] == '\0';
    Check(CXmlDocument::DecodeUtf8(bytes, consumed + (stoppedAtZero ? 1 : 0), nullptr) == count);
    Check(!stoppedAtZero || units[static_cast<std::size_t>(count)] == 0);
    const std::u16string text(units.get(), static_cast<std::size_t>(count));
    Check(CXmlDocument::DecodeUtf8(std::string_view(bytes, size)) == text);

    const int needed = CXmlDocument::EncodeUtf8(text, nullptr, 0);
    const auto encoded = std::make_unique<char[]>(static_cast<std::size_t>(needed));
    Check(CXmlDocument::EncodeUtf8(text, encoded.get(), needed) == needed);
    const std::string_view utf8(encoded.get(), static_cast<std::size_t>(needed));
    Check(CXmlDocument::EncodeUtf8(text) == utf8);
    if (!HasLoneSurrogateOrZero(text)) {
        Check(CXmlDocument::DecodeUtf8(utf8) == text);
    }

    // A smaller buffer: stops on a character boundary and zero-terminates when room is left.
    const int capacity = needed / 2;
    const auto half = std::make_unique<char[]>(static_cast<std::size_t>(capacity));
    const int written = CXmlDocument::EncodeUtf8(text, half.get(), capacity);
    Check(written >= 0 && written <= capacity);
    Check(utf8.substr(0, static_cast<std::size_t>(written)) ==
          std::string_view(half.get(), static_cast<std::size_t>(written)));
    if (written < capacity) {
        Check(half[static_cast<std::size_t>(written)] == '\0');
    }
    return 0;
}
