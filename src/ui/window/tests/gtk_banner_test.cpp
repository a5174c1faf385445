// The banner and licence pages in the real web engine under a virtual X server, against the services
// emulator's demo pages: the banner shows once its own document has loaded and its page hears
// "VLAppInvoke"; the pages' requests through "window.external.VLClientFunction" reach the install
// manager's browser launch; a banner that fails stays hidden; frames of the banner neither show nor fail
// it; the licence and privacy views; the context menus. Prints how long the banner took to show and the web
// processes' memory.
#include <X11/keysym.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/text_convert.h"
#include "gtk_test_support.h"
#include "ui/window/client_request.h"
#include "ui/window/tests/window_test_support.h"

namespace {

constexpr char16_t kBanner[] = u"web_banner";
constexpr char kShowContent[] =
    R"({"action":"VL_APP_SHOW_CONTENT","mode":"app_no_resp","session_id":"1234567","version":"1.0","params":{}})";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string Runtime(const std::string& bannerUrl) {
    return R"(<vlrp><downloader><runtime><version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<banner_url>)" +
           bannerUrl +
           R"(</banner_url><oiap_url>{config_url}/legal/license.html</oiap_url>
</runtime></downloader></vlrp>)";
}

// What a call gives in the page: its value, or "threw: " and the error's message.
std::string PageCall(BrowserControl& browser, const std::string& call) {
    return EvaluateInPage(browser, "(function () { try { return String(" + call +
                                       "); } catch (e) { return 'threw: ' + e.message; } })()");
}

// The resident memory of this process's web engine processes, in KiB, as "name rss" lines.
std::string WebProcessMemory() {
    std::string lines;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return lines;
    }
    const std::string parent = std::to_string(::getpid());
    while (const dirent* entry = ::readdir(proc)) {
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        std::string name;
        std::string ppid;
        std::string rss;
        while (std::getline(status, line)) {
            if (line.rfind("Name:", 0) == 0) {
                name = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("PPid:", 0) == 0) {
                ppid = line.substr(line.find_first_not_of(" \t", 5));
            } else if (line.rfind("VmRSS:", 0) == 0) {
                rss = line.substr(line.find_first_not_of(" \t", 6));
            }
        }
        if (ppid == parent && name.rfind("WebKit", 0) == 0) {
            lines += "  " + name + " " + rss + "\n";
        }
    }
    ::closedir(proc);
    return lines;
}

class GtkBannerTest : public ::testing::Test {
  protected:
    // A resumed run (the download and the banner start at once) whose download waits, so the progress
    // page stays; the programs the manager starts are recorded instead.
    void Start(WindowRunOptions options, bool resumed = true) {
        options.ui = &skin_.ui();
        if (options.runtimeXml.empty()) {
            options.runtimeXml = Runtime("{banner_url}");
        }
        options.cdnBehaviour = R"("delay_ms":600000)";
        options.configure = [resumed](InstallerState& state) {
            if (resumed) {
                state.run.status = u"1";
            }
            // The licence link opens the licence view rather than a browser.
            state.product.userAgreementUrl.clear();
            state.product.privacyAgreementUrl.clear();
        };
        options.startProgram = [this](const std::vector<std::string>& argv, const std::string&,
                                      const SessionAccount*) {
            std::lock_guard guard(startedLock_);
            started_.push_back(argv.back());
            return true;
        };
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
        // As root the manager starts the browser only for the desktop user who asked for the installer
        // (the run's machine has cleared the invoking user).
        if (::geteuid() == 0) {
            sudoUid_.emplace("SUDO_UID", "65534");
        }
    }
    BrowserControl& Browser(const char16_t* name) {
        return *run_->window().FindControl<BrowserControl>(name);
    }
    bool BannerShown() { return run_->window().FindControl(kBanner)->IsVisible(); }
    bool Logged(const std::string& part) { return Contains(run_->LogText(), part); }
    std::vector<std::string> Started() {
        std::lock_guard guard(startedLock_);
        return started_;
    }

