// printf-style filling of catalogue texts.
//
// A catalogue text is data: another product's build can embed a catalogue of its own, and a text whose
// conversions do not match what the window passes ("%d" where a name goes, one "%s" too many) must not
// make the installer read memory it does not own. This formatter reads each argument as what it is,
// whatever the conversion says, and leaves a conversion without an argument as it stands.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

using CatalogArg = std::variant<std::u16string_view, long long>;

// The conversions of a format text in order, one letter each: 's' for a text (%s, %S, %ls), 'd' for a
// number (%d, %i, %u), each with any flags, width, precision and length, and '?' for a '%' that
// starts no conversion of these. "%%" is a literal percent sign, no conversion.
std::string CatalogPlaceholders(std::u16string_view format);

// Fills the conversions of format from args, in order: a text argument is written as text and a number
// as a decimal number, whatever the conversion letter; flags '-' and '0', the width and the precision
// apply as printf applies them. Conversions beyond the arguments, and '?' ones, stay as written; extra
// arguments are ignored. The result is cut to maxChars UTF-16 units, never inside a surrogate pair.
std::u16string FormatCatalogText(std::u16string_view format, std::initializer_list<CatalogArg> args,
                                 std::size_t maxChars = std::u16string::npos);
