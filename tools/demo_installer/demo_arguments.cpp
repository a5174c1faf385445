#include "demo_arguments.h"

#include <strings.h>

#include <charconv>

#include "window_post.h"

namespace {

// The value after prefix when argument starts with it (case ignored).
std::optional<std::string> ValueAfter(const std::string& argument, std::string_view prefix) {
    if (argument.size() < prefix.size() ||
        ::strncasecmp(argument.c_str(), prefix.data(), prefix.size()) != 0) {
        return std::nullopt;
    }
    return argument.substr(prefix.size());
}

bool Is(const std::string& argument, const char* name) {
    return ::strcasecmp(argument.c_str(), name) == 0;
}

std::optional<std::uint32_t> DecimalId(const std::string& text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

DemoArguments ParseDemoArguments(const std::vector<std::string>& arguments) {
    DemoArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (Is(argument, "/VERYSILENT")) {
            parsed.verySilent = true;
        } else if (Is(argument, "/NOPAGE")) {
            parsed.noPage = true;
        } else if (Is(argument, "/NOTRUN")) {
            parsed.noRun = true;
        } else if (auto language = ValueAfter(argument, "/LANG=")) {
            parsed.language = *language;
        } else if (auto log = ValueAfter(argument, "/LOG=")) {
            parsed.logPath = *log;
        } else if (auto path = ValueAfter(argument, "/installpath:")) {
            if (path->empty() && i + 1 < arguments.size()) {
                parsed.installPath = arguments[++i];
            } else {
                parsed.installPath = *path;
            }
        } else if (auto dir = ValueAfter(argument, "/DIR=")) {
            parsed.dir = *dir;
        } else if (auto window = ValueAfter(argument, "/KIVWIN=")) {
            parsed.window = demo_window_from_text(window->c_str());
        } else if (auto id = ValueAfter(argument, "/PID=")) {
            parsed.productId = DecimalId(*id);
        } else if (auto token = ValueAfter(argument, "/TOKEN_PRODUCTINSTALL_ARG=")) {
            parsed.productInstallArg = *token;
        } else if (auto hostInfo = ValueAfter(argument, "/HOSTINFOPATH=")) {
            parsed.hostInfoPath = *hostInfo;
        } else {
            parsed.ignored.push_back(argument);
        }
    }
    return parsed;
}
