// The installer's command line: key=value arguments.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Keys compare case-sensitively; a later argument with the same key replaces the earlier value.
using CommandLineArgs = std::map<std::u16string, std::u16string>;

// Splits one command line text by the shell's quoting rules (blanks separate arguments, double quotes
// group, backslashes escape only before a quote), then each argument at its first '='. The text is read
// in the user's locale. Every argument counts, the program's own path included: it becomes a key
// without a value, which no reader looks for.
CommandLineArgs ParseCommandLine(std::string_view commandLine);

// The same for arguments that the system has already split (argv).
CommandLineArgs ParseArguments(int argc, const char* const* argv);

// The text of key in args, or an empty text when it is missing.
std::u16string ArgValue(const CommandLineArgs& args, std::u16string_view key);
