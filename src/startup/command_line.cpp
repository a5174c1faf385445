#include "startup/command_line.h"

#include "foundation/text_convert.h"
#include "platform/folders.h"
#include "platform/process_runner.h"

namespace {

void AddArgument(CommandLineArgs& args, const std::u16string& argument) {
    const auto equals = argument.find(u'=');
    if (equals == std::u16string::npos) {
        args[argument] = std::u16string();
    } else {
        args[argument.substr(0, equals)] = argument.substr(equals + 1);
    }
}

}  // namespace

CommandLineArgs ParseCommandLine(std::string_view commandLine) {
    std::u16string wide = LocaleToWide(commandLine);
    if (wide.find_first_not_of(u" \t") == std::u16string::npos) {
        // An empty command line names the program itself.
        wide = u"\"" + Utf8ToWide(OwnModulePathUtf8()) + u"\"";
    }
    CommandLineArgs args;
    for (const auto& argument : SplitProcessCommandLine(wide)) {
        AddArgument(args, argument);
    }
    return args;
}

CommandLineArgs ParseArguments(int argc, const char* const* argv) {
    CommandLineArgs args;
    for (int i = 0; i < argc; ++i) {
        AddArgument(args, LocaleToWide(argv[i]));
    }
    return args;
}

std::u16string ArgValue(const CommandLineArgs& args, std::u16string_view key) {
    const auto found = args.find(std::u16string(key));
    return found == args.end() ? std::u16string() : found->second;
}
