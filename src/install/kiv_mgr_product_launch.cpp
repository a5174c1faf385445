// After the installation: starting the product, the companion, and the web pages in a browser.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log.h"
#include "foundation/text_convert.h"
#include "foundation/text_number.h"
#include "foundation/text_values.h"
#include "foundation/threads.h"
#include "foundation/url.h"
#include "install/kiv_mgr.h"
#include "install/program_start.h"
#include "install/web_pages.h"
#include "net/proxy_settings.h"
#include "platform/process_runner.h"
#include "platform/system_queries.h"
#include "telemetry/installer_events.h"

extern char** environ;

namespace {

// This process's environment with its proxy variables replaced by those its proxy decision was made
// from. Run elevated, the decision comes from the desktop user's processes above this one, which a
// program started through a double fork (the fork instance) can no longer find: it is handed the
// variables instead, and so goes the way this process goes.
std::vector<std::string> EnvironmentWithProxyDecision() {
    const std::vector<std::string>& proxyNames = ProxySettings::VariableNames();
    std::vector<std::string> environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (std::find(proxyNames.begin(), proxyNames.end(), name) == proxyNames.end()) {
            environment.push_back(text);
        }
    }
    // Held for the loop: the range would otherwise refer into a decision that another thread may replace
    // and free meanwhile.
    const std::shared_ptr<const ProxySettings> proxy = ProcessProxy();
    for (const auto& [name, value] : proxy->Variables()) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

bool FileExists(const std::u16string& path) {
    struct stat info {};
    return !path.empty() && ::stat(WideToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The arguments of a parameter text, split like a command line.
std::vector<std::string> ParameterArguments(std::u16string_view parameters) {
    std::vector<std::string> arguments;
    const std::vector<std::u16string> pieces = SplitProcessCommandLine(u"x " + std::u16string(parameters));
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        arguments.push_back(WideToUtf8(pieces[i]));
    }
    return arguments;
}

}  // namespace

bool KivMgr::StartProgram(const std::vector<std::string>& argv, const std::string& workFolder, RunAs runAs) {
    std::optional<SessionAccount> account;
    if (runAs != RunAs::Installer && ::geteuid() == 0) {
        // The elevated installer starts what the desktop shell would start in the user's session as the
        // user, with the session's environment: as root it would own the user's files and settings.
        account = ElevatedSessionAccount();
        if (account) {
            LogInfo("start program as session user uid=[%u], program=[%s].",
                    static_cast<unsigned>(account->uid), argv.at(0).c_str());
        } else if (runAs == RunAs::DesktopUserOnly) {
            LogWarn(
                "browser not started: the installer runs as root and no desktop user "
                "asked for it (no SUDO_USER, SUDO_UID or PKEXEC_UID), program=[%s].",
                argv.at(0).c_str());
            return false;
        }
    }
    const SessionAccount* runAsAccount = account ? &*account : nullptr;
    if (services_.startProgram) {
        return services_.startProgram(argv, workFolder, runAsAccount);
    }
    if (runAs == RunAs::Installer) {
        const std::vector<std::string> environment = EnvironmentWithProxyDecision();
        return StartDetached(argv, workFolder, nullptr, &environment);
    }
    return StartDetached(argv, workFolder, runAsAccount);
}

bool KivMgr::FindStartupTask(PackageTask& task) const {
    return FindTask(LeadingInteger(State().product.startupProduct), task);
}

bool KivMgr::StartProduct() {
    PackageTask task;
    if (!FindStartupTask(task)) {
        return false;
    }
    // The product starts as a program of its own, never through a shell's text.
    std::vector<std::string> argv = {WideToUtf8(task.installedExePath)};
    if (!task.productArg.empty()) {
        const std::vector<std::string> arguments = ParameterArguments(task.productArg);
        argv.insert(argv.end(), arguments.begin(), arguments.end());
    }
    const std::string workFolder = WideToUtf8(task.installFolder);
    const bool started = StartProgram(argv, workFolder, RunAs::DesktopUser);
    const int result = started ? kShellStarted : kShellNotFound;
    LogInfo("startup ret=[%d]:\n product=[%s] \n arg=[%s] \n dir=[%s]", result,
            WideToAnsi(task.installedExePath).c_str(), WideToAnsi(task.productArg).c_str(),
            WideToAnsi(task.installFolder).c_str());
    stats_.SetNumber64("prodstarttime", NowSeconds());
    stats_.SetNumber("prodstartcode", static_cast<std::uint32_t>(result));
    ReportStartProduct(result);
    return result > 32;
}

void KivMgr::StartCompanion() {
    const std::u16string executable = CompanionInstallName();
    int result = kShellNotFound;
    if (FileExists(executable)) {
        const std::vector<std::string> argv = {WideToUtf8(executable), "-startmodel:floatmode"};
        result = StartProgram(argv, "", RunAs::DesktopUser) ? kShellStarted : kShellNotFound;
    }
    LogInfo("startup orb ret=[%d]:\n product=[%s] \n arg=[%s]", result, WideToAnsi(executable).c_str(),
            "-startmodel:floatmode");
    stats_.SetNumber64("prodstarttime", NowSeconds());
    stats_.SetNumber("prodstartcode", static_cast<std::uint32_t>(result));
}

std::u16string KivMgr::PageProductVersion() const {
    {
        std::lock_guard guard(tasksLock_);
        for (const auto& task : tasks_) {
            if (task.kind == kKindProduct || (forkMode_ && task.kind == kKindDependent)) {
                if (!task.fileVersion.empty()) {
                    return task.fileVersion;
                }
                break;
            }
        }
    }
    return State().server.version;
}

bool KivMgr::OpenFinishPages() {
    const InstallerState state = State();
    const ProductConfig& product = state.product;
    const std::u16string clientSign = services_.serverXml.clientSign
                                          ? services_.serverXml.clientSign(product.productBrand)
                                          : std::u16string();
    const std::u16string query = PageQuery(clientSign, product.productId, NowSeconds(), PageProductVersion());

    const std::u16string& jumpList = !state.server.urlJump.empty() ? state.server.urlJump : product.urlJump;
    bool jumpOpened = false;
    for (const auto& entry : JumpPages(jumpList)) {
        if (!IsHttpUrl(entry)) {
            LogWarn("jump url=[%s] is invalid.", WideToAnsi(entry).c_str());
            continue;
        }
        jumpOpened = true;
        OpenURL(WithQuery(TrimSpaces(entry), query), false);
    }

    const std::u16string installPage = Effective().installPageUrl;
    if (installPage.empty()) {
        return false;
    }
    if (!IsHttpUrl(installPage)) {
        LogWarn("thanks url=[%s] is invalid.", WideToAnsi(installPage).c_str());
        return false;
    }
    if (jumpOpened) {
        // Lets the browser take the jump pages first, so the thank-you page ends up in front.
        std::this_thread::sleep_for(std::chrono::milliseconds(280));
    }
    ReportDownloaderWeb("thank_you_page");
    return OpenURL(WithQuery(TrimSpaces(installPage), query), true);
}

bool KivMgr::OpenPackagePage() {
    PackageTask task;
    if (!FindStartupTask(task)) {
        return false;
    }
    stats_.SetText("browserdown", u"1");
    ReportDownloaderWeb("package_page");
    return OpenURL(PackagePageUrl(task.url), false);
}

bool KivMgr::OpenInstallErrorPage() {
    const InstallerState state = State();
    const std::u16string& url =
        !state.server.installErrorUrl.empty() ? state.server.installErrorUrl : state.product.installErrorUrl;
    return !url.empty() && OpenURL(url, false);
}

std::u16string KivMgr::UserAgreementUrl() const {
    std::lock_guard guard(stateLock_);
    return !state_.server.userAgreementUrl.empty() ? state_.server.userAgreementUrl
                                                   : state_.product.userAgreementUrl;
}

std::u16string KivMgr::PrivacyAgreementUrl() const {
    std::lock_guard guard(stateLock_);
    return state_.product.privacyAgreementUrl;
}

bool KivMgr::OpenURL(std::u16string_view url, bool installPage) {
    const std::u16string target = TrimSpaces(url);
    const std::string narrow = WideToAnsi(target);
    int result = kShellNotFound;
    // Only web pages are handed on: a browser or the desktop's handler would open anything else too.
    if (!IsHttpUrl(target)) {
        LogWarn("open url refused, url=[%s].", narrow.c_str());
    } else if (!webPagesAllowed_.load()) {
        LogInfo("open url skipped, no browser for this run, url=[%s].", narrow.c_str());
    } else {
        const std::string browser = FindPreferredBrowser();
        const std::vector<std::string> argv = {browser.empty() ? std::string("xdg-open") : browser, narrow};
        result = StartProgram(argv, "", RunAs::DesktopUserOnly) ? kShellStarted : kShellNotFound;
        if (!browser.empty()) {
            LogInfo("priority browser open url=[%s], ret=[%d].", narrow.c_str(), result);
        } else {
            LogInfo("browser open url=[%s], ret=[%d].", narrow.c_str(), result);
        }
    }
    if (installPage) {
        stats_.SetNumber64("installpageopentime", NowSeconds());
        stats_.SetNumber("installpageopencode", static_cast<std::uint32_t>(result));
    }
    return result > 32;
}
