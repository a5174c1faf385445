// The banner over the progress page and the pages' script, on the headless backend: which completed
// document makes the banner show, a failed banner, the call into the shown banner page, the protocol
// setting around the banner's load, and the pages' open-browser request through the install manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "foundation/text_convert.h"
#include "platform/case_fold.h"
#include "platform/registry.h"
#include "platform/system_queries.h"
#include "ui/window/client_request.h"
#include "ui/window/tests/window_test_support.h"
#include "ui/window/web_browser_ex.h"

namespace {

constexpr char16_t kBanner[] = u"web_banner";
constexpr char16_t kInternetSettings[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr char16_t kShowContent[] =
    u"{\"action\":\"VL_APP_SHOW_CONTENT\",\"mode\":\"app_no_resp\",\"session_id\":\"1234567\",\"version\":"
    u"\"1.0\","
    u"\"params\":{}}";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A resumed run (the download and the banner start at once) with a banner page on the configuration
// server; the programs the manager starts are recorded instead.
class BannerTest : public ::testing::Test {
  protected:
    // beforeWindow runs on the run's machine before the window exists.
    void Start(bool resumed = true, std::function<void()> beforeWindow = {}) {
        WindowRunOptions options;
        options.runtimeXml = R"(<vlrp><downloader><runtime><version>5.2.0</version>
<download_url>{cdn_url}/pkgs/lumio.run</download_url>
<banner_url>{config_url}/banner.html</banner_url></runtime></downloader></vlrp>)";
        options.cdnBehaviour = R"("delay_ms":600000)";
        options.configure = [resumed, beforeWindow](InstallerState& state) {
            if (resumed) {
                state.run.status = u"1";
            }
            if (beforeWindow) {
                beforeWindow();
            }
        };
        options.startProgram = [this](const std::vector<std::string>& argv, const std::string&,
                                      const SessionAccount*) {
            std::lock_guard guard(startedLock_);
            started_.push_back(argv);
            return true;
        };
        run_ = std::make_unique<WindowRun>(options);
        ASSERT_TRUE(run_->ok());
    }
    // Waits until the banner browser was sent to the banner's address; that address.
    std::u16string BannerNavigated() {
        std::u16string banner;
        EXPECT_TRUE(run_->RunUntil([&] {
            const auto pages = run_->driver().Navigations(run_->window(), kBanner);
            banner = pages.empty() ? u"" : pages.back();
            return banner.find(u"banner.html?_t=") != std::u16string::npos;
        }));
        return banner;
    }
    // Once the download worker has ended (it ends when the banner has loaded), what it handed to the
    // main context has run: nothing more comes of the banner.
    void UntilTheBannerWorkEnded() {
        ASSERT_TRUE(run_->RunUntil([&] { return !run_->window().Session().DownloadWorkRunning(); }));
        run_->driver().Settle();
    }
    bool BannerShown() { return run_->window().FindControl(kBanner)->IsVisible(); }
    std::vector<HeadlessBrowserView::PageCall> PageCalls() {
        return run_->driver().PageCalls(run_->window(), kBanner);
    }
    std::vector<std::vector<std::string>> Started() {
        std::lock_guard guard(startedLock_);
        return started_;
    }

    std::unique_ptr<WindowRun> run_;
    std::mutex startedLock_;
    std::vector<std::vector<std::string>> started_;
};

TEST_F(BannerTest, OnlyTheBannersOwnDocumentShowsItAndThenThePageIsCalled) {
    Start();
    const std::u16string banner = BannerNavigated();
    ASSERT_FALSE(banner.empty());
    ASSERT_TRUE(run_->driver().DefinePageFunction(run_->window(), kBanner, u"VLAppInvoke"));
    // The blank page from before (completing late), the address in other letters, a frame of the banner
    // and a completion without an address: none is the banner.
    for (const std::u16string& other :
         {std::u16string(u"about:blank"), UpperCase(banner),
          banner.substr(0, banner.find(u"banner.html")) + u"frame.html", std::u16string()}) {
        ASSERT_TRUE(run_->driver().DocumentComplete(run_->window(), kBanner, other));
    }
    // None of them reached the session: its download worker still waits for the banner.
    run_->driver().Settle();
    EXPECT_TRUE(run_->window().Session().DownloadWorkRunning());
    EXPECT_FALSE(BannerShown());
    EXPECT_TRUE(PageCalls().empty());
    EXPECT_TRUE(Contains(run_->LogText(), "DocumentComplete: about:blank"));

    ASSERT_TRUE(run_->driver().DocumentComplete(run_->window(), kBanner, banner));
    ASSERT_TRUE(run_->RunUntil([&] { return BannerShown() && !PageCalls().empty(); }));
    UntilTheBannerWorkEnded();
    ASSERT_EQ(PageCalls().size(), 1U);
    EXPECT_EQ(PageCalls()[0].name, u"VLAppInvoke");
    EXPECT_EQ(WideToUtf8(PageCalls()[0].argument), WideToUtf8(kShowContent));
    EXPECT_FALSE(Contains(run_->LogText(), "bstrDescription"));
}

TEST_F(BannerTest, AFailedBannerStaysHiddenAndIsNeverCalled) {
    Start();
    const std::u16string banner = BannerNavigated();
    ASSERT_TRUE(run_->driver().DefinePageFunction(run_->window(), kBanner, u"VLAppInvoke"));
    ASSERT_TRUE(run_->driver().NavigateError(run_->window(), kBanner, banner, 404));
    ASSERT_TRUE(run_->driver().DocumentComplete(run_->window(), kBanner, banner));
    // The worker has seen the completion once it gives the protocol setting back.
    ASSERT_TRUE(run_->RunUntil([&] { return Contains(run_->LogText(), "recover tls."); }));
    UntilTheBannerWorkEnded();
    EXPECT_FALSE(BannerShown());
    EXPECT_TRUE(PageCalls().empty());
}

TEST_F(BannerTest, ABannerWithoutItsFunctionIsLoggedAndStaysShown) {
    Start();
    const std::u16string banner = BannerNavigated();
    ASSERT_TRUE(run_->driver().DocumentComplete(run_->window(), kBanner, banner));
    ASSERT_TRUE(run_->RunUntil([&] { return !PageCalls().empty(); }));
    EXPECT_TRUE(BannerShown());
    EXPECT_TRUE(
        Contains(run_->LogText(), "bstrDescription = ReferenceError: Can't find variable: VLAppInvoke"));
    EXPECT_EQ(run_->window().Page(), KivPage::kProgress);
}

TEST_F(BannerTest, TheProtocolSettingIsWidenedWhileTheBannerLoadsAndGivenBack) {
    struct Case {
        std::uint32_t before;
        bool widened;
    };
    for (const Case c : {Case{0x0A0, true}, Case{0x800, false}, Case{0x200, false}}) {
        SCOPED_TRACE(c.before);
        // The key exists where a browser has kept its settings; the installer only opens it.
        Start(true, [&] {
            auto key =
                RegistryKey::Open(RegistryHive::CurrentUser, RegistryView::Bits64, kInternetSettings, true);
            ASSERT_TRUE(key);
            key->WriteDword(u"SecureProtocols", c.before);
        });
        const std::u16string banner = BannerNavigated();
        EXPECT_EQ(ReadUserDword(kInternetSettings, u"SecureProtocols"),
                  c.widened ? (c.before | 0xA00) : c.before);
        ASSERT_TRUE(run_->driver().DocumentComplete(run_->window(), kBanner, banner));
        ASSERT_TRUE(run_->RunUntil([&] { return BannerShown(); }));
        UntilTheBannerWorkEnded();
        EXPECT_EQ(ReadUserDword(kInternetSettings, u"SecureProtocols"), c.before);
        EXPECT_EQ(Contains(run_->LogText(), "add support tls1.1 & tls1.2."), c.widened);
        EXPECT_EQ(Contains(run_->LogText(), "recover tls."), c.widened);
        run_.reset();
    }
}

TEST_F(BannerTest, PagesOfBothBrowsersAskTheManagerToOpenWebAddresses) {
    Start(false);
    // As root the manager starts the browser only for the desktop user who asked for the installer (the
    // run's machine has cleared the invoking user).
    ScopedEnv sudoUid("SUDO_UID", ::geteuid() == 0 ? "65534" : "");
    const std::u16string open =
        u"{\"action\":\"VL_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"http://127.0.0.1:9/p?a=1\"}";
    for (const char16_t* browser : {u"web_banner", u"web_license"}) {
        SCOPED_TRACE(WideToUtf8(browser));
        started_.clear();
        auto& driver = run_->driver();
        auto& window = run_->window();
        EXPECT_EQ(driver.CallExternal(window, browser, u"VLClientFunction", {open}), kClientReplyOpened);
        ASSERT_EQ(Started().size(), 1U);
        EXPECT_TRUE(Started()[0].back().starts_with("http://127.0.0.1:9/p?a=1&_t=")) << Started()[0].back();

        // Not a web address: refused without starting anything.
        const std::u16string local =
            u"{\"action\":\"VL_APP_OPEN_BROWSER\",\"mode\":\"h5_to_app\",\"url\":\"file:///etc/passwd\"}";
        EXPECT_EQ(driver.CallExternal(window, browser, u"VLClientFunction", {local}), kClientReplyOpenFailed);
        EXPECT_EQ(driver.CallExternal(window, browser, u"VLClientFunction", {u"{}"}),
                  kClientReplyUnsupported);
        // No argument, the label and unknown names fail as unknown members.
        EXPECT_FALSE(driver.CallExternal(window, browser, u"VLClientFunction", {}));
        EXPECT_FALSE(driver.CallExternal(window, browser, u"VLClientLabel", {open}));
        EXPECT_FALSE(driver.CallExternal(window, browser, u"Other", {open}));
        EXPECT_EQ(Started().size(), 1U);
    }
}

TEST(WebBrowserExTest, TheSkinsTypeNameInAnyLetterCase) {
    for (const char16_t* name : {u"WebBrowserEx", u"webbrowserex", u"WEBBROWSEREX"}) {
        EXPECT_TRUE(CWebBrowserExCtrl::IsTypeName(name));
    }
    for (const char16_t* name : {u"WebBrowser", u"WebBrowserExt", u""}) {
        EXPECT_FALSE(CWebBrowserExCtrl::IsTypeName(name));
    }
}

}  // namespace
