/*
 * Builds a log message by walking the printf format itself. Literal text is copied as it is. Each
 * conversion is cut out as its own small spec and handed to snprintf with exactly the one argument
 * it consumes. FormatLogMessage reads the arguments from a copy of the va_list in format order,
 * including any '*' width or precision values, and passes those along with the value so that the
 * spec still matches. Text from %s and %c goes through EscapeLoggedText, after any printf-style
 * width and precision are applied. Numbers and pointers are copied as snprintf writes them.
 */
#include "foundation/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// One conversion written alone by snprintf, its argument of the given type.
template <typename T>
void AppendFormatted(std::string& out, const std::string& spec, int width, int precision, int stars,
                     T value) {
    // Most single conversions fit in 128 bytes; snprintf returns the full length it wanted, so a
    // longer result is written a second time into a buffer of exactly that size plus the
    // terminator.
    char small[128];
    int length = 0;
    // stars counts the '*' values FormatLogMessage already took from the argument list; spec still
    // contains those stars, so they must be passed again, in order, before the value.
    switch (stars) {
        case 0:
            length = std::snprintf(small, sizeof small, spec.c_str(), value);
            break;
        case 1:
            length = std::snprintf(small, sizeof small, spec.c_str(), width >= 0 ? width : precision, value);
            break;
        default:
            length = std::snprintf(small, sizeof small, spec.c_str(), width, precision, value);
            break;
    }
    // A negative return is an encoding error, and the conversion then adds nothing to the message.
    if (length < 0) {
        return;
    }
    if (static_cast<std::size_t>(length) < sizeof small) {
        out.append(small, static_cast<std::size_t>(length));
        return;
    }
    std::string large(static_cast<std::size_t>(length) + 1, '\0');
    switch (stars) {
        case 0:
            std::snprintf(large.data(), large.size(), spec.c_str(), value);
            break;
        case 1:
            std::snprintf(large.data(), large.size(), spec.c_str(), width >= 0 ? width : precision, value);
            break;
        default:
            std::snprintf(large.data(), large.size(), spec.c_str(), width, precision, value);
            break;
    }
    // Drops the terminating NUL that snprintf needed room for.
    large.resize(static_cast<std::size_t>(length));
    out += large;
}

// A text argument: its width and precision applied as printf would, then escaped.
void AppendText(std::string& out, const std::string& spec, int width, int precision, int stars,
                const char* text) {
    // Width and precision act on the raw bytes before escaping, so "%.3s" of "a", newline, "bc"
    // keeps "a", newline, "b" and is then written as the four characters a\nb.
    std::string plain;
    AppendFormatted(plain, spec, width, precision, stars, text != nullptr ? text : "(null)");
    out += EscapeLoggedText(plain);
}

}  // namespace

std::string EscapeLoggedText(std::string_view text) {
    std::string out;
    // Reserves only up to the limit, because escapes can still make the result somewhat longer.
    out.reserve(text.size() < kLongestLoggedText ? text.size() : kLongestLoggedText);
    std::size_t used = 0;
    for (; used < text.size(); ++used) {
        // The limit is checked before each input byte, so one four-character escape begun at 16383
        // output bytes can take the result to 16387 bytes.
        if (out.size() >= kLongestLoggedText) {
            break;
        }
        const auto byte = static_cast<unsigned char>(text[used]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += static_cast<char>(byte);
        }
    }
    // The count is of input bytes left unread, not of the escaped bytes they would have become:
    // 20000 plain bytes keep 16384 and report 3616 more.
    if (used < text.size()) {
        out += "...[" + std::to_string(text.size() - used) + " more bytes]";
    }
    return out;
}

std::string FormatLogMessage(const char* format, va_list args) {
    std::string out;
    va_list rest;
    // Arguments are read from a copy so the caller's va_list stays at its start and can be passed
    // on again.
    va_copy(rest, args);
    const char* at = format;
    while (*at != '\0') {
        const char* percent = std::strchr(at, '%');
        if (percent == nullptr) {
            // No further conversion, so the rest of the format is copied as it is.
            out += at;
            break;
        }
        out.append(at, static_cast<std::size_t>(percent - at));
        const char* end = percent + 1;
        if (*end == '%') {
            out += '%';
            at = end + 1;
            continue;
        }
        // Flags, width, precision (each possibly '*'), length, conversion.
        int stars = 0;
        int width = -1;
        int precision = -1;
        while (*end != '\0' && std::strchr("-+ #0", *end) != nullptr) {
            ++end;
        }
        // A '*' width is read before a '*' precision, the order in which printf takes them from
        // the arguments.
        if (*end == '*') {
            width = va_arg(rest, int);
            ++stars;
            ++end;
        }
        while (*end >= '0' && *end <= '9') {
            ++end;
        }
        if (*end == '.') {
            ++end;
            if (*end == '*') {
                precision = va_arg(rest, int);
                ++stars;
                ++end;
            }
            while (*end >= '0' && *end <= '9') {
                ++end;
            }
        }
        std::string length;
        // Length modifiers are gathered as a string; "h" and "hh" fall through to the int and
        // unsigned cases, the types such arguments are promoted to.
        while (*end != '\0' && std::strchr("hlLqjzt", *end) != nullptr) {
            length += *end++;
        }
        const char conversion = *end;
        if (conversion == '\0') {
            // A format that ends inside a conversion: written as it stands.
            out += percent;
            break;
        }
        // spec runs from the '%' through the conversion letter, so it holds exactly one conversion
        // for snprintf.
        const std::string spec(percent, static_cast<std::size_t>(end - percent + 1));
        at = end + 1;
        const bool isLong = length == "l";
        const bool isLongLong = length == "ll" || length == "q";
        switch (conversion) {
            case 'd':
            case 'i':
                if (isLongLong) {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, long long));
                } else if (isLong) {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, long));
                } else if (length == "z" || length == "t") {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, std::ptrdiff_t));
                } else if (length == "j") {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, std::intmax_t));
                } else {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, int));
                }
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (isLongLong) {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, unsigned long long));
                } else if (isLong) {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, unsigned long));
                } else if (length == "z" || length == "t") {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, std::size_t));
                } else if (length == "j") {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, std::uintmax_t));
                } else {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, unsigned));
                }
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                if (length == "L") {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, long double));
                } else {
                    AppendFormatted(out, spec, width, precision, stars, va_arg(rest, double));
                }
                break;
            case 'c': {
                // A %c argument arrives promoted to int; its low byte is escaped directly, so
                // width and precision on %c are not applied.
                const char text[2] = {static_cast<char>(va_arg(rest, int)), '\0'};
                // A NUL character is a byte of the message too.
                out += EscapeLoggedText(std::string_view(text, 1));
                break;
            }
            case 's':
                AppendText(out, spec, width, precision, stars, va_arg(rest, const char*));
                break;
            case 'p':
                AppendFormatted(out, spec, width, precision, stars, va_arg(rest, void*));
                break;
            default:
                // An unknown conversion (or "%n", which writes nothing here) ends the message: its
                // argument's type is unknown, so no later argument can be read safely.
                out += spec;
                va_end(rest);
                return out;
        }
    }
    va_end(rest);
    return out;
}
