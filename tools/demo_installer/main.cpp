// kiv-demo-package: a stand-in for a product's package installer, for the demo and the tests. See
// README.md beside this file for its command line and the environment variables that steer it.
#include <cjson/cJSON.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "demo_arguments.h"
#include "demo_product.h"
#include "foundation/text_convert.h"
#include "platform/folder_roots.h"
#include "platform/system_queries.h"
#include "window_post.h"

namespace {

enum ExitCode { kSuccess = 0, kUsage = 2, kInstallFailed = 3, kRegisterFailed = 4 };

// The value of KIV_DEMO_<name>_<product id>, else of KIV_DEMO_<name>; nothing when neither is set.
std::optional<std::string> Control(const char* name, std::optional<std::uint32_t> productId) {
    const std::string general = std::string("KIV_DEMO_") + name;
    if (productId) {
        if (const char* value = std::getenv((general + "_" + std::to_string(*productId)).c_str())) {
            return value;
        }
    }
    if (const char* value = std::getenv(general.c_str())) {
        return value;
    }
    return std::nullopt;
}

std::optional<int> ControlNumber(const char* name, std::optional<std::uint32_t> productId) {
    const auto text = Control(name, productId);
    int value = 0;
    if (!text || std::from_chars(text->data(), text->data() + text->size(), value).ec != std::errc()) {
        return std::nullopt;
    }
    return value;
}

// Appends {"argv": [...]} as one line to the file named by KIV_DEMO_RECORD.
void RecordCommandLine(const std::vector<std::string>& argv) {
    const char* recordPath = std::getenv("KIV_DEMO_RECORD");
    if (recordPath == nullptr || *recordPath == '\0') {
        return;
    }
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> record(cJSON_CreateObject(), cJSON_Delete);
    cJSON* list = cJSON_AddArrayToObject(record.get(), "argv");
    for (const auto& argument : argv) {
        cJSON_AddItemToArray(list, cJSON_CreateString(argument.c_str()));
    }
    std::unique_ptr<char, decltype(&std::free)> line(cJSON_PrintUnformatted(record.get()), std::free);
    if (line) {
        std::ofstream(recordPath, std::ios::app) << line.get() << '\n';
    }
}

// The package's own log file (/LOG=), appended to.
class PackageLog {
  public:
    explicit PackageLog(const std::string& path) {
        if (!path.empty()) {
            file_.open(path, std::ios::app);
        }
    }
    void Line(const std::string& text) {
        if (file_) {
            file_ << text << '\n' << std::flush;
        }
    }

  private:
    std::ofstream file_;
};

class Window {
  public:
    explicit Window(std::uint32_t handle) : handle_(handle) {}
    void Progress(unsigned percent) const {
        if (handle_ != 0) {
            demo_post_progress(handle_, percent);
        }
    }
    // An event text as the products' package installers send it:
    // {"pid":<product id>,"event":"<name>","time":"<seconds since 1970>","data":"<detail>"}.
    void Event(std::uint32_t productId, const char* event, const std::string& data) const {
        if (handle_ == 0) {
            return;
        }
        std::unique_ptr<cJSON, decltype(&cJSON_Delete)> record(cJSON_CreateObject(), cJSON_Delete);
        cJSON_AddNumberToObject(record.get(), "pid", productId);
        cJSON_AddStringToObject(record.get(), "event", event);
        cJSON_AddStringToObject(record.get(), "time", std::to_string(std::time(nullptr)).c_str());
        cJSON_AddStringToObject(record.get(), "data", data.c_str());
        std::unique_ptr<char, decltype(&std::free)> text(cJSON_PrintUnformatted(record.get()), std::free);
        if (text) {
            const std::u16string units = Utf8ToWide(text.get());
            demo_post_event_text(handle_, reinterpret_cast<const std::uint16_t*>(units.data()), units.size());
        }
    }

  private:
    std::uint32_t handle_;
};

[[noreturn]] void CrashWithSegmentationFault() {
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigaction(SIGSEGV, &defaults, nullptr);
    ::kill(::getpid(), SIGSEGV);
    ::_exit(kInstallFailed);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> all(argv, argv + argc);
    RecordCommandLine(all);
    const DemoArguments arguments = ParseDemoArguments({all.begin() + (argc > 0 ? 1 : 0), all.end()});
    PackageLog log(arguments.logPath);
    const Window window(arguments.window);
    const std::string version = WideToUtf8(OwnFileVersion());

    log.Line("kiv-demo-package " + version + " started, language=" + arguments.language +
             ", folder=" + arguments.Folder() + (arguments.noRun ? ", no start" : ""));
    for (const auto& argument : arguments.ignored) {
        log.Line("ignored argument: " + argument);
    }
    if (!arguments.productId) {
        log.Line("no valid /PID given");
        return kUsage;
    }
    const DemoProduct product = DemoProductFor(*arguments.productId);
    window.Progress(0);

    if (const auto hang = ControlNumber("HANG_SECONDS", product.id); hang && *hang > 0) {
        log.Line("hanging for " + std::to_string(*hang) + " seconds");
        std::this_thread::sleep_for(std::chrono::seconds(*hang));
    }
    window.Progress(10);
    window.Progress(30);
    if (Control("CRASH", product.id).value_or("") == "1") {
        log.Line("crashing on purpose");
        CrashWithSegmentationFault();
    }
    if (const auto failure = ControlNumber("EXIT_CODE", product.id); failure && *failure != 0) {
        log.Line("failing on purpose with exit code " + std::to_string(*failure));
        window.Event(product.id, "install_fail", product.name + ":" + std::to_string(*failure));
        return *failure;
    }
    // A package installer gets no folder when its product is neither the one started after the install
    // nor the companion: it then installs where it would by itself, in the programs folder.
    const std::string folder = arguments.Folder().empty()
                                   ? ProgramFilesRoot() + "Velmora/" + product.name + "/"
                                   : arguments.Folder();
    if (arguments.Folder().empty()) {
        log.Line("no installation folder given, installing into " + folder);
    }

    std::string error;
    if (!InstallDemoProduct(product, folder, version, error)) {
        log.Line("install failed: " + error);
        return kInstallFailed;
    }
    window.Progress(60);
    window.Progress(80);
    if (!RegisterDemoProduct(product, folder, version)) {
        log.Line("registration failed");
        return kRegisterFailed;
    }
    window.Event(product.id, "install_ok", product.name);
    window.Progress(100);
    log.Line("installed " + product.name + " into " + folder);
    return kSuccess;
}
