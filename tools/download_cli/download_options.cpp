#include "download_options.h"

#include <arpa/inet.h>

#include <string_view>

const char kDownloadUsage[] =
    "usage: kiv-download --url <url> --out <folder> [--name <file>] [--md5 <hex,hex>]\n"
    "                    [--resolve <host>=<ip>,<ip>,...] [--log <file>] [--ca-file <pem>]\n"
    "       kiv-download --help\n";

const char kDownloadHelp[] =
    "Downloads one file over http or https with the installer's download engine.\n"
    "\n"
    "  --url <url>         the file to fetch (http:// or https://)\n"
    "  --out <folder>      the folder it goes to (made when missing)\n"
    "  --name <file>       its name there; default: the last part of the URL's path\n"
    "  --md5 <hex,hex>     the MD5 values it may have; a file that matches none is removed\n"
    "  --resolve <host>=<ip>,...  the addresses to use for host instead of asking a resolver\n"
    "  --log <file>        write the engine's log under this name in the private log folder\n"
    "  --ca-file <pem>     a CA certificate trusted for https besides the system's store\n"
    "  --help, -h          this text\n"
    "\n"
    "Exit status: 0 when the file is in place, 2 for a wrong command line, otherwise the task's\n"
    "result code. SIGINT, SIGTERM and SIGHUP stop it; its resume file keeps what has arrived.\n";

namespace {

std::vector<std::string> SplitCommas(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = text.find(',', from);
        const std::string_view part =
            text.substr(from, comma == std::string_view::npos ? comma : comma - from);
        if (!part.empty()) {
            parts.emplace_back(part);
        }
        if (comma == std::string_view::npos) {
            return parts;
        }
        from = comma + 1;
    }
}

bool ParseResolve(std::string_view text, DownloadOptions& options, std::string& error) {
    const std::size_t equals = text.find('=');
    if (equals == 0 || equals == std::string_view::npos) {
        error = "--resolve needs <host>=<ip>,<ip>,...";
        return false;
    }
    options.resolveHost = std::string(text.substr(0, equals));
    for (char& c : options.resolveHost) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    options.resolveAddresses = SplitCommas(text.substr(equals + 1));
    if (options.resolveAddresses.empty()) {
        error = "--resolve names no address";
        return false;
    }
    for (const auto& address : options.resolveAddresses) {
        in_addr parsed{};
        if (::inet_pton(AF_INET, address.c_str(), &parsed) != 1) {
            error = "--resolve: not an IPv4 address: " + address;
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseDownloadOptions(int argc, const char* const* argv, DownloadOptions& options, std::string& error) {
    options = DownloadOptions{};
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Asking for the help needs nothing else on the line, and whatever else is there is not checked.
        if (flag == "--help" || flag == "-h") {
            options = DownloadOptions{};
            options.help = true;
            return true;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + std::string(flag);
            return false;
        }
        const char* value = argv[++i];
        if (flag == "--url") {
            options.url = value;
        } else if (flag == "--out") {
            options.out = value;
        } else if (flag == "--name") {
            options.name = value;
        } else if (flag == "--md5") {
            options.md5 = value;
        } else if (flag == "--resolve") {
            if (!ParseResolve(value, options, error)) {
                return false;
            }
        } else if (flag == "--log") {
            options.log = value;
        } else if (flag == "--ca-file") {
            options.caFile = value;
        } else {
            error = "unknown argument " + std::string(flag);
            return false;
        }
    }
    if (options.url.empty() || options.out.empty()) {
        error = "--url and --out are needed";
        return false;
    }
    return true;
}
