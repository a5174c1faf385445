#include "startup/front_end_options.h"

#include "foundation/text_convert.h"
#include "platform/system_queries.h"

namespace {

bool Has(const CommandLineArgs& args, std::u16string_view key) {
    return args.find(std::u16string(key)) != args.end();
}

}  // namespace

bool ReadFrontEndOptions(const CommandLineArgs& args, FrontEndOptions& options, std::string& problem) {
    options = FrontEndOptions{};
    for (const auto& [key, value] : args) {
        // Whatever looks like an option is one of ours or refused: "-h", "-unattended" or "/VERYSILENT"
        // in a script must not open an interactive install and block it. The product's own keys
        // (OnlyForkInstallDependent=1, HostLang=...) begin with a letter.
        if (key.empty() || (key.front() != u'-' && key.front() != u'/')) {
            continue;
        }
        static constexpr std::u16string_view kKnown[] = {
            u"--help",        u"--console", u"--unattended", u"--accept-terms",   u"--launch",
            u"--install-dir", u"--lang",    u"--reinstall",  u"--with-companion", u"--log"};
        bool known = false;
        for (const std::u16string_view name : kKnown) {
            known = known || key == name;
        }
        if (!known) {
            problem = "unknown option " + WideToUtf8(key) + " (see --help)";
            return false;
        }
    }
    options.help = Has(args, u"--help");
    options.console = Has(args, u"--console");
    options.unattended = Has(args, u"--unattended");
    options.acceptTerms = Has(args, u"--accept-terms");
    options.launch = Has(args, u"--launch");
    options.reinstall = Has(args, u"--reinstall");
    options.withCompanion = Has(args, u"--with-companion");
    if (Has(args, u"--install-dir")) {
        options.installDir = ArgValue(args, u"--install-dir");
        if (options.installDir.empty() || options.installDir.front() != u'/') {
            problem = "--install-dir needs an absolute folder, for example --install-dir=/opt";
            return false;
        }
        if (HasControlCharacters(options.installDir)) {
            problem = "--install-dir holds a control character";
            return false;
        }
        // Normal before anything looks at it: the protected-folder check and the window see the folder
        // the path names, never a "/opt/../etc" or a "//etc".
        options.installDir = NormalFolderPath(options.installDir);
    }
    if (Has(args, u"--lang")) {
        options.language = ArgValue(args, u"--lang");
        if (options.language.empty()) {
            problem = "--lang needs a language name, for example --lang=Italiano";
            return false;
        }
    }
    if (Has(args, u"--log")) {
        options.logFile = ArgValue(args, u"--log");
        // Absolute: a run that asks for the password starts again elsewhere than the caller's folder.
        if (options.logFile.empty() || options.logFile.front() != u'/' || options.logFile.back() == u'/') {
            problem = "--log needs an absolute file, for example --log=/var/log/kiv-install.log";
            return false;
        }
        if (HasControlCharacters(options.logFile)) {
            problem = "--log holds a control character";
            return false;
        }
    }
    if (options.unattended && !options.acceptTerms && !options.help) {
        problem =
            "--unattended installs without asking, so it needs --accept-terms: with it you accept the "
            "product's licence and privacy policy";
        return false;
    }
    return true;
}

std::string FrontEndHelp(const std::string& program) {
    return "Usage: " + program +
           " [options]\n"
           "\n"
           "Installs the product: in a window on a desktop, else in the terminal.\n"
           "\n"
           "  --console            ask in the terminal even where a display is\n"
           "  --unattended         install without asking; needs --accept-terms\n"
           "  --accept-terms       accept the product's licence and privacy policy\n"
           "  --install-dir=PATH   install under PATH (an absolute folder), as the window's folder\n"
           "                       field takes it: the product goes into PATH/<maker>/<product>/\n"
           "  --lang=NAME          use the language NAME of the product's list\n"
           "  --launch             start the product after an unattended install\n"
           "  --reinstall          let an unattended install go over the same or a newer installed\n"
           "                       version (without it, that run ends with exit code 4)\n"
           "  --log=FILE           write the run's log to FILE (an absolute path) as well\n"
           "  --with-companion     with --unattended: install the companion product offered with it\n"
           "  --help               print this text\n";
}