    GtkSkin skin_;
    std::unique_ptr<WindowRun> run_;
    std::optional<ScopedEnv> sudoUid_;
    std::mutex startedLock_;
    std::vector<std::string> started_;
};

TEST_F(GtkBannerTest, TheDemoBannerShowsIsCalledAndAsksTheInstallerToOpenPages) {
    Start({});
    BrowserControl& banner = Browser(kBanner);
    ASSERT_TRUE(run_->RunUntil([&] { return Contains(WideToUtf8(banner.GetUrl()), "/lumio/banner.html"); }));
    const auto navigated = std::chrono::steady_clock::now();
    ASSERT_TRUE(run_->RunUntil([&] { return BannerShown(); }, 60));
    const auto bannerShown = std::chrono::steady_clock::now();
    ASSERT_TRUE(
        run_->RunUntil([&] { return EvaluateInPage(banner, "String(window.appInvoked)") == kShowContent; }));
    std::printf(
        "[ figure ] banner navigation to banner shown: %lld ms\n[ figure ] web processes (VmRSS):\n%s",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(bannerShown - navigated).count()),
        WebProcessMemory().c_str());
    EXPECT_EQ(EvaluateInPage(banner, "getComputedStyle(document.documentElement).overflow"), "hidden");
    // The banner shows no context menu.
    RightClickAt(CentreOf(run_->window(), kBanner));
    // The click has reached the page, and the page's answer to a later script comes after any menu it
    // asked for.
    HandlePendingInput();
    EvaluateInPage(banner, "1");
    HandlePendingInput();
    EXPECT_FALSE(PopupMenuShown());

    // The page's own button: the welcome page of the same server, with the time parameter.
    EXPECT_EQ(PageCall(banner, "openWelcome()"), WideToUtf8(kClientReplyOpened));
    ASSERT_EQ(Started().size(), 1U);
    EXPECT_TRUE(Contains(Started()[0], "/lumio/welcome.html?_t=")) << Started()[0];

    const std::string ok = WideToUtf8(kClientReplyOpened);
    const std::string unsupported = WideToUtf8(kClientReplyUnsupported);
    const std::string failed = WideToUtf8(kClientReplyOpenFailed);
    const std::string action = R"("action":"VL_APP_OPEN_BROWSER")";
    const std::string mode = R"("mode":"h5_to_app")";
    struct Case {
        const char* what;
        std::string call;
        std::string reply;
        std::string opened;  // the start of what the browser gets; empty: nothing is opened
    };
    const auto request = [](const std::string& text) {
        std::string quoted;
        for (const char c : text) {
            quoted += c == '\\' || c == '\'' ? std::string("\\") + c : std::string(1, c);
        }
        return "window.external.VLClientFunction('" + quoted + "')";
    };
    const Case cases[] = {
        {"a query gets &_t=", request("{" + action + "," + mode + R"(,"url":"http://127.0.0.1:9/p?a=1"})"),
         ok, "http://127.0.0.1:9/p?a=1&_t="},
        {"a blank after the colon", request(R"({"action": "VL_APP_OPEN_BROWSER",)" + mode + "}"), unsupported,
         ""},
        {"another mode", request("{" + action + R"(,"mode":"app_no_resp","url":"http://h/"})"), unsupported,
         ""},
        {"escaped slashes are handed on and refused",
         request("{" + action + "," + mode + R"(,"url":"http:\/\/127.0.0.1\/p"})"), failed, ""},
        {"an escaped quote cuts the address",
         request("{" + action + "," + mode + R"(,"url":"http://127.0.0.1:9/a\"b"})"), ok,
         "http://127.0.0.1:9/a\\?_t="},
        {"the first url key wins",
         request(R"({"t":"x","url":"http://127.0.0.1:9/first","url":"http://127.0.0.1:9/second",)" + action +
                 "," + mode + "}"),
         ok, "http://127.0.0.1:9/first?_t="},
        {"no url", request("{" + action + "," + mode + "}"), failed, ""},
        {"no argument", "window.external.VLClientFunction()",
         "threw: Object doesn't support property or method 'VLClientFunction'", ""},
        {"the label", "window.external.VLClientLabel('x')",
         "threw: Object doesn't support property or method 'VLClientLabel'", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = Started().size();
        EXPECT_EQ(PageCall(banner, c.call), c.reply);
        const std::vector<std::string> started = Started();
        if (c.opened.empty()) {
            EXPECT_EQ(started.size(), before);
            continue;
        }
        ASSERT_EQ(started.size(), before + 1);
        EXPECT_TRUE(started.back().starts_with(c.opened)) << started.back();
    }
    EXPECT_FALSE(Logged("bstrDescription"));
}

TEST_F(GtkBannerTest, ABannerThatFailsStaysHiddenAndIsNeverCalled) {
    for (const char* fault : {R"("banner":{"status":404})", R"("banner":{"refuse":true})"}) {
        SCOPED_TRACE(fault);
        WindowRunOptions options;
        options.configServer = fault;
        Start(options);
        ASSERT_TRUE(run_->RunUntil([&] { return Logged("banner navigate error"); }, 60));
        // The window goes on; nothing shows the failed page or calls it.
        run_->RunUntil([] { return false; }, 2);
        EXPECT_FALSE(BannerShown());
        EXPECT_FALSE(Logged("bstrDescription"));
        EXPECT_FALSE(Logged("- DocumentComplete\n")) << "banner-loaded was not set";
        run_.reset();
    }
}

TEST_F(GtkBannerTest, ABannerWithoutItsFunctionIsLoggedAndStaysShown) {
    TempDir pages;
    ASSERT_TRUE(CreatePrivateFolderTree(pages.path() + "/lumio"));
    WriteFileBytes(pages.path() + "/lumio/banner.html", "<html><body>no function here</body></html>");
    WindowRunOptions options;
    options.configPages = pages.path();
    Start(options);
    ASSERT_TRUE(run_->RunUntil([&] { return Logged("bstrDescription = "); }, 60));
    EXPECT_TRUE(Logged("VLAppInvoke")) << run_->LogText();
    run_->RunUntil([] { return false; }, 1);
    EXPECT_TRUE(BannerShown());
}

TEST_F(GtkBannerTest, FramesOfTheBannerNeitherShowItNorFailIt) {
    // The banner's own document waits for a slow picture (the demo banner, held back), while one frame
    // completes and another fails.
    TempDir pages;
    ASSERT_TRUE(CreatePrivateFolderTree(pages.path() + "/own"));
    WriteFileBytes(pages.path() + "/own/banner.html",
                   "<html><body><iframe src='frame.html'></iframe><iframe src='missing.html'></iframe>"
                   "<img src='/lumio/banner.html'><script>function VLAppInvoke(t) { window.appInvoked = t; }"
                   "</script></body></html>");
    // The frame also sends the banner's address as a completion, in each way the bridge ever took one.
    WriteFileBytes(
        pages.path() + "/own/frame.html",
        "<html><body>frame<script>"
        "function post(body) { try { var r = new XMLHttpRequest(); "
        "r.open('POST', 'kiv-bridge://host/complete', false); r.send(body); } catch (e) {} }"
        "post(top.location.href); post(new Blob([top.location.href]));"
        "fetch('kiv-bridge://host/complete', {method: 'POST', mode: 'no-cors', body: top.location.href})"
        ".catch(function () {}).then(function () { top.framePosted = true; });"
        "</script></body></html>");
    WindowRunOptions options;
    options.configPages = pages.path();
    options.runtimeXml = Runtime("{config_url}/own/banner.html");
    options.configServer = R"("banner":{"delay_ms":4000})";
    Start(options);
    ASSERT_TRUE(run_->RunUntil(
        [&] { return EvaluateInPage(Browser(kBanner), "String(window.framePosted)") == "true"; }, 60))
        << run_->LogText();
    run_->RunUntil([] { return false; }, 1);
    EXPECT_FALSE(BannerShown());
    EXPECT_FALSE(Logged("- DocumentComplete\n")) << "banner-loaded was not set";
    EXPECT_FALSE(Logged("/own/frame.html")) << "a frame's document is no completion of the banner's";
    ASSERT_TRUE(run_->RunUntil([&] { return BannerShown(); }, 60));
    EXPECT_FALSE(Logged("banner navigate error"));
    ASSERT_TRUE(run_->RunUntil(
        [&] { return EvaluateInPage(Browser(kBanner), "String(window.appInvoked)") == kShowContent; }));
}

TEST_F(GtkBannerTest, ABannerThatAsksWithoutEndOpensAFewAddresses) {
    TempDir pages;
    ASSERT_TRUE(CreatePrivateFolderTree(pages.path() + "/own"));
    WriteFileBytes(
        pages.path() + "/own/banner.html",
        "<html><body><script>function VLAppInvoke(t) { window.appInvoked = t; }</script></body></html>");
    WindowRunOptions options;
    options.configPages = pages.path();
    options.runtimeXml = Runtime("{config_url}/own/banner.html");
    Start(options);
    BrowserControl& banner = Browser(kBanner);
    ASSERT_TRUE(run_->RunUntil([&] { return BannerShown(); }, 60));
    const std::string replies = PageCall(
        banner,
        "(function () { var replies = {}; for (var i = 0; i < 2000; i++) { var r = "
        "window.external.VLClientFunction('{\"action\":\"VL_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\","
        "\"url\":\"http://127.0.0.1:9/p' + i + '\"}'); replies[JSON.parse(r).status] = (replies[JSON.parse(r)"
        ".status] || 0) + 1; } return JSON.stringify(replies); })()");
    EXPECT_EQ(replies, R"({"200":5,"500":1995})");
    EXPECT_EQ(Started().size(), 5U);
    EXPECT_FALSE(Logged("addresses refused")) << "refusals are counted, not logged one by one";
}

TEST_F(GtkBannerTest, TheLicenceAndPrivacyViewsShowTheirSections) {
    Start({}, false);
    KivWnd& window = run_->window();
    ASSERT_TRUE(run_->RunUntil([&] { return window.Prepared() && GtkBackend::FramesDrawn(window) > 0; }));
    BrowserControl& licence = Browser(u"web_license");
    for (const auto& [link, section] :
         {std::pair{u"btn_eula", "#license"}, std::pair{u"btn_privacy", "#privacy"}}) {
        SCOPED_TRACE(section);
        ASSERT_TRUE(window.ClickControl(*window.FindControl(link)));
        ASSERT_TRUE(run_->RunUntil([&] { return EvaluateInPage(licence, "location.hash") == section; }, 30));
        EXPECT_TRUE(Contains(EvaluateInPage(licence, "location.pathname"), "/legal/license.html"));
        // The section is what the view shows: scrolled to it (the engine scrolls once the page is laid
        // out, a moment after the address changes), without scroll bars.
        const std::string scrolledToSection = "String(Math.abs(document.querySelector('" +
                                              std::string(section) + "').getBoundingClientRect().top) < 2)";
        EXPECT_TRUE(run_->RunUntil([&] { return EvaluateInPage(licence, scrolledToSection) == "true"; }, 30));
        EXPECT_EQ(EvaluateInPage(licence, scrolledToSection), "true");
        EXPECT_EQ(EvaluateInPage(licence, "getComputedStyle(document.documentElement).overflow"), "hidden");
        // The licence page has the same host object.
        EXPECT_EQ(PageCall(licence, "typeof window.external.VLClientFunction"), "function");
    }
    // The licence area has the browser's own context menu.
    RightClickAt(CentreOf(window, u"web_license"));
    EXPECT_TRUE(run_->RunUntil([] { return PopupMenuShown(); }, 10));
    PressKeySym(XK_Escape);
}

}  // namespace
